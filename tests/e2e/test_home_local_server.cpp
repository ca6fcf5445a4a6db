// A newcomer's first connection against the real local account server with its demo data: create
// an account, watch the house ad before connecting, connect through the engine and sing-box, and
// disconnect, all through the home page; the route warning after its geolocation answer switches
// to Iran. And the engine serving that server beside the tunnel.
#include "tests/e2e/home_rig.h"
#include "quorvia/core/backend/local_backend.h"
#include "tools/account_server/account_server.h"

#include <QTest>
#include <QUrl>

#include <functional>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

// The client as main() composes it, on the tunnel rig and over the account server at `base`, its
// page drawing into `view`: test timings, loopback probes. The caller tunes the page and starts it.
std::unique_ptr<Composition> composeClient(TunnelRig& tunnel, FakeBridge& bridge, FakeHomeView& view,
                                           const QString& base) {
    bridge.folder = tunnel.dataDir();
    bridge.found = homeSignals();
    return await(Composition::create(clientOptions(tunnel, bridge, view, base)));
}

// Ends the page and lets what it started finish (the disposed measurement, the requests under
// way) before the page and then the account go.
void takeDown(Composition& client, const std::function<bool()>& serverQuiet = [] { return true; }) {
    HomePage& page = client.page();
    page.end();
    (void)QTest::qWaitFor([&] { return !page.ping() || !page.ping()->running(); }, 5000);
    (void)waitQuiet([&] { return serverQuiet() && HttpBackendApi::requestsInFlight() == 0; },
                    std::chrono::milliseconds(200));
    client.takeDownPage();
    (void)settleBackendRequests();
}

// The client's home page over the real local account server with its demo data, the engine and
// sing-box stand-ins; start() after tuning the page.
struct LocalDemo {
    LocalDemo() : server(tunnel.dataDir()) {
        server.setKdfIterations(1000);
        server.setSeedDemoData(true);
        started = server.start(0);
        client = composeClient(tunnel, bridge, view, server.baseUrl());
        account = &client->account();
        page = &client->page();
    }
    ~LocalDemo() { takeDown(*client, [this] { return server.openConnections() == 0; }); }
    bool start() {
        if (!started) {
            qWarning("the local account server did not start: %s", qPrintable(server.errorString()));
            return false;
        }
        page->start();
        page->firstFrameDrawn();
        return true;
    }

    TunnelRig tunnel;
    accountserver::AccountServer server;
    bool started = false;
    FakeBridge bridge;
    FakeHomeView view;
    std::unique_ptr<Composition> client;
    AccountController* account = nullptr;
    HomePage* page = nullptr;
};

} // namespace

class HomeLocalServerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { useEnglish(); }
    void newcomerConnectsAndDisconnects();
    void routeWarningAfterTheGeolocationSwitch();
    void localServerSurvivesConnectAndDisconnect();
};

void HomeLocalServerTest::newcomerConnectsAndDisconnects() {
    LocalDemo demo;
    AccountController* account = demo.account;
    HomePage* page = demo.page;
    withoutRouteCheck(*page);
    QVERIFY(demo.start());

    const LoginResult created = await(account->registerAccount(u"newcomer7"_s, u"river-stone-42"_s));
    QVERIFY2(created.ok, qPrintable(created.code + u" "_s + created.message));
    QVERIFY(account->signedIn());
    QVERIFY(account->state().user.has_value());
    QVERIFY(!account->state().user->isPremium);

    await(page->selectMode(u"smart"_s));
    await(page->toggle());
    const bool on = QTest::qWaitFor([&] { return page->connected() && !page->busy(); }, 15000);
    QVERIFY2(on, qPrintable(demo.view.messages.join(u" | "_s)));
    QVERIFY(account->state().tunnelActive);
    QVERIFY(account->state().connectionId.has_value());
    QVERIFY(demo.view.messages.contains(kConnectedText));
    QVERIFY2(!demo.view.houseAds.isEmpty() || !demo.view.adDialogs.isEmpty(),
             "the demo shows an ad before connecting");
    QVERIFY(!demo.tunnel.processesNamed(u"tolva_engine"_s).isEmpty());

    // A free user's seconds count down while connected.
    const std::optional<qint64> left = account->state().user->remainingSeconds;
    QVERIFY(left.has_value());
    QTRY_VERIFY_WITH_TIMEOUT(account->state().user->remainingSeconds.value_or(0) < *left, 5000);

    await(page->disconnectTunnel());
    QVERIFY(!page->connected());
    QVERIFY(!account->state().tunnelActive);
    QVERIFY(demo.tunnel.processesNamed(u"tolva_engine"_s).isEmpty());
}

