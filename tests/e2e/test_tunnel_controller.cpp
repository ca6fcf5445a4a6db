// The tunnel controller with the real engine and sing-box stand-ins: start, the three-level
// fallback, readiness, the watchers, restarts, leftovers and stop.
#include "tests/e2e/tunnel_controller_rig.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

// The structure starts zeroed, so a path that cannot be read gives mode 0, which matches none of
// the expected modes, instead of leftover memory.
mode_t modeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    // Drops the file type bits: a regular file with st_mode 0100600 gives 0600.
    return st.st_mode & 0777;
}

// The payload is JSON text stored as a string inside the outer JSON, not a nested object, so it is
// dumped twice. The time is in seconds since the epoch.
QByteArray permitText(double hardExpiresAt) {
    const Json payload = {{"hard_expires_at", hardExpiresAt}};
    return dumpJson(Json{{"payload", toStd(QString::fromUtf8(dumpJson(payload)))}});
}

} // namespace

class TunnelControllerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The tests compare log lines and error messages word for word, so the language must be fixed
    // first.
    void initTestCase() { useEnglish(); }
    void startsWatchesAndStops();
    void leftoversAreKilledButNotWhenFilesAreMissing();
    void engineReadyAfterSomeTries();
    void engineNeverReady();
    void singBoxFallback_data();
    void singBoxFallback();
    void watcherStopsEverythingAfterACrash_data();
    void watcherStopsEverythingAfterACrash();
    void engineDyingWhileSingBoxStartsIsNoticed();
    void configureOperaRestartsAndStatusStaysTrue();
    void engineDyingDuringARestartStopsTheTunnel();
    void clearRuntimeStopsFirst();
};

void TunnelControllerTest::startsWatchesAndStops() {
    TunnelRig rig;
    QSignalSpy changed(rig.controller.get(), &WindowsTunnelController::changed);
    // rig.start() returns the failure text, so an empty string means success.
    QCOMPARE(rig.start(), QString());
    QVERIFY(rig.controller->status());
    // The signal marks a change of status, not each step of the start: one for the start, and a
    // second one for the stop further down.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(rig.processesNamed(u"tolva_engine"_s).size(), 1);
    // Kept to compare with the list after the second start: the same process id proves that
    // sing-box was left alone, not replaced.
    const QList<pid_t> singBox = rig.processesNamed(u"sing-box"_s);
    QCOMPARE(singBox.size(), 1);

    const QString log = rig.controller->logs();
    QVERIFY(log.contains(u"] Starting the connection engine…\n"_s));
    QVERIFY(log.contains(
        u"] listening on 127.0.0.1:%1 (SOCKS5 and HTTP proxy)\n"_s.arg(rig.port()))); // engine output
    QVERIFY(log.contains(u"] Starting the system tunnel…\n"_s));
    QVERIFY(log.contains(u"INFO[0000] sing-box stand-in started (level full)"_s));
    QVERIFY(log.endsWith(u"] The Windows tunnel is active (the whole system goes through it)\n"_s));
    QVERIFY(!log.contains(u"closed right after starting"_s));

    // The configuration sits in the user's private runtime folder.
    QCOMPARE(modeOf(rig.configFile()), mode_t(0600));
    // The folder is checked as well as the file, because a private file in an open folder could
    // still be replaced or removed by others.
    QCOMPARE(modeOf(QFileInfo(rig.configFile()).absolutePath()), mode_t(0700));
    QFile config(rig.configFile());
    QVERIFY(config.open(QIODevice::ReadOnly));
    const auto parsed = parseJson(config.readAll());
    QVERIFY(parsed.has_value());
    // Links the two programs: sing-box must send its traffic to the port this engine listens on.
    QCOMPARE((*parsed)["outbounds"][0]["server_port"].get<int>(), int(rig.port()));

    // The engine proxies for real while the tunnel is up.
    LocalHttpServer web("through the tunnel");
    // The greeting is SOCKS version 5, one method offered, no authentication. Its length is given
    // because the last byte is zero, and a plain C string would end after two bytes. 0x7f000001 is
    // 127.0.0.1.
    const SocksOutcome fetched =
        await(socksExchange(rig.port(), QByteArray("\x05\x01\x00", 3), socksIpv4(0x7f000001, web.port()),
                            "GET / HTTP/1.1\r\n\r\n"));
    // The reply starts with the HTTP headers, so only its end is compared.
    QVERIFY(fetched.data.endsWith("through the tunnel"));

    // A second start does nothing.
    QCOMPARE(rig.start(), QString());
    QCOMPARE(rig.processesNamed(u"sing-box"_s), singBox);

    await(rig.controller->stop());
    QVERIFY(!rig.controller->status());
    QCOMPARE(changed.count(), 2);
    QCOMPARE(rig.engine.processes(), QList<pid_t>());
    QVERIFY(rig.controller->logs().endsWith(u"] The tunnel and Windows proxy have been fully stopped\n"_s));
    // Stopping a stopped tunnel is allowed and emits nothing, so the count stays at 2.
    await(rig.controller->stop());
    QVERIFY(!rig.controller->status());
    QCOMPARE(changed.count(), 2);
}

