// The connection flow: connect (permit, ad, engine, sing-box, route confirmation with failover),
// disconnect, forced stops, the end of a session, and the page's picture of the tunnel.
#include "quorvia/base/fire_and_forget.h"
#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/home/home_page.h"
#include "quorvia/core/home/home_view.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/core/servers/proxy_ping_controller.h"
#include "quorvia/core/tunnel/tunnel_controller.h"

#include <QElapsedTimer>
#include <qcorotimer.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorvia {

namespace {

// This exact text is looked up in the tunnel's log: _countStartErrors counts it and _newStartError
// reads what follows the last one, so it has to match the log's wording character for character.
const QString kStartErrorMarker = u"خطا در شروع تونل"_s;

QString errorText(const std::exception& e) {
    if (const auto* tunnel = dynamic_cast<const TunnelError*>(&e)) {
        return tunnel->message();
    }
    return QString::fromUtf8(e.what());
}

// Ends the permit without anyone waiting for it. The account controller outlives the page.
QCoro::Task<void> endPermitQuietly(AccountController* account) {
    // Callers may drop this task without awaiting it, so an exception leaving it would reach
    // nobody; it is logged here instead.
    try {
        co_await account->stopConnection();
    } catch (const std::exception& e) {
        qWarning("ending the permit failed: %s", e.what());
    }
}

// A stated wait of the flow lasts its stated length: a coarse timer may be 5 % late (40 ms of an
// 800 ms pause) or early.
QCoro::Task<void> pause(std::chrono::milliseconds duration) {
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(duration);
    // The timer lives in the coroutine's frame and not in the page, so the wait goes on even if
    // the page is destroyed meanwhile. Callers therefore test their QPointer after it.
    co_await timer;
}

// Clears a flag on every way out of a scope, unless the owner is gone.
class FlagGuard {
public:
    FlagGuard(QPointer<HomePage> owner, bool& flag, std::function<void()> after = {})
        : _owner(std::move(owner)), _flag(flag), _after(std::move(after)) {
        _flag = true;
    }
    // The flag is a reference into the page, so it may be written only while the QPointer still
    // holds that page. The callback runs after the flag is cleared, so a repaint started from it
    // already draws the finished state.
    ~FlagGuard() {
        if (_owner) {
            _flag = false;
            if (_after) {
                _after();
            }
        }
    }
    // A copy would clear the flag a second time, perhaps while a later operation had just set it.
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

private:
    QPointer<HomePage> _owner;
    bool& _flag;
    std::function<void()> _after;
};

} // namespace

void HomePage::_showMsg(const QString& text) {
    if (_shown()) {
        _view.showMessage(text);
    }
}

QString HomePage::selectedProxy() const {
    if (!_proxyAuto) {
        return _proxyManual;
    }
    if (_failoverProxy) {
        return *_failoverProxy;
    }
    if (_ping) {
        if (const std::optional<ProxyOption> best = _ping->best()) {
            return best->id;
        }
    }
    return _findProxy(u"auto_eu"_s) ? u"auto_eu"_s : u"auto_am"_s;
}

QCoro::Task<void> HomePage::toggle() {
    if (_busy) {
        co_return;
    }
    if (_connected) {
        co_await disconnectTunnel();
    } else {
        co_await _connect();
    }
}

// The log can still hold errors of earlier starts, so a single marker proves nothing. A start
// takes this count first, and only a higher count afterwards means a new error.
int HomePage::_countStartErrors(const QString& log) {
    return static_cast<int>(log.count(kStartErrorMarker));
}

