// The home page's life around a connection: re-attaching to a running tunnel at start, the tick in
// the background and on return, and a permit that runs out while the account server is silent.
#include "tests/e2e/home_rig.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

class HomeLifecycleTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { useEnglish(); }
    void reattachesToARunningTunnelAtStart();
    void backgroundKeepsPollingAndReturnCatchesUp();
    void permitRunsOutWhileTheServerIsSilent();
    void adminActionOpensThePanelWithTheLocalKey();
};

void HomeLifecycleTest::reattachesToARunningTunnelAtStart() {
    HomeRig rig;
    // A tunnel this controller started before the page came up.
    QCOMPARE(rig.tunnel.start(), QString());
    QVERIFY(rig.tunnel.controller->status());
    rig.page->start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.account->state().tunnelActive, 8000);
    // Without a connection id the first heartbeat reopens the connection with "resume".
    QTRY_VERIFY_WITH_TIMEOUT(rig.server.count("POST", "/api/tunnel/authorize") >= 1, 8000);
    const Json resume = rig.server.requestsTo("POST", "/api/tunnel/authorize").first().json();
    QVERIFY(resume["resume"] == Json(true));
    QTRY_VERIFY(rig.page->connected());
    await(rig.page->disconnectTunnel());
    QVERIFY(!rig.tunnel.controller->status());
}

void HomeLifecycleTest::backgroundKeepsPollingAndReturnCatchesUp() {
    HomeRig rig;
    withoutRouteCheck(*rig.page);
    QVERIFY(rig.startSignedIn());
    await(rig.page->selectMode(u"direct"_s));
    await(rig.page->toggle());
    QVERIFY(connectedOn(rig));

    rig.page->setLifecycle(AppLifecycle::hidden);
    QVERIFY(!rig.page->foreground());
    const int configsBefore = rig.server.count("GET", "/api/public/config");
    const int heartbeatsBefore = rig.server.count("POST", "/api/tunnel/heartbeat");
    const std::optional<QDateTime> lastRun = rig.page->ping()->lastRun();
    // The permit's bookkeeping goes on in the background.
    QTRY_VERIFY_WITH_TIMEOUT(rig.server.count("POST", "/api/tunnel/heartbeat") > heartbeatsBefore, 5000);
    // The tunnel going down is seen by the background status poll; the measurement waits.
    for (pid_t pid : rig.tunnel.processesNamed(u"tolva_engine"_s)) {
        ::kill(pid, SIGKILL);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!rig.page->connected(), 5000);
    QTest::qWait(300); // no measurement may start: the time that passes is what is tested
    QCOMPARE(rig.page->ping()->lastRun(), lastRun);
    QCOMPARE(rig.server.count("GET", "/api/public/config"), configsBefore); // no foreground refreshes

    rig.page->setLifecycle(AppLifecycle::resumed);
    QTRY_VERIFY_WITH_TIMEOUT(rig.page->ping()->lastRun() != lastRun, 8000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.server.count("GET", "/api/public/config") > configsBefore, 5000);
    await(rig.account->stopConnection());
}

void HomeLifecycleTest::permitRunsOutWhileTheServerIsSilent() {
    HomeRig rig;
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    Json permit = permitAnswer();
    // A permit that ends for good a few seconds after the connect.
    permit["runtime"]["payload"] =
        Json{{"expires_at", now + 1}, {"hard_expires_at", now + 4}, {"heartbeat_interval", 10}}.dump();
    rig.server.script("POST", "/api/tunnel/authorize", 200, permit);
    withoutRouteCheck(*rig.page);
    QVERIFY(rig.startSignedIn());
    await(rig.page->selectMode(u"direct"_s));
    rig.server.script("POST", "/api/tunnel/heartbeat", Answer::neverAnswer());
    await(rig.page->toggle());
    QVERIFY(connectedOn(rig));
    // Past the hard end: 30 overdue ticks of 100 ms, then the forced stop.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.page->connected(), 15000);
    QTRY_VERIFY(!rig.account->state().tunnelActive);
    QVERIFY(rig.tunnel.processesNamed(u"tolva_engine"_s).isEmpty());
    QVERIFY2(!rig.view.messages.isEmpty() && rig.view.lastMessage() != kConnectedText,
             qPrintable(rig.view.messages.join(u" | "_s)));
}

void HomeLifecycleTest::adminActionOpensThePanelWithTheLocalKey() {
    HomeRig rig;
    rig.server.script("GET", "/healthz", 200, Json{{"ok", true}});
    QDir().mkpath(rig.tunnel.dataDir() + u"/backend"_s);
    QFile key(rig.tunnel.dataDir() + u"/backend/admin_local_key.txt"_s);
    QVERIFY(key.open(QIODevice::WriteOnly));
    key.write("k-123\n");
    key.close();
    QVERIFY(rig.account->adminUrl().has_value());
    await(rig.page->openAdmin());
    QCOMPARE(rig.bridge.opened, QStringList{rig.server.url() + u"/admin/local-login?key=k-123"_s});
}

QTEST_GUILESS_MAIN(HomeLifecycleTest)
#include "test_home_lifecycle.moc"
