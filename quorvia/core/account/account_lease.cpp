// AccountController: the tunnel permit and its lease. Asking for a permit (online, or offline from
// the saved one), the one-second tick that counts free seconds and drives heartbeats, reopening a
// lost server connection, forced stops, and ending, re-attaching and sign-out of a connection.
#include "quorvia/core/account/account_controller.h"
#include "quorvia/base/fire_and_forget.h"

#include "quorvia/core/state/app_store.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/core/tunnel/tunnel_interface.h"

#include <QPointer>
#include <qcorotimer.h>

using namespace Qt::StringLiterals;

namespace quorvia {

using namespace json_read;

namespace {

const QString kPost = u"POST"_s;
const QString kAuthorizePath = u"/api/tunnel/authorize"_s;
const QString kHeartbeatPath = u"/api/tunnel/heartbeat"_s;
const QString kStopPath = u"/api/tunnel/stop"_s;
constexpr std::chrono::seconds kRequestTimeout{8};

// Set for the whole of an operation, cleared on every way out (a throw included).
class BusyGuard {
public:
    explicit BusyGuard(bool& flag) : _flag(flag) { _flag = true; }
    ~BusyGuard() { _flag = false; }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    bool& _flag;
};

std::optional<qint64> numberMember(const BackendResult& answer, std::string_view key) {
    const Json& value = _at(answer.data(), key);
    return value.is_number() ? _optInt(value) : std::nullopt;
}

// The server's own text when it sent one, in the UI language; empty when it sent none.
QString serverText(const BackendResult& answer) {
    return answer.error().isEmpty() ? QString() : answer.message();
}

AuthorizeResult noSessionResult() {
    return AuthorizeResult::failure(u"no_session"_s,
                                    quorvia::tr(u"Please sign in first."_s, u"ابتدا وارد حساب خود شوید."_s));
}

} // namespace

// Hands a renewed permit to the engine from a heartbeat or a reopening, which nobody waits for:
// when the files cannot be written the engine keeps the permit it has, and the next renewal
// writes them again.
QCoro::Task<void> AccountController::_applyRenewal() {
    try {
        co_await _applyRuntime();
    } catch (const std::exception& e) {
        qWarning("permit renewal not written: %s", e.what());
    }
}

QCoro::Task<AuthorizeResult> AccountController::authorize(QString adNonce, QString mode, QString proxy) {
    this->proxy = proxy;
    const int epoch = _sessionEpoch;
    const DeviceSignals found = co_await _identity.hardwareSignals();
    const qint64 counted = unreportedSeconds;

    Json body = Json::object();
    body["app_version"] = toStd(_appVersion);
    body["proxy"] = toStd(proxy);
    body["mode"] = toStd(mode);
    body["lang"] = toStd(AppLocale::instance().code());
    body["client_time"] = _now();
    body.update(_lease.reportFields(counted));
    const QString sentUnder = _lease.reportId();
    if (!found.isEmpty()) {
        body["hw"] = hardwareJson(found);
    }
    if (!adNonce.isEmpty()) {
        body["ad_nonce"] = toStd(adNonce);
    }
    const BackendResult answer = co_await _client.authed(kPost, kAuthorizePath, body);

    if (lease::reportWasRead(answer) && _sessionEpoch == epoch) {
        _lease.accepted(counted, sentUnder);
    }
    if (answer.ok() && _sessionEpoch != epoch) {
        // Signed out (or in as someone else) while the request was under way.
        co_return noSessionResult();
    }
    if (answer.ok()) {
        _adoptUser(answer.map("user"));
        runtime = RuntimeBundle::fromJson(answer.map("runtime").value_or(Json::object()));
        if (!runtime->valid()) {
            co_return AuthorizeResult::failure(
                u"bad_runtime"_s,
                quorvia::tr(u"The server sent an incomplete permit."_s, u"بستهٔ مجوز سرور ناقص بود."_s));
        }
        _lease.beginConnection(numberMember(answer, "connection_id"));
        const std::optional<qint64> interval = numberMember(answer, "heartbeat_interval");
        heartbeatInterval = lease::clampHeartbeat(interval.value_or(runtime->heartbeatSeconds()));
        try {
            co_await _applyRuntime();
        } catch (...) {
            // The server already opened the connection: marking it active lets the caller's
            // stopConnection() close it on the server instead of leaving it to expire.
            tunnelActive = true;
            throw;
        }
        if (_sessionEpoch != epoch) {
            // Signed out while the permit was being written: no tunnel may start under it.
            co_return noSessionResult();
        }
        _lease.startCounting();
        heartbeatCount = 0;
        if (blockCode == u"maintenance") {
            blockCode.clear();
            blockMessage.clear();
        }
        co_await _saveCache(true);
        Q_EMIT changed();
        co_return AuthorizeResult::success();
    }
    if (answer.networkError()) {
        co_return co_await _offlineAuthorize();
    }

    _adoptUser(answer.map("user"));
    const QString code = answer.code();
    if (code == u"upgrade_required" || code == u"banned" || code == u"maintenance") {
        blockCode = code;
        blockMessage = answer.message();
    }
    Q_EMIT changed();
    QString text = answer.message();
    if (code == u"quota_exceeded" && !AppLocale::instance().isFa() && user && user->giftHours >= 1) {
        text = u"Your free gift is over."_s;
    }
    co_return AuthorizeResult::failure(code, text);
}

QCoro::Task<AuthorizeResult> AccountController::_offlineAuthorize() {
    const Json saved = _at(_store.map(u"cache"_s), "runtime");
    bool usable = saved.is_object() && user && !user->isBanned && canConnect();
    RuntimeBundle bundle = RuntimeBundle::fromJson(saved);
    usable = usable && bundle.valid() && bundle.hardExpiresAt() > _now();
    if (usable && !user->isPremium) {
        usable = user->remainingSeconds.value_or(0) >= 1;
    }
    if (!usable) {
        co_return AuthorizeResult::failure(
            u"network"_s,
            quorvia::tr(
                u"Couldn't reach the account server, and there is no valid saved permit. Check your "
                u"internet connection."_s,
                u"اتصال به سرور حساب برقرار نشد و مجوز ذخیره\u200cشدهٔ معتبری هم نیست. اینترنت را بررسی کنید."_s));
    }
    runtime = std::move(bundle);
    _lease.beginConnection(std::nullopt);
    _lease.startCounting();
    mode = AccountMode::offline;
    co_await _applyRuntime();
    Q_EMIT changed();
    co_return AuthorizeResult::success(true);
}

QCoro::Task<void> AccountController::_applyRuntime() {
    if (runtime) {
        co_await _tunnel.applyRuntime(_identity.deviceId(), deviceSecret(), runtime->toJsonString());
    }
}

void AccountController::skipTick() {
    _lease.skipTick();
}

void AccountController::systemResumed() {
    _lease.resumed();
}

QCoro::Task<void> AccountController::checkPermitNow() {
    if (!tunnelActive) {
        co_return;
    }
    QPointer self(this);
    // One already under way answers for this check too.
    while (heartbeatBusy) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
        if (!self) {
            co_return;
        }
    }
    secondsSinceHeartbeat = 0;
    co_await _heartbeat();
}

