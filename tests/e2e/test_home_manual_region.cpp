// A hand-picked server that leaves the catalogue is replaced from its own region, also when more
// than one configuration arrives before the tunnel goes down.
#include "tests/e2e/home_rig.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

// Opera servers on local listeners: (region, label) each.
struct Servers {
    explicit Servers(std::initializer_list<std::pair<const char*, const char*>> servers) {
        for (const auto& [region, label] : servers) {
            auto listener = std::make_unique<QTcpServer>();
            listener->listen(QHostAddress::LocalHost, 0);
            entries.push_back(Json{{"ip", "127.0.0.1"},
                                   {"port", listener->serverPort()},
                                   {"kind", "opera"},
                                   {"region", region},
                                   {"label", label}});
            listeners.push_back(std::move(listener));
        }
    }
    QString id(size_t i) const { return u"127.0.0.1:"_s + QString::number(listeners[i]->serverPort()); }
    Json only(std::initializer_list<size_t> picks) const {
        Json list = Json::array();
        for (size_t i : picks) {
            list.push_back(entries[i]);
        }
        return list;
    }
    std::vector<std::unique_ptr<QTcpServer>> listeners;
    std::vector<Json> entries;
};

Json config(const Json& proxies) {
    return Json{{"ok", true}, {"settings", {{"heartbeat_interval", 10}}}, {"proxies", proxies}};
}

} // namespace

class HomeManualRegionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { useEnglish(); }
    void replacementComesFromTheRegionAfterTwoConfigurations();
};

void HomeManualRegionTest::replacementComesFromTheRegionAfterTwoConfigurations() {
    // 0: the hand-picked European server; 1: America first in the list; 2: another European one;
    // 3: a server that only the second configuration adds.
    Servers servers{{"EU", "Frankfurt"}, {"AM", "Dallas"}, {"EU", "Paris"}, {"AM", "Miami"}};
    HomeRig rig(0);
    rig.server.script("GET", "/api/public/config", 200, config(servers.only({0, 1, 2})));
    withoutRouteCheck(*rig.page);
    QVERIFY(rig.startSignedIn());
    await(rig.page->selectMode(u"direct"_s));
    await(rig.page->selectManualProxy(proxyById(servers.id(0))));
    QCOMPARE(rig.page->proxyManual(), servers.id(0));
    await(rig.page->toggle());
    QVERIFY(connectedOn(rig));

    // The first configuration drops the chosen server while connected: the tunnel keeps it.
    rig.server.script("GET", "/api/public/config", 200, config(servers.only({1, 2})));
    await(rig.account->refreshConfig());
    QCOMPARE(rig.page->proxyManual(), servers.id(0));
    // A second one arrives before the tunnel goes down; the chosen server is still missing.
    rig.server.script("GET", "/api/public/config", 200, config(servers.only({1, 2, 3})));
    await(rig.account->refreshConfig());
    QCOMPARE(rig.page->proxyManual(), servers.id(0));

    await(rig.page->disconnectTunnel());
    QVERIFY(!rig.page->connected());
    // Replaced by the first European server, not by the first in the list or "auto_am".
    QCOMPARE(rig.page->proxyManual(), servers.id(2));
    QTRY_VERIFY(parseJson(rig.store->values().dump().c_str()).value_or(Json())["proxy_manual"] ==
                Json(toStd(servers.id(2))));
}

QTEST_MAIN(HomeManualRegionTest)
#include "test_home_manual_region.moc"
