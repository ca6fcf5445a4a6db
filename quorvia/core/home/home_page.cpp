// The home page's façade: page start and end, the one-second tick's work, window lifecycle, quiet
// refreshes, the account and ping reactions, the screen's actions and what it draws.
#include "quorvia/core/home/home_page.h"
#include "quorvia/base/fire_and_forget.h"
#include "quorvia/core/home/connect_flow.h"
#include "quorvia/core/home/home_ads.h"
#include "quorvia/core/home/home_ticker.h"
#include "quorvia/core/home/routing_choice.h"

#include "quorvia/base/shared_task.h"
#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/backend/local_backend.h"
#include "quorvia/core/home/home_view.h"
#include "quorvia/core/servers/proxy_ping_controller.h"
#include "quorvia/core/state/app_store.h"
#include "quorvia/core/state/desktop_options.h"
#include "quorvia/core/state/l10n.h"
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
        if (const std::optional<PingResult> result = ping.resultFor(option.id);
            result && result->hasSamples()) {
            return false;
        }
    }
    return true;
}

} // namespace

HomePage::HomePage(WindowsTunnelController& tunnel, AccountController& account, PlatformBridge& bridge,
                   AppStore& store, HomeView& view, QObject* parent)
    : QObject(parent), _tunnel(tunnel), _account(account), _bridge(bridge), _store(store), _view(view),
      _routing(std::make_unique<RoutingChoice>(store)),
      _ads(std::make_unique<HomeAds>(account, view, bridge, tunnel, static_cast<HomeHost&>(*this))),
      _ticker(std::make_unique<HomeTicker>()),
      _flow(std::make_unique<ConnectFlow>(tunnel, account, view, *_routing, *_ads,
                                          static_cast<HomeHost&>(*this))) {
    _routeSettings = homePageRouteSettings();
}

HomePage::~HomePage() {
    // Does nothing if the page was not started or quit() has already ended it.
    end();
}

HomeState HomePage::state() const {
    HomeState s;
    s.connected = _flow->connected();
    s.busy = _flow->busy();
    s.checkingRoute = _flow->checkingRoute();
    s.routeWarning = _flow->routeWarning();
    s.connectedSince = _flow->connectedSince();
    s.mode = _routing->mode();
    s.proxyAuto = _routing->proxyAuto();
    s.proxyManual = _routing->proxyManual();
    s.selectedProxy = selectedProxy();
    s.banner = _ads->banner().has_value();
    s.now = now();
    return s;
}

bool HomePage::connected() const {
    return _flow->connected();
}

bool HomePage::busy() const {
    return _flow->busy();
}

bool HomePage::checkingRoute() const {
    return _flow->checkingRoute();
}

bool HomePage::routeWarning() const {
    return _flow->routeWarning();
}

int HomePage::routeFailures() const {
    return _flow->routeFailures();
}

std::optional<QDateTime> HomePage::connectedSince() const {
    return _flow->connectedSince();
}

const QString& HomePage::logs() const {
    return _flow->logs();
}

bool HomePage::recheckingConnection() const {
    return _flow->rechecking();
}

const QString& HomePage::mode() const {
    return _routing->mode();
}

bool HomePage::proxyAuto() const {
    return _routing->proxyAuto();
}

const QString& HomePage::proxyManual() const {
    return _routing->proxyManual();
}

QString HomePage::selectedProxy() const {
    return _routing->selected(_ping.get());
}

const std::optional<HouseCreative>& HomePage::banner() const {
    return _ads->banner();
}

bool HomePage::bannerImpressionPending() const {
    return _ads->bannerImpressionPending();
}

bool HomePage::ticking() const {
    return _ticker->active();
}

int HomePage::ticks() const {
    return _ticker->ticks();
}

void HomePage::bannerTapped() {
    _ads->bannerTapped();
}

void HomePage::bannerClosed() {
    _ads->bannerClosed();
}

void HomePage::bannerDrawn() {
    _ads->bannerDrawn();
}

QCoro::Task<void> HomePage::toggle() {
    return _flow->toggle();
}

QCoro::Task<void> HomePage::disconnectTunnel() {
    return _flow->disconnectTunnel();
}

bool HomePage::shown() const {
    return _started && !_ended && _view.pageShown();
}

void HomePage::repaint() {
    if (shown()) {
        _view.repaint();
    }
}

void HomePage::showMessage(const QString& text) {
    if (shown()) {
        _view.showMessage(text);
    }
}