std::optional<ForcedStop> AccountController::tick() {
    if (!tunnelActive) {
        return std::nullopt;
    }
    LeaseKeeper::TickOutcome outcome = _lease.tick(overdueStop);
    if (outcome.heartbeat) {
        fireAndForget(_heartbeat()); // heartbeatBusy keeps one in flight
    }
    _lease.saveCountIfDue();
    return std::move(outcome.stop);
}

QCoro::Task<void> AccountController::_heartbeat() {
    if (heartbeatBusy || !tunnelActive) {
        co_return;
    }
    BusyGuard busy(heartbeatBusy);
    const int epoch = _sessionEpoch;
    if (!connectionId) {
        co_await _reopenConnection();
        co_return;
    }
    const int connection = _lease.connectionEpoch();
    const Json sent = co_await _telemetry.collect();
    if (_sessionEpoch != epoch || _lease.connectionEpoch() != connection || !tunnelActive) {
        // The connection ended while the engine's files were read: its stop report takes the traffic.
        _telemetry.giveBack(sent);
        co_return;
    }
    const qint64 counted = unreportedSeconds;

    Json body = Json::object();
    body["connection_id"] = connectionId.value_or(0);
    body["proxy"] = toStd(proxy);
    body["bytes_up"] = _int(_at(sent, "bytes_up"));
    body["bytes_down"] = _int(_at(sent, "bytes_down"));
    body["lease_expires_at"] = runtime ? runtime->expiresAt() : 0.0;
    body["client_time"] = _now();
    body["counted"] = counted;
    // The batch's id lets the server charge a heartbeat sent again after a lost answer only once.
    body.update(_lease.reportFields(counted));
    const QString sentUnder = _lease.reportId();
    const BackendResult answer = co_await _client.authed(kPost, kHeartbeatPath, body, kRequestTimeout, _lease.overdueLimit(overdueRequestLimit));
    if (_sessionEpoch != epoch) {
        co_return; // signed out meanwhile
    }
    const Json& mustValue = _at(answer.data(), "must_disconnect");
    const bool mustDisconnect = mustValue.is_boolean() && mustValue.get<bool>();
    // Acknowledged seconds are written with the rest of this answer: one write of the state.
    const bool acknowledged = (answer.ok() || mustDisconnect) && _lease.accepted(counted, sentUnder, false);
    if (_lease.connectionEpoch() != connection || !tunnelActive) {
        if (acknowledged) {
            _lease.saveUnreported();
        }
        co_return; // the user disconnected or connected anew meanwhile: the answer is about the old one
    }

    if (answer.ok()) {
        _adoptUser(answer.map("user"));
        if (!co_await _adoptRenewal(answer, acknowledged, epoch, connection)) {
            co_return;
        }
        if (const auto unread = numberMember(answer, "unread_messages")) {
            unreadMessages = int(*unread);
        }
        ++heartbeatCount;
        if (heartbeatCount % 10 == 0) {
            fireAndForget(uploadTelemetry());
        }
        Q_EMIT changed();
        if (_lease.overdue()) {
            co_await _reopenConnection();
        }
        co_return;
    }
    if (acknowledged) {
        _lease.saveUnreported();
    }
    if (mustDisconnect) {
        _adoptUser(answer.map("user"));
        const QString reason = _str(_at(answer.data(), "reason"), u"refused"_s);
        _forceStop(ForcedStop{reason, lease::reasonText(reason, serverText(answer), user)});
        co_return;
    }
    const QString code = answer.code();
    if (code == u"banned") {
        blockCode = code;
        blockMessage = answer.message();
        _forceStop(ForcedStop{code, answer.message()});
        co_return;
    }
    if (code == u"connection_closed") {
        connectionId.reset();
        co_await _reopenConnection();
    }
    // Anything else, no answer included: the next tick tries again on schedule.
}

