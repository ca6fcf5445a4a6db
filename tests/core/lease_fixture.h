#pragma once

// Set-up shared by the lease, telemetry, support and commerce tests of the account controller: a
// signed-in account "alice" with a session token, answers for the permit calls, and helpers to
// build permits and drive the one-second tick.

#include "tests/core/account_fixture.h"

#include <QTest>

#include <optional>
#include <vector>

namespace quorvia::testing {

// A permit whose payload (a JSON text) holds the given expiries and interval.
inline Json permit(double expiresAt, double hardExpiresAt, std::optional<int> heartbeat = std::nullopt) {
    Json payload{{"expires_at", expiresAt}, {"hard_expires_at", hardExpiresAt}};
    if (heartbeat) {
        payload["heartbeat_interval"] = *heartbeat;
    }
    return Json{{"payload", dumpJson(payload).toStdString()}, {"sig", "c2lnbmF0dXJl"}};
}

inline Json freeUser(qint64 remaining) {
    return Json{{"account", "alice"}, {"is_premium", false}, {"remaining_seconds", remaining}};
}

inline Json premiumUser() {
    return Json{{"account", "alice"}, {"is_premium", true}};
}

struct LeaseFixture : AccountFixture {
    // Seconds since the epoch of the fixture's clock at the start.
    double now() const { return double(clock.now().toMSecsSinceEpoch()) / 1000.0; }

    // An authorize answer with connection 5 and a permit valid for an hour.
    Json grant(Json user = premiumUser(), qint64 connection = 5) const {
        return Json{{"ok", true},
                    {"connection_id", connection},
                    {"runtime", permit(now() + 1800, now() + 3600)},
                    {"user", std::move(user)}};
    }

    // A controller signed in as "alice" with token "tok-1", online, with `user` as its user state:
    // started on the state an earlier run left (`extraState` added to it), it signs in silently
    // at the scripted server. The hardware signals cannot be read during that start, so the
    // device is not identified yet and the signals are read by the first call that needs them.
    // The requests of the start are over and forgotten on return.
    AccountController& signedIn(const Json& user = premiumUser(), Json extraState = Json::object()) {
        signedInState(std::move(extraState));
        server.script("POST", "/api/auth/login", 200, loginAnswer("alice", "tok-1", "", user));
        AccountController& c = make();
        const DeviceSignals found = std::exchange(bridge.found, DeviceSignals());
        await(c.init());
        if (!settleBackendRequests()) {
            QTest::qFail("the start's requests did not end", __FILE__, __LINE__);
        }
        bridge.found = found;
        bridge.reads = 0;
        server.clearRequests();
        QObject::connect(&c, &AccountController::forcedStop,
                         [this](ForcedStop stop) { forcedStops.push_back(stop); });
        server.script("POST", "/api/tunnel/heartbeat", 200, Json{{"ok", true}});
        server.script("POST", "/api/telemetry", 200, Json{{"ok", true}});
        return c;
    }

    // Signed in and connected through `authorize` with `answer` (grant() when not given).
    AccountController& connected(const Json& user = premiumUser(),
                                 std::optional<Json> answer = std::nullopt) {
        AccountController& c = signedIn(user);
        server.enqueue("POST", "/api/tunnel/authorize", Answer::json(200, answer ? *answer : grant(user)));
        const AuthorizeResult result =
            await(c.authorize(QString(), QStringLiteral("all"), QStringLiteral("auto_am")));
        if (!result.ok) {
            qWarning("connect failed: %s", qPrintable(result.code));
        }
        return c;
    }

    // The server counts `count` unread messages, and the controller has asked.
    void unread(AccountController& c, int count) {
        server.script("GET", "/api/user/state", 200, Json{{"ok", true}, {"unread_messages", count}});
        await(c.refreshUnread());
        if (c.state().unreadMessages != count) {
            QTest::qFail("the unread count was not taken", __FILE__, __LINE__);
        }
    }

    // The server's next answer does not come: the account goes offline until one does.
    void loseTheServer(AccountController& c) {
        server.enqueue("GET", "/api/user/state", Answer::reset());
        await(c.refreshUnread());
        if (c.state().mode != AccountMode::offline) {
            QTest::qFail("the account did not go offline", __FILE__, __LINE__);
        }
    }

    // One tick, then waits until a heartbeat it started (with its reopening) has ended.
    std::optional<ForcedStop> tickAndSettle(AccountController& c) {
        std::optional<ForcedStop> stop = c.tick();
        settleHeartbeat(c);
        return stop;
    }

    static void settleHeartbeat(AccountController& c) {
        if (!QTest::qWaitFor([&c] { return !c.state().heartbeatBusy; }, 10000)) {
            QTest::qFail("the heartbeat did not end", __FILE__, __LINE__);
        }
    }

    std::vector<ForcedStop> forcedStops;
};

} // namespace quorvia::testing
