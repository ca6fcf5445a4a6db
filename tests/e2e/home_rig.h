#pragma once
// The whole connection flow over real parts: the account controller against the scripted account
// server, the tunnel controller with the engine and sing-box stand-ins, the ping controller over
// local listeners and the route verifier asking local HTTPS geolocation services through the
// engine. Timings are shortened; nothing leaves this machine.

#include "quorvia/app/composition.h"
#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/state/app_store.h"
#include "quorvia/core/home/home_page.h"
#include "quorvia/core/servers/proxy_ping_controller.h"
#include "quorvia/platform/data_protector.h"
#include "tests/support/fake_home_view.h"
#include "tests/support/fake_platform.h"
#include "tests/support/loopback_pinger.h"
#include "tests/support/scripted_server.h"
#include "tests/support/tls_test_server.h"
#include "tests/e2e/tunnel_controller_rig.h"
#include "tests/support/home_page_setup.h"

#include <QDateTime>
#include <QTcpServer>

namespace quorvia::testing {

// The hardware signals of the home tests' one device.
inline DeviceSignals homeSignals() {
    return {{QStringLiteral("machine_guid"), QStringLiteral("6f1c3f0e-9a7b-4d2b-8e3c-2b1e7d9c4a55")}};
}

// A permit the engine accepts for an hour.
inline Json permitAnswer(qint64 connectionId = 7, int heartbeat = 10) {
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    const Json payload{
        {"expires_at", now + 600}, {"hard_expires_at", now + 3600}, {"heartbeat_interval", heartbeat}};
    return Json{{"ok", true},
                {"connection_id", connectionId},
                {"heartbeat_interval", heartbeat},
                {"runtime", {{"payload", payload.dump()}}},
                {"user", {{"account", "alice"}, {"is_premium", true}}}};
}

// Test timings: ticks of 100 ms, short waits around the tunnel.
inline HomePage::Timings testTimings() {
    HomePage::Timings t;
    t.tick = std::chrono::milliseconds(100);
    t.tunnelUpWait = std::chrono::milliseconds(6000);
    t.tunnelUpPoll = std::chrono::milliseconds(100);
    t.settleAfterConnect = std::chrono::milliseconds(50);
    t.settleAfterDisconnect = std::chrono::milliseconds(50);
    return t;
}

// Test timings and probes that stay on loopback.
inline void shortenForTests(HomePage& page) {
    page.setTimings(testTimings());
    page.setPingFactory(loopbackPingController);
}

// What every home-page client of these tests shares: the tunnel rig's folder and controller, a
// key-file protector, the account server at `base`, the page drawing into `view`, test timings and
// loopback probes. Callers add or change the rest.
inline CompositionOptions clientOptions(TunnelRig& tunnel, FakeBridge& bridge, FakeHomeView& view,
                                        const QString& base) {
    CompositionOptions options;
    options.bridge = &bridge;
    options.dataDir = tunnel.dataDir();
    options.protector.keyFileOnly = true;
    options.tunnel = tunnel.controller.get();
    options.backendUrl = base;
    options.requestUrl = base;
    options.view = &view;
    options.timings = testTimings();
    options.pingFactory = loopbackPingController;
    return options;
}

struct HomeRig {
    // A geolocation answer from the local HTTPS services.
    static TlsResponse geo(const char* country) {
        return TlsResponse{200, Json{{"ip", "203.0.113.9"}, {"country", country}}.dump().c_str(), {}};
    }

