// The connection flow: connect (permit, ad, engine, sing-box, route confirmation with failover),
// disconnect, forced stops, the end of a session, and the page's picture of the tunnel.
#include "quorvia/core/home/connect_flow.h"
#include "quorvia/base/fire_and_forget.h"
#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/home/home_ads.h"
#include "quorvia/core/home/home_host.h"
#include "quorvia/core/home/home_state.h"
#include "quorvia/core/home/home_view.h"
#include "quorvia/core/home/routing_choice.h"
#include "quorvia/core/servers/proxy_ping_controller.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/core/tunnel/route_check.h"
#include "quorvia/core/tunnel/tunnel_controller.h"

#include <QElapsedTimer>
#include <qcorotimer.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorvia {

namespace {

const QString kStartErrorMarker = u"خطا در شروع تونل"_s;

QString errorText(const std::exception& e) {
    if (const auto* tunnel = dynamic_cast<const TunnelError*>(&e)) {
        return tunnel->message();
    }
    return QString::fromUtf8(e.what());
}

// A stated wait of the flow lasts its stated length: a coarse timer may be 5 % late (40 ms of an
// 800 ms pause) or early.
QCoro::Task<void> pause(std::chrono::milliseconds duration) {
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

} // namespace

ConnectFlow::ConnectFlow(WindowsTunnelController& tunnel, AccountController& account, HomeView& view,
                         RoutingChoice& routing, HomeAds& ads, HomeHost& host)
    : _tunnel(tunnel), _account(account), _view(view), _routing(routing), _ads(ads), _host(host) {}

bool ConnectFlow::_sessionLost() const {
    return !_account.state().tunnelActive;
}

QCoro::Task<void> ConnectFlow::toggle() {
    if (_busy) {
        co_return;
    }
    if (_connected) {
        co_await disconnectTunnel();
    } else {
        co_await _connect();
    }
}

int ConnectFlow::countStartErrors(const QString& log) {
    return static_cast<int>(log.count(kStartErrorMarker));
}

std::optional<QString> ConnectFlow::newStartError(const QString& log, int countBefore) {
    if (countStartErrors(log) <= countBefore) {
        return std::nullopt;
    }
    // The text after the last marker, up to the end of its line, without leading colons.
    QString rest = log.mid(log.lastIndexOf(kStartErrorMarker) + kStartErrorMarker.size());
    const qsizetype lineEnd = rest.indexOf(u'\n');
    if (lineEnd >= 0) {
        rest.truncate(lineEnd);
    }
    qsizetype start = 0;
    while (start < rest.size() && (rest[start] == u':' || rest[start].isSpace())) {
        ++start;
    }
    rest = rest.mid(start).trimmed();
    return rest.isEmpty() ? u"—"_s : rest;
}

QCoro::Task<bool> ConnectFlow::_stoppedAtCannotConnect() {
    if (_account.canConnect()) {
        co_return false;
    }
    if (_account.state().user && _account.state().user->isBanned) {
        _host.showMessage(
            quorvia::tr(u"Your account has been suspended."_s, u"حساب شما توسط مدیریت مسدود شده است."_s));
        co_await _view.openPurchase();
    } else {
        co_await _view.openUpsell();
    }
    co_return true;
}

QCoro::Task<void> ConnectFlow::_connect() {
    QPointer self(this);
    ScopedFlag busy(self, _busy, [this] { _host.repaint(); });
    _host.repaint();
    std::optional<QString> failure;
    _startErrorsBefore = -1;
    try {
        co_await _connectSteps();
        co_return;
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (!self) {
        co_return;
    }
    // A failing start has already stopped what it started; only the permit is ended here. When the
    // engine reported why it could not bring the tunnel up before it went away, that reason is
    // what the user reads.
    const std::optional<QString> engineReason =
        _startErrorsBefore >= 0 ? newStartError(_tunnel.logs(), _startErrorsBefore) : std::nullopt;
    co_await _account.stopConnection();
    if (!self) {
        co_return;
    }
    if (engineReason) {
        _routing.clearReplacement();
        _host.showMessage(quorvia::tr(u"The tunnel could not start on this phone: "_s,
                                      u"تونل روی این گوشی راه\u200cاندازی نشد: "_s) +
                          *engineReason);
        co_await refresh();
        co_return;
    }
    _host.showMessage(quorvia::tr(u"Error: "_s, u"خطا: "_s) + *failure);
}

QCoro::Task<void> ConnectFlow::_connectSteps() {
    QPointer self(this);
    const std::optional<AdOutcome> ad = co_await _connectGate();
    if (!self || !ad) {
        co_return;
    }
    const std::optional<bool> offline = co_await _obtainPermit(*ad);
    if (!self || !offline) {
        co_return;
    }
    const bool started = co_await _startTunnelUnderPermit();
    if (!self || !started) {
        co_return;
    }
    co_await _confirmAndFinishConnect(*offline);
}

QCoro::Task<std::optional<AdOutcome>> ConnectFlow::_connectGate() {
    QPointer self(this);
    if (_account.state().blockCode == u"upgrade_required"_s) {
        _host.showMessage(_account.state().blockMessage);
        co_return std::nullopt;
    }
    if (!_account.signedIn()) {
        const bool signedIn = co_await _view.showLoginDialog();
        if (!self || !signedIn) {
            co_return std::nullopt;
        }
    }
    if (!_account.canConnect()) {
        co_await _account.refreshUser(_host.timings().userRefreshLimit);
        if (!self) {
            co_return std::nullopt;
        }
    }
    if (co_await _stoppedAtCannotConnect() || !self) {
        co_return std::nullopt;
    }
    const bool premiumWithoutAds =
        _account.state().user && _account.state().user->isPremium && !_account.showAds();
    std::optional<AdOutcome> ad = co_await _ads.watchConnectAd(
        premiumWithoutAds ? _host.timings().premiumAdLimit : _host.timings().adLimit);
    if (!self || !ad) {
        co_return std::nullopt;
    }
    // The ad took time: the allowance may have run out meanwhile.
    if (co_await _stoppedAtCannotConnect() || !self) {
        co_return std::nullopt;
    }
    co_return ad;
}

QCoro::Task<std::optional<bool>> ConnectFlow::_obtainPermit(AdOutcome ad) {
    QPointer self(this);
    co_await applyConfig(true);
    if (!self) {
        co_return std::nullopt;
    }
    AuthorizeResult result =
        co_await _account.authorize(ad.nonce, _routing.mode(), _routing.selected(_host.ping()));
    if (!self) {
        co_return std::nullopt;
    }
    if (!result.ok && result.code == u"ad_required"_s && ad.nonce.isEmpty()) {
        // The server wants an ad although none was offered: one more attempt, without a limit.
        std::optional<AdOutcome> retry = co_await _ads.watchConnectAd(std::nullopt);
        if (!self || !retry) {
            co_return std::nullopt;
        }
        if (co_await _stoppedAtCannotConnect() || !self) {
            co_return std::nullopt;
        }
        if (!retry->nonce.isEmpty()) {
            result =
                co_await _account.authorize(retry->nonce, _routing.mode(), _routing.selected(_host.ping()));
            if (!self) {
                co_return std::nullopt;
            }
        }
        if (retry->nonce.isEmpty() || (!result.ok && result.code == u"ad_required"_s)) {
            _host.showMessage(quorvia::tr(
                u"The ad needed for connecting could not be loaded. Check your internet and try again."_s,
                u"تبلیغ لازم برای اتصال دریافت نشد. اینترنت را بررسی کنید و دوباره وصل شوید."_s));
            co_return std::nullopt;
        }
    }
    if (!result.ok) {
        _host.showMessage(result.message.isEmpty()
                              ? quorvia::tr(u"Connection was not allowed."_s, u"مجوز اتصال داده نشد."_s)
                              : result.message);
        if (result.code == u"quota_exceeded"_s) {
            co_await _view.openUpsell();
        }
        co_return std::nullopt;
    }
    if (result.offline) {
        _host.showMessage(
            quorvia::tr(u"The server is unreachable; connecting with your saved permit."_s,
                        u"سرور حساب در دسترس نیست؛ با مجوز ذخیره\u200cشده وصل می\u200cشوید."_s));
    }
    co_return result.offline;
}

QCoro::Task<bool> ConnectFlow::_startTunnelUnderPermit() {
    QPointer self(this);
    const bool allowed = co_await _tunnel.prepare();
    if (!self) {
        co_return false;
    }
    if (!allowed) {
        co_await _account.stopConnection();
        if (self) {
            _host.showMessage(quorvia::tr(u"VPN permission was not granted."_s, u"اجازهٔ VPN داده نشد."_s));
        }
        co_return false;
    }
    if (_sessionLost()) {
        co_return false; // the permit ended while waiting; nothing was started
    }
    const int errorsBefore = countStartErrors(_tunnel.logs());
    _startErrorsBefore = errorsBefore;
    co_await _tunnel.start();
    if (!self) {
        co_return false;
    }
    const std::optional<QString> startError = co_await _waitForTunnelUp(errorsBefore);
    if (!self) {
        co_return false;
    }
    if (startError) {
        AccountController& account = _account; // the page may be gone after the tunnel stopped
        co_await _tunnel.stop();
        co_await account.stopConnection();
        if (!self) {
            co_return false;
        }
        _routing.clearReplacement();
        _host.showMessage(quorvia::tr(u"The tunnel could not start on this phone: "_s,
                                      u"تونل روی این گوشی راه\u200cاندازی نشد: "_s) +
                          *startError);
        co_await refresh();
        co_return false;
    }
    // A forced stop or a sign-out may have ended the permit while the tunnel was starting.
    if (_sessionLost()) {
        co_await _abandonStartedTunnel();
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> ConnectFlow::_confirmAndFinishConnect(bool offline) {
    QPointer self(this);
    if (_routing.mode() == u"all"_s) {
        const bool confirmed = co_await _confirmRoute();
        if (!self) {
            co_return;
        }
        if (!confirmed) {
            AccountController& account = _account; // the page may be gone after the tunnel stopped
            co_await _tunnel.stop();
            co_await account.stopConnection();
            if (!self) {
                co_return;
            }
            _routing.clearReplacement();
            co_await refresh();
            co_return;
        }
    }
    // As above, for the time the route check took.
    if (_sessionLost()) {
        co_await _abandonStartedTunnel();
        co_return;
    }
    _connectedSince = _host.now();
    co_await pause(_host.timings().settleAfterConnect);
    if (!self) {
        co_return;
    }
    co_await refresh();
    if (self && _connected) {
        // Told once the screen shows the connection, not while the button still says to wait.
        if (!offline) {
            _host.showMessage(quorvia::tr(u"zentrel is on. Open any app or browser now."_s,
                                          u"zentrel روشن شد. حالا هر برنامه یا مرورگری را باز کنید."_s));
        }
        fireAndForget(_ads.showPlacement(u"after_connect"_s));
    }
}

QCoro::Task<std::optional<QString>> ConnectFlow::_waitForTunnelUp(int countBefore) {
    QPointer self(this);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < _host.timings().tunnelUpWait.count() && _host.shown()) {
        if (_tunnel.status()) {
            co_return std::nullopt;
        }
        if (std::optional<QString> reason = newStartError(_tunnel.logs(), countBefore)) {
            co_return reason;
        }
        co_await pause(_host.timings().tunnelUpPoll);
        if (!self) {
            co_return std::nullopt;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<void> ConnectFlow::_abandonStartedTunnel() {
    QPointer self(this);
    co_await _tunnel.stop();
    if (!self) {
        co_return;
    }
    _routing.clearReplacement();
    co_await refresh();
}

QCoro::Task<bool> ConnectFlow::_confirmRoute() {
    QPointer self(this);
    ScopedFlag checking(self, _checkingRoute, [this] { _host.repaint(); });
    _host.repaint();
    QElapsedTimer stopwatch;
    stopwatch.start();
    QSet<QString> tried{_routing.selected(_host.ping())};
    // Named before the awaits: g++ 12 destroys a closure temporary of a co_await operand twice.
    const std::function<bool()> cancelled = [self] { return !self || !self->_host.shown(); };
    RouteResult last;
    for (int attempt = 0;; ++attempt) {
        last = co_await _host.routeCheck().check(cancelled);
        if (!self || !_host.shown()) {
            co_return false;
        }
        if (last.status == RouteStatus::ok) {
            co_return true;
        }
        std::optional<ProxyOption> next;
        if (_routing.proxyAuto() && attempt < 2 &&
            stopwatch.elapsed() < _host.timings().failoverWindow.count()) {
            next = RoutingChoice::nextToTry(tried, _host.ping());
        }
        if (!next) {
            break;
        }
        tried.insert(next->id);
        _host.showMessage(quorvia::tr(u"This server is not working; trying "_s + next->displayName() + u"…"_s,
                                      u"این سرور جواب نمی\u200cدهد؛ "_s + isolated(next->displayName()) +
                                          u" امتحان می\u200cشود…"_s));
        co_await _tunnel.stop();
        if (!self) {
            co_return false;
        }
        _routing.switchedTo(next->id);
        _account.setProxy(next->id);
        co_await _tunnel.configureOpera(_routing.mode(), next->id, _routing.proxyAuto());
        if (!self) {
            co_return false;
        }
        co_await _tunnel.start();
        if (!self) {
            co_return false;
        }
    }
    if (last.status == RouteStatus::iran) {
        _host.showMessage(quorvia::tr(
            u"The tunnel started, but your internet still leaves through Iran, so it was stopped. Try another server (Choose) or connect again in a minute."_s,
            u"تونل روشن شد ولی اینترنت شما هنوز با آی\u200cپی ایران بیرون می\u200cرود، برای همین قطع شد. سرور دیگری را (انتخاب دستی) امتحان کنید یا کمی بعد دوباره وصل شوید."_s));
    } else {
        _host.showMessage(quorvia::tr(
            u"The tunnel started, but no traffic gets through. Check your internet connection and try another server."_s,
            u"تونل روشن شد ولی هیچ ترافیکی عبور نمی\u200cکند. اینترنت را بررسی کنید و سرور دیگری امتحان کنید."_s));
    }
    co_return false;
}

QCoro::Task<void> ConnectFlow::disconnectTunnel() {
    QPointer self(this);
    bool confirmed = true;
    {
        ScopedFlag busy(self, _busy, [this] { _host.repaint(); });
        _host.repaint();
        try {
            AccountController& account = _account; // the page may be gone after the tunnel stopped
            co_await _tunnel.stop();
            co_await account.stopConnection();
            if (!self) {
                co_return;
            }
            _routing.clearReplacement();
            _routeWarning = false;
            co_await pause(_host.timings().settleAfterDisconnect);
            if (!self) {
                co_return;
            }
            co_await refresh();
            if (!self) {
                co_return;
            }
        } catch (const std::exception& e) {
            confirmed = false;
            if (self) {
                _host.showMessage(
                    quorvia::tr(u"Error: "_s + errorText(e), u"خطا: "_s + isolated(errorText(e))));
            }
        }
    }
    if (!self || !confirmed || _connected || !_host.shown() || !_account.signedIn()) {
        co_return;
    }
    const std::optional<AdOutcome> ad = co_await _ads.watchAd(
        u"after_disconnect"_s, quorvia::tr(u"Ad after disconnecting"_s, u"تبلیغ بعد از قطع اتصال"_s));
    if (self && ad && ad->shown && !ad->nonce.isEmpty()) {
        co_await _account.adsDone(ad->nonce);
    }
}

QCoro::Task<void> ConnectFlow::handleForcedStop(ForcedStop stop) {
    if (_handlingForcedStop) {
        co_return;
    }
    QPointer self(this);
    ScopedFlag handling(self, _handlingForcedStop);
    AccountController* account = &_account; // the page may be gone after the tunnel stopped
    co_await _tunnel.stop();
    // The tunnel is down: the user learns why at once. Ending the permit on the server (the stop
    // call, then the telemetry upload, each within its own limits) follows in the background; the
    // account controller outlives the page.
    fireAndForget(account->stopConnection());
    if (!self) {
        co_return;
    }
    co_await refresh();
    if (!self) {
        co_return;
    }
    _host.showMessage(stop.message);
    if (stop.reason == u"quota_exceeded"_s && _view.homeIsTopmost()) {
        co_await _view.openUpsell();
    }
}

QCoro::Task<void> ConnectFlow::stopForSessionEnd() {
    QPointer self(this);
    if (!_tunnel.status()) {
        co_return;
    }
    co_await _tunnel.stop();
    if (!self) {
        co_return;
    }
    _routing.clearReplacement();
    _routeWarning = false;
    co_await refresh(false);
    if (self) {
        // Also a system notification when the window is hidden (a sign-out by the server).
        _host.showMessage(quorvia::tr(u"You are signed out, so zentrel disconnected."_s,
                                      u"از حساب خارج شدید؛ برای همین zentrel قطع شد."_s));
    }
}

QCoro::Task<void> ConnectFlow::refresh(bool withLogs) {
    QPointer self(this);
    const bool running = _tunnel.status();
    const QString log = withLogs ? _tunnel.logs() : QString();
    if (!self || !_host.shown()) {
        co_return;
    }
    const bool wasConnected = _connected;
    _connected = running;
    if (running) {
        if (!_connectedSince) {
            _connectedSince = _host.now();
        }
    } else {
        _connectedSince.reset();
        // During the route confirmation the tunnel is down only while it switches to the
        // replacement server; that choice must survive the switch.
        if (!_checkingRoute) {
            _routing.clearReplacement();
        }
        _routeWarning = false;
        _routeFailures = 0;
    }
    if (!log.isEmpty()) {
        _logs = log;
    }
    _host.repaint();
    if (wasConnected && !running) {
        if (_routing.settleManual(_connected)) {
            fireAndForget(applyConfig());
        }
        _host.measureServersAgain();
    }
}

QCoro::Task<void> ConnectFlow::applyConfig(bool force) {
    // A running tunnel is not reconfigured behind the user's back: neither one the page already
    // shows, nor one it has not noticed yet, nor while a connect or disconnect is under way (the
    // restart would overlap that operation's own start or stop).
    if (!force && (_connected || _busy || _tunnel.status())) {
        co_return;
    }
    const QString proxy = _routing.selected(_host.ping());
    if (!_routing.takeConfiguration(proxy, force)) {
        co_return;
    }
    _account.setProxy(proxy);
    co_await _tunnel.configureOpera(_routing.mode(), proxy, _routing.proxyAuto());
}

} // namespace quorvia
