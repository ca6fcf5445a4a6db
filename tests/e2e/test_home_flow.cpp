// The connection flow end to end: permit, engine, sing-box, route confirmation with failover,
// ads around the connection, forced stops and the end of a session.
#include "home_rig.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

const QString kOn = u"zentrel is on. Open any app or browser now."_s;

bool connectedOn(HomeRig& rig) {
    return QTest::qWaitFor([&] { return rig.page->connected() && !rig.page->busy(); }, 15000);
}

} // namespace

class HomeFlowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { useEnglish(); }
    void connectInModeAllThenDisconnect();
    void secondPressWhileConnectingDoesNothing();
    void failoverAfterIranianRoute();
    void iranTextAfterTheLastReplacement();
    void adRequiredWithEmptyNonceRetriesOnce();
    void forcedQuotaStopOpensUpsellOnlyOnTop();
    void engineStartFailureIsShown();
    void signOutWhileConnectedStopsTheTunnel();
    void manualChoiceWhileConnectedRestartsWithoutNewPermit();
};

void HomeFlowTest::connectInModeAllThenDisconnect() {
    HomeRig rig;
    rig.server.script("POST", "/api/ads/slot", 200,
                      Json{{"ok", true}, {"required", true}, {"nonce", "n-after"}, {"house", {{"id", 5}}}});
    rig.server.enqueue("POST", "/api/ads/slot", Answer::json(200, Json{{"ok", true}, {"required", false},
                                                                       {"nonce", ""}}));
    QVERIFY(rig.startSignedIn());
    await(rig.page->_toggle());
    QVERIFY(connectedOn(rig));
    QVERIFY(rig.view.messages.contains(kOn));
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

    rig.view.houseAds.clear();
    await(rig.page->_toggle());
    QVERIFY(!rig.page->connected());
    QCOMPARE(rig.server.count("POST", "/api/tunnel/stop"), 1);
    QVERIFY(rig.tunnel.processesNamed(u"tolva_engine"_s).isEmpty());
    QVERIFY(rig.tunnel.processesNamed(u"sing-box"_s).isEmpty());
    // The after-disconnect ad was shown and confirmed.
    QCOMPARE(rig.view.houseAds.size(), 1);
    QTRY_COMPARE(rig.server.count("POST", "/api/ads/done"), 1);
    QCOMPARE(QString::fromStdString(rig.server.requestsTo("POST", "/api/ads/done").first().json()["nonce"]
                                        .get<std::string>()),
             u"n-after"_s);
}

void HomeFlowTest::secondPressWhileConnectingDoesNothing() {
    HomeRig rig;
    rig.server.script("POST", "/api/tunnel/authorize", Answer::json(200, permitAnswer()).after(400));
    QVERIFY(rig.startSignedIn());
    auto first = rig.page->_toggle();
    QTRY_VERIFY(rig.page->busy());
    await(rig.page->_toggle());
    await(std::move(first));
    QVERIFY(connectedOn(rig));
    QCOMPARE(rig.server.count("POST", "/api/tunnel/authorize"), 1);
    await(rig.page->_disconnect());
}

void HomeFlowTest::failoverAfterIranianRoute() {
    HomeRig rig;
    rig.geoService.setRoute(u"/a"_s, HomeRig::geo("IR"));
    rig.geoService.setRoute(u"/b"_s, HomeRig::geo("IR"));
    QVERIFY(rig.startSignedIn());
    const QString first = rig.page->_selectedOperaProxy();
    int replacements = 0;
    QObject guard;
    // The route is fixed as soon as the first replacement is announced.
    auto conn = QObject::connect(rig.tunnel.controller.get(), &WindowsTunnelController::changed, &guard, [&] {
        if (!rig.view.messages.isEmpty() && rig.view.lastMessage().startsWith(u"This server is not working"_s)) {
            rig.geoService.setRoute(u"/a"_s, HomeRig::geo("NL"));
            rig.geoService.setRoute(u"/b"_s, HomeRig::geo("NL"));
        }
    });
    await(rig.page->_toggle());
    QObject::disconnect(conn);
    for (const QString& m : std::as_const(rig.view.messages)) {
        replacements += m.startsWith(u"This server is not working; trying "_s) ? 1 : 0;
    }
    QCOMPARE(replacements, 1);
    QVERIFY(connectedOn(rig));
    QVERIFY(rig.view.messages.contains(kOn));
    QVERIFY(rig.page->_selectedOperaProxy() != first);
    QCOMPARE(rig.account->proxy, rig.page->_selectedOperaProxy());
    await(rig.page->_disconnect());
}

void HomeFlowTest::iranTextAfterTheLastReplacement() {
    HomeRig rig;
    rig.geoService.setRoute(u"/a"_s, HomeRig::geo("IR"));
    rig.geoService.setRoute(u"/b"_s, HomeRig::geo("IR"));
    QVERIFY(rig.startSignedIn());
    await(rig.page->_toggle());
    QVERIFY(!rig.page->connected());
    int replacements = 0;
    for (const QString& m : std::as_const(rig.view.messages)) {
        replacements += m.startsWith(u"This server is not working; trying "_s) ? 1 : 0;
    }
    QCOMPARE(replacements, 2);
    QVERIFY(rig.view.lastMessage().startsWith(u"The tunnel started, but your internet still leaves through Iran"_s));
    QCOMPARE(rig.server.count("POST", "/api/tunnel/stop"), 1);
    QVERIFY(rig.tunnel.processesNamed(u"tolva_engine"_s).isEmpty());
    QVERIFY(!rig.account->tunnelActive);
}