    explicit HomeRig(int servers = 3) {
        // Local "proxy servers" that accept TCP connects, ranked in order.
        Json proxies = Json::array();
        for (int i = 0; i < servers; ++i) {
            auto listener = std::make_unique<QTcpServer>();
            listener->listen(QHostAddress::LocalHost, 0);
            proxies.push_back(Json{{"ip", "127.0.0.1"},
                                   {"port", listener->serverPort()},
                                   {"kind", "tolva_tls"},
                                   {"country", i == 0   ? "DE"
                                               : i == 1 ? "NL"
                                                        : "FR"},
                                   {"label", "server " + std::to_string(i + 1)},
                                   {"rank", i}});
            listeners.push_back(std::move(listener));
        }
        server.script("GET", "/api/public/config", 200,
                      Json{{"ok", true}, {"settings", {{"heartbeat_interval", 10}}}, {"proxies", proxies}});
        server.script("POST", "/api/auth/login", 200,
                      Json{{"ok", true},
                           {"session_token", "tok-1"},
                           {"user", {{"account", "alice"}, {"is_premium", true}}}});
        server.script("GET", "/api/user/state", 200,
                      Json{{"ok", true}, {"user", {{"account", "alice"}, {"is_premium", true}}}});
        server.script("POST", "/api/device/identify", 200, Json{{"ok", true}});
        server.script("POST", "/api/ads/slot", 200, Json{{"ok", true}, {"required", false}, {"nonce", ""}});
        server.script("POST", "/api/ads/event", 200, Json{{"ok", true}});
        server.script("POST", "/api/ads/done", 200, Json{{"ok", true}});
        server.script("POST", "/api/tunnel/authorize", 200, permitAnswer());
        server.script("POST", "/api/tunnel/heartbeat", 200, Json{{"ok", true}});
        server.script("POST", "/api/tunnel/stop", 200, Json{{"ok", true}});
        server.script("POST", "/api/telemetry", 200, Json{{"ok", true}});
        server.script("POST", "/api/auth/logout", 200, Json{{"ok", true}});

        geoService.setRoute(QStringLiteral("/a"), geo("DE"));
        geoService.setRoute(QStringLiteral("/b"), geo("DE"));
        geoService.setRoute(QStringLiteral("/204"), TlsResponse{204, {}, {}});

        bridge.folder = tunnel.dataDir();
        bridge.found = homeSignals();
        DataProtectorOptions keyFile;
        keyFile.keyFileOnly = true;
        // Signed in on an earlier run: the device signs in silently with its secret (sealed with
        // the key file that run left).
        QDir().mkpath(tunnel.dataDir());
        const std::unique_ptr<DataProtector> earlier = createDataProtector(tunnel.dataDir(), keyFile);
        await(earlier->prepare());
        const Json state{
            {"gmail", "alice"},
            {"last_account", "alice"},
            {"device_secrets", {{"alice", toStd(*earlier->protect(QStringLiteral("secret-1")))}}}};
        storePath = tunnel.dataDir() + QStringLiteral("/app_state.json");
        QFile file(storePath);
        file.open(QIODevice::WriteOnly);
        file.write(dumpJson(state));
        file.close();

        CompositionOptions options = clientOptions(tunnel, bridge, view, server.url());
        options.protector = keyFile;
        options.route = [this](RouteSettings& route) {
            route.tries = 2;
            route.pause = std::chrono::milliseconds(50);
            route.requestCap = std::chrono::milliseconds(1500);
            route.budget = std::chrono::milliseconds(4000);
            route.port = tunnel.port();
            route.endpoints = {geoService.url(QStringLiteral("/a")), geoService.url(QStringLiteral("/b"))};
            route.reachability = geoService.url(QStringLiteral("/204"));
            route.extraCaCertificates = {TlsTestServer::caCertificate()};
        };
        client = await(Composition::create(std::move(options)));
        protector = &client->protector();
        store = &client->store();
        account = &client->account();
        page = &client->page();
    }

    ~HomeRig() {
        page->end();
        // Let started tasks (the disposed measurement among them) finish before the objects go.
        (void)QTest::qWaitFor([&] { return !page->ping() || !page->ping()->running(); }, 5000);
        (void)server.settle(std::chrono::milliseconds(200));
        client->takeDownPage();
        (void)settleBackendRequests();
        client.reset();
    }

    // Starts the page and waits until the silent sign-in and the first measurement are done.
    bool startSignedIn() {
        page->start();
        page->firstFrameDrawn();
        return QTest::qWaitFor(
            [&] {
                return account->signedIn() && page->ping() && page->ping()->hasResults() &&
                       !page->ping()->running();
            },
            10000);
    }

    ScriptedServer server;
    TlsTestServer geoService;
    TunnelRig tunnel;
    std::vector<std::unique_ptr<QTcpServer>> listeners;
    FakeBridge bridge;
    FakeHomeView view;
    QString storePath;
    std::unique_ptr<Composition> client;
    DataProtector* protector = nullptr;
    AppStore* store = nullptr;
    AccountController* account = nullptr;
    HomePage* page = nullptr;
};

inline const QString kConnectedText = QStringLiteral("zentrel is on. Open any app or browser now.");

// Waits until the page shows a settled connection; says what the user saw when it does not.
inline bool connectedOn(HomeRig& rig) {
    const bool on = QTest::qWaitFor([&] { return rig.page->connected() && !rig.page->busy(); }, 15000);
    if (!on) {
        qWarning("not connected; messages: %s", qPrintable(rig.view.messages.join(QStringLiteral(" | "))));
    }
    return on;
}

} // namespace quorvia::testing
