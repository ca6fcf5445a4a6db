#pragma once

// core/home: the home page's logic without widgets, behind the `HomePage` façade: its internal
// parts (the connection flow, the ads, the routing choice and the one-second tick), the
// `HomeView` interface the screen implements, the read model, ad links and routing modes.

#include "quorvia/base/clock.h"
#include "quorvia/base/json.h"
#include "quorvia/core/home/ad_link.h"
#include "quorvia/core/home/app_lifecycle.h"
#include "quorvia/core/home/home_host.h"
#include "quorvia/core/home/home_state.h"
#include "quorvia/core/servers/proxy_catalog.h"
#include "quorvia/core/tunnel/route_check.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quorvia {

class AccountController;
class AppStore;
class ConnectFlow;
class HomeAds;
class HomeTicker;
class RoutingChoice;
class HomeView;
class PlatformBridge;
class ProxyPingController;
class ProxyPinger;
class WindowsTunnelController;
struct ForcedStop;

// The home page's logic: the lifecycle, the screen's actions and what it draws, over its internal
// parts: the connection flow (ConnectFlow), the ads (HomeAds), the routing choice
// (RoutingChoice) and the tick (HomeTicker). It reaches the screen only through HomeView.
// Created once with the home screen; start() wires it up, the destructor unwires it.
class HomePage : public QObject, private HomeHost {
    Q_OBJECT
public:
    using Timings = HomeTimings;

    HomePage(WindowsTunnelController& tunnel, AccountController& account, PlatformBridge& bridge,
             AppStore& store, HomeView& view, QObject* parent = nullptr);
    ~HomePage() override;

    using PingFactory = std::function<std::unique_ptr<ProxyPingController>()>;

    // Settings read by start(); tests and benchmarks replace them before calling it.
    const Timings& timings() const override { return _timings; }
    void setTimings(const Timings& timings) { _timings = timings; }
    // The home page's route check: 8 tries, 2 s apart, 24 s in all.
    const RouteSettings& routeSettings() const { return _routeSettings; }
    void setRouteSettings(RouteSettings settings) { _routeSettings = std::move(settings); }
    // How the servers are measured (loopback probes in tests); the real probes unless set.
    void setPingFactory(PingFactory factory) { _pingFactory = std::move(factory); }
    void setClock(Clock clock) { _clock = std::move(clock); }
    // The page's clock: the connection timer and the banner's age read it.
    QDateTime now() const override { return _clock ? _clock() : QDateTime::currentDateTime(); }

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
    bool connected() const;
    bool busy() const;
    bool checkingRoute() const;
    bool routeWarning() const;
    std::optional<QDateTime> connectedSince() const;
    const QString& mode() const;
    bool proxyAuto() const;
    const QString& proxyManual() const;
    // The server the tunnel uses, or is to use: the hand-picked one, else the route check's
    // replacement, else the best measured, else an automatic one.
    QString selectedProxy() const;
    const std::optional<HouseCreative>& banner() const;
    // A showing of the banner waits for the screen to draw it (a new showing of the same
    // creative keeps its banner on screen, which must then be drawn again).
    bool bannerImpressionPending() const;
    // The engine's log as last read.
    const QString& logs() const;
    // Null before start().
    ProxyPingController* ping() const override { return _ping.get(); }
    const RouteVerifier* route() const { return _route.get(); }
    // A check after a wake-up or a network change is under way.
    bool recheckingConnection() const;
    // The start pressed the power button because the user chose to connect on start.
    bool autoConnected() const { return _autoConnected; }
    // The one-second tick runs (from the background start until page end).
    bool ticking() const;
    int ticks() const;
    bool foreground() const { return _foreground; }
    int routeFailures() const;

private:
    // For the parts.
    bool shown() const override;
    void repaint() override;
    void showMessage(const QString& text) override;
    RouteVerifier& routeCheck() const override { return *_route; }
    void measureServersAgain() override;
    bool connectionActive() const override;

    void _startBackgroundWork();
    void _autoConnectOnStart();
    void _startPing();
    void _tickFired();
    QCoro::Task<void> _onTick();
    QCoro::Task<void> _reattachIfTunnelRunning();
    QCoro::Task<void> _refreshUserQuietly();
    QCoro::Task<void> _catchUpOnReturn();
    void _onAccountChanged();
    void _syncRanks();
    void _onPingChanged();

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
    // The parts; the flow, which uses the others, goes first.
    std::unique_ptr<RoutingChoice> _routing;
    std::unique_ptr<HomeAds> _ads;
    std::unique_ptr<HomeTicker> _ticker;
    std::unique_ptr<ConnectFlow> _flow;

    QTimer _backgroundFallback;
    bool _backgroundStarted = false;
    bool _started = false;
    bool _ended = false;
    bool _autoConnected = false;
    bool _foreground = true;
    bool _pingDeferred = false;
    bool _catalogRefreshing = false;
    int _seenConfigGeneration = -1;
    QList<QMetaObject::Connection> _listeners;
};

} // namespace quorvia