// Returns nullopt when the log has no more markers than countBefore. Example: with countBefore 1
// and a log whose second marker is followed by ": no adapter" and a line break, the count is 2,
// the line is cut at the break, the colon and space are skipped, and the result is "no adapter".
std::optional<QString> HomePage::_newStartError(const QString& log, int countBefore) {
    if (_countStartErrors(log) <= countBefore) {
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
    // A marker without any text behind it is still a failure. The dash keeps the reason from being
    // blank, while nullopt would tell the caller that nothing went wrong.
    return rest.isEmpty() ? u"—"_s : rest;
}

QCoro::Task<bool> HomePage::_stoppedAtCannotConnect() {
    if (_account.canConnect()) {
        co_return false;
    }
    if (_account.state().user && _account.state().user->isBanned) {
        _showMsg(
            quorvia::tr(u"Your account has been suspended."_s, u"حساب شما توسط مدیریت مسدود شده است."_s));
        co_await _openPurchase();
    } else {
        co_await _openUpsell();
    }
    co_return true;
}

QCoro::Task<void> HomePage::_openPurchase() {
    co_await _view.openPurchase();
}

QCoro::Task<void> HomePage::_openUpsell() {
    co_await _view.openUpsell();
}

QCoro::Task<void> HomePage::_connect() {
    QPointer self(this);
    FlagGuard busy(self, _busy, [this] { _repaint(); });
    _repaint();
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
        _startErrorsBefore >= 0 ? _newStartError(_tunnel.logs(), _startErrorsBefore) : std::nullopt;
    co_await _account.stopConnection();
    if (!self) {
        co_return;
    }
    if (engineReason) {
        _failoverProxy.reset();
        _showMsg(quorvia::tr(u"The tunnel could not start on this phone: "_s,
                             u"تونل روی این گوشی راه\u200cاندازی نشد: "_s) +
                 *engineReason);
        co_await _refresh();
        co_return;
    }
    _showMsg(quorvia::tr(u"Error: "_s, u"خطا: "_s) + *failure);
}

QCoro::Task<void> HomePage::_connectSteps() {
    QPointer self(this);
    const std::optional<AdOutcome> ad = co_await _connectGate();
    if (!self || !ad) {
        co_return;
    }
    const std::optional<bool> offline = co_await _obtainPermit(*ad);
    // Only a missing value ends the flow. A contained false is a normal answer, meaning that the
    // permit is not the saved offline one, so the optional itself is tested and not its content.
    if (!self || !offline) {
        co_return;
    }
    const bool started = co_await _startTunnelUnderPermit();
    if (!self || !started) {
        co_return;
    }
    co_await _confirmAndFinishConnect(*offline);
}

QCoro::Task<std::optional<AdOutcome>> HomePage::_connectGate() {
    QPointer self(this);
    if (_account.state().blockCode == u"upgrade_required"_s) {
        _showMsg(_account.state().blockMessage);
        co_return std::nullopt;
    }
    if (!_account.signedIn()) {
        const bool signedIn = co_await _view.showLoginDialog();
        if (!self || !signedIn) {
            co_return std::nullopt;
        }
    }
    if (!_account.canConnect()) {
        co_await _account.refreshUser(_timings.userRefreshLimit);
        if (!self) {
            co_return std::nullopt;
        }
    }
    if (co_await _stoppedAtCannotConnect() || !self) {
        co_return std::nullopt;
    }
    const bool premiumWithoutAds =
        _account.state().user && _account.state().user->isPremium && !_account.showAds();
    std::optional<AdOutcome> ad =
        co_await _watchConnectAd(premiumWithoutAds ? _timings.premiumAdLimit : _timings.adLimit);
    if (!self || !ad) {
        co_return std::nullopt;
    }
    // The ad took time: the allowance may have run out meanwhile.
    if (co_await _stoppedAtCannotConnect() || !self) {
        co_return std::nullopt;
    }
    co_return ad;
}

QCoro::Task<std::optional<bool>> HomePage::_obtainPermit(AdOutcome ad) {
    QPointer self(this);
    co_await _applyConfig(true);
    if (!self) {
        co_return std::nullopt;
    }
    AuthorizeResult result = co_await _account.authorize(ad.nonce, _mode, selectedProxy());
    if (!self) {
        co_return std::nullopt;
    }
    if (!result.ok && result.code == u"ad_required"_s && ad.nonce.isEmpty()) {
        // The server wants an ad although none was offered: one more attempt, without a limit.
        std::optional<AdOutcome> retry = co_await _watchConnectAd(std::nullopt);
        if (!self || !retry) {
            co_return std::nullopt;
        }
        if (co_await _stoppedAtCannotConnect() || !self) {
            co_return std::nullopt;
        }
        if (!retry->nonce.isEmpty()) {
            result = co_await _account.authorize(retry->nonce, _mode, selectedProxy());
            if (!self) {
                co_return std::nullopt;
            }
        }
        if (retry->nonce.isEmpty() || (!result.ok && result.code == u"ad_required"_s)) {
            _showMsg(quorvia::tr(
                u"The ad needed for connecting could not be loaded. Check your internet and try again."_s,
                u"تبلیغ لازم برای اتصال دریافت نشد. اینترنت را بررسی کنید و دوباره وصل شوید."_s));
            co_return std::nullopt;
        }
    }
    if (!result.ok) {
        _showMsg(result.message.isEmpty()
                     ? quorvia::tr(u"Connection was not allowed."_s, u"مجوز اتصال داده نشد."_s)
                     : result.message);
        if (result.code == u"quota_exceeded"_s) {
            co_await _openUpsell();
        }
        co_return std::nullopt;
    }
    if (result.offline) {
        _showMsg(quorvia::tr(u"The server is unreachable; connecting with your saved permit."_s,
                             u"سرور حساب در دسترس نیست؛ با مجوز ذخیره\u200cشده وصل می\u200cشوید."_s));
    }
    co_return result.offline;
}

QCoro::Task<bool> HomePage::_startTunnelUnderPermit() {
    QPointer self(this);
    const bool allowed = co_await _tunnel.prepare();
    if (!self) {
        co_return false;
    }
    if (!allowed) {
        co_await _account.stopConnection();
        if (self) {
            _showMsg(quorvia::tr(u"VPN permission was not granted."_s, u"اجازهٔ VPN داده نشد."_s));
        }
        co_return false;
    }
    if (_sessionLost()) {
        co_return false; // the permit ended while waiting; nothing was started
    }
    const int errorsBefore = _countStartErrors(_tunnel.logs());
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
        _failoverProxy.reset();
        _showMsg(quorvia::tr(u"The tunnel could not start on this phone: "_s,
                             u"تونل روی این گوشی راه\u200cاندازی نشد: "_s) +
                 *startError);
        co_await _refresh();
        co_return false;
    }
    // A forced stop or a sign-out may have ended the permit while the tunnel was starting.
    if (_sessionLost()) {
        co_await _abandonStartedTunnel();
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> HomePage::_confirmAndFinishConnect(bool offline) {
    QPointer self(this);
    if (_mode == u"all"_s) {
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
            _failoverProxy.reset();
            co_await _refresh();
            co_return;
        }
    }
    // As above, for the time the route check took.
    if (_sessionLost()) {
        co_await _abandonStartedTunnel();
        co_return;
    }
    _connectedSince = now();
    co_await pause(_timings.settleAfterConnect);
    if (!self) {
        co_return;
    }
    co_await _refresh();
    if (self && _connected) {
        // Told once the screen shows the connection, not while the button still says to wait.
        if (!offline) {
            _showMsg(quorvia::tr(u"zentrel is on. Open any app or browser now."_s,
                                 u"zentrel روشن شد. حالا هر برنامه یا مرورگری را باز کنید."_s));
        }
        fireAndForget(_showPlacement(u"after_connect"_s));
    }
}

QCoro::Task<std::optional<QString>> HomePage::_waitForTunnelUp(int countBefore) {
    QPointer self(this);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < _timings.tunnelUpWait.count() && _shown()) {
        if (_tunnel.status()) {
            co_return std::nullopt;
        }
        if (std::optional<QString> reason = _newStartError(_tunnel.logs(), countBefore)) {
            co_return reason;
        }
        co_await pause(_timings.tunnelUpPoll);
        if (!self) {
            co_return std::nullopt;
        }
    }
    co_return std::nullopt;
}