bool HomePage::connectionActive() const {
    return _flow->busy() || _flow->connected();
}

void HomePage::measureServersAgain() {
    if (_foreground) {
        _startPing();
    } else {
        _pingDeferred = true;
    }
}

void HomePage::start() {
    if (_started) {
        return;
    }
    _started = true;
    _ping = _pingFactory ? _pingFactory() : std::make_unique<ProxyPingController>();
    _route = std::make_unique<RouteVerifier>(_routeSettings);

    _routing->restore();

    // Probe reports say nothing about the servers while traffic goes through the tunnel.
    _account.setProxyReportSource([self = QPointer(this)]() {
        std::vector<Json> reports;
        if (self && self->_ping) {
            for (Json& report : self->_ping->takeReports(!self->_flow->connected())) {
                reports.push_back(std::move(report));
            }
        }
        return reports;
    });
    _listeners << connect(&_account, &AccountController::forcedStop, this, [this](ForcedStop stop) {
        fireAndForget(_flow->handleForcedStop(std::move(stop)));
    });
    _account.setSessionEndHandler([self = QPointer(this)]() -> QCoro::Task<void> {
        return self ? self->_flow->stopForSessionEnd() : []() -> QCoro::Task<void> { co_return; }();
    });

    _listeners << connect(&_account, &AccountController::changed, this, &HomePage::_onAccountChanged);
    _listeners << connect(_ping.get(), &ProxyPingController::changed, this, &HomePage::_onPingChanged);
    _listeners << connect(&AppLocale::instance(), &AppLocale::changed, this, &HomePage::repaint);

    _ticker->prepare(_timings.tick, this, [this] { _tickFired(); });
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
    fireAndForget(_flow->refresh());
    _ticker->start();
}

void HomePage::firstFrameDrawn() {
    _startBackgroundWork();
    if (!shown()) {
        return;
    }
    fireAndForget([](QPointer<HomePage> self) -> QCoro::Task<void> {
        co_await self->_flow->applyConfig();
        if (self && self->shown()) {
            self->_startPing();
        }
    }(this));
}

void HomePage::end() {
    if (!_started || _ended) {
        return;
    }
    _ended = true;
    _ticker->stop();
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
    _ticker->count();
    if (_flow->connected() && !_flow->checkingRoute()) {
        if (std::optional<ForcedStop> stop = _account.tick()) {
            co_await _flow->handleForcedStop(*stop);
            co_return;
        }
    } else {
        _account.skipTick(); // a permit before the tunnel is up, or during the route check: not charged
    }
    if (_foreground) {
        const HomeTicker::Due due = _ticker->foregroundDue();
        if (due.catalogue) {
            fireAndForget(refreshCatalogQuietly());
            // After an outage the servers are measured again by themselves, not only on a re-test.
            if (!_flow->connected() && !_flow->busy() && _ping && noServerAnswered(*_ping)) {
                _startPing();
            }
        }
        if (_ads->hourPassed()) {
            fireAndForget(_refreshUserQuietly());
        }
        if (_ticker->refreshDue()) {
            co_await _flow->refresh();
            if (!self) {
                co_return;
            }
        }
        if (_flow->connected() && !_flow->busy() && !_flow->checkingRoute() && _routing->mode() == u"all"_s &&
            due.routeCheck) {
            fireAndForget(_flow->recheckRoute());
        }
        if (_flow->connected()) {
            repaint();
        }
    } else if (_ticker->refreshDue()) {
        if (_tunnel.status() != _flow->connected()) {
            co_await _flow->refresh(false);
        }
    }
}

void HomePage::setLifecycle(AppLifecycle state) {
    const bool foreground = state == AppLifecycle::resumed || state == AppLifecycle::inactive;
    const bool returned = foreground && !_foreground;
    _foreground = foreground;
    if (returned && shown()) {
        fireAndForget(_catchUpOnReturn());
    }
}

QCoro::Task<void> HomePage::_catchUpOnReturn() {
    QPointer self(this);
    co_await _flow->refresh();
    if (!self || !shown()) {
        co_return;
    }
    if (_pingDeferred && !_flow->connected()) {
        _startPing();
    }
    _pingDeferred = false;
    fireAndForget(refreshCatalogQuietly());
    fireAndForget(_refreshUserQuietly());
    _ads->renewOnReturn();
}

