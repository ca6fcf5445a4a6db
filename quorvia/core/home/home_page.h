#pragma once

// core/home: the home page's logic without widgets (connection flow, one-second tick, lifecycle,
// ad decisions), the `HomeView` interface the screen implements, ad links and routing modes.

#include "quorvia/core/home/ad_link.h"
#include "quorvia/core/home/app_lifecycle.h"
#include "quorvia/core/home/home_state.h"
#include "quorvia/base/clock.h"
#include "quorvia/base/json.h"
#include "quorvia/core/servers/proxy_catalog.h"
#include "quorvia/core/tunnel/route_check.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quorvia {

class AccountController;
class AppStore;
class HomeView;
class PlatformBridge;
class ProxyPingController;
class ProxyPinger;
class WindowsTunnelController;
struct ForcedStop;

// The home page's logic: the connection flow, the one-second tick, the lifecycle, the routing
// mode and server choices and the page's ad decisions. It reaches the screen only through
// HomeView. Created once with the home screen; start() wires it up, the destructor unwires it.
class HomePage : public QObject {
    Q_OBJECT
public:
    // The stated waits, shortened by tests.
    struct Timings {
        std::chrono::milliseconds tick{1000};
        std::chrono::milliseconds tunnelUpWait{25000};
        std::chrono::milliseconds tunnelUpPoll{700};
        std::chrono::milliseconds settleAfterConnect{800};
        std::chrono::milliseconds settleAfterDisconnect{800};
        std::chrono::milliseconds failoverWindow{55000};
        std::chrono::milliseconds premiumAdLimit{2000};
        std::chrono::milliseconds adLimit{4000};
        std::chrono::milliseconds userRefreshLimit{4000};
        std::chrono::milliseconds firstFrameWait{500}; // background work starts without a frame after it
    };

    HomePage(WindowsTunnelController& tunnel, AccountController& account, PlatformBridge& bridge,
             AppStore& store, HomeView& view, QObject* parent = nullptr);
    ~HomePage() override;

    using PingFactory = std::function<std::unique_ptr<ProxyPingController>()>;

    // Settings read by start(); tests and benchmarks replace them before calling it.
    const Timings& timings() const { return _timings; }
    void setTimings(const Timings& timings) { _timings = timings; }
    // The home page's route check: 8 tries, 2 s apart, 24 s in all.
    const RouteSettings& routeSettings() const { return _routeSettings; }
    void setRouteSettings(RouteSettings settings) { _routeSettings = std::move(settings); }
    // How the servers are measured (loopback probes in tests); the real probes unless set.
    void setPingFactory(PingFactory factory) { _pingFactory = std::move(factory); }
    void setClock(Clock clock) { _clock = std::move(clock); }
    // The page's clock: the connection timer and the banner's age read it.
    QDateTime now() const { return _clock ? _clock() : QDateTime::currentDateTime(); }

    // Page start: wiring and the user's restored choices, before the first frame. Call
    // firstFrameDrawn() once the screen has painted: the account's initialisation, the first
    // refresh and the ticker start then (without a frame, firstFrameWait after start()), and
    // the servers' configuration and first measurement follow the frame.
    void start();
    void firstFrameDrawn();
    // Page end: stops the ticker and every listener; the tunnel keeps running.
    void end();
    // The client is quitting: page end, then, when a tunnel or a permit is live, the normal
    // disconnect: both programs stopped and the system proxy checked, then the stop report, given
    // at most the account controller's endTunnelTimeout (4 s). Never throws.
    QCoro::Task<void> quit();

