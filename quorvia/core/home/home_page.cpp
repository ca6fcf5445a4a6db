// The home page's lifecycle: page start and end, the one-second tick, window lifecycle, quiet
// refreshes, the account and ping reactions, and the user's mode and server choices.
#include "quorvia/core/home/home_page.h"
#include "quorvia/base/fire_and_forget.h"

#include "quorvia/base/shared_task.h"
#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/state/app_store.h"
#include "quorvia/core/state/desktop_options.h"
#include "quorvia/core/home/home_view.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/core/backend/local_backend.h"
#include "quorvia/core/home/opera_mode.h"
#include "quorvia/core/servers/proxy_ping_controller.h"
#include "quorvia/core/tunnel/tunnel_controller.h"
#include "quorvia/platform/local_backend_paths.h"
#include "quorvia/platform/platform_bridge.h"

#include <qcorotimer.h>

using namespace Qt::StringLiterals;

namespace quorvia {

namespace {

RouteSettings homePageRouteSettings() {
    RouteSettings s; // 8 tries, 2 s pause, 6 s per request, 24 s in all
    s.endpoints = RouteSettings::defaultEndpoints();
    s.reachability = RouteSettings::defaultReachability();
    if (const QUrl geo = RouteSettings::builtInGeoService(); !geo.isEmpty()) {
        s.useGeoService(geo); // a development or demo build's own service
    }
    return s;
}

// The last finished measurement reached none of the servers (the network was down, or the
// filter blocked every address): its "Failed" says nothing once the network is back.
bool noServerAnswered(const ProxyPingController& ping) {
    if (ping.running() || !ping.lastRun() || ping.servers().isEmpty()) {
        return false;
    }
    for (const ProxyOption& option : ping.servers()) {
        if (const std::optional<PingResult> result = ping.resultFor(option.id); result && result->hasSamples()) {
            return false;
        }
    }
    return true;
}

} // namespace

HomePage::HomePage(WindowsTunnelController& tunnel, AccountController& account, PlatformBridge& bridge,
                   AppStore& store, HomeView& view, QObject* parent)
    : QObject(parent), _tunnel(tunnel), _account(account), _bridge(bridge), _store(store), _view(view) {
    _routeSettings = homePageRouteSettings();
}

HomePage::~HomePage() {
    end();
}

HomeState HomePage::state() const {
    HomeState s;
    s.connected = _connected;
    s.busy = _busy;
    s.checkingRoute = _checkingRoute;
    s.routeWarning = _routeWarning;
    s.connectedSince = _connectedSince;
    s.mode = _mode;
    s.proxyAuto = _proxyAuto;
    s.proxyManual = _proxyManual;
    s.selectedProxy = selectedProxy();
    s.banner = _banner.has_value();
    s.now = now();
    return s;
}

bool HomePage::_shown() const {
    return _started && !_ended && _view.pageShown();
}

std::optional<ProxyOption> HomePage::_findProxy(const QString& id) {
    for (const ProxyOption& option : kProxyOptions()) {
        if (option.id == id) {
            return option;
        }
    }
    return std::nullopt;
}

bool HomePage::_sessionLost() const {
    return !_account.state().tunnelActive;
}

void HomePage::_repaint() {
    if (_shown()) {
        _view.repaint();
    }
}

void HomePage::start() {
    if (_started) {
        return;
    }
    _started = true;
    _ping = _pingFactory ? _pingFactory() : std::make_unique<ProxyPingController>();
    _route = std::make_unique<RouteVerifier>(_routeSettings);

    _mode = operaModeOrDefault(_store.string(u"opera_mode"_s, u"all"_s));
    _proxyAuto = _store.boolean(u"proxy_auto"_s, true);
    _proxyManual = _store.string(u"proxy_manual"_s, u"auto_am"_s);

    // Probe reports say nothing about the servers while traffic goes through the tunnel.
    _account.setProxyReportSource([self = QPointer(this)]() {
        std::vector<Json> reports;
        if (self && self->_ping) {
            for (Json& report : self->_ping->takeReports(!self->_connected)) {
                reports.push_back(std::move(report));
            }
        }
        return reports;
    });
    _listeners << connect(&_account, &AccountController::forcedStop, this,
                          [this](ForcedStop stop) { fireAndForget(_handleForcedStop(std::move(stop))); });
    _account.setSessionEndHandler([self = QPointer(this)]() -> QCoro::Task<void> {
        return self ? self->_stopTunnelForSessionEnd() : []() -> QCoro::Task<void> { co_return; }();
    });

    _listeners << connect(&_account, &AccountController::changed, this, &HomePage::_onAccountChanged);
    _listeners << connect(_ping.get(), &ProxyPingController::changed, this, &HomePage::_onPingChanged);
    _listeners << connect(&AppLocale::instance(), &AppLocale::changed, this, &HomePage::_repaint);

    _ticker.setInterval(_timings.tick);
    _listeners << connect(&_ticker, &QTimer::timeout, this, &HomePage::_tickFired);
    // The asynchronous work waits for the first frame, so that the window appears at once; a
    // window that paints nothing (started minimised) gets it after a short wait all the same.
    _backgroundFallback.setSingleShot(true);
    _backgroundFallback.setInterval(_timings.firstFrameWait);
    _listeners << connect(&_backgroundFallback, &QTimer::timeout, this, &HomePage::_startBackgroundWork);
    _backgroundFallback.start();
}

void HomePage::_startBackgroundWork() {
    if (!_started || _ended || _backgroundStarted) {
        return;
    }
    _backgroundStarted = true;
    _backgroundFallback.stop();
    fireAndForget([](QPointer<HomePage> self) -> QCoro::Task<void> {
        co_await self->_account.init();
        if (self) {
            co_await self->_reattachIfTunnelRunning();
        }
        if (self) {
            self->_autoConnectOnStart();
        }
    }(this));
    fireAndForget(_refresh());
    _ticker.start();
}

void HomePage::firstFrameDrawn() {
    _startBackgroundWork();
    if (!_shown()) {
        return;
    }
    fireAndForget([](QPointer<HomePage> self) -> QCoro::Task<void> {
        co_await self->_applyConfig();
        if (self && self->_shown()) {
            self->_startPing();
        }
    }(this));
}

void HomePage::end() {
    if (!_started || _ended) {
        return;
    }
    _ended = true;
    _ticker.stop();
    _backgroundFallback.stop();
    for (const auto& c : std::as_const(_listeners)) {
        disconnect(c);
    }
    _listeners.clear();
    // The callbacks hold a QPointer to this page and become no-ops once it is gone; they are
    // removed here so that the account controller no longer calls into a page that has ended.
    _account.setSessionEndHandler(nullptr);
    _account.setProxyReportSource(nullptr);
    if (_ping) {
        _ping->dispose();
    }
}

QCoro::Task<void> HomePage::quit() {
    QPointer self(this);
    end(); // no tick, refresh or measurement starts while the client goes
    if (!_tunnel.status() && !_account.state().tunnelActive) {
        co_return;
    }
    try {
        co_await _tunnel.stop();
    } catch (...) {
        // stop() does not fail; the stop report is sent all the same.
    }
    if (!self) {
        co_return;
    }
    // The server closes the connection now instead of when its permit runs out.
    co_await withTimeLimit(_account.stopConnection(), _account.timings().endTunnelTimeout);
}

void HomePage::_startPing() {
    if (_ping) {
        fireAndForget(_ping->run());
    }
}

void HomePage::_tickFired() {
    fireAndForget(_onTick());
}

QCoro::Task<void> HomePage::_onTick() {
    QPointer self(this);
    ++_ticks;
    if (_connected && !_checkingRoute) {
        if (std::optional<ForcedStop> stop = _account.tick()) {
            co_await _handleForcedStop(*stop);
            co_return;
        }
    } else {
        _account.skipTick(); // a permit before the tunnel is up, or during the route check: not charged
    }
    if (_foreground) {
        ++_catalogTicks;
        if (_catalogTicks % 40 == 0) {
            fireAndForget(refreshCatalogQuietly());
            // After an outage the servers are measured again by themselves, not only on a re-test.
            if (!_connected && !_busy && _ping && noServerAnswered(*_ping)) {
                _startPing();
            }
        }
        ++_bannerTicks;
        if (_bannerTicks >= 3600) {
            _bannerTicks = 0;
            _bannerClosed = false;
            fireAndForget(_loadBanner(true));
            fireAndForget(_refreshUserQuietly());
        }
        if (_ticks % 2 == 0) {
            co_await _refresh();
            if (!self) {
                co_return;
            }
        }
        ++_routeTicks;
        if (_connected && !_busy && !_checkingRoute && _mode == u"all"_s && _routeTicks % 60 == 0) {
            fireAndForget(_recheckRoute());
        }
        if (_connected) {
            _repaint();
        }
    } else if (_ticks % 2 == 0) {
        if (_tunnel.status() != _connected) {
            co_await _refresh(false);
        }
    }
}

void HomePage::setLifecycle(AppLifecycle state) {
    const bool foreground = state == AppLifecycle::resumed || state == AppLifecycle::inactive;
    const bool returned = foreground && !_foreground;
    _foreground = foreground;
    if (returned && _shown()) {
        fireAndForget(_catchUpOnReturn());
    }
}

QCoro::Task<void> HomePage::_catchUpOnReturn() {
    QPointer self(this);
    co_await _refresh();
    if (!self || !_shown()) {
        co_return;
    }
    if (_pingDeferred && !_connected) {
        _startPing();
    }
    _pingDeferred = false;
    fireAndForget(refreshCatalogQuietly());
    fireAndForget(_refreshUserQuietly());
    if (_bannerClosed) {
        co_return;
    }
    if (_banner && !_bannerAged()) {
        co_return;
    }
    fireAndForget(_loadBanner(true));
}

QCoro::Task<void> HomePage::_reattachIfTunnelRunning() {
    QPointer self(this);
    if (!_shown() || _busy || !_account.signedIn() || _account.state().tunnelActive) {
        co_return;
    }
    if (_tunnel.status() && _shown()) {
        co_await _account.reattachRunningTunnel(selectedProxy());
    }
}

void HomePage::_autoConnectOnStart() {
    // Once, after the account's start has come back: the power button is pressed for the user
    // only when that cannot open a dialog of its own (sign-in, upsell, purchase, a version block).
    if (!autoConnect(_store) || !_shown() || _busy || _connected || _account.state().tunnelActive || _tunnel.status()) {
        return;
    }
    if (!_account.signedIn() || !_account.canConnect() || !_account.state().blockCode.isEmpty()) {
        return;
    }
    _autoConnected = true;
    fireAndForget(toggle());
}

void HomePage::systemSleeping() {
    // Nothing to do before the sleep: the permit's time and the tick see the sleep on waking.
}

void HomePage::systemResumed() {
    _account.systemResumed();
    if (_shown()) {
        fireAndForget(_recheckAfterChange(WakeReason::resumed));
    }
}

void HomePage::networkChanged() {
    if (_shown()) {
        fireAndForget(_recheckAfterChange(WakeReason::network));
    }
}

QCoro::Task<void> HomePage::_recheckAfterChange(WakeReason reason) {
    if (_wakeCheckRunning) {
        // A network change during the check of a wake-up (or another change) is checked after it.
        if (!_wakeCheckAgain || reason == WakeReason::network) {
            _wakeCheckAgain = reason;
        }
        co_return;
    }
    if (!_connected || _busy || !_account.state().tunnelActive) {
        co_return;
    }
    QPointer self(this);
    _wakeCheckRunning = true;
    const bool network = reason == WakeReason::network;
    // The permit first: a heartbeat now; a forced stop it brings ends the connection here.
    co_await _account.checkPermitNow();
    if (!self) {
        co_return;
    }
    bool restarted = false;
    bool failed = false;
    if (_connected && _account.state().tunnelActive && !_busy) {
        // The physical DNS server the engine was given: a new network may have another.
        const std::optional<QString> dns = co_await _tunnel.currentPhysicalDns();
        if (!self) {
            co_return;
        }
        // A look-up that finds nothing (the tunnel's own interface may hide the network's) is no
        // reason to restart.
        if (dns && dns != _tunnel.startedDns() && _connected && !_busy) {
            _busy = true;
            _repaint();
            try {
                co_await _applyConfig(true);
                restarted = true;
                if (self && _sessionLost()) {
                    co_await _abandonStartedTunnel();
                }
            } catch (const std::exception& e) {
                failed = true;
                if (self) {
                    _showMsg(quorvia::tr(u"Error: "_s, u"خطا: "_s) + QString::fromUtf8(e.what()));
                }
            }
            if (!self) {
                co_return;
            }
            _busy = false;
            co_await _refresh(false);
            if (!self) {
                co_return;
            }
        }
    }
    std::optional<RouteStatus> route;
    if (!failed && _connected && _account.state().tunnelActive && _mode == u"all"_s) {
        const RouteResult result = co_await _route->quick();
        if (!self) {
            co_return;
        }
        route = result.status;
        if (result.status == RouteStatus::ok) {
            _routeFailures = 0;
            _routeWarning = false;
        } else if (_connected) {
            _routeWarning = true; // one failed check after a change is enough to say so
        }
        _repaint();
    }
    _wakeCheckRunning = false;
    if (!failed && _connected && _account.state().tunnelActive) {
        const QString what = network ? quorvia::tr(u"The network changed"_s, u"شبکه عوض شد"_s)
                                     : quorvia::tr(u"Back from sleep"_s, u"پس از خواب"_s);
        if (route && *route != RouteStatus::ok) {
            _showMsg(what + quorvia::tr(u": traffic is not going through the tunnel on this network. Disconnect and connect again, or choose another server."_s,
                                        u"؛ ترافیک روی این شبکه از تونل نمی‌گذرد. قطع و دوباره وصل شوید یا سرور دیگری انتخاب کنید."_s));
        } else if (restarted) {
            _showMsg(what + quorvia::tr(u": zentrel reconnected with the new network's settings."_s,
                                        u"؛ zentrel با تنظیمات شبکهٔ تازه دوباره وصل شد."_s));
        } else {
            _showMsg(what + quorvia::tr(u": the connection was checked and works."_s,
                                        u"؛ اتصال بررسی شد و کار می‌کند."_s));
        }
    }
    if (_wakeCheckAgain) {
        const WakeReason again = *_wakeCheckAgain;
        _wakeCheckAgain.reset();
        fireAndForget(_recheckAfterChange(again));
    }
}

QCoro::Task<void> HomePage::_recheckRoute() {
    if (_recheckRunning) {
        co_return;
    }
    QPointer self(this);
    _recheckRunning = true;
    const RouteResult result = co_await _route->quick();
    if (!self) {
        co_return;
    }
    _recheckRunning = false;
    if (!_shown() || !_connected) {
        co_return;
    }
    if (result.status == RouteStatus::ok) {
        _routeFailures = 0;
        if (_routeWarning) {
            _routeWarning = false;
            _repaint();
        }
        co_return;
    }
    ++_routeFailures;
    if (_routeFailures >= 2 && !_routeWarning) {
        _routeWarning = true;
        _repaint();
    }
}

QCoro::Task<void> HomePage::_refreshUserQuietly() {
    if (_account.signedIn() && !_account.state().tunnelActive) {
        co_await _account.refreshUser();
    }
}

QCoro::Task<void> HomePage::refreshCatalogQuietly() {
    if (_catalogRefreshing || !_shown() || !_account.signedIn()) {
        co_return;
    }
    QPointer self(this);
    _catalogRefreshing = true;
    co_await _account.refreshConfig();
    if (!self) {
        co_return;
    }
    if (_shown() && _account.state().mode == AccountMode::offline) {
        co_await _account.refreshUnread();
        if (!self) {
            co_return;
        }
    }
    _catalogRefreshing = false;
}

QCoro::Task<void> HomePage::openAdmin() {
    if (!_account.adminUrl()) {
        co_return;
    }
    QPointer self(this);
    const LocalBackend backend(_account.backendUrl(), _tunnel._engineExe(), localAdminKeyFolder());
    const QString link = co_await backend.localAdminLink();
    if (self) {
        co_await _bridge.openUrl(link);
    }
}

QCoro::Task<void> HomePage::openUrl(QString url) {
    co_await _bridge.openUrl(std::move(url));
}

QCoro::Task<void> HomePage::retestServers() {
    fireAndForget(refreshCatalogQuietly());
    _startPing();
    co_return;
}

void HomePage::_onAccountChanged() {
    if (!_shown()) {
        return;
    }
    _afterSignedIn();
    if (_account.state().configVersion != _seenConfigGeneration) {
        _seenConfigGeneration = _account.state().configVersion;
        const QList<ProxyOption> before = kProxyOptions();
        const QString oldProbe = proxyProbeKey(before);
        const QString oldLook = proxyLookKey(before);
        // Only a hand-picked server still in the catalogue tells its region; one that has already
        // left it keeps the region it had, so its replacement comes from the same region.
        if (const std::optional<ProxyOption> manual = _findProxy(_proxyManual)) {
            _manualRegion = manual->kind == ProxyKind::opera && !manual->isAuto()
                                ? std::optional<QString>(manual->region)
                                : std::nullopt;
        }
        setProxyCatalog(_account.state().config.serverProxies);
        _syncRanks();
        const QList<ProxyOption> after = kProxyOptions();
        if (proxyLookKey(after) != oldLook) {
            const bool wasRunning = _ping->running();
            const bool probeChanged = proxyProbeKey(after) != oldProbe;
            _ping->setServers(after);
            _settleManualChoice();
            if (probeChanged) {
                if (!_connected) {
                    fireAndForget(_applyConfig());
                    _startPing();
                } else if (wasRunning) {
                    _startPing();
                }
            }
        }
    }
    _repaint();
}

void HomePage::_syncRanks() {
    QHash<QString, int> ranks;
    for (const ProxyOption& option : kProxyOptions()) {
        if (option.rank) {
            ranks.insert(option.id, *option.rank);
        }
    }
    bool explore = false;
    if (!ranks.isEmpty()) {
        const qint64 window = now().toMSecsSinceEpoch() / 21'600'000;
        explore = shouldExploreUnknown(_account.deviceId(), window);
    }
    _ping->setRanks(ranks, explore);
    if (!_connected) {
        fireAndForget(_applyConfig());
    }
}

void HomePage::_onPingChanged() {
    if (_shown() && _proxyAuto && !_connected && !_busy) {
        fireAndForget(_applyConfig());
    }
}

QCoro::Task<void> HomePage::selectMode(QString id) {
    if (id == _mode) {
        co_return;
    }
    QPointer self(this);
    _mode = id;
    _repaint();
    co_await _store.put(u"opera_mode"_s, Json(toStd(id)));
    if (self) {
        co_await _applySelection();
    }
}

QCoro::Task<void> HomePage::setProxyAuto(bool value) {
    if (value == _proxyAuto) {
        co_return;
    }
    QPointer self(this);
    _proxyAuto = value;
    _repaint();
    co_await _store.put(u"proxy_auto"_s, Json(value));
    if (self) {
        co_await _applySelection();
    }
}

QCoro::Task<void> HomePage::selectManualProxy(ProxyOption option) {
    QPointer self(this);
    _proxyManual = option.id;
    _proxyAuto = false;
    _repaint();
    std::vector<std::pair<QString, Json>> choice;
    choice.emplace_back(QStringLiteral("proxy_manual"), Json(toStd(option.id)));
    choice.emplace_back(QStringLiteral("proxy_auto"), Json(false));
    co_await _store.putAll(std::move(choice));
    if (!self) {
        co_return;
    }
    co_await _applySelection();
    if (!self) {
        co_return;
    }
    _showMsg(quorvia::tr(u"Server \""_s + option.displayName() + u"\" selected."_s,
                         u"پروکسی «"_s + isolated(option.displayName()) + u"» انتخاب شد."_s));
}

void HomePage::_settleManualChoice() {
    if (_findProxy(_proxyManual) || _connected) {
        return;
    }
    QString choice = u"auto_am"_s;
    for (const ProxyOption& option : kProxyOptions()) {
        if (!option.isAuto() && option.kind == ProxyKind::opera && _manualRegion &&
            option.region == *_manualRegion) {
            choice = option.id;
            break;
        }
    }
    _proxyManual = choice;
    fireAndForget(_store.put(u"proxy_manual"_s, Json(toStd(choice))));
}

QCoro::Task<void> HomePage::_applySelection() {
    QPointer self(this);
    if (!_connected) {
        co_await _applyConfig();
        co_return;
    }
    if (_busy) {
        co_return; // stored; it takes effect at the next connect
    }
    _busy = true;
    _repaint();
    try {
        co_await _applyConfig(true);
        if (self && _sessionLost()) {
            co_await _abandonStartedTunnel();
        }
    } catch (const std::exception& e) {
        if (self) {
            _showMsg(quorvia::tr(u"Error: "_s + QString::fromUtf8(e.what()),
                                 u"خطا: "_s + isolated(QString::fromUtf8(e.what()))));
        }
    }
    if (self) {
        _busy = false;
        _repaint();
    }
}

} // namespace quorvia
