#pragma once

// The home screen: one scrolling column over the window background with the header, the
// service's notices, the account card, the community links, the house banner, the hero with the
// power button, the routing-mode card and the server card. It draws the home page's, the account
// controller's and the ping controller's state and turns taps into their operations.

#include <QPointer>
#include <QWidget>
#include <qcorotask.h>

class QLabel;

namespace quorvia {

class AccountController;
class AppBackground;
class AppStore;
class HomePage;
class HomeView;
class OverlayHost;
class PlatformBridge;
class PowerButton;

// What the screen works with; all of it outlives the screen.
struct HomeContext {
    HomePage& page;
    AccountController& account;
    PlatformBridge& bridge;
    AppStore& store;
    OverlayHost& overlays;
    HomeView& view;
};

class HomeScreen : public QWidget {
    Q_OBJECT
public:
    explicit HomeScreen(HomeContext context, QWidget* parent = nullptr);
    ~HomeScreen() override;

    // Redraws from the current state (the page's repaint).
    void refresh();
    // Texts and direction follow the new language.
    void languageChanged();

    // Screen operations.
    QCoro::Task<void> _login();
    void _toggleLanguage();

private:
    void build();

    HomeContext _c;
    AppBackground* _background = nullptr;
    QWidget* _column = nullptr;
    PowerButton* _power = nullptr;
    QLabel* _title = nullptr;
    QLabel* _statusLine = nullptr;
};

} // namespace quorvia
