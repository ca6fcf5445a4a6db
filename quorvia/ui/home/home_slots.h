#pragma once

// The parts of the home screen that other screens provide: the account card (ui/account) and the
// house banner (ui/promo), each in a slot of the screen's column.


#include <QWidget>

#include <functional>

namespace quorvia {

class AccountController;
class HomePage;
class OverlayHost;
class PlatformBridge;

// A widget in a slot of the home screen. refresh() runs on every redraw of the screen (every
// second while connected): it must leave unchanged content alone.
class HomeSlot : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void refresh() {}
};

struct AccountCardActions {
    std::function<void()> login;
    std::function<void()> purchase;
    std::function<void()> settings;
    std::function<void()> setPassword;
};

// The account card under the notices.
HomeSlot* createAccountCard(AccountController& account, AccountCardActions actions, QWidget* parent);
// The house banner of the page's current creative (null without one); `baseUrl` is the account
// server's, for pictures given as paths.
HomeSlot* createHouseBanner(HomePage& page, const QString& baseUrl, QWidget* parent);

// The settings and messages dialogs come from the account screens (ui/account/settings_dialog.h).
// The share dialog of the community row is the promotion screens' (ui/promo/promo_ui.h).

} // namespace quorvia
