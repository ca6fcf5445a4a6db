#pragma once

// The client's place in the system tray: the icon that shows the connection, its menu, hiding
// the window to the tray on close, and system notifications while the window is hidden.
//
// The tray itself is a TrayIcon: QSystemTrayIcon in the client (SystemTrayIcon), a fake in
// tests. When the desktop has no tray (a bare X server), DesktopTray does nothing and closing
// the window quits as before.

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;

namespace quorvia {

class AccountController;
class AppStore;
class HomePage;

enum class TrayState { disconnected, connecting, connected, warning };

// The icon of each state, drawn as vectors at the sizes the trays ask for.
QIcon trayIcon(TrayState state);

// The operating system's tray icon. Contract: available() does not change while the client
// runs; the other calls are ignored when it is false.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    virtual bool available() const = 0;
    // Puts the icon in the tray with this menu (owned by the caller).
    virtual void install(QMenu* menu) = 0;
    virtual void setIcon(const QIcon& icon, const QString& toolTip) = 0;
    // A system notification from the icon.
    virtual void notify(const QString& title, const QString& text) = 0;

Q_SIGNALS:
    // The icon was clicked (not the menu).
    void clicked();
};

// QSystemTrayIcon.
class SystemTrayIcon : public TrayIcon {
    Q_OBJECT
public:
    SystemTrayIcon();
    ~SystemTrayIcon() override;
    bool available() const override;
    void install(QMenu* menu) override;
    void setIcon(const QIcon& icon, const QString& toolTip) override;
    void notify(const QString& title, const QString& text) override;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

class DesktopTray : public QObject {
    Q_OBJECT
public:
    // `window`: the client's window; `quit`: the client's clean quit (disconnect, then exit).
    DesktopTray(TrayIcon& icon, QWidget& window, HomePage& page, AccountController& account, AppStore& store,
                std::function<void()> quit, QObject* parent = nullptr);
    ~DesktopTray() override;

    bool available() const;
    // The window's close button: true when the window went to the tray instead of closing (the
    // first time, a notification says that zentrel keeps running there).
    bool closeToTray();
    // The page's state may have changed: the icon and the menu follow (cheap when nothing did).
    void refresh();
    // A notice of the window; it becomes a system notification while the window is hidden.
    void noticeShown(const QString& text);
    // The menu (tests and screenshots).
    QMenu* menu() const { return _menu.get(); }
    TrayState state() const { return _state.value_or(TrayState::disconnected); }

private:
    bool _windowHidden() const;
    void _retranslate();
    void _toggle();

    TrayIcon& _icon;
    QPointer<QWidget> _window;
    QPointer<HomePage> _page;
    AccountController& _account;
    AppStore& _store;
    std::function<void()> _quit;
    std::unique_ptr<QMenu> _menu;
    QAction* _toggleAction = nullptr;
    QAction* _openAction = nullptr;
    QAction* _quitAction = nullptr;
    std::optional<TrayState> _state;
    bool _routeWarned = false;
};

} // namespace quorvia