QCoro::Task<bool> AccountController::_adoptRenewal(BackendResult answer, bool acknowledged, int epoch,
                                                   int connection) {
    bool renewed = false;
    if (const auto fresh = answer.map("runtime")) {
        RuntimeBundle bundle = RuntimeBundle::fromJson(*fresh);
        // An unusable permit never replaces the one the engine runs on.
        if (bundle.valid()) {
            runtime = std::move(bundle);
            co_await _applyRenewal();
            renewed = _sessionEpoch == epoch; // a permit of an ended session is not cached
        }
    }
    std::vector<std::pair<QString, Json>> writes;
    if (acknowledged) {
        writes.push_back(_lease.unreportedEntry());
    }
    if (renewed) {
        writes.emplace_back(u"cache"_s, _cacheEntry(true));
    }
    if (!writes.empty()) {
        co_await _store.putAll(std::move(writes));
    }
    co_return _sessionEpoch == epoch && _lease.connectionEpoch() == connection;
}

QCoro::Task<void> AccountController::_reopenConnection() {
    if (!tunnelActive) {
        co_return;
    }
    const int epoch = _sessionEpoch;
    const int connection = _lease.connectionEpoch();
    const DeviceSignals found = co_await _identity.hardwareSignals();
    if (_sessionEpoch != epoch || _lease.connectionEpoch() != connection || !tunnelActive) {
        co_return;
    }
    const qint64 counted = unreportedSeconds;

    Json body = Json::object();
    body["app_version"] = toStd(_appVersion);
    body["proxy"] = toStd(proxy);
    body["mode"] = "";
    body["resume"] = true;
    body["lang"] = toStd(AppLocale::instance().code());
    body["client_time"] = _now();
    body.update(_lease.reportFields(counted));
    const QString sentUnder = _lease.reportId();
    if (!found.isEmpty()) {
        body["hw"] = hardwareJson(found);
    }
    const BackendResult answer = co_await _client.authed(kPost, kAuthorizePath, body, kRequestTimeout, _lease.overdueLimit(overdueRequestLimit));
    if (_sessionEpoch != epoch) {
        co_return; // signed out meanwhile
    }
    const bool acknowledged = lease::reportWasRead(answer) && _lease.accepted(counted, sentUnder, false);
    if (_lease.connectionEpoch() != connection || !answer.ok()) {
        if (acknowledged) {
            _lease.saveUnreported();
        }
    }
    if (_lease.connectionEpoch() != connection) {
        // The user disconnected or connected anew meanwhile: close the connection the server just
        // opened for the old one, so it does not linger until its permit runs out.
        if (const auto orphan = numberMember(answer, "connection_id"); answer.ok() && orphan) {
            Json stop{{"connection_id", *orphan}, {"bytes_up", 0}, {"bytes_down", 0}};
            fireAndForget(_client.sessionRequest(kPost, kStopPath, stop));
        }
        co_return;
    }

    if (answer.ok()) {
        _adoptUser(answer.map("user"));
        connectionId = numberMember(answer, "connection_id");
        if (!co_await _adoptRenewal(answer, acknowledged, epoch, connection)) {
            co_return;
        }
        if (mode == AccountMode::offline) {
            mode = AccountMode::online;
        }
        Q_EMIT changed();
        if (_lease.overdue()) {
            _forceStop(ForcedStop{
                u"lease_expired"_s,
                quorvia::tr(
                    u"Your permit could not be renewed. Check your device's clock and connect again."_s,
                    u"مجوز اتصال تازه نشد. ساعت دستگاه را بررسی کنید و دوباره وصل شوید."_s)});
        }
        co_return;
    }
    // An answer that could not be read is no refusal: it was mangled on the way, like a lost one.
    if (!answer.networkError() && answer.statusCode() < 500 && answer.code() != u"bad_response") {
        _adoptUser(answer.map("user"));
        const QString code = answer.code();
        _forceStop(ForcedStop{code.isEmpty() ? u"refused"_s : code, answer.message()});
    }
    // No answer, an unreadable one or a server error: later ticks try again.
}

