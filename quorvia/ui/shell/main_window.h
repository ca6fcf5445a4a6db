#pragma once

// The client's one window: the home screen with the overlay host above it. It is the home page's
// HomeView: notices, dialogs, sheets and ad layers are overlays of this window.
//
// Built by the client's composition (quorvia/app/composition.h): the window, then the HomePage with
// the window as its view, handed to the window with setHomePage(); the caller starts the page and
// shows the window. The page is destroyed before the window (it keeps a reference to its view).

#include "quorvia/core/home/home_page.h"
#include "quorvia/core/home/home_view.h"
#include "quorvia/ui/shell/desktop_tray.h"

#include <QMainWindow>
#include <QPointer>

namespace quorvia {

class AccountController;
class AppStore;
class HomeScreen;
class OverlayHost;
class PlatformBridge;

class MainWindow : public QMainWindow, public HomeView {
    Q_OBJECT
public:
    MainWindow(AppStore& store, AccountController& account, PlatformBridge& bridge, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Puts the page on the window and builds the home screen for it. Call once, before the
    // page starts.
    void setHomePage(HomePage& page);
    HomePage* homePage() const { return _page.data(); }
    HomeScreen* homeScreen() const { return _screen; }
    OverlayHost& overlays() const { return *_host; }
    AccountController& account() const { return _account; }
    PlatformBridge& bridge() const { return _bridge; }
    AppStore& store() const { return _store; }

    // The tray the window closes to and whose icon follows the page; none: closing closes.
    void setTray(DesktopTray* tray) { _tray = tray; }

    // The lifecycle state the window is in now, as the home page counts it.
    AppLifecycle lifecycle() const;

    // HomeView
    void showMessage(const QString& text) override;
    QCoro::Task<bool> showLoginDialog() override;
    QCoro::Task<void> openUpsell() override;
    QCoro::Task<void> openPurchase() override;
    QCoro::Task<bool> showHouseAd(HouseCreative creative, std::function<void(QString)> onEvent) override;
    QCoro::Task<bool> showAdDialog(std::optional<QUrl> link, int watchSeconds, QString title,
                                   std::function<void()> onPurchase) override;
    bool homeIsTopmost() const override;
    bool pageShown() const override { return _page && !_closing; }
    void repaint() override;

Q_SIGNALS:
    // The home screen's first frame is on screen (once): work its drawing does not need starts here.
    void firstFrameDrawn();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyLanguage();
    void reportLifecycle();

    AppStore& _store;
    AccountController& _account;
    PlatformBridge& _bridge;
    QPointer<HomePage> _page; // the page may go before the window (main ends it first)
    QWidget* _content = nullptr;
    HomeScreen* _screen = nullptr;
    OverlayHost* _host = nullptr;
    QPointer<DesktopTray> _tray;
    bool _closing = false;
    bool _firstFrame = false;
    std::optional<AppLifecycle> _reported;
};

} // namespace quorvia