QCoro::Task<void> HomePage::_reattachIfTunnelRunning() {
    QPointer self(this);
    if (!shown() || _flow->busy() || !_account.signedIn() || _account.state().tunnelActive) {
        co_return;
    }
    if (_tunnel.status() && shown()) {
        co_await _account.reattachRunningTunnel(selectedProxy());
    }
}

void HomePage::_autoConnectOnStart() {
    // Once, after the account's start has come back: the power button is pressed for the user
    // only when that cannot open a dialog of its own (sign-in, upsell, purchase, a version block).
    if (!autoConnect(_store) || !shown() || _flow->busy() || _flow->connected() ||
        _account.state().tunnelActive || _tunnel.status()) {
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
    if (shown()) {
        fireAndForget(_flow->recheckAfterChange(ConnectFlow::Change::resumed));
    }
}

void HomePage::networkChanged() {
    if (shown()) {
        fireAndForget(_flow->recheckAfterChange(ConnectFlow::Change::network));
    }
}

QCoro::Task<void> HomePage::_refreshUserQuietly() {
    if (_account.signedIn() && !_account.state().tunnelActive) {
        co_await _account.refreshUser();
    }
}

QCoro::Task<void> HomePage::refreshCatalogQuietly() {
    if (_catalogRefreshing || !shown() || !_account.signedIn()) {
        co_return;
    }
    QPointer self(this);
    _catalogRefreshing = true;
    co_await _account.refreshConfig();
    if (!self) {
        co_return;
    }
    if (shown() && _account.state().mode == AccountMode::offline) {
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
    if (!shown()) {
        return;
    }
    _ads->accountChanged();
    if (_account.state().configVersion != _seenConfigGeneration) {
        _seenConfigGeneration = _account.state().configVersion;
        const QList<ProxyOption> before = kProxyOptions();
        const QString oldProbe = proxyProbeKey(before);
        const QString oldLook = proxyLookKey(before);
        // Only a hand-picked server still in the catalogue tells its region; one that has already
        // left it keeps the region it had, so its replacement comes from the same region.
        _routing->noteManualRegion();
        setProxyCatalog(_account.state().config.serverProxies);
        _syncRanks();
        const QList<ProxyOption> after = kProxyOptions();
        if (proxyLookKey(after) != oldLook) {
            const bool wasRunning = _ping->running();
            const bool probeChanged = proxyProbeKey(after) != oldProbe;
            _ping->setServers(after);
            _routing->settleManual(_flow->connected());
            if (probeChanged) {
                if (!_flow->connected()) {
                    fireAndForget(_flow->applyConfig());
                    _startPing();
                } else if (wasRunning) {
                    _startPing();
                }
            }
        }
    }
    repaint();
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
    if (!_flow->connected()) {
        fireAndForget(_flow->applyConfig());
    }
}

void HomePage::_onPingChanged() {
    if (shown() && _routing->proxyAuto() && !_flow->connected() && !_flow->busy()) {
        fireAndForget(_flow->applyConfig());
    }
}

QCoro::Task<void> HomePage::selectMode(QString id) {
    if (id == _routing->mode()) {
        co_return;
    }
    QPointer self(this);
    _routing->setMode(id);
    repaint();
    co_await _store.put(u"opera_mode"_s, Json(toStd(id)));
    if (self) {
        co_await _flow->applySelection();
    }
}

QCoro::Task<void> HomePage::setProxyAuto(bool value) {
    if (value == _routing->proxyAuto()) {
        co_return;
    }
    QPointer self(this);
    _routing->setProxyAuto(value);
    repaint();
    co_await _store.put(u"proxy_auto"_s, Json(value));
    if (self) {
        co_await _flow->applySelection();
    }
}

QCoro::Task<void> HomePage::selectManualProxy(ProxyOption option) {
    QPointer self(this);
    _routing->setManual(option.id);
    repaint();
    std::vector<std::pair<QString, Json>> choice;
    choice.emplace_back(QStringLiteral("proxy_manual"), Json(toStd(option.id)));
    choice.emplace_back(QStringLiteral("proxy_auto"), Json(false));
    co_await _store.putAll(std::move(choice));
    if (!self) {
        co_return;
    }
    co_await _flow->applySelection();
    if (!self) {
        co_return;
    }
    showMessage(quorvia::tr(u"Server \""_s + option.displayName() + u"\" selected."_s,
                            u"پروکسی «"_s + isolated(option.displayName()) + u"» انتخاب شد."_s));
}

} // namespace quorvia
