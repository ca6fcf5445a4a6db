// Many start/stop cycles with the real stand-ins, some ended by killing a program from outside:
// afterwards no engine or sing-box of this test runs and the open file descriptors are back.
#include "tests/e2e/tunnel_controller_rig.h"

#include <QCoreApplication>
#include <QElapsedTimer>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

// Lets killed children be reaped and deferred deletions run: no process object is left and the
// count of open descriptors has stopped changing.
void settle(const TunnelRig& rig) {
    int seen = -1;
    (void)waitQuiet(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            const int now = openFdCount();
            const bool same = now == seen;
            seen = now;
            return same && rig.controller->findChildren<QProcess*>().isEmpty();
        },
        std::chrono::milliseconds(50));
}

} // namespace

class TunnelLeakTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { useEnglish(); }
    void cyclesLeaveNoProcessesAndNoDescriptors();
};

void TunnelLeakTest::cyclesLeaveNoProcessesAndNoDescriptors() {
    constexpr int kCycles = 52;
    TunnelRig rig;
    rig.controller->singBoxSurvival = std::chrono::milliseconds(150);
    rig.controller->readyPause = std::chrono::milliseconds(20);
    rig.controller->readyTries = 300;

    // One cycle first, so that lazily created process helpers are not counted as leaks.
    QCOMPARE(rig.start(), QString());
    await(rig.controller->stop());
    settle(rig);
    const int fdBefore = openFdCount();

    QElapsedTimer clock;
    clock.start();
    int killedFromOutside = 0;
    int peakProcesses = 0;
    for (int i = 0; i < kCycles; ++i) {
        QCOMPARE(rig.start(), QString());
        QVERIFY(rig.controller->status());
        peakProcesses = std::max(peakProcesses, int(rig.engine.processes().size()));
        if (i % 5 == 4) {
            // Killed from outside while up: the watcher notices and stops everything.
            const QString victim = i % 10 == 9 ? u"sing-box"_s : u"tolva_engine"_s;
            const QList<pid_t> pids = rig.processesNamed(victim);
            QCOMPARE(pids.size(), 1);
            ::kill(pids[0], SIGKILL);
            ++killedFromOutside;
            QTRY_VERIFY_WITH_TIMEOUT(!rig.controller->status(), 5000);
            QTRY_VERIFY_WITH_TIMEOUT(rig.controller->logs().endsWith(u"fully stopped\n"_s), 5000);
        } else {
            await(rig.controller->stop());
        }
        QCOMPARE(rig.engine.processes(), QList<pid_t>());
    }
    const qint64 elapsed = clock.elapsed();
    settle(rig);
    QTRY_COMPARE_WITH_TIMEOUT(openFdCount(), fdBefore, 3000);
    QCOMPARE(rig.controller->findChildren<QProcess*>().size(), 0);
    QCOMPARE(rig.engine.processes(), QList<pid_t>());
    qInfo("leak check: %d cycles (%d ended by killing a program from outside) in %lld ms; "
          "open descriptors %d before, %d after; at most %d child processes while up; 0 left",
          kCycles, killedFromOutside, elapsed, fdBefore, openFdCount(), peakProcesses);
}

QTEST_GUILESS_MAIN(TunnelLeakTest)
#include "test_tunnel_leak.moc"
