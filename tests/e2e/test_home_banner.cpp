// The home banner's page side: an impression is reported only once the screen has drawn the
// banner, and once per showing; a closed banner stays away across hiding and showing the window
// and comes back with the hourly refresh as a new showing.
#include "tests/e2e/home_rig.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

QStringList events(const ScriptedServer& server) {
    QStringList out;
    for (const RecordedRequest& r : server.requestsTo("POST", "/api/ads/event")) {
        out << fromStd(r.json().value("event", std::string())) + u':' + fromStd(r.json().value("nonce", std::string()));
    }
    return out;
}

} // namespace

class HomeBannerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void impressionAfterDrawingCloseAndHourlyReturn();
};

void HomeBannerTest::impressionAfterDrawingCloseAndHourlyReturn() {
    HomeRig rig;
    int banners = 0;
    rig.server.respond("POST", "/api/ads/slot", [&banners](const RecordedRequest& r) {
        if (r.json().value("placement", std::string()) != "home_banner") {
            return Answer::json(200, Json{{"ok", true}, {"required", false}, {"nonce", ""}});
        }
        ++banners;
        return Answer::json(200, Json{{"ok", true},
                                      {"required", true},
                                      {"nonce", "n" + std::to_string(banners)},
                                      {"house", {{"id", 5}, {"format", "banner"}, {"title", "Faster"}}}});
    });
    // A free user with ads, from the sign-in on (so the ad key never changes under the test).
    const Json user{{"account", "alice"}, {"is_premium", false}, {"show_ads", true}};
    rig.server.script("POST", "/api/auth/login", 200, Json{{"ok", true}, {"session_token", "tok-1"}, {"user", user}});
    rig.server.script("GET", "/api/user/state", 200, Json{{"ok", true}, {"user", user}});
    tuneTimings(*rig.page, [&](HomePage::Timings& t) { t.tick = std::chrono::milliseconds(2); });
    QVERIFY(rig.startSignedIn());
    QTRY_VERIFY_WITH_TIMEOUT(rig.page->banner().has_value(), 10000);
    QTest::qWait(100); // no impression may follow: the time that passes is what is tested
    QCOMPARE(events(rig.server), QStringList()); // loaded but not drawn: no impression

    rig.page->bannerDrawn();
    rig.page->bannerDrawn(); // every later paint of the same showing counts nothing
    QTRY_COMPARE(events(rig.server), QStringList{u"shown:n1"_s});

    rig.page->bannerClosed();
    QVERIFY(!rig.page->banner());
    QTRY_COMPARE(events(rig.server), (QStringList{u"shown:n1"_s, u"close:n1"_s}));
    const int loadsAfterClose = banners;
    rig.page->setLifecycle(AppLifecycle::hidden);
    rig.page->setLifecycle(AppLifecycle::resumed);
    QTest::qWait(300); // no new load may start: the time that passes is what is tested
    QVERIFY(!rig.page->banner()); // stays closed when the window comes back
    QCOMPARE(banners, loadsAfterClose);

    // The hourly refresh (3600 ticks) brings it back as a new showing with its own nonce.
    QTRY_VERIFY_WITH_TIMEOUT(rig.page->banner().has_value(), 60000);
    QVERIFY(banners > loadsAfterClose);
    rig.page->bannerDrawn();
    QTRY_COMPARE(events(rig.server).size(), 3);
    QVERIFY(events(rig.server).last().startsWith(u"shown:n"_s));
    QVERIFY(events(rig.server).last() != u"shown:n1"_s);
}

QTEST_GUILESS_MAIN(HomeBannerTest)
#include "test_home_banner.moc"
