#pragma once

#include "quorvia/core/home/home_view.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QFrame;

namespace quorvia {

class AccountController;
class AppStore;
class HomePage;
class PlatformBridge;
class PowerButton;
class WindowsTunnelController;

// The application root: one window whose content is rebuilt, in the current language and
// direction, whenever the language changes. It holds the home page for the life of the process
// and is its HomeView: messages, dialogs and layers are drawn inside this window.
class QuorviaApp : public QMainWindow, public HomeView {
    Q_OBJECT
public:
    // `configure` may adjust the home page's settings before it starts (tests shorten timings and
    // keep probes on loopback).
    QuorviaApp(AppStore& store, WindowsTunnelController& tunnel, AccountController& account,
               PlatformBridge& bridge, std::function<void(HomePage&)> configure = {},
               QWidget* parent = nullptr);
    ~QuorviaApp() override;

    // Rebuilds the whole interface with the current language and direction.
    void rebuild();
    HomePage& homePage() { return *_home; }

    // HomeView
    void showMessage(const QString& text) override;
    QCoro::Task<bool> showLoginDialog() override;
    QCoro::Task<void> openUpsell() override;
    QCoro::Task<void> openPurchase() override;
    QCoro::Task<bool> showHouseAd(HouseCreative creative, std::function<void(QString)> onEvent) override;
    QCoro::Task<bool> showAdDialog(std::optional<QUrl> link, int watchSeconds, QString title,
                                   std::function<void()> onPurchase) override;
    bool homeIsTopmost() const override { return _overlay.isNull(); }
    bool pageShown() const override { return !_closing; }
    void repaint() override;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildHome();
    void switchLanguage();
    // The placeholder's sign-in form: signs in, or registers a new account.
    void signIn(bool newAccount);
    // A card over the home screen with a title, a text and a close button that is enabled after
    // `countdown` seconds; true when it was closed with that button.
    QCoro::Task<bool> _showLayer(QString objectName, QString title, QString body, int countdown,
                                 QString closeText);

    AppStore& _store;
    AccountController& _account;
    std::unique_ptr<HomePage> _home;
    bool _closing = false;
    bool _firstFrame = false;

    QPointer<QLabel> _status;
    QPointer<PowerButton> _power;
    QPointer<QWidget> _signInBox;
    QPointer<QLineEdit> _username;
    QPointer<QLineEdit> _password;
    QPointer<QLabel> _messageBar;
    QPointer<QFrame> _overlay;
    QTimer _messageTimer;
};

} // namespace quorvia
