#pragma once

// core/account: what the account looks like (the read model of AccountController) and the waits
// tests and benchmarks shorten.

#include "quorvia/base/json.h"
#include "quorvia/core/backend/backend_records.h"
#include "quorvia/core/backend/lease_records.h"
#include "quorvia/core/backend/user_state.h"

#include <QString>

#include <chrono>
#include <optional>

namespace quorvia {

enum class AccountMode {
    signedOut, // no account
    online,    // signed in, the server answered last
    offline,   // signed in (or a cached user is known), the server is unreachable
};
QString accountModeName(AccountMode mode);

// Why the tunnel must stop, emitted with AccountController::forcedStop.
struct ForcedStop {
    QString reason;
    QString message;
};

// What the account looks like now: the read model of AccountController, which alone changes it.
struct AccountState {
    QString signedInAccount;
    std::optional<UserState> user;
    PublicConfig config;
    Json configJson = Json::object();
    AccountMode mode = AccountMode::signedOut;
    bool lastLoginOffline = false;
    bool shareDomains = false;
    int configVersion = 0;
    int unreadMessages = 0;
    QString blockCode; // "upgrade_required", "banned", "maintenance" or empty
    QString blockMessage;
    QString signInNotice;
    QString lastAccount;

    // The permit and the connection it belongs to.
    std::optional<RuntimeBundle> runtime;
    std::optional<qint64> connectionId;
    bool tunnelActive = false;
    QString proxy;
    int heartbeatInterval = 30; // always within 10 to 120
    int heartbeatCount = 0;
    bool heartbeatBusy = false;
    int secondsSinceHeartbeat = 0;
    int overdueTicks = 0; // overdue seconds counted by the tick (on the wall clock)
    // Free seconds counted while connected and not yet acknowledged by the server.
    qint64 unreportedSeconds = 0;
};

// The stated waits of the account's operations, shortened by tests and benchmarks.
struct AccountTimings {
    std::chrono::milliseconds signalsTimeout{15000};
    std::chrono::milliseconds identifyAfterLoginTimeout{3000};
    std::chrono::milliseconds signOutReportTimeout{4000};
    std::chrono::milliseconds endTunnelTimeout{4000};
    // While the permit is overdue, each heartbeat or reopening request ends within this, so that
    // one slow request never swallows the next 5-second retry.
    std::chrono::milliseconds overdueRequestLimit{4500};
    // Overdue seconds counted (past the permit's hard expiry, the server unreachable) before the
    // tunnel stops; the end-to-end tests shorten it.
    std::chrono::seconds overdueStop{30};
};

} // namespace quorvia