void HomeFlowTest::adRequiredWithEmptyNonceRetriesOnce() {
    HomeRig rig;
    rig.server.enqueue("POST", "/api/tunnel/authorize",
                       Answer::json(403, Json{{"ok", false}, {"code", "ad_required"}, {"error", "ad"}}));
    rig.server.enqueue("POST", "/api/ads/slot",
                       Answer::json(200, Json{{"ok", true}, {"required", false}, {"nonce", ""}}));
    rig.server.enqueue("POST", "/api/ads/slot", Answer::json(200, Json{{"ok", true},
                                                                       {"required", true},
                                                                       {"nonce", "n-2"},
                                                                       {"url", "https://ads.example.org/x"},
                                                                       {"min_watch_seconds", 3}}));
    rig.page->routeSettings.endpoints.clear(); // smart mode below: no route check
    QVERIFY(rig.startSignedIn());
    await(rig.page->_selectMode(u"smart"_s));
    await(rig.page->_toggle());
    QVERIFY(connectedOn(rig));
    QCOMPARE(rig.view.adDialogs.size(), 1);
    QCOMPARE(rig.view.adDialogs.first().watchSeconds, 3);
    const auto slots = rig.server.requestsTo("POST", "/api/ads/slot");
    QCOMPARE(slots.size(), 2);
    const auto permits = rig.server.requestsTo("POST", "/api/tunnel/authorize");
    QCOMPARE(permits.size(), 2);
    QVERIFY(!permits[0].json().contains("ad_nonce"));
    QCOMPARE(QString::fromStdString(permits[1].json()["ad_nonce"].get<std::string>()), u"n-2"_s);
    await(rig.page->_disconnect());
}

void HomeFlowTest::forcedQuotaStopOpensUpsellOnlyOnTop() {
    for (const bool topmost : {true, false}) {
        HomeRig rig;
        rig.server.script("POST", "/api/tunnel/heartbeat", 200,
                          Json{{"ok", true}, {"must_disconnect", true}, {"reason", "quota_exceeded"}});
        rig.page->routeSettings.endpoints.clear();
        QVERIFY(rig.startSignedIn());
        await(rig.page->_selectMode(u"direct"_s));
        await(rig.page->_toggle());
        QVERIFY(connectedOn(rig));
        rig.view.topmost = topmost;
        QTRY_VERIFY_WITH_TIMEOUT(!rig.page->connected(), 8000);
        QTRY_VERIFY(rig.tunnel.processesNamed(u"tolva_engine"_s).isEmpty());
        QCOMPARE(rig.view.upsells, topmost ? 1 : 0);
        QVERIFY(!rig.account->tunnelActive);
    }
}

void HomeFlowTest::engineStartFailureIsShown() {
    ScopedEnv failure("TOLVA_ENGINE_TEST_START_FAILURE", QByteArray("no adapter"));
    HomeRig rig;
    QVERIFY(rig.startSignedIn());
    await(rig.page->_toggle());
    QVERIFY(!rig.page->connected());
    QVERIFY2(rig.view.messages.contains(u"The tunnel could not start on this phone: no adapter"_s),
             qPrintable(rig.view.messages.join(u" | "_s)));
    QCOMPARE(rig.server.count("POST", "/api/tunnel/stop"), 1);
    QVERIFY(rig.tunnel.processesNamed(u"tolva_engine"_s).isEmpty());
}

void HomeFlowTest::signOutWhileConnectedStopsTheTunnel() {
    HomeRig rig;
    rig.page->routeSettings.endpoints.clear();
    QVERIFY(rig.startSignedIn());
    await(rig.page->_selectMode(u"direct"_s));
    await(rig.page->_toggle());
    QVERIFY(connectedOn(rig));
    await(rig.account->signOut());
    QVERIFY(!rig.account->signedIn());
    QTRY_VERIFY(!rig.page->connected());
    QVERIFY(rig.tunnel.processesNamed(u"tolva_engine"_s).isEmpty());
    QVERIFY(rig.tunnel.processesNamed(u"sing-box"_s).isEmpty());
    QCOMPARE(rig.server.count("POST", "/api/tunnel/stop"), 1);
    QCOMPARE(rig.server.count("POST", "/api/auth/logout"), 1);
}

void HomeFlowTest::manualChoiceWhileConnectedRestartsWithoutNewPermit() {
    HomeRig rig;
    rig.page->routeSettings.endpoints.clear();
    QVERIFY(rig.startSignedIn());
    await(rig.page->_selectMode(u"direct"_s));
    await(rig.page->_toggle());
    QVERIFY(connectedOn(rig));
    const ProxyOption other = [&] {
        for (const ProxyOption& o : kProxyOptions()) {
            if (!o.isAuto() && o.id != rig.page->_selectedOperaProxy()) {
                return o;
            }
        }
        return ProxyOption{};
    }();
    QVERIFY(!other.id.isEmpty());
    await(rig.page->_selectManualProxy(other));
    QVERIFY(rig.page->connected());
    QCOMPARE(rig.tunnel.controller->operaProxy(), other.id);
    QVERIFY(!rig.page->proxyAuto());
    QCOMPARE(rig.server.count("POST", "/api/tunnel/authorize"), 1);
    QVERIFY(rig.view.lastMessage().startsWith(u"Server \""_s));
    const Json state = parseJson(rig.store->values().dump().c_str()).value_or(Json());
    QVERIFY(state["proxy_manual"] == Json(toStd(other.id)));
    QVERIFY(state["proxy_auto"] == Json(false));
    await(rig.page->_disconnect());
}

QTEST_GUILESS_MAIN(HomeFlowTest)
#include "test_home_flow.moc"
