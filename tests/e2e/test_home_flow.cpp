// The connection flow end to end: permit, engine, sing-box, route confirmation with failover,
// and the ads around the connection.
#include "tests/e2e/home_rig.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

// Each slot builds its own HomeRig, so scripted answers, routes and recorded requests do not carry
// over from one test to the next.
class HomeFlowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs init() before each test function. The tests match messages by their English
    // text, so the language has to be set before a page produces any.
    void init() { useEnglish(); }
    void connectInModeAllThenDisconnect();
    void secondPressWhileConnectingDoesNothing();
    void failoverAfterIranianRoute();
    void iranTextAfterTheLastReplacement();
    void adRequiredWithEmptyNonceRetriesOnce();
};

void HomeFlowTest::connectInModeAllThenDisconnect() {
    HomeRig rig;
    // The standing answer for ad slots. The queued answer below is used up first, so the request
    // made while connecting gets no ad and the one after disconnecting gets n-after.
    rig.server.script("POST", "/api/ads/slot", 200,
                      Json{{"ok", true}, {"required", true}, {"nonce", "n-after"}, {"house", {{"id", 5}}}});
    rig.server.enqueue("POST", "/api/ads/slot",
                       Answer::json(200, Json{{"ok", true}, {"required", false}, {"nonce", ""}}));
    QVERIFY(rig.startSignedIn());
    await(rig.page->toggle());
    QVERIFY(connectedOn(rig));
    QVERIFY(rig.view.messages.contains(kConnectedText));
    QCOMPARE(rig.server.count("POST", "/api/tunnel/authorize"), 1);
    const Json body = rig.server.requestsTo("POST", "/api/tunnel/authorize").first().json();
    QCOMPARE(QString::fromStdString(body["mode"].get<std::string>()), u"all"_s);
    QVERIFY(QFile::exists(rig.tunnel.dataDir() + u"/runtime/runtime.json"_s) ||
            QFile::exists(rig.tunnel.dataDir() + u"/runtime.json"_s));
    QVERIFY(!rig.tunnel.processesNamed(u"tolva_engine"_s).isEmpty());
    QVERIFY(!rig.tunnel.processesNamed(u"sing-box"_s).isEmpty());
    QVERIFY(rig.geoService.totalHits() >= 1);

    // Heartbeats come from the tick while connected (interval 10 ticks of 100 ms).
    QTRY_VERIFY_WITH_TIMEOUT(rig.server.count("POST", "/api/tunnel/heartbeat") >= 1, 5000);
    const Json heartbeat = rig.server.requestsTo("POST", "/api/tunnel/heartbeat").first().json();
    QCOMPARE(heartbeat["connection_id"].get<int>(), 7);

    // Emptied here so that the count of 1 below covers only the ad shown by disconnecting.
    rig.view.houseAds.clear();
    await(rig.page->toggle());
    QVERIFY(!rig.page->connected());
    QCOMPARE(rig.server.count("POST", "/api/tunnel/stop"), 1);
    QVERIFY(rig.tunnel.processesNamed(u"tolva_engine"_s).isEmpty());
    QVERIFY(rig.tunnel.processesNamed(u"sing-box"_s).isEmpty());
    // The after-disconnect ad was shown and confirmed.
    QCOMPARE(rig.view.houseAds.size(), 1);
    // Retried rather than compared once, because the confirmation may reach the server after
    // toggle() has finished.
    QTRY_COMPARE(rig.server.count("POST", "/api/ads/done"), 1);
    QCOMPARE(QString::fromStdString(
                 rig.server.requestsTo("POST", "/api/ads/done").first().json()["nonce"].get<std::string>()),
             u"n-after"_s);
}

void HomeFlowTest::secondPressWhileConnectingDoesNothing() {
    HomeRig rig;
    // The 400 ms delay holds the first connect open long enough for the second press to land
    // inside it.
    rig.server.script("POST", "/api/tunnel/authorize", Answer::json(200, permitAnswer()).after(400));
    QVERIFY(rig.startSignedIn());
    // Kept without awaiting, so the connect is still under way when the second toggle() is called.
    // Waiting for busy() first makes sure the second press does not come too early.
    auto first = rig.page->toggle();
    QTRY_VERIFY(rig.page->busy());
    await(rig.page->toggle());
    await(std::move(first));
    QVERIFY(connectedOn(rig));
    // One permit request shows that the second press started no connect of its own, and the
    // connected state above shows that it did not cancel the first.
    QCOMPARE(rig.server.count("POST", "/api/tunnel/authorize"), 1);
    await(rig.page->disconnectTunnel());
}

