#pragma once

// The tunnel permit, the outcome of asking for one, and the small rules of the lease that need no
// controller: the report id of counted seconds, whether an answer counts as having read a report,
// and the texts of forced stops.

#include "quorvia/base/json.h"
#include "quorvia/core/backend/user_state.h"

#include <QString>

#include <optional>

namespace quorvia {

class BackendResult;

// The permit: the member "runtime" of an authorize or heartbeat answer, exactly as received, and
// its "payload" (a JSON text) decoded.
struct RuntimeBundle {
    Json runtime = Json::object();
    Json payload = Json::object(); // empty when absent, not text, not JSON or not an object

    static RuntimeBundle fromJson(const Json& runtime);
    bool valid() const { return !payload.empty(); }
    double expiresAt() const;
    double hardExpiresAt() const;
    qint64 heartbeatSeconds() const;
    QString toJsonString() const;
};

// What `authorize` gives the home page. `code` and `message` are empty on success.
struct AuthorizeResult {
    bool ok = false;
    QString code;
    QString message;      // in the UI language of the moment
    bool offline = false; // the tunnel runs on a saved permit, without the server

    static AuthorizeResult success(bool offline = false) { return AuthorizeResult{true, {}, {}, offline}; }
    static AuthorizeResult failure(QString code, QString message) {
        return AuthorizeResult{false, std::move(code), std::move(message), false};
    }
};

namespace lease {

// Limits of the heartbeat interval, in seconds, whatever the server asks for.
inline constexpr int kMinHeartbeatSeconds = 10;
inline constexpr int kMaxHeartbeatSeconds = 120;
int clampHeartbeat(qint64 seconds);

// The id of a batch of counted seconds: `msecsSinceEpoch` in base 36, "-", `random` in base 36.
QString makeReportId(qint64 msecsSinceEpoch, quint32 random);

// Whether the server has taken note of the seconds reported with a request: every answer but a
// missing one, a server error (500 and above) and the refusals that happen before the report is
// looked at (maintenance, version, rate and session refusals, unreadable answers).
bool reportWasRead(const BackendResult& answer);

// "Today's free time is used up.", or "Your free gift is over." for a user with a gift.
QString quotaOverText(const std::optional<UserState>& user);
// The text shown when the server ends the tunnel for `reason`; `message` is the server's own.
QString reasonText(const QString& reason, const QString& message, const std::optional<UserState>& user);

} // namespace lease

} // namespace quorvia
