/*
 * Unpacks the tunnel permit and decides how answers about the lease are understood and worded.
 * RuntimeBundle keeps the received object beside its decoded payload: the time and heartbeat
 * getters read the payload, while toJsonString writes out the received object. The functions in
 * lease keep no state between calls, apart from a constant list of codes.
 */
#include "quorvia/core/backend/lease_records.h"

#include "quorvia/core/backend/backend_client.h"
#include "quorvia/core/state/l10n.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorvia {

using namespace json_read;

RuntimeBundle RuntimeBundle::fromJson(const Json& runtime) {
    RuntimeBundle bundle;
    bundle.runtime = runtime.is_object() ? runtime : Json::object();
    const Json& payload = _at(bundle.runtime, "payload");
    // The payload is JSON text inside JSON, so it is parsed a second time. Any failure leaves it
    // empty, which makes valid() false; the text "{}" does the same.
    if (payload.is_string()) {
        auto decoded = parseJson(QByteArray::fromStdString(payload.get<std::string>()));
        if (decoded && decoded->is_object()) {
            bundle.payload = std::move(*decoded);
        }
    }
    return bundle;
}

double RuntimeBundle::expiresAt() const {
    return _dbl(_at(payload, "expires_at"));
}

double RuntimeBundle::hardExpiresAt() const {
    return _dbl(_at(payload, "hard_expires_at"));
}

qint64 RuntimeBundle::heartbeatSeconds() const {
    // The 30 is a default, not a limit; clampHeartbeat applies the range.
    return _int(_at(payload, "heartbeat_interval"), 30);
}

QString RuntimeBundle::toJsonString() const {
    return QString::fromUtf8(dumpJson(runtime));
}

} // namespace quorvia

namespace quorvia::lease {

int clampHeartbeat(qint64 seconds) {
    // 5 becomes 10 and 600 becomes 120. Clamping before the cast keeps the value within int.
    return int(std::clamp<qint64>(seconds, kMinHeartbeatSeconds, kMaxHeartbeatSeconds));
}

QString makeReportId(qint64 msecsSinceEpoch, quint32 random) {
    // For example, 35 and 36 give "z-10".
    return QString::number(msecsSinceEpoch, 36) + u'-' + QString::number(random, 36);
}

bool reportWasRead(const BackendResult& answer) {
    if (answer.ok()) {
        return true;
    }
    // Checked after ok(), so an "ok" answer counts as read even with status 500. A refusal below
    // 500 with a code not listed here, or with none, also counts as read.
    if (answer.networkError() || answer.statusCode() >= 500) {
        return false;
    }
    static const QStringList unread{u"maintenance"_s,     u"upgrade_required"_s, u"rate_limited"_s,
                                    u"no_session"_s,      u"bad_session"_s,      u"session_revoked"_s,
                                    u"device_replaced"_s, u"bad_response"_s};
    return !unread.contains(answer.code());
}

QString quotaOverText(const std::optional<UserState>& user) {
    if (!user || user->giftHours < 1) {
        return tr(u"Today's free time is used up."_s, u"سهمیهٔ رایگان امروز تمام شد."_s);
    }
    return tr(u"Your free gift is over."_s, u"هدیهٔ رایگان شما تمام شد."_s);
}

QString reasonText(const QString& reason, const QString& message, const std::optional<UserState>& user) {
    // For these two reasons the app's own text wins over the server's message; for the others the
    // message comes first.
    if (reason == u"quota_exceeded") {
        return quotaOverText(user);
    }
    if (reason == u"banned") {
        return tr(u"Your account has been suspended."_s, u"حساب شما توسط مدیریت مسدود شده است."_s);
    }
    if (!message.isEmpty()) {
        return message;
    }
    if (reason == u"maintenance") {
        return tr(u"The service is paused for maintenance."_s, u"سرویس برای نگهداری موقتاً متوقف است."_s);
    }
    return tr(u"The server ended the connection."_s, u"اتصال توسط سرور قطع شد."_s);
}

} // namespace quorvia::lease