void HomeFlowTest::failoverAfterIranianRoute() {
    HomeRig rig;
    // Both geolocation paths answer Iran, so neither can confirm the route while the first proxy
    // is in use.
    rig.geoService.setRoute(u"/a"_s, HomeRig::geo("IR"));
    rig.geoService.setRoute(u"/b"_s, HomeRig::geo("IR"));
    QVERIFY(rig.startSignedIn());
    // Read before connecting, because the failover changes the selection.
    const QString first = rig.page->selectedProxy();
    int replacements = 0;
    // The context object of the connection below. It is declared after the rig and so destroyed
    // before it, which drops the handler even when a failed QVERIFY returns early.
    QObject guard;
    // The route is fixed as soon as the first replacement is announced.
    auto conn = QObject::connect(rig.tunnel.controller.get(), &WindowsTunnelController::changed, &guard, [&] {
        // changed may fire many times, so the handler looks at the last message each time. Setting
        // the same routes again does no harm.
        if (!rig.view.messages.isEmpty() &&
            rig.view.lastMessage().startsWith(u"This server is not working"_s)) {
            rig.geoService.setRoute(u"/a"_s, HomeRig::geo("NL"));
            rig.geoService.setRoute(u"/b"_s, HomeRig::geo("NL"));
        }
    });
    await(rig.page->toggle());
    QObject::disconnect(conn);
    for (const QString& m : std::as_const(rig.view.messages)) {
        replacements += m.startsWith(u"This server is not working; trying "_s) ? 1 : 0;
    }
    QCOMPARE(replacements, 1);
    QVERIFY(connectedOn(rig));
    QVERIFY(rig.view.messages.contains(kConnectedText));
    QVERIFY(rig.page->selectedProxy() != first);
    // The page's selection and the proxy the controller really runs on must move together.
    QCOMPARE(rig.page->selectedProxy(), rig.tunnel.controller->operaProxy());
    QVERIFY(rig.tunnel.controller->operaProxy() != first);
    await(rig.page->disconnectTunnel());
}

void HomeFlowTest::iranTextAfterTheLastReplacement() {
    HomeRig rig;
    rig.geoService.setRoute(u"/a"_s, HomeRig::geo("IR"));
    rig.geoService.setRoute(u"/b"_s, HomeRig::geo("IR"));
    QVERIFY(rig.startSignedIn());
    // The routes stay on Iran throughout, so this await ends only after the page has given up.
    await(rig.page->toggle());
    QVERIFY(!rig.page->connected());
    int replacements = 0;
    for (const QString& m : std::as_const(rig.view.messages)) {
        replacements += m.startsWith(u"This server is not working; trying "_s) ? 1 : 0;
    }
    // Two replacements after the first choice make three attempts in all.
    QCOMPARE(replacements, 2);
    QVERIFY(rig.view.lastMessage().startsWith(
        u"The tunnel started, but your internet still leaves through Iran"_s));
    // The account server is told to stop once for the whole press, not once per replacement.
    QCOMPARE(rig.server.count("POST", "/api/tunnel/stop"), 1);
    QVERIFY(rig.tunnel.processesNamed(u"tolva_engine"_s).isEmpty());
    QVERIFY(!rig.account->state().tunnelActive);
}

void HomeFlowTest::adRequiredWithEmptyNonceRetriesOnce() {
    HomeRig rig;
    // Only the first permit request is refused. The next one falls through to the rig's usual
    // answer, which lets the connect succeed.
    rig.server.enqueue("POST", "/api/tunnel/authorize",
                       Answer::json(403, Json{{"ok", false}, {"code", "ad_required"}, {"error", "ad"}}));
    // The first connect-ad request offers none; the retry gets an external ad.
    int connectSlots = 0;
    rig.server.respond("POST", "/api/ads/slot", [&connectSlots](const RecordedRequest& r) {
        // Other placements are answered without an ad and left out of connectSlots.
        if (r.json()["placement"] != Json("before_connect")) {
            return Answer::json(200, Json{{"ok", true}, {"required", false}});
        }
        // The counter goes up before the comparison: request 1 gives 1 and an empty nonce, request
        // 2 gives 2 and the ad with n-2.
        if (++connectSlots == 1) {
            return Answer::json(200, Json{{"ok", true}, {"required", false}, {"nonce", ""}});
        }
        return Answer::json(200, Json{{"ok", true},
                                      {"required", true},
                                      {"nonce", "n-2"},
                                      {"url", "https://ads.example.org/x"},
                                      {"min_watch_seconds", 3}});
    });
    withoutRouteCheck(*rig.page); // smart mode below: no route check
    QVERIFY(rig.startSignedIn());
    await(rig.page->selectMode(u"smart"_s));
    await(rig.page->toggle());
    QVERIFY(connectedOn(rig));
    QCOMPARE(rig.view.adDialogs.size(), 1);
    // The watch time comes from min_watch_seconds in the slot answer.
    QCOMPARE(rig.view.adDialogs.first().watchSeconds, 3);
    QCOMPARE(connectSlots, 2);
    const auto permits = rig.server.requestsTo("POST", "/api/tunnel/authorize");
    QCOMPARE(permits.size(), 2);
    // The first permit request must leave the key out altogether, not send it empty. The second
    // carries the nonce of the ad that was watched.
    QVERIFY(!permits[0].json().contains("ad_nonce"));
    QCOMPARE(QString::fromStdString(permits[1].json()["ad_nonce"].get<std::string>()), u"n-2"_s);
    await(rig.page->disconnectTunnel());
}

// Runs the tests on a QCoreApplication, with an event loop but no GUI. The moc file is included
// below because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(HomeFlowTest)
#include "test_home_flow.moc"
