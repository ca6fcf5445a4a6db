// How a connection ends other than by the power button: forced stops, engine failures, sign-out,
// quitting the client, and a server choice that restarts a running tunnel.
#include "tests/e2e/home_rig.h"

#include <QElapsedTimer>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

// Connects a home page to a scripted account server and real tunnel processes, then ends or
// restarts the connection and checks what is left of it. Each test builds its own rig, so request
// counts, messages and processes start afresh. The usual path is sign-in, mode choice, toggle and
// a check that the tunnel is up; the event under test follows, or is prepared beforehand when it
// must strike during the start or by itself later. The outcome is read from several sides: the
// page, the messages shown, the requests the server recorded and the processes still running.
class HomeStopsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls this before each test function and data row; the message checks compare English
    // text, so the language has to be set first.
    void init() { useEnglish(); }
    void forcedQuotaStopOpensUpsellOnlyOnTop();
    void forcedStopNoticeDoesNotWaitForTheServer();
    void engineStartFailureIsShown();
    void permitEndingWhileSingBoxStartsLeavesNoTunnel();
    void signOutWhileConnectedStopsTheTunnel();
    void quittingWhileConnectedDisconnects_data();
    void quittingWhileConnectedDisconnects();
    void manualChoiceWhileConnectedRestartsWithoutNewPermit();
};

void HomeStopsTest::forcedQuotaStopOpensUpsellOnlyOnTop() {
    for (const bool topmost : {true, false}) {
        HomeRig rig;
        // Scripted before the tunnel starts, so the first heartbeat is already refused and the
        // stop needs no further trigger.
        rig.server.script("POST", "/api/tunnel/heartbeat", 200,
                          Json{{"ok", false}, {"must_disconnect", true}, {"reason", "quota_exceeded"}});
        withoutRouteCheck(*rig.page);
        QVERIFY(rig.startSignedIn());
        await(rig.page->selectMode(u"direct"_s));
        await(rig.page->toggle());
        QVERIFY(connectedOn(rig));
        // Set before the wait below runs the event loop, so the value is in place when the stop is
        // handled.
        rig.view.topmost = topmost;
        QTRY_VERIFY_WITH_TIMEOUT(!rig.page->connected(), 8000);
        QTRY_VERIFY(rig.tunnel.processesNamed(u"tolva_engine"_s).isEmpty());
        // An exact count: one upsell on top, none otherwise, and a second opening fails too.
        QCOMPARE(rig.view.upsells, topmost ? 1 : 0);
        QVERIFY(!rig.account->state().tunnelActive);
    }
}

void HomeStopsTest::forcedStopNoticeDoesNotWaitForTheServer() {
    // The free time runs out and the server answers the stop call slowly: the user reads why the
    // tunnel went down as soon as it is down, not when the stop call and the upload are through.
    HomeRig rig;
    // The usual permit with a free account that has 3 seconds left, so the time runs out soon
    // after connecting.
    Json grant = permitAnswer();
    grant["user"] = Json{{"account", "alice"}, {"is_premium", false}, {"remaining_seconds", 3}};
    rig.server.script("POST", "/api/tunnel/authorize", 200, grant);
    constexpr int kStopAnswerMs = 2500;
    rig.server.script("POST", "/api/tunnel/stop", Answer::json(200, Json{{"ok", true}}).after(kStopAnswerMs));
    QElapsedTimer sinceStopCall;
    // The clock starts when the stop call reaches the server, not when it is answered; the answer
    // is due 2500 ms later.
    QObject::connect(&rig.server, &ScriptedServer::requestReceived, &rig.server, [&](const RecordedRequest& r) {
        if (r.pathWithoutQuery() == "/api/tunnel/stop") {
            sinceStopCall.start();
        }
    });
    withoutRouteCheck(*rig.page);
    QVERIFY(rig.startSignedIn());
    await(rig.page->selectMode(u"direct"_s));
    await(rig.page->toggle());
    QVERIFY(connectedOn(rig));

    QTRY_VERIFY_WITH_TIMEOUT(rig.view.messages.contains(u"Today's free time is used up."_s), 15000);
    QVERIFY(!rig.page->connected());
    QVERIFY(rig.tunnel.processesNamed(u"tolva_engine"_s).isEmpty());
    QTRY_COMPARE(rig.server.count("POST", "/api/tunnel/stop"), 1); // the stop call still goes out
    // The limit is 2500 - 500 = 2000 ms. A notice held back until the answer would come at 2500 ms
    // or later and fail here. The count checked just above ensures the clock has been started.
    QVERIFY2(sinceStopCall.elapsed() < kStopAnswerMs - 500, qPrintable(QString::number(sinceStopCall.elapsed())));
    QVERIFY(!rig.account->state().tunnelActive);
    // The stop call ends before the rig goes.
    QVERIFY(waitQuiet([&] { return rig.server.idle(); }, std::chrono::milliseconds(100)));
}

