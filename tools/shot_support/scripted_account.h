#pragma once
// The account of a renderer staged the way a server would stage it: the tests' scripted account
// server on 127.0.0.1 answers a password sign-in with a chosen user state, and a chosen
// configuration or user-state answer that the account then refreshes; the account changes only
// through its own operations. Not part of the product.
#include "quorvia/base/json.h"
#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/backend/backend_client.h"
#include "tests/support/scripted_server.h"

#include <qcorotimer.h>

#include <QElapsedTimer>

#include <chrono>
#include <cstdio>

namespace quorvia::shots {

using testing::Answer;
using testing::ScriptedServer;

// Until `server` has had no open connection and the client no request under way for a short
// quiet spell (the requests an operation left running on its own have ended), at most 8 s.
inline QCoro::Task<void> quiet(const ScriptedServer& server) {
    QElapsedTimer total;
    total.start();
    int calm = 0;
    while (calm < 3 && total.elapsed() < 8000) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(30));
        calm = server.idle() && HttpBackendApi::requestsInFlight() == 0 ? calm + 1 : 0;
    }
}

// `answer` with "ok": true.
inline Json withOk(Json answer) {
    answer["ok"] = true;
    return answer;
}

// The user-state answer: `user` and the unread count.
inline Json userStateAnswer(Json user, int unread = 0) {
    return Json{{"ok", true}, {"user", std::move(user)}, {"unread_messages", unread}};
}

// Signs `account` in at `server` as `name` with `user` (the server's "user" object, as it stands)
// as its user state, also the answer of the user-state requests that follow. The requests the
// sign-in starts have ended on return; false, with a line on stderr, when it failed.
inline QCoro::Task<bool> signIn(AccountController& account, ScriptedServer& server, QString name, Json user) {
    Json login{{"ok", true}, {"session_token", "shot-session"}, {"device_secret", "shot-device-secret"}};
    login["user"] = user;
    server.script("POST", "/api/auth/password-login", 200, login);
    server.script("POST", "/api/device/identify", 200, Json{{"ok", true}});
    server.script("GET", "/api/user/state", 200, userStateAnswer(user));
    const LoginResult result = co_await account.signInWithPassword(name, QStringLiteral("shots-pass-1"));
    co_await quiet(server);
    if (!result.ok) {
        std::fprintf(stderr, "shots: the sign-in at the scripted server failed: %s\n",
                     qPrintable(result.message));
    }
    co_return result.ok;
}

// The configuration answer is `config` ("ok" added), and the account has refreshed it.
inline QCoro::Task<void> serveConfig(AccountController& account, ScriptedServer& server, Json config) {
    server.script("GET", "/api/public/config", 200, withOk(std::move(config)));
    co_await account.refreshConfig();
    co_await quiet(server);
}

// The user-state answer is `answer`, and the account has refreshed its user state.
inline QCoro::Task<void> serveUser(AccountController& account, ScriptedServer& server, Json answer) {
    server.script("GET", "/api/user/state", 200, answer);
    co_await account.refreshUser();
    co_await quiet(server);
}

} // namespace quorvia::shots