    // The screen's actions. toggle() is the power button: a connect (sign-in, allowance, ad,
    // permit, tunnel, route confirmation) when disconnected, else a disconnect; nothing while
    // one is under way.
    QCoro::Task<void> toggle();
    // The disconnect on its own: the tunnel stopped, the permit ended, the after-disconnect ad.
    QCoro::Task<void> disconnectTunnel();
    // The routing mode and the server choice, stored at once; a running tunnel restarts with them
    // (under the same permit).
    QCoro::Task<void> selectMode(QString id);
    QCoro::Task<void> setProxyAuto(bool value);
    QCoro::Task<void> selectManualProxy(ProxyOption option);
    // The server card's re-test: the catalogue again and a new measurement.
    QCoro::Task<void> retestServers();
    // The catalogue (and, offline, the unread messages) again, without a message when it cannot
    // be fetched; only while shown and signed in.
    QCoro::Task<void> refreshCatalogQuietly();
    // The header's admin action (only offered with a loopback account server): starts the local
    // server when needed and opens its admin panel signed in with the local key.
    QCoro::Task<void> openAdmin();
    // A link of the screen (support, channel, update) in the browser, through the platform bridge.
    QCoro::Task<void> openUrl(QString url);
    void setLifecycle(AppLifecycle state);
    // The machine goes to sleep, woke up, or its physical network changed. After a wake-up or a
    // change, a running connection is checked again: the permit first, then the physical DNS
    // (the tunnel restarts when it changed), then the route; the user is told what happened.
    void systemSleeping();
    void systemResumed();
    void networkChanged();

    // Banner actions of the screen.
    void bannerTapped();
    void bannerClosed();
    // The screen has drawn the current banner: its impression ("shown") is reported once.
    void bannerDrawn();

    // What the screen draws now.
    HomeState state() const;
    bool connected() const { return _connected; }
    bool busy() const { return _busy; }
    bool checkingRoute() const { return _checkingRoute; }
    bool routeWarning() const { return _routeWarning; }
    std::optional<QDateTime> connectedSince() const { return _connectedSince; }
    const QString& mode() const { return _mode; }
    bool proxyAuto() const { return _proxyAuto; }
    const QString& proxyManual() const { return _proxyManual; }
    // The server the tunnel uses, or is to use: the hand-picked one, else the route check's
    // replacement, else the best measured, else an automatic one.
    QString selectedProxy() const;
    const std::optional<HouseCreative>& banner() const { return _banner; }
    // A showing of the banner waits for the screen to draw it (a new showing of the same
    // creative keeps its banner on screen, which must then be drawn again).
    bool bannerImpressionPending() const { return _banner && _bannerImpressionPending; }
    // The engine's log as last read.
    const QString& logs() const { return _logs; }
    // Null before start().
    ProxyPingController* ping() const { return _ping.get(); }
    const RouteVerifier* route() const { return _route.get(); }
    // A check after a wake-up or a network change is under way.
    bool recheckingConnection() const { return _wakeCheckRunning; }
    // The start pressed the power button because the user chose to connect on start.
    bool autoConnected() const { return _autoConnected; }
    // The one-second tick runs (from the background start until page end).
    bool ticking() const { return _ticker.isActive(); }
    int ticks() const { return _ticks; }
    bool foreground() const { return _foreground; }
    int routeFailures() const { return _routeFailures; }

private:
    QCoro::Task<void> _connect();
    QCoro::Task<void> _handleForcedStop(ForcedStop stop);
    QCoro::Task<void> _stopTunnelForSessionEnd();
    QCoro::Task<void> _refresh(bool withLogs = true);
    QCoro::Task<void> _applyConfig(bool force = false);
    QCoro::Task<void> _onTick();
    QCoro::Task<void> _recheckRoute();
    QCoro::Task<void> _reattachIfTunnelRunning();
    QCoro::Task<void> _refreshUserQuietly();
    QCoro::Task<void> _catchUpOnReturn();
    static int _countStartErrors(const QString& log);
    // The engine's start-failure text that appeared after `countBefore` markers; "—" when empty.
    static std::optional<QString> _newStartError(const QString& log, int countBefore);
    std::optional<ProxyOption> _nextProxyToTry(const QSet<QString>& tried) const;
    void _showMsg(const QString& text);

    // Ads.
    QCoro::Task<std::optional<AdOutcome>> _watchConnectAd(std::optional<std::chrono::milliseconds> timeout);
    QCoro::Task<std::optional<AdOutcome>>
    _watchAd(QString placement, QString title,
             std::optional<std::chrono::milliseconds> timeout = std::nullopt, bool stopTunnelFirst = false);
    QCoro::Task<void> _showPlacement(QString placement);
    bool _optionalAdAllowed(const QString& placement) const;
    QCoro::Task<void> _loadBanner(bool newShowing = false);
    void _clearBanner();
    bool _bannerAged() const;
    QString _currentAdUserKey() const;
    void _afterSignedIn();
    void _reportAdEvent(const QString& nonce, const QString& event);

