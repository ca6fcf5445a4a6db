// Resume and network change: the platform's events (emitted here as the fake) reach the home page
// over the real engine, sing-box and the scripted account server. After a wake-up or a change of
// the physical network a running connection is checked again, the permit first, then the DNS
// server the engine was given (the tunnel restarts when it changed), then the route; the user is
// told what happened, and the sleep is not charged.
#include "tests/e2e/home_rig.h"

#include "quorvia/platform/system_events.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

// The platform's events as main wires them to the page.
void wire(SystemEvents& events, HomePage& page) {
    QObject::connect(&events, &SystemEvents::sleeping, &page, &HomePage::systemSleeping);
    QObject::connect(&events, &SystemEvents::resumed, &page, &HomePage::systemResumed);
    QObject::connect(&events, &SystemEvents::networkChanged, &page, &HomePage::networkChanged);
}

// Seconds the server was told were used: every acknowledged heartbeat's count and the stop's.
qint64 chargedSeconds(const ScriptedServer& server) {
    qint64 total = 0;
    for (const RecordedRequest& r : server.requestsTo("POST", "/api/tunnel/heartbeat")) {
        total += r.json().value("counted", 0);
    }
    for (const RecordedRequest& r : server.requestsTo("POST", "/api/tunnel/stop")) {
        total += r.json().value("unreported_seconds", 0);
    }
    return total;
}

Json freeUserJson() {
    return Json{{"account", "alice"}, {"is_premium", false}, {"remaining_seconds", 3000}};
}

} // namespace

class ResumeAndNetworkChangeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { useEnglish(); }

    void wakeUpChecksThePermitThenTheRouteAndChargesNoSleep() {
        HomeRig rig;
        SystemEvents events;
        wire(events, *rig.page);
        tuneTimings(*rig.page, [&](HomePage::Timings& t) { t.tick = std::chrono::milliseconds(1000); }); // real seconds: the figures are checked
        Json permit = permitAnswer(7, 30);
        permit["user"] = freeUserJson();
        rig.server.script("POST", "/api/tunnel/authorize", 200, permit);
        rig.server.script("GET", "/api/user/state", 200, Json{{"ok", true}, {"user", freeUserJson()}});
        // The monotonic clock stands still while the machine sleeps.
        QElapsedTimer steady;
        steady.start();
        qint64 asleepMs = 0;
        rig.account->setSteadyClock([&] { return steady.elapsed() - asleepMs; });

        QVERIFY(rig.startSignedIn());
        await(rig.page->toggle());
        QVERIFY(connectedOn(rig));
        QElapsedTimer up;
        up.start();
        QTest::qWait(3200); // connected time before the sleep: what is charged is checked against it

        // Asleep for 4 s: nothing runs, the wall clock goes on.
        const int heartbeatsBefore = rig.server.count("POST", "/api/tunnel/heartbeat");
        const int geoBefore = rig.geoService.totalHits();
        Q_EMIT events.sleeping();
        QThread::msleep(4000);
        asleepMs += 4000;
        Q_EMIT events.resumed();

        // The permit first: the heartbeat goes out before the route is asked.
        QTRY_VERIFY_WITH_TIMEOUT(rig.server.count("POST", "/api/tunnel/heartbeat") > heartbeatsBefore, 3000);
        const int geoAtHeartbeat = rig.geoService.totalHits();
        QCOMPARE(geoAtHeartbeat, geoBefore);
        QTRY_VERIFY_WITH_TIMEOUT(rig.view.messages.contains(u"Back from sleep: the connection was checked and works."_s),
                                 10000);
        QVERIFY(rig.geoService.totalHits() > geoAtHeartbeat);
        QVERIFY(rig.page->connected());

        QTest::qWait(2000); // connected time after the wake-up, charged too
        const double connectedSeconds = (up.elapsed() - 4000) / 1000.0;
        await(rig.page->toggle());
        QVERIFY(!rig.page->connected());
        QTRY_COMPARE(rig.server.count("POST", "/api/tunnel/stop"), 1);
        const qint64 charged = chargedSeconds(rig.server);
        QVERIFY2(std::abs(double(charged) - connectedSeconds) <= 1.0,
                 qPrintable(u"charged %1, connected %2"_s.arg(charged).arg(connectedSeconds)));
    }

    void aNewNetworkWithAnotherDnsServerRestartsTheTunnel() {
        HomeRig rig;
        SystemEvents events;
        wire(events, *rig.page);
        rig.tunnel.os->dns = QStringList{u"192.0.2.53"_s};
        QVERIFY(rig.startSignedIn());
        await(rig.page->toggle());
        QVERIFY(connectedOn(rig));
        QCOMPARE(rig.tunnel.controller->startedDns(), std::optional<QString>(u"192.0.2.53"_s));
        const QList<pid_t> engines = rig.tunnel.processesNamed(u"tolva_engine"_s);
        QVERIFY(!engines.isEmpty());

        // The same network after all (a Wi-Fi that came back): checked, not restarted.
        int heartbeats = rig.server.count("POST", "/api/tunnel/heartbeat");
        Q_EMIT events.networkChanged();
        QTRY_VERIFY2_WITH_TIMEOUT(
            rig.view.messages.contains(u"The network changed: the connection was checked and works."_s),
            qPrintable(rig.view.messages.join(u" | "_s)), 10000);
        QVERIFY(rig.server.count("POST", "/api/tunnel/heartbeat") > heartbeats);
        QCOMPARE(rig.tunnel.processesNamed(u"tolva_engine"_s), engines);

        // Another network with another DNS server: the engine and sing-box start again with it.
        rig.tunnel.os->dns = QStringList{u"198.51.100.53"_s};
        heartbeats = rig.server.count("POST", "/api/tunnel/heartbeat");
        Q_EMIT events.networkChanged();
        QTRY_VERIFY_WITH_TIMEOUT(
            rig.view.messages.contains(u"The network changed: zentrel reconnected with the new network's settings."_s),
            15000);
        QVERIFY(rig.server.count("POST", "/api/tunnel/heartbeat") > heartbeats);
        QCOMPARE(rig.tunnel.controller->startedDns(), std::optional<QString>(u"198.51.100.53"_s));
        QVERIFY(rig.tunnel.processesNamed(u"tolva_engine"_s) != engines);
        QFile config(rig.tunnel.configFile());
        QVERIFY(config.open(QIODevice::ReadOnly));
        QVERIFY(config.readAll().contains("198.51.100.53"));
        QVERIFY(rig.page->connected());
        QCOMPARE(rig.server.count("POST", "/api/tunnel/authorize"), 1); // the permit was kept

        // Nothing is checked while disconnected.
        await(rig.page->toggle());
        rig.view.messages.clear();
        Q_EMIT events.networkChanged();
        QTest::qWait(300); // nothing may happen: the time that passes is what is tested
        QVERIFY(rig.view.messages.isEmpty());
    }

    void aPermitRefusedAfterTheWakeUpStopsTheTunnel() {
        HomeRig rig;
        SystemEvents events;
        wire(events, *rig.page);
        QVERIFY(rig.startSignedIn());
        await(rig.page->toggle());
        QVERIFY(connectedOn(rig));
        rig.server.script("POST", "/api/tunnel/heartbeat", 200,
                          Json{{"ok", false}, {"must_disconnect", true}, {"reason", "quota_exceeded"}});
        const int geoBefore = rig.geoService.totalHits();
        Q_EMIT events.resumed();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.page->connected(), 10000);
        QVERIFY(rig.tunnel.processesNamed(u"tolva_engine"_s).isEmpty());
        QCOMPARE(rig.geoService.totalHits(), geoBefore); // no route check for a stopped tunnel
        QTRY_VERIFY(rig.view.messages.contains(u"Today's free time is used up."_s));
    }
};

QTEST_GUILESS_MAIN(ResumeAndNetworkChangeTest)
#include "test_resume_and_network_change.moc"