void TunnelControllerTest::leftoversAreKilledButNotWhenFilesAreMissing() {
    TunnelRig rig;
    // An engine left from an earlier run of the client (not started by this controller).
    EngineProcess leftover(rig.engine.engineExe(), {u"--port=%1"_s.arg(freeTcpPort()), u"--dns-port=0"_s});
    QVERIFY(leftover.process().waitForStarted(5000));
    const QString singBox = QDir(rig.engine.engineDir()).filePath(u"sing-box"_s);
    // With sing-box moved away, start() must give up on the missing file before it gets to killing
    // leftovers. A client that cannot start its own tunnel must not take down a running engine.
    QVERIFY(QFile::rename(singBox, singBox + u".away"_s));
    QCOMPARE(rig.start(), u"engine files missing"_s);
    QVERIFY(rig.controller->logs().contains(u"] Engine files were not found next to the app: "_s +
                                            rig.engine.engineDir()));
    QTest::qWait(100); // a kill would have landed by now: the time that passes is what is tested
    QCOMPARE(leftover.process().state(), QProcess::Running); // nothing was killed
    QCOMPARE(rig.engine.processes().size(), 1);

    // stop() kills the leftover.
    await(rig.controller->stop());
    // The leftover is a child of this test, so its end is seen only once the event loop has run;
    // the macro keeps it running while it waits.
    QTRY_COMPARE_WITH_TIMEOUT(leftover.process().state(), QProcess::NotRunning, 3000);

    // So does the next start.
    QVERIFY(QFile::rename(singBox + u".away"_s, singBox));
    EngineProcess second(rig.engine.engineExe(), {u"--port=%1"_s.arg(freeTcpPort()), u"--dns-port=0"_s});
    QVERIFY(second.process().waitForStarted(5000));
    QCOMPARE(rig.start(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(second.process().state(), QProcess::NotRunning, 3000);
    QCOMPARE(rig.engine.processes().size(), 2); // the controller's own engine and sing-box
}

void TunnelControllerTest::engineReadyAfterSomeTries() {
    TunnelRig rig;
    // The engine opens its port only after 700 ms, so the first tries are refused. With pauses of
    // 250 ms, a try at about 750 ms is the earliest that can succeed; 30 tries leave over 7 s for
    // a slow machine.
    ScopedEnv delay("TOLVA_ENGINE_TEST_READY_DELAY_MS", QByteArray("700"));
    rig.controller->readyTries = 30;
    rig.controller->readyPause = std::chrono::milliseconds(250);
    QElapsedTimer t;
    t.start();
    QCOMPARE(rig.start(), QString());
    // A shorter time would mean that start() had not waited for the port at all.
    QVERIFY(t.elapsed() >= 700);
    QVERIFY(rig.controller->status());
}

void TunnelControllerTest::engineNeverReady() {
    TunnelRig rig;
    ScopedEnv never("TOLVA_ENGINE_TEST_NEVER_READY", QByteArray("1"));
    // Eight tries of 500 ms pauses give a slow (sanitized, loaded) engine time to start and say it
    // will never open its port; taking the 3 s connect time-outs instead would need 24 s.
    rig.controller->readyTries = 8;
    rig.controller->readyPause = std::chrono::milliseconds(500);
    rig.controller->readyConnectTimeout = std::chrono::milliseconds(3000);
    QSignalSpy changed(rig.controller.get(), &WindowsTunnelController::changed);
    QElapsedTimer t;
    t.start();
    QCOMPARE(rig.start(), u"The engine did not become ready on port %1"_s.arg(rig.port()));
    // Each refused try ends at once: the tries take their pauses, not their connect time-outs.
    QVERIFY2(t.elapsed() < 12000, qPrintable(QString::number(t.elapsed())));
    QVERIFY(!rig.controller->status());
    // The tunnel never counted as up, so there is no change of status to announce even though a
    // stop ran.
    QCOMPARE(changed.count(), 0);
    const QString log = rig.controller->logs();
    QVERIFY(log.contains(u"test control: the proxy port is never opened"_s));
    QVERIFY(!log.contains(u"Starting the system tunnel"_s)); // no sing-box launched
    // The sing-box configuration is written only after the engine is ready, so a failed wait
    // leaves no such file behind.
    QVERIFY(!QFileInfo::exists(rig.configFile()));
    QVERIFY(log.endsWith(u"] The tunnel and Windows proxy have been fully stopped\n"_s));
    QCOMPARE(rig.engine.processes(), QList<pid_t>());
}

void TunnelControllerTest::singBoxFallback_data() {
    QTest::addColumn<QByteArray>("exits");
    QTest::addColumn<QStringList>("earlyExits");
    QTest::addColumn<bool>("up");
    QTest::addColumn<bool>("legacyWarning");
    QTest::newRow("full refused, noIpv6Address stays")
        << QByteArray("full=3") << QStringList{u"(code 3, full)"_s} << true << false;
    QTest::newRow("only legacy stays")
        << QByteArray("full=1,noIpv6Address=2")
        << QStringList{u"(code 1, full)"_s, u"(code 2, noIpv6Address)"_s} << true << true;
    // Code 0 normally means success, but sing-box is meant to keep running, so any early exit
    // counts as a failed level. The warning about missing leak locks is not expected here, because
    // legacy never stayed up.
    QTest::newRow("every level fails, code 0 included")
        << QByteArray("full=1,noIpv6Address=2,legacy=0")
        << QStringList{u"(code 1, full)"_s, u"(code 2, noIpv6Address)"_s, u"(code 0, legacy)"_s} << false
        << false;
}

void TunnelControllerTest::singBoxFallback() {
    QFETCH(QByteArray, exits);
    QFETCH(QStringList, earlyExits);
    QFETCH(bool, up);
    QFETCH(bool, legacyWarning);
    TunnelRig rig;
    ScopedEnv levels("SINGBOX_STANDIN_EXIT", exits);
    const QString failure = rig.start();
    QCOMPARE(failure, up ? QString() : u"The system tunnel could not start on this PC"_s);
    QCOMPARE(rig.controller->status(), up);
    QCOMPARE(rig.countInLog(u"closed right after starting"_s), int(earlyExits.size()));
    // Each failed level must be logged exactly once with its own code, which together with the
    // total above rules out repeated or extra tries.
    for (const QString& e : earlyExits) {
        QCOMPARE(rig.countInLog(u"The system tunnel closed right after starting "_s + e +
                                u"; trying a simpler setup."_s),
                 1);
    }
    // Holds for each row, since the full level is refused in all three.
    QVERIFY(rig.controller->logs().contains(u"FATAL[0000] start service:"_s)); // sing-box's own words
    QCOMPARE(rig.countInLog(u"without the leak locks"_s), legacyWarning ? 1 : 0);
    // Engine and sing-box make two. When every level fails the engine must be stopped too,
    // although it was working.
    QCOMPARE(rig.engine.processes().size(), up ? 2 : 0);
}

void TunnelControllerTest::watcherStopsEverythingAfterACrash_data() {
    // The victim is the process name to kill, the label is what the log calls that program.
    QTest::addColumn<QString>("victim");
    QTest::addColumn<QString>("label");
    QTest::newRow("engine") << u"tolva_engine"_s << u"The connection engine"_s;
    QTest::newRow("sing-box") << u"sing-box"_s << u"The system tunnel"_s;
}

void TunnelControllerTest::watcherStopsEverythingAfterACrash() {
    QFETCH(QString, victim);
    QFETCH(QString, label);
    TunnelRig rig;
    QCOMPARE(rig.start(), QString());
    // Created after the start, so the one change counted below is the fall to "off".
    QSignalSpy changed(rig.controller.get(), &WindowsTunnelController::changed);
    const QList<pid_t> pids = rig.processesNamed(victim);
    QCOMPARE(pids.size(), 1);
    ::kill(pids[0], SIGKILL);
    // The status turns false before the clean-up is over, so the end of the log is awaited
    // separately; checking the process list right after the status could still find the surviving
    // program.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.controller->status(), 5000);
    QCOMPARE(changed.count(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(rig.controller->logs().endsWith(u"fully stopped\n"_s), 5000);
    // Code 9 is the number of SIGKILL. Exactly one line for the victim shows that the crash was
    // not reported twice.
    QCOMPARE(rig.countInLog(label + u" stopped unexpectedly (code 9); the tunnel is off."_s), 1);
    QCOMPARE(rig.engine.processes(), QList<pid_t>());
}

void TunnelControllerTest::engineDyingWhileSingBoxStartsIsNoticed() {
    TunnelRig rig;
    // The engine quits after 600 ms while sing-box is still being observed for 2000 ms, so its
    // death falls inside the start and not after it.
    ScopedEnv exitAfter("TOLVA_ENGINE_TEST_EXIT_AFTER_MS", QByteArray("600"));
    ScopedEnv exitCode("TOLVA_ENGINE_TEST_EXIT_CODE", QByteArray("4"));
    rig.controller->singBoxSurvival = std::chrono::milliseconds(2000);
    // The start itself reports no error in this case; the crash shows up in the log and in the
    // status.
    QCOMPARE(rig.start(), QString());
    QCOMPARE(rig.countInLog(u"The connection engine stopped unexpectedly (code 4); the tunnel is off."_s), 1);
    QTRY_VERIFY_WITH_TIMEOUT(rig.controller->logs().endsWith(u"fully stopped\n"_s), 5000);
    QVERIFY(!rig.controller->status());
    QCOMPARE(rig.engine.processes(), QList<pid_t>());
}

void TunnelControllerTest::configureOperaRestartsAndStatusStaysTrue() {
    TunnelRig rig;
    QCOMPARE(rig.start(), QString());
    const QList<pid_t> before = rig.processesNamed(u"tolva_engine"_s);
    QList<bool> seen;
    QTimer sampler;
    // Samples the status every 5 ms while await() below runs the event loop, to catch even a brief
    // "off" that a check after the restart would miss.
    connect(&sampler, &QTimer::timeout, &sampler, [&] { seen.append(rig.controller->status()); });
    sampler.start(5);
    QSignalSpy changed(rig.controller.get(), &WindowsTunnelController::changed);
    QCOMPARE(await(failureOf(rig.controller->configureOpera(u"smart"_s, u"tolva_nl_2"_s, true))), QString());
    sampler.stop();
    // Without enough samples the next check would pass on an empty list and prove nothing.
    QVERIFY(seen.size() > 10);
    QVERIFY(!seen.contains(false));
    QCOMPARE(changed.count(), 0);
    QVERIFY(rig.controller->status());
    const QList<pid_t> after = rig.processesNamed(u"tolva_engine"_s);
    QCOMPARE(after.size(), 1);
    // A new process id proves that the engine really was restarted and did not merely take over
    // the settings.
    QVERIFY(after != before);
    QVERIFY(rig.controller->logs().contains(u"] tolva_engine dev: mode=smart proxy=tolva_nl_2 (auto)\n"_s));
    QVERIFY(rig.controller->logs().contains(
        u"] Connection settings changed: mode=smart | server=tolva_nl_2\n"_s));
    // The old engine was ended on purpose, so its watcher must not take that for a crash.
    QCOMPARE(rig.countInLog(u"stopped unexpectedly"_s), 0);

    // A restart that fails passes the error on and leaves the tunnel stopped.
    ScopedEnv levels("SINGBOX_STANDIN_EXIT", QByteArray("full=1,noIpv6Address=1,legacy=1"));
    QCOMPARE(await(failureOf(rig.controller->configureOpera(u"all"_s, u"auto_eu"_s, false))),
             u"The system tunnel could not start on this PC"_s);
    QVERIFY(!rig.controller->status());
    // The same spy as before: the successful restart added nothing, so this one change belongs to
    // the failed one.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(rig.engine.processes(), QList<pid_t>());
}

void TunnelControllerTest::engineDyingDuringARestartStopsTheTunnel() {
    TunnelRig rig;
    QCOMPARE(rig.start(), QString());
    QSignalSpy changed(rig.controller.get(), &WindowsTunnelController::changed);
    // The restarted engine exits while sing-box is being started.
    ScopedEnv exitAfter("TOLVA_ENGINE_TEST_EXIT_AFTER_MS", QByteArray("600"));
    ScopedEnv exitCode("TOLVA_ENGINE_TEST_EXIT_CODE", QByteArray("4"));
    rig.controller->singBoxSurvival = std::chrono::milliseconds(2000);
    QCOMPARE(await(failureOf(rig.controller->configureOpera(u"smart"_s, u"tolva_nl_2"_s, false))), QString());
    QVERIFY(!rig.controller->status());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(rig.countInLog(u"The connection engine stopped unexpectedly (code 4); the tunnel is off."_s), 1);
    QTRY_VERIFY_WITH_TIMEOUT(rig.controller->logs().endsWith(u"fully stopped\n"_s), 5000);
    // Keeps only the text after the last settings change. The first start logged its own "tunnel
    // is active" line, which would otherwise match although the restart never got that far.
    const QString afterSettings = rig.controller->logs().section(u"Connection settings changed"_s, -1);
    QVERIFY(!afterSettings.contains(u"tunnel is active"_s));
    QCOMPARE(rig.engine.processes(), QList<pid_t>());
}

void TunnelControllerTest::clearRuntimeStopsFirst() {
    TunnelRig rig;
    // The permit runs for another 600 s, far longer than the test, and is applied before the start
    // so that the engine has it from launch.
    await(rig.controller->applyRuntime(
        u"dev-9"_s, u"sec-9"_s, QString::fromUtf8(permitText(QDateTime::currentSecsSinceEpoch() + 600))));
    rig.controller->reportDomains = true;
    QCOMPARE(rig.start(), QString());
    // The engine was given the permit and found it valid.
    QTRY_VERIFY_WITH_TIMEOUT(rig.controller->logs().contains(u"lease: permit valid until"_s), 5000);
    // Called while the tunnel is up: it has to stop the engine and sing-box as well as remove both
    // stored files, and the checks below cover the two halves.
    await(rig.controller->clearRuntime());
    QVERIFY(!rig.controller->status());
    QVERIFY(!rig.controller->hasRuntime());
    QCOMPARE(rig.engine.processes(), QList<pid_t>());
    QVERIFY(!QFileInfo::exists(rig.dataDir() + u"/runtime/runtime.json"_s));
    QVERIFY(!QFileInfo::exists(rig.dataDir() + u"/runtime/device.json"_s));
    QVERIFY(rig.controller->logs().endsWith(u"fully stopped\n"_s));
}

QTEST_GUILESS_MAIN(TunnelControllerTest)
#include "test_tunnel_controller.moc"
