// Start at login and auto-connect: a client started with "connect on start" chosen connects by
// itself once its account is back, through the engine and sing-box, and only when that cannot
// open a dialog of its own.
#include "tests/e2e/home_rig.h"

#include "quorvia/core/state/desktop_options.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

class AutoConnectTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { useEnglish(); }

    void connectsByItselfOnceSignedIn() {
        HomeRig rig;
        await(setAutoConnect(*rig.store, true));
        QVERIFY(rig.startSignedIn());
        QVERIFY(connectedOn(rig));
        QVERIFY(rig.page->autoConnected());
        QCOMPARE(rig.server.count("POST", "/api/tunnel/authorize"), 1);
        QVERIFY(!rig.tunnel.processesNamed(u"tolva_engine"_s).isEmpty());
        QVERIFY(!rig.tunnel.processesNamed(u"sing-box"_s).isEmpty());
        QCOMPARE(rig.view.loginDialogs + rig.view.upsells + rig.view.purchases, 0);
        await(rig.page->toggle());
        QVERIFY(!rig.page->connected());
    }

    void staysDisconnectedWhenItWouldOpenADialog_data() {
        QTest::addColumn<bool>("chosen");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QByteArray>("user");
        const QByteArray premium = R"({"account":"alice","is_premium":true})";
        QTest::newRow("not chosen") << false << true << premium;
        QTest::newRow("signed out: no sign-in dialog") << true << false << premium;
        QTest::newRow("free time used up: no upsell")
            << true << true << QByteArray(R"({"account":"alice","is_premium":false,"can_connect":false,"remaining_seconds":0})");
        QTest::newRow("banned: no purchase")
            << true << true << QByteArray(R"({"account":"alice","is_premium":false,"is_banned":true,"can_connect":false})");
    }
    void staysDisconnectedWhenItWouldOpenADialog() {
        QFETCH(bool, chosen);
        QFETCH(bool, signedIn);
        QFETCH(QByteArray, user);
        HomeRig rig;
        const Json state = Json::parse(user.toStdString());
        rig.server.script("POST", "/api/auth/login", 200,
                          Json{{"ok", true}, {"session_token", "tok-1"}, {"user", state}});
        rig.server.script("GET", "/api/user/state", 200, Json{{"ok", true}, {"user", state}});
        if (!signedIn) {
            // The server signed this device out meanwhile: the silent sign-in ends signed out.
            rig.server.script("POST", "/api/auth/login", 401,
                              Json{{"ok", false}, {"code", "device_replaced"}, {"error", "replaced"}});
        }
        await(setAutoConnect(*rig.store, chosen));
        rig.page->start();
        rig.page->firstFrameDrawn();
        QVERIFY(QTest::qWaitFor([&] { return rig.page->ping() && rig.page->ping()->hasResults(); }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return rig.account->signedIn() == signedIn; }, 5000));
        QTest::qWait(500); // time enough for a connect to start: that none does is what is tested
        QVERIFY(!rig.page->autoConnected());
        QVERIFY(!rig.page->busy() && !rig.page->connected());
        QCOMPARE(rig.server.count("POST", "/api/tunnel/authorize"), 0);
        QCOMPARE(rig.view.loginDialogs + rig.view.upsells + rig.view.purchases, 0);
    }
};

QTEST_GUILESS_MAIN(AutoConnectTest)
#include "test_start_at_login_and_auto_connect.moc"