// For a permit that has already ended, which is why only the tunnel is stopped and stopConnection
// is not called.
QCoro::Task<void> HomePage::_abandonStartedTunnel() {
    QPointer self(this);
    co_await _tunnel.stop();
    if (!self) {
        co_return;
    }
    _failoverProxy.reset();
    co_await _refresh();
}

std::optional<ProxyOption> HomePage::_nextProxyToTry(const QSet<QString>& tried) const {
    QList<std::pair<ProxyOption, PingResult>> candidates;
    const QList<ProxyOption> options = kProxyOptions();
    for (const ProxyOption& option : options) {
        if (option.isAuto() || tried.contains(option.id)) {
            continue;
        }
        // Servers without samples are left out altogether, not sorted last. A candidate can exist
        // only if _ping does, and the sort below relies on that.
        const std::optional<PingResult> result = _ping ? _ping->resultFor(option.id) : std::nullopt;
        if (result && result->hasSamples()) {
            candidates.append({option, *result});
        }
    }
    if (!candidates.isEmpty()) {
        // Rank counts before score, and lower is better in both. With rank and score of (1, 90),
        // (1, 60) and (2, 10), the second is chosen although the third has the best score. Full
        // ties keep the catalogue's order.
        std::stable_sort(candidates.begin(), candidates.end(), [this](const auto& a, const auto& b) {
            const int ra = _ping->rankOf(a.first);
            const int rb = _ping->rankOf(b.first);
            return ra != rb ? ra < rb : a.second.score() < b.second.score();
        });
        return candidates.first().first;
    }
    // With no measured server left, the first untried automatic entry is taken; nullopt then means
    // that there is nothing more to try.
    for (const ProxyOption& option : options) {
        if (option.isAuto() && !tried.contains(option.id)) {
            return option;
        }
    }
    return std::nullopt;
}