void AccountController::_forceStop(ForcedStop stop) {
    _lease.stopped();
    Q_EMIT forcedStop(stop);
    Q_EMIT changed();
}

QCoro::Task<void> AccountController::stopConnection() {
    const std::optional<qint64> id = connectionId;
    const bool wasActive = tunnelActive;
    _lease.endConnection();
    if (!wasActive) {
        co_return;
    }
    _lease.saveUnreported();
    if (id && signedIn()) {
        const int epoch = _sessionEpoch;
        const int connection = _lease.connectionEpoch();
        const Json sent = co_await _telemetry.collect();
        const qint64 counted = unreportedSeconds;
        Json body = Json::object();
        body["connection_id"] = *id;
        body["bytes_up"] = _int(_at(sent, "bytes_up"));
        body["bytes_down"] = _int(_at(sent, "bytes_down"));
        body.update(_lease.reportFields(counted));
        const QString sentUnder = _lease.reportId();
        const BackendResult answer =
            co_await _client.sessionRequest(kPost, kStopPath, body);
        if (answer.ok() && _sessionEpoch == epoch) {
            _lease.accepted(counted, sentUnder);
            // The stop may end after the user connected again: the newer permit's user state stays.
            if (_lease.connectionEpoch() == connection) {
                _adoptUser(answer.map("user"));
            }
        }
    }
    co_await uploadTelemetry();
    Q_EMIT changed();
}

QCoro::Task<void> AccountController::reattachRunningTunnel(QString proxy) {
    if (!signedIn() || tunnelActive) {
        co_return;
    }
    this->proxy = proxy;
    _lease.beginConnection(std::nullopt);
    _lease.startCounting();
    Q_EMIT changed();
    co_await _heartbeat(); // without a connection id this reopens the connection with "resume"
}

QCoro::Task<void> AccountController::_endLiveTunnel() {
    if (_onSessionEnd) {
        try {
            co_await _onSessionEnd();
        } catch (...) {
            // The tunnel's own failure does not hold up the sign-out.
        }
    }
    co_await withTimeLimit(stopConnection(), endTunnelTimeout);
}

} // namespace quorvia