// The demo's geolocation answer switched to Iran under a running full tunnel (what the admin
// panel's "Answer from Iran" does): the connection keeps running, the first failed periodic check
// is let pass, the second raises the warning; switched back, the next check clears it.
void HomeLocalServerTest::routeWarningAfterTheGeolocationSwitch() {
    LocalDemo demo;
    AccountController* account = demo.account;
    HomePage* page = demo.page;
    tuneTimings(*page, [](HomePage::Timings& t) { t.tick = std::chrono::milliseconds(50); });
    tuneRouteSettings(*page, [&](RouteSettings& route) {
        route.port = demo.tunnel.port();
        route.useGeoService(QUrl(demo.server.baseUrl() + u"/geo"_s));
    });
    QVERIFY(demo.start());
    QVERIFY(await(account->registerAccount(u"traveller7"_s, u"river-stone-42"_s)).ok);
    QCOMPARE(page->mode(), u"all"_s);
    await(page->toggle());
    QVERIFY2(QTest::qWaitFor([&] { return page->connected() && !page->busy(); }, 20000),
             qPrintable(demo.view.messages.join(u" | "_s)));
    QVERIFY(!page->routeWarning());

    QVERIFY(demo.server.setSetting(u"geo_country"_s, u"\"IR\""_s));
    // A check runs every 60 ticks (3 s here).
    QVERIFY(QTest::qWaitFor([&] { return page->routeFailures() == 1; }, 20000));
    QVERIFY(!page->routeWarning());
    QVERIFY(QTest::qWaitFor([&] { return page->routeWarning(); }, 20000));
    QCOMPARE(page->routeFailures(), 2);
    QVERIFY(page->connected() && account->state().tunnelActive); // warned, not stopped

    QVERIFY(demo.server.setSetting(u"geo_country"_s, u"\"DE\""_s));
    QVERIFY(QTest::qWaitFor([&] { return !page->routeWarning(); }, 20000));
    QCOMPARE(page->routeFailures(), 0);
    await(page->disconnectTunnel());
    QVERIFY(!page->connected());
}

// The local account server served by the engine of the tunnel's own engine folder (as `make run`
// and the admin link start it) is no leftover: connecting and disconnecting leave it running.
void HomeLocalServerTest::localServerSurvivesConnectAndDisconnect() {
    TunnelRig tunnel;
    const quint16 port = freeTcpPort();
    const QString base = u"http://127.0.0.1:%1"_s.arg(port);
    EngineProcess server(tunnel.engine.engineExe(), {u"--backend-only"_s, u"--port=%1"_s.arg(port)});
    QVERIFY(server.process().waitForStarted(5000));
    const qint64 pid = server.process().processId();
    const LocalBackend local(base, tunnel.engine.engineExe(), QString());
    const auto answersWithSamePid = [&] {
        return server.process().state() == QProcess::Running && server.process().processId() == pid &&
               await(local._healthy());
    };
    (void)QTest::qWaitFor(
        [&] { return server.process().state() != QProcess::Running || await(local._healthy()); }, 20000);
    QVERIFY2(answersWithSamePid(), qPrintable(server.output()));

    FakeBridge bridge;
    FakeHomeView view;
    const std::unique_ptr<Composition> client = composeClient(tunnel, bridge, view, base);
    AccountController* account = &client->account();
    HomePage* page = &client->page();
    withoutRouteCheck(*page);
    page->start();
    page->firstFrameDrawn();
    const LoginResult created = await(account->registerAccount(u"beside7"_s, u"river-stone-42"_s));
    QVERIFY2(created.ok, qPrintable(created.code + u" "_s + created.message));
    await(page->selectMode(u"smart"_s));

    for (int round = 1; round <= 2; ++round) {
        await(page->toggle());
        QVERIFY2(QTest::qWaitFor([&] { return page->connected() && !page->busy(); }, 15000),
                 qPrintable(view.messages.join(u" | "_s)));
        QVERIFY2(answersWithSamePid(), qPrintable(u"after connect %1: "_s.arg(round) + server.output()));
        await(page->disconnectTunnel());
        QVERIFY(!page->connected());
        QVERIFY2(answersWithSamePid(), qPrintable(u"after disconnect %1: "_s.arg(round) + server.output()));
        // Only the server is left of the engine folder's programs.
        QCOMPARE(tunnel.engine.processes(), QList<pid_t>{pid_t(pid)});
    }

    takeDown(*client);
}

QTEST_GUILESS_MAIN(HomeLocalServerTest)
#include "test_home_local_server.moc"