QCoro::Task<bool> HomePage::_confirmRoute() {
    QPointer self(this);
    FlagGuard checking(self, _checkingRoute, [this] { _repaint(); });
    _repaint();
    QElapsedTimer stopwatch;
    stopwatch.start();
    QSet<QString> tried{selectedProxy()};
    // Named before the awaits: g++ 12 destroys a closure temporary of a co_await operand twice.
    const std::function<bool()> cancelled = [self] { return !self || !self->_shown(); };
    RouteResult last;
    for (int attempt = 0;; ++attempt) {
        last = co_await _route->check(cancelled);
        if (!self || !_shown()) {
            co_return false;
        }
        if (last.status == RouteStatus::ok) {
            co_return true;
        }
        std::optional<ProxyOption> next;
        if (_proxyAuto && attempt < 2 && stopwatch.elapsed() < _timings.failoverWindow.count()) {
            next = _nextProxyToTry(tried);
        }
        if (!next) {
            break;
        }
        tried.insert(next->id);
        _showMsg(quorvia::tr(u"This server is not working; trying "_s + next->displayName() + u"…"_s,
                             u"این سرور جواب نمی\u200cدهد؛ "_s + isolated(next->displayName()) + u" امتحان می\u200cشود…"_s));
        co_await _tunnel.stop();
        if (!self) {
            co_return false;
        }
        _failoverProxy = next->id;
        _appliedProxy = next->id;
        _account.setProxy(next->id);
        _appliedAuto = _proxyAuto;
        co_await _tunnel.configureOpera(_mode, next->id, _proxyAuto);
        if (!self) {
            co_return false;
        }
        co_await _tunnel.start();
        if (!self) {
            co_return false;
        }
    }
    if (last.status == RouteStatus::iran) {
        _showMsg(quorvia::tr(
            u"The tunnel started, but your internet still leaves through Iran, so it was stopped. Try another server (Choose) or connect again in a minute."_s,
            u"تونل روشن شد ولی اینترنت شما هنوز با آی\u200cپی ایران بیرون می\u200cرود، برای همین قطع شد. سرور دیگری را (انتخاب دستی) امتحان کنید یا کمی بعد دوباره وصل شوید."_s));
    } else {
        _showMsg(quorvia::tr(
            u"The tunnel started, but no traffic gets through. Check your internet connection and try another server."_s,
            u"تونل روشن شد ولی هیچ ترافیکی عبور نمی\u200cکند. اینترنت را بررسی کنید و سرور دیگری امتحان کنید."_s));
    }
    co_return false;
}

