#pragma once

// The home screen: one scrolling column (at most 560 px wide, centred) over the window background
// with the header, the service's notices, the account card, the community links, the house
// banner, the hero with the power button, the routing-mode card and the server card. It draws the
// home page's, the account controller's and the ping controller's state and turns taps into their
// operations. A redraw of unchanged state changes no widget, so it paints nothing.

#include "quorvia/core/home/ad_link.h"
#include "quorvia/core/home/home_state.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>
#include <qcorotask.h>

#include <functional>
#include <optional>

class QScrollArea;

namespace quorvia {

class AccountController;
class AppBackground;
class AppStore;
class HomePage;
class HomeView;
class OverlayHost;
class PlatformBridge;
class ProxyPingController;

namespace home_detail {
class AnnouncementsBanner;
class CommunityRow;
class Header;
class Hero;
class ModeCard;
class ServerCard;
} // namespace home_detail
class HomeSlot;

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

    // Redraws from the current state (the page's repaint, account and ping notifications).
    void refresh();
    // Builds the screen anew in the current language and direction.
    void languageChanged();
    // The window has shown its first frame: the parts below its fold are built now.
    void firstFrameDrawn();

    // Where a drawing takes the page's state from; the page itself unless replaced (the screenshot
    // renderer and tests draw chosen states).
    std::function<HomeState()> snapshotSource;
    HomeState snapshot() const;

    const HomeContext& context() const { return _c; }
    ProxyPingController* ping() const;
    QScrollArea* scrollArea() const { return _scroll; }
    AppBackground* background() const { return _background; }
    home_detail::Hero* hero() const { return _hero; }
    // Null until the first frame has been drawn.
    home_detail::ServerCard* serverCard() const { return _server; }
    home_detail::AnnouncementsBanner* announcements() const { return _announcements; }
    // Announcement ids closed in this run.
    const QSet<qint64>& closedAnnouncements() const { return _closed; }

    // Screen operations.
    QCoro::Task<void> _login();
    QCoro::Task<void> _openPurchase();
    QCoro::Task<void> _openSettings();
    QCoro::Task<void> _openProxyPicker();
    QCoro::Task<void> _setPassword();
    QCoro::Task<void> _openMessages();
    QCoro::Task<void> _openShare();
    void _toggleLanguage();
    void _openAdmin();
    void _closeAnnouncement(qint64 id);
    void _dismissUpdateNotice();
    void _openLink(const QString& url);

    // Makes every pending geometry change now (once shown, before the window's first paint).
    void settleLayouts();

protected:
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void build();
    void watchPing();

    HomeContext _c;
    QSet<qint64> _closed;
    AppBackground* _background = nullptr;
    QScrollArea* _scroll = nullptr;
    home_detail::Header* _header = nullptr;
    home_detail::AnnouncementsBanner* _announcements = nullptr;
    HomeSlot* _accountCard = nullptr;
    home_detail::CommunityRow* _community = nullptr;
    HomeSlot* _banner = nullptr;
    std::optional<QString> _bannerId; // the creative drawn: its id and contents
    home_detail::Hero* _hero = nullptr;
    home_detail::ModeCard* _modes = nullptr;
    home_detail::ServerCard* _server = nullptr;
    QWidget* _serverPlace = nullptr; // the server card's place until the first frame
    bool _framed = false;            // the first frame has been drawn
    QPointer<ProxyPingController> _watchedPing;
    QMetaObject::Connection _pingConnection;
};

} // namespace quorvia