    bool _shown() const;
    // The catalogue option with exactly this id.
    static std::optional<ProxyOption> _findProxy(const QString& id);
    bool _sessionLost() const;
    // A connect after its busy flag is set, in four steps; throws what the tunnel or the flow
    // raises. Each step shows its own message when the flow ends there, and each checks that the
    // page still exists after every wait.
    QCoro::Task<void> _connectSteps();
    // The gate: version block, sign-in, allowance and the connect ad; its outcome, or nothing.
    QCoro::Task<std::optional<AdOutcome>> _connectGate();
    // The permit, with the one retry when the server wants an ad; its offline flag, or nothing.
    QCoro::Task<std::optional<bool>> _obtainPermit(AdOutcome ad);
    // Permission, engine and sing-box, until the tunnel is up under a still valid permit.
    QCoro::Task<bool> _startTunnelUnderPermit();
    // The route confirmation (mode "all"), the connected message and the after-connect ad.
    QCoro::Task<void> _confirmAndFinishConnect(bool offline);
    QCoro::Task<bool> _stoppedAtCannotConnect();
    QCoro::Task<std::optional<QString>> _waitForTunnelUp(int countBefore);
    QCoro::Task<void> _abandonStartedTunnel();
    QCoro::Task<bool> _confirmRoute();
    QCoro::Task<void> _applySelection();
    void _settleManualChoice();
    void _onAccountChanged();
    void _syncRanks();
    void _onPingChanged();
    QCoro::Task<void> _afterSignedInSequence(QString name);
    QCoro::Task<void> _openPurchase();
    QCoro::Task<void> _openUpsell();
    void _repaint();
    void _startPing();
    void _tickFired();

    Timings _timings;
    RouteSettings _routeSettings;
    PingFactory _pingFactory;
    Clock _clock = systemClock();

    WindowsTunnelController& _tunnel;
    AccountController& _account;
    PlatformBridge& _bridge;
    AppStore& _store;
    HomeView& _view;
    std::unique_ptr<ProxyPingController> _ping;
    std::unique_ptr<RouteVerifier> _route;
    void _startBackgroundWork();
    void _autoConnectOnStart();
    enum class WakeReason { resumed, network };
    QCoro::Task<void> _recheckAfterChange(WakeReason reason);
    bool _wakeCheckRunning = false;
    std::optional<WakeReason> _wakeCheckAgain;
    bool _autoConnected = false;

    QTimer _ticker;
    QTimer _backgroundFallback;
    bool _backgroundStarted = false;
    bool _started = false;
    bool _ended = false;
    QList<QMetaObject::Connection> _listeners;

    // Connection flow.
    bool _connected = false;
    bool _busy = false;
    bool _checkingRoute = false;
    std::optional<QDateTime> _connectedSince;
    std::optional<QString> _failoverProxy;
    bool _routeWarning = false;
    int _routeFailures = 0;
    bool _handlingForcedStop = false;
    int _startErrorsBefore = -1; // markers in the log before the current start; -1 before it
    QString _logs;
    QString _mode = QStringLiteral("all");
    bool _proxyAuto = true;
    QString _proxyManual = QStringLiteral("auto_am");
    QString _appliedMode;
    QString _appliedProxy;
    std::optional<bool> _appliedAuto;

    // Periodic work.
    int _ticks = 0;
    bool _foreground = true;
    bool _pingDeferred = false;
    int _catalogTicks = 0;
    bool _catalogRefreshing = false;
    int _routeTicks = 0;
    bool _recheckRunning = false;
    int _seenConfigGeneration = -1;
    std::optional<QString> _manualRegion;

    // Ads.
    bool _adShowing = false;
    int _adSeq = 0;
    std::optional<HouseCreative> _banner;
    QString _bannerNonce;
    std::optional<QDateTime> _bannerShownAt;
    bool _bannerClosed = false;
    int _bannerSeq = 0;
    int _bannerTicks = 0;
    bool _bannerImpressionPending = false; // a new impression waits for the screen to draw it
    QString _signedInFor;
    QString _adUserKey;
};

} // namespace quorvia