QCoro::Task<void> HomePage::disconnectTunnel() {
    QPointer self(this);
    bool confirmed = true;
    {
        FlagGuard busy(self, _busy, [this] { _repaint(); });
        _repaint();
        try {
            AccountController& account = _account; // the page may be gone after the tunnel stopped
            co_await _tunnel.stop();
            co_await account.stopConnection();
            if (!self) {
                co_return;
            }
            _failoverProxy.reset();
            _routeWarning = false;
            co_await pause(_timings.settleAfterDisconnect);
            if (!self) {
                co_return;
            }
            co_await _refresh();
            if (!self) {
                co_return;
            }
        } catch (const std::exception& e) {
            confirmed = false;
            if (self) {
                _showMsg(quorvia::tr(u"Error: "_s + errorText(e), u"خطا: "_s + isolated(errorText(e))));
            }
        }
    }
    if (!self || !confirmed || _connected || !_shown() || !_account.signedIn()) {
        co_return;
    }
    const std::optional<AdOutcome> ad = co_await _watchAd(
        u"after_disconnect"_s, quorvia::tr(u"Ad after disconnecting"_s, u"تبلیغ بعد از قطع اتصال"_s));
    if (self && ad && ad->shown && !ad->nonce.isEmpty()) {
        co_await _account.adsDone(ad->nonce);
    }
}

QCoro::Task<void> HomePage::_handleForcedStop(ForcedStop stop) {
    if (_handlingForcedStop) {
        co_return;
    }
    QPointer self(this);
    FlagGuard handling(self, _handlingForcedStop);
    AccountController* account = &_account; // the page may be gone after the tunnel stopped
    co_await _tunnel.stop();
    // The tunnel is down: the user learns why at once. Ending the permit on the server (the stop
    // call, then the telemetry upload, each within its own limits) follows in the background.
    endPermitQuietly(account);
    if (!self) {
        co_return;
    }
    co_await _refresh();
    if (!self) {
        co_return;
    }
    _showMsg(stop.message);
    if (stop.reason == u"quota_exceeded"_s && _view.homeIsTopmost()) {
        co_await _openUpsell();
    }
}

QCoro::Task<void> HomePage::_stopTunnelForSessionEnd() {
    QPointer self(this);
    if (!_tunnel.status()) {
        co_return;
    }
    co_await _tunnel.stop();
    if (!self) {
        co_return;
    }
    _failoverProxy.reset();
    _routeWarning = false;
    co_await _refresh(false);
    if (self) {
        // Also a system notification when the window is hidden (a sign-out by the server).
        _showMsg(quorvia::tr(u"You are signed out, so zentrel disconnected."_s,
                             u"از حساب خارج شدید؛ برای همین zentrel قطع شد."_s));
    }
}

QCoro::Task<void> HomePage::_refresh(bool withLogs) {
    QPointer self(this);
    const bool running = _tunnel.status();
    const QString log = withLogs ? _tunnel.logs() : QString();
    if (!self || !_shown()) {
        co_return;
    }
    const bool wasConnected = _connected;
    _connected = running;
    if (running) {
        if (!_connectedSince) {
            _connectedSince = now();
        }
    } else {
        _connectedSince.reset();
        // During the route confirmation the tunnel is down only while it switches to the
        // replacement server; that choice must survive the switch.
        if (!_checkingRoute) {
            _failoverProxy.reset();
        }
        _routeWarning = false;
        _routeFailures = 0;
    }
    if (!log.isEmpty()) {
        _logs = log;
    }
    _repaint();
    if (wasConnected && !running) {
        const QString manualBefore = _proxyManual;
        _settleManualChoice();
        if (_proxyManual != manualBefore) {
            fireAndForget(_applyConfig());
        }
        if (_foreground) {
            _startPing();
        } else {
            _pingDeferred = true;
        }
    }
}

QCoro::Task<void> HomePage::_applyConfig(bool force) {
    // A running tunnel is not reconfigured behind the user's back: neither one the page already
    // shows, nor one it has not noticed yet, nor while a connect or disconnect is under way (the
    // restart would overlap that operation's own start or stop).
    if (!force && (_connected || _busy || _tunnel.status())) {
        co_return;
    }
    const QString proxy = selectedProxy();
    if (!force && _mode == _appliedMode && proxy == _appliedProxy && _appliedAuto == _proxyAuto) {
        co_return;
    }
    _appliedMode = _mode;
    _appliedProxy = proxy;
    _appliedAuto = _proxyAuto;
    _account.setProxy(proxy);
    co_await _tunnel.configureOpera(_mode, proxy, _proxyAuto);
}

} // namespace quorvia
