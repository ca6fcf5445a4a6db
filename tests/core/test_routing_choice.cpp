// The home page's routing choice: which server the tunnel is to use, when the tunnel must be
// configured again, and what replaces a hand-picked server that left the catalogue.
#include "quorvia/core/home/routing_choice.h"
#include "quorvia/core/servers/proxy_catalog.h"
#include "quorvia/core/state/app_store.h"
#include "tests/support/test_env.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

const QString kEurope1 = u"77.111.244.209:443"_s; // a built-in server in the EU region

ProxyOption server(const char* ip, const char* region, int position) {
    return proxyFromServer(Json{{"ip", ip}, {"port", 443}, {"region", region}, {"label", "x"}}, position);
}

} // namespace

class RoutingChoiceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { setProxyCatalog({}); } // the built-in catalogue
    void cleanupTestCase() { setProxyCatalog({}); }
    void selected_data();
    void selected();
    void configuresOnlyWhatChanged();
    void vanishedManualServerIsReplacedFromItsRegion();
};

void RoutingChoiceTest::selected_data() {
    QTest::addColumn<bool>("automatic");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<QString>("expected");
    QTest::newRow("hand-picked wins over a replacement") << false << u"auto_am"_s << kEurope1;
    QTest::newRow("the route check's replacement") << true << u"auto_am"_s << u"auto_am"_s;
    QTest::newRow("nothing measured: the European automatic one") << true << QString() << u"auto_eu"_s;
}

void RoutingChoiceTest::selected() {
    QFETCH(bool, automatic);
    QFETCH(QString, replacement);
    QFETCH(QString, expected);
    TempFolder dir;
    auto store = AppStore::openNow(dir.file(u"s.json"_s));
    RoutingChoice choice(*store);
    choice.setManual(kEurope1);
    choice.setProxyAuto(automatic);
    if (!replacement.isEmpty()) {
        choice.switchedTo(replacement);
    }
    QCOMPARE(choice.selected(nullptr), expected);
    choice.clearReplacement();
    QCOMPARE(choice.selected(nullptr), automatic ? u"auto_eu"_s : kEurope1);
}

void RoutingChoiceTest::configuresOnlyWhatChanged() {
    TempFolder dir;
    auto store = AppStore::openNow(dir.file(u"s.json"_s));
    RoutingChoice choice(*store);
    QVERIFY(choice.takeConfiguration(u"auto_eu"_s, false)); // never configured yet
    QVERIFY(!choice.takeConfiguration(u"auto_eu"_s, false));
    QVERIFY(choice.takeConfiguration(u"auto_eu"_s, true)); // forced
    QVERIFY(choice.takeConfiguration(u"auto_am"_s, false)); // another server
    choice.setMode(u"smart"_s);
    QVERIFY(choice.takeConfiguration(u"auto_am"_s, false));
    choice.setProxyAuto(false);
    QVERIFY(choice.takeConfiguration(u"auto_am"_s, false)); // the same server, now by hand
    // The route check's switch configured the tunnel itself.
    choice.setProxyAuto(true);
    choice.switchedTo(kEurope1);
    QVERIFY(!choice.takeConfiguration(kEurope1, false));
}

void RoutingChoiceTest::vanishedManualServerIsReplacedFromItsRegion() {
    TempFolder dir;
    auto store = AppStore::openNow(dir.file(u"s.json"_s));
    RoutingChoice choice(*store);
    choice.setManual(kEurope1);
    QVERIFY(!choice.settleManual(false)); // still in the catalogue
    choice.noteManualRegion();
    const ProxyOption america = server("192.0.2.1", "AM", 1);
    const ProxyOption europe = server("192.0.2.2", "EU", 2);
    setProxyCatalog({america, europe});
    QVERIFY(!RoutingChoice::find(kEurope1));

    QVERIFY(!choice.settleManual(true)); // not while connected
    QCOMPARE(choice.proxyManual(), kEurope1);
    QVERIFY(choice.settleManual(false));
    QCOMPARE(choice.proxyManual(), europe.id);
    QTRY_COMPARE(store->string(u"proxy_manual"_s, {}), europe.id);

    // A choice that left before its region was seen keeps the region noted last.
    choice.setManual(u"192.0.2.9:443"_s);
    choice.noteManualRegion();
    QVERIFY(choice.settleManual(false));
    QCOMPARE(choice.proxyManual(), europe.id);
    // With no region known, the American automatic one.
    RoutingChoice fresh(*store);
    fresh.setManual(u"192.0.2.9:443"_s);
    QVERIFY(fresh.settleManual(false));
    QCOMPARE(fresh.proxyManual(), u"auto_am"_s);
}

QTEST_GUILESS_MAIN(RoutingChoiceTest)
#include "test_routing_choice.moc"
