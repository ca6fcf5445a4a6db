// Permits and heartbeats, usage reports, telemetry, problem reports and support messages.
#include "tools/account_server/server_core.h"

#include "tools/account_server/crypto_util.h"

#include <QRegularExpression>
#include <QSqlRecord>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;
using quorvia::fromStd;
using quorvia::toStd;

namespace accountserver {

namespace {

// Versions compare by the leading digits of their first four pieces, padded to three.
int compareVersions(const QString& a, const QString& b) {
    // Turns a version into up to four numbers. "1.2" gives 1, 2, 0 and "2.0-beta" gives 2, 0, 0. A
    // piece without a leading digit, including the single empty piece of an empty string, counts
    // as 0.
    auto parts = [](const QString& v) {
        static const QRegularExpression sep(u"[.+-]"_s);
        QList<qint64> out;
        const QStringList pieces = v.split(sep);
        for (qsizetype i = 0; i < pieces.size() && i < 4; ++i) {
            qsizetype n = 0;
            // Twelve digits fit easily in a qint64, so the conversion cannot overflow.
            // QChar::isDigit also accepts digits of other scripts, and the test against 128 limits
            // the run to ASCII ones.
            while (n < pieces[i].size() && n < 12 && pieces[i][n].isDigit() && pieces[i][n].unicode() < 128) {
                ++n;
            }
            out << (n > 0 ? pieces[i].left(n).toLongLong() : 0);
        }
        while (out.size() < 3) {
            out << 0;
        }
        return out;
    };
    const QList<qint64> x = parts(a), y = parts(b);
    for (qsizetype i = 0; i < std::min(x.size(), y.size()); ++i) {
        if (x[i] != y[i]) {
            return x[i] < y[i] ? -1 : 1;
        }
    }
    return 0;
}

constexpr int kTelemetryPerUser = 5000;

// The pattern needs at least one character, so _takeReport rejects a positive number of seconds
// that arrives with an empty id.
const QRegularExpression& reportIdPattern() {
    static const QRegularExpression re(u"^[A-Za-z0-9_-]{1,64}$"_s);
    return re;
}

} // namespace

// The setting is held between 10 and 120 seconds: 5 becomes 10 and 300 becomes 120. Replies and
// the signed permit both take the interval from here, so they agree.
int heartbeatSeconds(ServerCore& core) {
    return static_cast<int>(std::clamp<qint64>(core.settingInt(u"heartbeat_interval_seconds"_s), 10, 120));
}

// Seconds a client counted while connected, sent with an id so that a repeated report (its answer
// was lost) adds only what is new. The stored count of an id is what was charged under it.
qint64 ServerCore::_takeReport(const Session& s, const Json& b, qint64 cap) {
    const qint64 seconds = body::count(b, "unreported_seconds", 7 * 86400);
    const QString id = body::text(b, "report_id", 64);
    // Leaves before the id is checked, so a request with nothing to report needs no report id.
    if (seconds < 1) {
        return 0;
    }
    if (!reportIdPattern().match(id).hasMatch()) {
        throw ApiError{400, u"bad_request"_s, Json::object(), u"report_id"_s};
    }
    // The earlier count, the new count and the charge belong to one transaction. If the count were
    // stored without the charge, a repeat would find nothing left to add and the time would be
    // lost.
    Transaction tx(_db);
    const qint64 before =
        _db.scalar(u"SELECT seconds FROM usage_reports WHERE user_id = ? AND report_id = ?"_s, {s.userId, id})
            .toLongLong();
    // Charges the part of the total not yet charged under this id, within the cap. With 100
    // stored, 160 reported and a cap of 45, 45 are added. A total below the stored one gives 0,
    // not a refund. The cap must not be negative, because std::clamp needs its bounds in order.
    const qint64 added = std::clamp<qint64>(seconds - before, 0, std::min<qint64>(cap, 86400));
    if (added > 0) {
        // Stores what was charged, not what was reported. In the case of 100, 160 and 45 the row
        // becomes 145, so sending 160 again can still charge the remaining 15.
        _db.exec(
            u"INSERT INTO usage_reports (user_id, report_id, seconds, at) VALUES (?, ?, ?, ?)"
            " ON CONFLICT(user_id, report_id) DO UPDATE SET seconds = excluded.seconds, at = excluded.at"_s,
            {s.userId, id, before + added, now()});
        addUsage(s.userId, s.deviceId, added);
    }
    // Drops rows of all users that were last charged more than 30 days ago. An id whose row is
    // gone starts from zero again.
    _db.exec(u"DELETE FROM usage_reports WHERE at < ?"_s, {now() - 30 * 86400.0});
    tx.commit();
    return added;
}

// Throws on the first reason that applies: maintenance, then an outdated app, then a ban. The user
// state is read first because each refusal carries it.
void ServerCore::_requireServiceOpen(const Session& s) {
    const Json user = userState(s.userId, s.deviceId);
    if (settingBool(u"maintenance_mode"_s)) {
        Json extra = {{"user", user}};
        const QString message = settingText(u"maintenance_message"_s);
        if (!message.isEmpty()) {
            extra["error"] = toStd(message);
        }
        throw refuse(u"maintenance"_s, extra);
    }
    const QString minimum = settingText(u"min_app_version"_s);
    // An empty app version compares as 0.0.0, so it is refused as soon as the minimum is above
    // that. An empty minimum turns the check off.
    if (!minimum.isEmpty() && compareVersions(s.appVersion, minimum) < 0) {
        throw refuse(u"upgrade_required"_s, {{"user", user}});
    }
    if (user["is_banned"] == true) {
        throw refuse(u"banned"_s, {{"user", user}});
    }
}

// The permit handed to the engine: a signed JSON text with the lease times.
Json ServerCore::_runtime(qint64 connectionId, const Session& s, const Allowance& a, double* hardExpiresAt) {
    const double t = now();
    double lease = static_cast<double>(std::max<qint64>(10, settingInt(u"lease_seconds"_s)));
    // Without premium the permit does not outlast the remaining seconds: a lease of 300 with 42
    // remaining becomes 42. The floor of 1 keeps the lease positive; refusing a used-up allowance
    // is the callers' job, before they come here.
    if (!a.premium) {
        lease = std::min(lease, static_cast<double>(std::max<qint64>(a.remaining, 1)));
    }
    // Grace moves the hard expiry alone. With a lease of 42 and a grace of 30, expires_at is 42
    // seconds after t and hard_expires_at 72. The latter also goes back through the pointer, for
    // the caller to store with the connection.
    const double grace = static_cast<double>(std::max<qint64>(0, settingInt(u"lease_grace_seconds"_s)));
    const double expires = std::round((t + lease) * 1000.0) / 1000.0;
    *hardExpiresAt = expires + grace;
    const Json payload = {{"v", 1},
                          {"connection_id", connectionId},
                          {"account", toStd(s.username)},
                          {"device_id", toStd(s.deviceId)},
                          {"premium", a.premium},
                          {"issued_at", t},
                          {"expires_at", expires},
                          {"hard_expires_at", *hardExpiresAt},
                          {"heartbeat_interval", heartbeatSeconds(*this)}};
    // The signature covers exactly these bytes, so the payload travels as a string and not as
    // nested JSON. Writing the JSON out again could change member order or number format, and the
    // signature would no longer match.
    const QByteArray text = quorvia::dumpJson(payload);
    return {{"payload", text.toStdString()},
            {"alg", "HS256"},
            {"sig", crypto::hmacSha256(_leaseKey, text).toBase64().toStdString()}};
}

Json ServerCore::_authorize(RequestContext& c) {
    // A copy, because the version from the request replaces the session's below and
    // _requireServiceOpen must judge the new one.
    Session s = *c.session;
    const QString version = body::text(c.body, "app_version", 32);
    const QString proxy = body::text(c.body, "proxy", 200);
    const QString mode = body::text(c.body, "mode", 16);
    body::text(c.body, "lang", 8);
    body::count(c.body, "client_time", 1e12);
    const bool resume = body::flag(c.body, "resume");
    const QString adNonce = body::text(c.body, "ad_nonce", 64);
    // Both identifiers are written together as soon as one of them is present. A request with
    // neither leaves the stored pair as it was.
    if (const auto hw = c.body.find("hw"); hw != c.body.end() && hw->is_object()) {
        const QString bios = body::text(*hw, "bios_uuid", 128), guid = body::text(*hw, "machine_guid", 128);
        if (!bios.isEmpty() || !guid.isEmpty()) {
            _db.exec(u"UPDATE devices SET bios_uuid = ?, machine_guid = ?, identified_at = ? WHERE id = ?"_s,
                     {bios, guid, now(), s.deviceRow});
        }
    }
    if (!version.isEmpty()) {
        s.appVersion = version;
        _db.exec(u"UPDATE devices SET app_version = ? WHERE id = ?"_s, {version, s.deviceRow});
    }
    // Charged before any refusal, so time already used is recorded even when no permit is given,
    // and the allowance read below already includes it.
    _takeReport(s, c.body);
    _requireServiceOpen(s);
    const Allowance a = allowance(s.userId, s.deviceId);
    if (!a.premium && a.remaining <= 0) {
        throw refuse(u"quota_exceeded"_s, {{"user", userState(s.userId, s.deviceId)}});
    }
    const double t = now();
    const bool showsAds = settingBool(u"ads_enabled"_s) && !a.premium;
    // One UPDATE both checks and spends the nonce, so it cannot serve twice: a second attempt
    // finds used = 1 and changes no row. It must belong to this user and be less than 1800 seconds
    // old. A resumed connection and a premium user skip this step.
    if (!resume && showsAds && settingBool(u"ad_required_before_connect"_s)) {
        const int used = _db.update(u"UPDATE ad_nonces SET used = 1 WHERE nonce = ? AND user_id = ? AND"
                                    " placement = 'before_connect' AND used = 0 AND at > ?"_s,
                                    {adNonce, s.userId, t - 1800});
        if (used != 1) {
            throw refuse(u"ad_required"_s, {{"user", userState(s.userId, s.deviceId)}});
        }
    }

    // Closing the old connection, counting the others and inserting the new one go together. A
    // refusal at the limit leaves before the commit.
    Transaction tx(_db);
    // A new permit for this device replaces its earlier connection.
    _db.exec(
        u"UPDATE connections SET ended_at = ?, end_reason = 'replaced' WHERE device_row = ? AND ended_at = 0"_s,
        {t, s.deviceRow});
    // This device's own open row was closed just above, so reconnecting does not count against the
    // user. Rows past their hard expiry are left out too, so a client that vanished without
    // stopping frees its place in time.
    const qint64 others = _db.scalar(u"SELECT COUNT(*) FROM connections WHERE user_id = ? AND ended_at = 0"
                                     " AND hard_expires_at > ?"_s,
                                     {s.userId, t})
                              .toLongLong();
    const qint64 limit = settingInt(u"max_connections"_s);
    // With a limit of 2, one other live connection is accepted and two are refused. Zero or less
    // means no limit.
    if (limit > 0 && others >= limit) {
        throw refuse(u"too_many_connections"_s, {{"user", userState(s.userId, s.deviceId)}});
    }
    // The permit contains the connection id, which exists only after the insert. The row therefore
    // starts with a hard expiry of 0 and gets the real one before the commit. Setting accounted_at
    // to t starts the clock for the first heartbeat.
    const qint64 id =
        _db.insert(u"INSERT INTO connections (user_id, device_row, proxy, mode, started_at,"
                   " last_heartbeat, accounted_at, hard_expires_at) VALUES (?, ?, ?, ?, ?, ?, ?, 0)"_s,
                   {s.userId, s.deviceRow, proxy, mode, t, t, t});
    double hard = 0;
    const Json runtime = _runtime(id, s, a, &hard);
    _db.exec(u"UPDATE connections SET hard_expires_at = ? WHERE id = ?"_s, {hard, id});
    tx.commit();
    return {{"connection_id", id},
            {"heartbeat_interval", heartbeatSeconds(*this)},
            {"runtime", runtime},
            {"user", userState(s.userId, s.deviceId)},
            {"unread_messages", unreadMessages(s.userId)}};
}

namespace {
// Returns the error instead of throwing it, so that a caller can still add to it, as the
// maintenance branch of _heartbeat does.
ApiError mustDisconnect(const QString& code, Json user) {
    return refuse(code, {{"must_disconnect", true}, {"reason", toStd(code)}, {"user", std::move(user)}});
}
} // namespace

// Charges the time and stores the traffic first, then decides whether the connection may go on,
// and ends with a fresh permit or a refusal that tells the client to disconnect.
Json ServerCore::_heartbeat(RequestContext& c) {
    const Session& s = *c.session;
    const qint64 id = *body::integer(c.body, "connection_id", true);
    const qint64 up = body::count(c.body, "bytes_up", 1e15);
    const qint64 down = body::count(c.body, "bytes_down", 1e15);
    const qint64 counted = body::count(c.body, "counted", 7 * 86400);
    const QString proxy = body::text(c.body, "proxy", 200);
    body::count(c.body, "lease_expires_at", 1e12);
    body::count(c.body, "client_time", 1e12);

    // The row must match the user and the device, so a connection cannot be kept alive from
    // another device.
    const auto conn =
        _db.row(u"SELECT ended_at, end_reason, accounted_at FROM connections WHERE id = ? AND user_id = ?"
                " AND device_row = ?"_s,
                {id, s.userId, s.deviceRow});
    if (!conn) {
        throw refuse(u"connection_closed"_s);
    }
    const double t = now();
    // Counted seconds may not run ahead of the time that passed since the last accounting.
    const qint64 elapsed = static_cast<qint64>(std::ceil(std::max(0.0, t - conn->value(2).toDouble()))) + 15;
    // A heartbeat with a report id is charged by that id, so that one sent again after its answer
    // was lost adds nothing; without one (an older client) its "counted" seconds are taken as they come.
    const bool byReport = !body::text(c.body, "report_id", 64).isEmpty();
    // If the last accounting was 30.2 seconds ago, elapsed is 31 + 15 = 46, the most this
    // heartbeat can charge. The report is taken before the check for an ended connection, so its
    // last seconds still count.
    qint64 accepted = byReport ? _takeReport(s, c.body, elapsed) : 0;
    const QString endReason = conn->value(1).toString();
    // A ban or an admin's action repeats the order to disconnect, with "admin" sent as "refused".
    // Other ends, such as "replaced" or "stopped", answer with a plain connection_closed.
    if (conn->value(0).toDouble() > 0) {
        if (endReason == u"banned"_s || endReason == u"admin"_s) {
            throw mustDisconnect(endReason == u"admin"_s ? u"refused"_s : endReason,
                                 userState(s.userId, s.deviceId));
        }
        throw refuse(u"connection_closed"_s);
    }
    Transaction tx(_db);
    if (!byReport) {
        accepted = std::min(counted, elapsed);
        addUsage(s.userId, s.deviceId, accepted);
    }
    // The server in use follows a switch made while connected; the device and its user were seen now.
    _db.exec(u"UPDATE connections SET last_heartbeat = ?, accounted_at = ?, bytes_up = bytes_up + ?,"
             " bytes_down = bytes_down + ?, counted_seconds = counted_seconds + ?,"
             " proxy = CASE WHEN ? = '' THEN proxy ELSE ? END WHERE id = ?"_s,
             {t, t, up, down, accepted, proxy, proxy, id});
    _db.exec(u"UPDATE devices SET last_seen = ? WHERE id = ?"_s, {t, s.deviceRow});
    _db.exec(u"UPDATE users SET last_seen = ? WHERE id = ?"_s, {t, s.userId});
    // Committed before the checks below, so their refusals do not undo the usage and traffic just
    // recorded.
    tx.commit();

    // Closes the row before the refusal is thrown. A later heartbeat then finds it ended: after a
    // ban it is told to disconnect again, after maintenance or a spent quota it gets
    // connection_closed.
    auto end = [&](const char* reason) {
        _db.exec(u"UPDATE connections SET ended_at = ?, end_reason = ? WHERE id = ?"_s,
                 {t, QString::fromLatin1(reason), id});
    };
    // Read after the charge, so the state sent back already reflects the seconds of this
    // heartbeat.
    const Json user = userState(s.userId, s.deviceId);
    if (user["is_banned"] == true) {
        end("banned");
        throw mustDisconnect(u"banned"_s, user);
    }
    if (settingBool(u"maintenance_mode"_s)) {
        end("maintenance");
        ApiError e = mustDisconnect(u"maintenance"_s, user);
        if (const QString m = settingText(u"maintenance_message"_s); !m.isEmpty()) {
            e.extra["error"] = toStd(m);
        }
        throw e;
    }
    const Allowance a = allowance(s.userId, s.deviceId);
    if (!a.premium && a.remaining <= 0) {
        end("quota_exceeded");
        throw mustDisconnect(u"quota_exceeded"_s, user);
    }
    // Each accepted heartbeat moves the hard expiry forward. When heartbeats cease, the stored
    // time passes and _authorize no longer counts the connection.
    double hard = 0;
    const Json runtime = _runtime(id, s, a, &hard);
    _db.exec(u"UPDATE connections SET hard_expires_at = ? WHERE id = ?"_s, {hard, id});
    return {{"runtime", runtime},
            {"heartbeat_interval", heartbeatSeconds(*this)},
            {"user", user},
            {"unread_messages", unreadMessages(s.userId)}};
}

Json ServerCore::_stop(RequestContext& c) {
    const Session& s = *c.session;
    const qint64 id = body::integer(c.body, "connection_id").value_or(0);
    const qint64 up = body::count(c.body, "bytes_up", 1e15);
    const qint64 down = body::count(c.body, "bytes_down", 1e15);
    // Charged before the connection is looked up, so an unknown id does not lose the reported
    // time. Without a connection id the call merely delivers the report.
    _takeReport(s, c.body);
    if (id != 0) {
        const auto conn =
            _db.row(u"SELECT ended_at FROM connections WHERE id = ? AND user_id = ?"_s, {id, s.userId});
        if (!conn) {
            throw refuse(u"connection_closed"_s, {{"user", userState(s.userId, s.deviceId)}});
        }
        _db.exec(
            u"UPDATE connections SET bytes_up = bytes_up + ?, bytes_down = bytes_down + ? WHERE id = ?"_s,
            {up, down, id});
        // The condition on ended_at keeps the first end: a stop that arrives after a ban must not
        // replace "banned", which _heartbeat reads to choose its answer. The final byte counts
        // above are added either way.
        _db.exec(
            u"UPDATE connections SET ended_at = ?, end_reason = 'stopped' WHERE id = ? AND ended_at = 0"_s,
            {now(), id});
    }
    return {{"user", userState(s.userId, s.deviceId)}};
}

Json ServerCore::_telemetry(RequestContext& c) {
    const Session& s = *c.session;
    struct Kind {
        const char* member;
        const char* kind;
        qsizetype max;
    };
    // Each row gives the request member, the kind stored with its entries and the largest array
    // accepted.
    const Kind kinds[] = {
        {"proxy_reports", "proxy", 100}, {"token_reports", "token", 200}, {"domain_reports", "domain", 500}};
    // The key holds the user id, so all devices of an account share one limit.
    if (_overLimit(u"telemetry:"_s + QString::number(s.userId), 3600, 120)) {
        throw refuse(u"rate_limited"_s);
    }
    qint64 stored = 0;
    Transaction tx(_db);
    for (const Kind& k : kinds) {
        const auto it = c.body.find(k.member);
        if (it == c.body.end() || it->is_null()) {
            continue;
        }
        // Unlike a single odd entry, a wrong type or an overlong array, such as 101 proxy reports,
        // rejects the whole request. The throw comes before the commit, also for entries of an
        // earlier kind.
        if (!it->is_array() || static_cast<qsizetype>(it->size()) > k.max) {
            throw ApiError{400, u"bad_request"_s, Json::object(), QString::fromLatin1(k.member)};
        }
        for (const Json& entry : *it) {
            // The size is measured on the serialized bytes: 2048 pass, 2049 are skipped and not
            // counted in "stored".
            const QByteArray text = quorvia::dumpJson(entry);
            if (!entry.is_object() || text.size() > 2048) {
                continue; // one odd entry does not spoil the batch
            }
            _db.exec(u"INSERT INTO telemetry (user_id, kind, data, at) VALUES (?, ?, ?, ?)"_s,
                     {s.userId, QString::fromLatin1(k.kind), QString::fromUtf8(text), now()});
            ++stored;
        }
    }
    // One account keeps at most its newest kTelemetryPerUser entries (older days go on the timer).
    if (stored > 0) {
        // In SQLite a LIMIT of -1 means no limit, so the inner query skips the newest 5000 and
        // returns the rest for deletion. With 5003 entries the three oldest go; the id decides
        // between equal times.
        _db.exec(u"DELETE FROM telemetry WHERE id IN (SELECT id FROM telemetry WHERE user_id = ?"
                 " ORDER BY at DESC, id DESC LIMIT -1 OFFSET ?)"_s,
                 {s.userId, kTelemetryPerUser});
    }
    tx.commit();
    return {{"stored", stored}};
}

Json ServerCore::_messages(RequestContext& c) {
    const Session& s = *c.session;
    Json list = Json::array();
    for (const QSqlRecord& r : _db.rows(u"SELECT id, text, at, is_read FROM messages WHERE user_id = ?"
                                        " ORDER BY id DESC LIMIT 100"_s,
                                        {s.userId})) {
        // The query takes the newest 100, and inserting at the front turns them round: ids 7, 6, 5
        // come out as 5, 6, 7.
        list.insert(list.begin(), Json{{"id", r.value(0).toLongLong()},
                                       {"text", toStd(r.value(1).toString())},
                                       {"at", r.value(2).toDouble()},
                                       {"from", "support"},
                                       {"read", r.value(3).toInt() != 0}});
    }
    // Runs after the list is built, so messages fetched for the first time still show as unread in
    // this answer. It marks all of the user's messages, also those beyond the 100, which is why
    // the count below can be a fixed 0.
    _db.exec(u"UPDATE messages SET is_read = 1 WHERE user_id = ?"_s, {s.userId});
    return {{"messages", list}, {"unread_messages", 0}};
}

Json ServerCore::_report(RequestContext& c) {
    const Session& s = *c.session;
    const QString message = body::text(c.body, "message", 4000).trimmed();
    QString log = body::text(c.body, "log_tail", 20000);
    const QString platform = body::text(c.body, "platform", 32);
    const QString version = body::text(c.body, "app_version", 32);
    // The text was trimmed first, so a message of blanks is refused as well, and before the
    // limiter is asked.
    if (message.isEmpty()) {
        throw refuse(u"invalid_message"_s);
    }
    if (_overLimit(u"report:"_s + QString::number(s.userId), 3600, 10)) {
        throw refuse(u"rate_limited"_s);
    }
    // Keeps the end of the log, where the latest lines of a tail are: of 12000 characters the
    // first 4000 are dropped.
    if (log.size() > 8000) {
        log = log.right(8000);
    }
    _db.exec(
        u"INSERT INTO reports (user_id, message, log_tail, platform, app_version, at) VALUES (?, ?, ?, ?, ?, ?)"_s,
        {s.userId, message, log, platform, version, now()});
    // The Persian text tells the user that the report was recorded, with thanks.
    return {{"message", "گزارش شما ثبت شد؛ ممنون."}};
}

} // namespace accountserver
