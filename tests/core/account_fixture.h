#pragma once

// Shared set-up of the account controller tests: a data folder with app_state.json, a key-file
// data protector, a fake tunnel, a fake platform bridge and the scripted account server.

#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/state/app_store.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/platform/data_protector.h"
#include "tests/support/fake_platform.h"
#include "tests/support/fake_tunnel.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_env.h"

#include <QTest>
#include <qcorotimer.h>

#include <chrono>
#include <memory>

namespace quorvia::testing {

inline void useLanguage(AppLang lang) {
    TempFolder dir;
    auto store = AppStore::openNow(dir.file(QStringLiteral("app_state.json")));
    await(AppLocale::instance().set(lang, *store));
}

// A successful sign-in answer.
inline Json loginAnswer(const std::string& account, const std::string& token = "tok-1",
                        const std::string& secret = "secret-1", Json user = Json::object()) {
    user["account"] = account;
    Json answer{{"ok", true}, {"session_token", token}, {"user", user}};
    if (!secret.empty()) {
        answer["device_secret"] = secret;
    }
    return answer;
}

inline Json refusal(const std::string& code, const std::string& error = {}) {
    Json answer{{"ok", false}, {"code", code}};
    if (!error.empty()) {
        answer["error"] = error;
    }
    return answer;
}

// The session token as the server sees it: the bearer of an ad event, whose answer changes nothing.
inline QByteArray bearerOf(AccountController& c, ScriptedServer& server) {
    await(c.adEvent(QStringLiteral("probe"), QStringLiteral("shown")));
    const QList<RecordedRequest> sent = server.requestsTo("POST", "/api/ads/event");
    return sent.isEmpty() ? QByteArray() : sent.last().header("authorization");
}

struct AccountFixture {
    TempFolder dir;
    std::unique_ptr<AppStore> store;
    std::unique_ptr<DataProtector> protector;
    FakeTunnel tunnel;
    FakeBridge bridge;
    ScriptedServer server;
    ManualClock clock;
    std::unique_ptr<AccountController> controller;

    // `state`: the content of app_state.json before the controller starts.
    explicit AccountFixture(const Json& state = Json::object()) {
        dir.write(QStringLiteral("app_state.json"), dumpJson(state));
        bridge.folder = dir.path();
        DataProtectorOptions options;
        options.keyFileOnly = true;
        protector = createDataProtector(dir.path(), options);
        await(protector->prepare());
        reopenStore();
        // Answers every test may rely on; tests override them.
        server.script("GET", "/api/public/config", 200, Json{{"ok", true}, {"settings", Json::object()}});
        server.script("POST", "/api/device/identify", 200, Json{{"ok", true}});
        server.script("GET", "/api/user/state", 200, Json{{"ok", true}, {"unread_messages", 0}});
        server.script("POST", "/api/auth/logout", 200, Json{{"ok", true}});
        server.script("POST", "/api/tunnel/stop", 200, Json{{"ok", true}});
    }

    void reopenStore() { store = AppStore::openNow(dir.file(QStringLiteral("app_state.json"))); }
    void writeState(const Json& state) {
        dir.write(QStringLiteral("app_state.json"), dumpJson(state));
        reopenStore();
    }
    // A signed-in account "alice" with a protected device secret, as left by an earlier run.
    void signedInState(Json extra = Json::object()) {
        Json state{{"gmail", "alice"},
                   {"last_account", "alice"},
                   {"device_secrets", {{"alice", toStd(sealed(QStringLiteral("secret-1")))}}}};
        state.update(extra);
        writeState(state);
    }

    AccountController& make() {
        controller = std::make_unique<AccountController>(bridge, tunnel, *store, *protector, clock.clock(),
                                                         server.url());
        const QString url = server.url();
        controller->setClientFactory([url](QString) { return std::make_unique<HttpBackendApi>(url); });
        return *controller;
    }

    // What is on disk now.
    QByteArray stateBytes() const { return dir.read(QStringLiteral("app_state.json")); }
    Json state() const { return parseJson(stateBytes()).value_or(Json::object()); }

    // A protected form of `secret` under this fixture's key, as a sign-in would store it.
    QString sealed(const QString& secret) const { return *protector->protect(secret); }

    // Lets background tasks (refreshes started without waiting) finish before the objects die:
    // no request has been under way for `quietMs`.
    void settle(int quietMs = 150) {
        (void)server.settle(std::chrono::milliseconds(quietMs));
    }

    ~AccountFixture() {
        settle(50);
        (void)settleBackendRequests();
    }
};

} // namespace quorvia::testing