void HomeStopsTest::engineStartFailureIsShown() {
    // The engine opens its port, then fails while sing-box is being started.
    ScopedEnv failure("TOLVA_ENGINE_TEST_LATE_FAILURE", QByteArray("no adapter"));
    // Both variables are set before the toggle starts the engine and stay in scope until the test
    // ends.
    ScopedEnv when("TOLVA_ENGINE_TEST_LATE_FAILURE_MS", QByteArray("300"));
    HomeRig rig;
    QVERIFY(rig.startSignedIn());
    await(rig.page->toggle());
    QVERIFY(!rig.page->connected());
    QVERIFY2(rig.view.messages.contains(u"The tunnel could not start on this phone: no adapter"_s),
             qPrintable(rig.view.messages.join(u" | "_s)));
    // The connection never came up, yet its end is still reported, exactly once.
    QCOMPARE(rig.server.count("POST", "/api/tunnel/stop"), 1);
    QVERIFY(rig.tunnel.processesNamed(u"tolva_engine"_s).isEmpty());
}

void HomeStopsTest::quittingWhileConnectedDisconnects_data() {
    QTest::addColumn<bool>("serverAnswers");
    QTest::newRow("server answers the stop report") << true;
    QTest::newRow("stop report answered too late") << false;
}

void HomeStopsTest::quittingWhileConnectedDisconnects() {
    QFETCH(bool, serverAnswers);
    HomeRig rig;
    withoutRouteCheck(*rig.page);
    AccountController::Timings timings = rig.account->timings();
    // Only this limit changes; the other timings are kept. 500 ms lies between the two answers
    // used below, immediate and after 2000 ms, so one row ends by the answer and the other by the
    // limit.
    timings.endTunnelTimeout = std::chrono::milliseconds(500);
    rig.account->setTimings(timings);
    QVERIFY(rig.startSignedIn());
    await(rig.page->selectMode(u"direct"_s));
    await(rig.page->toggle());
    QVERIFY(connectedOn(rig));
    // The report is sent once both programs are gone.
    int processesAtReport = -1;
    rig.server.respond("POST", "/api/tunnel/stop", [&rig, &processesAtReport, serverAnswers](const RecordedRequest&) {
        // Counted while the request is being handled: after quit() the list is empty either way
        // and would not show the order. The initial -1 can't pass for the expected 0 if no report
        // arrives.
        processesAtReport = int(rig.tunnel.engine.processes().size());
        Answer answer = Answer::json(200, Json{{"ok", true}});
        answer.delayMs = serverAnswers ? 0 : 2000;
        return answer;
    });

    // The bound of 1900 ms is below the 2000 ms answer, so waiting for it would fail, while about
    // 1400 ms beyond the limit remain for stopping the programs.
    QElapsedTimer t;
    t.start();
    await(rig.page->quit());
    // The report is given its time limit, not more.
    QVERIFY2(serverAnswers || t.elapsed() < 1900, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(rig.server.count("POST", "/api/tunnel/stop"), 1);
    QCOMPARE(rig.server.requestsTo("POST", "/api/tunnel/stop").last().json()["connection_id"].get<int>(), 7);
    QCOMPARE(processesAtReport, 0);
    QVERIFY(rig.tunnel.engine.processes().isEmpty());
    QVERIFY(!rig.tunnel.controller->status());
    QVERIFY(rig.tunnel.controller->logs().contains(u"The tunnel and Windows proxy have been fully stopped"_s));
    QVERIFY(!rig.account->state().tunnelActive);
    // The page has ended: nothing ticks any more.
    const int ticks = rig.page->ticks();
    QTest::qWait(300); // three ticks' time without one: the time that passes is what is tested
    QCOMPARE(rig.page->ticks(), ticks);
    // The late answer ends the report before the objects go.
    QVERIFY(waitQuiet([&] { return rig.server.idle(); }, std::chrono::milliseconds(100)));
}

void HomeStopsTest::signOutWhileConnectedStopsTheTunnel() {
    HomeRig rig;
    withoutRouteCheck(*rig.page);
    QVERIFY(rig.startSignedIn());
    await(rig.page->selectMode(u"direct"_s));
    await(rig.page->toggle());
    QVERIFY(connectedOn(rig));
    await(rig.account->signOut());
    QVERIFY(!rig.account->signedIn());
    // Polled, because the page may finish disconnecting after the sign-out itself has returned.
    QTRY_VERIFY(!rig.page->connected());
    QVERIFY(rig.view.messages.contains(u"You are signed out, so zentrel disconnected."_s));
    QVERIFY(rig.tunnel.processesNamed(u"tolva_engine"_s).isEmpty());
    QVERIFY(rig.tunnel.processesNamed(u"sing-box"_s).isEmpty());
    QCOMPARE(rig.server.count("POST", "/api/tunnel/stop"), 1);
    QCOMPARE(rig.server.count("POST", "/api/auth/logout"), 1);
}

void HomeStopsTest::manualChoiceWhileConnectedRestartsWithoutNewPermit() {
    HomeRig rig;
    withoutRouteCheck(*rig.page);
    QVERIFY(rig.startSignedIn());
    await(rig.page->selectMode(u"direct"_s));
    await(rig.page->toggle());
    QVERIFY(connectedOn(rig));
    // Takes the first concrete server that is not the selected one. With no such server the result
    // has an empty id, and the check below fails instead of choosing nothing.
    const ProxyOption other = [&] {
        for (const ProxyOption& o : kProxyOptions()) {
            if (!o.isAuto() && o.id != rig.page->selectedProxy()) {
                return o;
            }
        }
        return ProxyOption{};
    }();
    QVERIFY(!other.id.isEmpty());
    await(rig.page->selectManualProxy(other));
    QVERIFY(rig.page->connected());
    QCOMPARE(rig.tunnel.controller->operaProxy(), other.id);
    QVERIFY(!rig.page->proxyAuto());
    // Still the one call from the first toggle: the restart ran on the permit already held.
    QCOMPARE(rig.server.count("POST", "/api/tunnel/authorize"), 1);
    QVERIFY(rig.view.lastMessage().startsWith(u"Server \""_s));
    const Json state = parseJson(rig.store->values().dump().c_str()).value_or(Json());
    QVERIFY(state["proxy_manual"] == Json(toStd(other.id)));
    QVERIFY(state["proxy_auto"] == Json(false));
    await(rig.page->disconnectTunnel());
}

void HomeStopsTest::permitEndingWhileSingBoxStartsLeavesNoTunnel() {
    HomeRig rig;
    withoutRouteCheck(*rig.page);
    QVERIFY(rig.startSignedIn());
    await(rig.page->selectMode(u"direct"_s));
    // The permit ends (as a forced stop would end it) just as sing-box is being started.
    QTimer watcher;
    // The log line stays once written, so later timer ticks match it again; the flag lets only the
    // first one end the permit.
    bool ended = false;
    QObject::connect(&watcher, &QTimer::timeout, &watcher, [&] {
        if (!ended && rig.tunnel.controller->logs().contains(u"Starting the system tunnel"_s)) {
            ended = true;
            // Launched, not awaited, so the callback returns while the toggle is still under way.
            launch(rig.account->stopConnection());
        }
    });
    watcher.start(5);
    await(rig.page->toggle());
    watcher.stop();
    // Without this, a start that failed for some other reason would satisfy the checks below.
    QVERIFY(ended);
    QVERIFY(!rig.page->connected());
    QTRY_VERIFY(!rig.tunnel.controller->status());
    QTRY_VERIFY(rig.tunnel.processesNamed(u"tolva_engine"_s).isEmpty());
    QVERIFY(rig.tunnel.processesNamed(u"sing-box"_s).isEmpty());
    QVERIFY2(!rig.view.messages.contains(kConnectedText), qPrintable(rig.view.messages.join(u" | "_s)));
    // Stricter than the check before it, which prints the messages if the connected text appears:
    // no failure notice may be shown either.
    QVERIFY(rig.view.messages.isEmpty());
}

// Runs on a QCoreApplication, without a window system; what the page shows is read from the rig's
// view.
QTEST_GUILESS_MAIN(HomeStopsTest)
#include "test_home_stops.moc"
