// A newcomer's first connection against the real local account server with its demo data: create
// an account, watch the house ad before connecting, connect through the engine and sing-box, and
// disconnect, all through the home page. And the engine serving that server beside the tunnel.
#include "tests/e2e/home_rig.h"
#include "quorvia/core/backend/local_backend.h"
#include "tools/account_server/account_server.h"

#include <QElapsedTimer>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

class HomeLocalServerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { useEnglish(); }
    void newcomerConnectsAndDisconnects();
    void localServerSurvivesConnectAndDisconnect();
};

void HomeLocalServerTest::newcomerConnectsAndDisconnects() {
    TunnelRig tunnel;
    accountserver::AccountServer server(tunnel.dataDir());
    server.setKdfIterations(1000);
    server.setSeedDemoData(true);
    QVERIFY2(server.start(0), qPrintable(server.errorString()));
    const QString base = server.baseUrl();

    FakeBridge bridge;
    bridge.folder = tunnel.dataDir();
    bridge.found = homeSignals();
    DataProtectorOptions options;
    options.keyFileOnly = true;
    auto protector = createDataProtector(tunnel.dataDir(), options);
    await(protector->prepare());
    auto store = AppStore::openNow(tunnel.dataDir() + u"/app_state.json"_s);
    auto account = std::make_unique<AccountController>(bridge, *tunnel.controller, *store, *protector,
                                                       systemClock(), base);
    account->setClientFactory([base](QString) { return std::make_unique<HttpBackendApi>(base); });

    FakeHomeView view;
    auto page = std::make_unique<HomePage>(*tunnel.controller, *account, bridge, *store, view);
    shortenForTests(*page);
    withoutRouteCheck(*page);
    page->start();
    page->firstFrameDrawn();

    const LoginResult created = await(account->registerAccount(u"newcomer7"_s, u"river-stone-42"_s));
    QVERIFY2(created.ok, qPrintable(created.code + u" "_s + created.message));
    QVERIFY(account->signedIn());
    QVERIFY(account->state().user.has_value());
    QVERIFY(!account->state().user->isPremium);

    await(page->selectMode(u"smart"_s));
    await(page->toggle());
    const bool on = QTest::qWaitFor([&] { return page->connected() && !page->busy(); }, 15000);
    QVERIFY2(on, qPrintable(view.messages.join(u" | "_s)));
    QVERIFY(account->state().tunnelActive);
    QVERIFY(account->state().connectionId.has_value());
    QVERIFY(view.messages.contains(kConnectedText));
    QVERIFY2(!view.houseAds.isEmpty() || !view.adDialogs.isEmpty(), "the demo shows an ad before connecting");
    QVERIFY(!tunnel.processesNamed(u"tolva_engine"_s).isEmpty());

    // A free user's seconds count down while connected.
    const std::optional<qint64> left = account->state().user->remainingSeconds;
    QVERIFY(left.has_value());
    QTRY_VERIFY_WITH_TIMEOUT(account->state().user->remainingSeconds.value_or(0) < *left, 5000);

    await(page->disconnectTunnel());
    QVERIFY(!page->connected());
    QVERIFY(!account->state().tunnelActive);
    QVERIFY(tunnel.processesNamed(u"tolva_engine"_s).isEmpty());

    page->end();
    (void)QTest::qWaitFor([&] { return !page->ping() || !page->ping()->running(); }, 5000);
    QTest::qWait(200);
    page.reset();
    account.reset();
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
    QElapsedTimer waited;
    waited.start();
    while (!await(local._healthy()) && waited.elapsed() < 20000 && server.process().state() == QProcess::Running) {
        QTest::qWait(50);
    }
    QVERIFY2(answersWithSamePid(), qPrintable(server.output()));

    FakeBridge bridge;
    bridge.folder = tunnel.dataDir();
    bridge.found = homeSignals();
    DataProtectorOptions options;
    options.keyFileOnly = true;
    auto protector = createDataProtector(tunnel.dataDir(), options);
    await(protector->prepare());
    auto store = AppStore::openNow(tunnel.dataDir() + u"/app_state.json"_s);
    auto account = std::make_unique<AccountController>(bridge, *tunnel.controller, *store, *protector,
                                                       systemClock(), base);
    account->setClientFactory([base](QString) { return std::make_unique<HttpBackendApi>(base); });
    FakeHomeView view;
    auto page = std::make_unique<HomePage>(*tunnel.controller, *account, bridge, *store, view);
    shortenForTests(*page);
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

    page->end();
    (void)QTest::qWaitFor([&] { return !page->ping() || !page->ping()->running(); }, 5000);
    QTest::qWait(200);
    page.reset();
    account.reset();
}

QTEST_GUILESS_MAIN(HomeLocalServerTest)
#include "test_home_local_server.moc"
