// Records the home page reads: routing modes, house creatives, ad slots and ad links.
#include "quorvia/core/home/ad_countdown.h"
#include "quorvia/core/home/ad_link.h"
#include "quorvia/core/home/opera_mode.h"
#include "tests/support/fake_platform.h"
#include "tests/support/test_env.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

// Feeds JSON and link text to the home page's records and compares what comes out. The tables are
// filled by the _data methods; Qt Test then runs the method of the same name once per row, and
// QFETCH reads the columns by name. parseJson results are dereferenced unchecked, so every JSON
// text here must parse, even where the record is to be refused. One test replaces the shared ad
// link opener and puts it back before using the default. The countdown runs on made-up times, so
// nothing waits.
class HomeRecordsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void modes();
    void creative_data();
    void creative();
    void imageUrl();
    void slot();
    void adUrls_data();
    void adUrls();
    void ctaOpensTelegramDirectly();
    void countdown_data();
    void countdown();
};

void HomeRecordsTest::modes() {
    QStringList ids;
    for (const OperaMode& m : operaModes()) {
        ids << m.id;
    }
    // The order counts as well as the content: the checks below pick modes by position, 0 for all
    // and 2 for direct.
    QCOMPARE(ids, QStringList({u"all"_s, u"smart"_s, u"direct"_s}));
    QVERIFY(operaModes()[0].recommended && !operaModes()[1].recommended);
    QCOMPARE(operaModeOrDefault(u"smart"_s), u"smart"_s);
    QCOMPARE(operaModeOrDefault(QString()), u"all"_s);
    QCOMPARE(operaModeOrDefault(u"ALL"_s), u"all"_s);
    QCOMPARE(operaModes()[2].title(), u"مستقیم"_s); // Persian by default
}

// Where exists is false, the format and countdown columns are only fillers, since creative()
// compares them only for a creative that was made.
void HomeRecordsTest::creative_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("countdown");
    QTest::newRow("full") << QByteArray(R"({"id":7,"format":"fullscreen","countdown":15})") << true
                          << u"fullscreen"_s << 15;
    // 500 is cut to the upper limit of 120. The missing format falls back to dialog.
    QTest::newRow("countdown clamped")
        << QByteArray(R"({"id":7,"countdown":500})") << true << u"dialog"_s << 120;
    QTest::newRow("negative countdown")
        << QByteArray(R"({"id":7,"countdown":-3})") << true << u"dialog"_s << 0;
    // 2.5 is not rounded or cut to 2; a countdown that is not whole gives 0.
    QTest::newRow("fractional countdown")
        << QByteArray(R"({"id":7,"countdown":2.5})") << true << u"dialog"_s << 0;
    QTest::newRow("unknown format") << QByteArray(R"({"id":7,"format":"popup"})") << true << u"dialog"_s << 0;
    // The id is stricter than the other fields: text or a fraction refuses the whole creative,
    // while a bad format or countdown only falls back.
    QTest::newRow("id as text") << QByteArray(R"({"id":"7"})") << false << QString() << 0;
    QTest::newRow("id fractional") << QByteArray(R"({"id":7.5})") << false << QString() << 0;
    QTest::newRow("array") << QByteArray(R"([{"id":7}])") << false << QString() << 0;
}

void HomeRecordsTest::creative() {
    QFETCH(QByteArray, json);
    QFETCH(bool, exists);
    QFETCH(QString, format);
    QFETCH(int, countdown);
    const auto c = HouseCreative::fromJson(*parseJson(json));
    QCOMPARE(c.has_value(), exists);
    if (c) {
        QCOMPARE(c->format, format);
        QCOMPARE(c->countdown, countdown);
    }
}

void HomeRecordsTest::imageUrl() {
    const auto c = [](const char* image) {
        // The id is needed even though only the image is tested: without it fromJson gives no
        // creative and the arrow would dereference an empty optional.
        return HouseCreative::fromJson(Json{{"id", 1}, {"image", image}})
            ->imageUrl(u"http://127.0.0.1:8787"_s);
    };
    QCOMPARE(c("/media/a.png"), u"http://127.0.0.1:8787/media/a.png"_s);
    QCOMPARE(c("https://cdn.example.org/a.png"), u"https://cdn.example.org/a.png"_s);
    // Plain http to another host gives no address, although the server's own base address is http.
    QCOMPARE(c("http://cdn.example.org/a.png"), QString());
    QCOMPARE(c(""), QString());
}

void HomeRecordsTest::slot() {
    // The numeric nonce 12 becomes the text "12", and 9.8 seconds are cut to 9, not rounded to 10.
    AdSlot s = AdSlot::fromJson(*parseJson(R"({"required":true,"nonce":12,"url":"https://ads.example.org/x",
                                               "min_watch_seconds":9.8})"));
    QVERIFY(s.required);
    QCOMPARE(s.nonce, u"12"_s);
    QVERIFY(!s.house);
    // The -1 makes a missing value fail the comparison instead of reading an empty optional.
    QCOMPARE(s.minWatchSeconds.value_or(-1), 9);
    // The text "true" does not count as the boolean true, so the slot is not required.
    AdSlot t = AdSlot::fromJson(*parseJson(R"({"required":"true","house":{"id":3}})"));
    QVERIFY(!t.required);
    QCOMPARE(t.nonce, QString());
    QVERIFY(t.house && t.house->id == 3);
    QVERIFY(!t.minWatchSeconds);
}

// The ad and cta columns hold the answers of two parsers for the same text. They differ only for a
// well-formed tg link, which parseCtaUrl takes and parseAdUrl refuses.
void HomeRecordsTest::adUrls_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ad");
    QTest::addColumn<bool>("cta");
    // Spaces around the link are accepted; the "space" row below shows that one inside it is not.
    QTest::newRow("https") << u" https://ads.example.org/a?b=1 "_s << true << true;
    QTest::newRow("http") << u"http://ads.example.org"_s << true << true;
    QTest::newRow("no dot") << u"https://localhost/a"_s << false << false;
    QTest::newRow("space") << u"https://ads.example.org/a b"_s << false << false;
    QTest::newRow("ftp") << u"ftp://ads.example.org/a"_s << false << false;
    QTest::newRow("javascript") << u"javascript:alert(1)"_s << false << false;
    QTest::newRow("telegram") << u"tg://resolve?domain=zentrel"_s << false << true;
    QTest::newRow("telegram space") << u"tg://resolve?domain=a b"_s << false << false;
    QTest::newRow("empty") << QString() << false << false;
    QTest::newRow("mixed-case https") << u"HTTPS://Ads.Example.org/a"_s << true << true;
    QTest::newRow("mixed-case javascript") << u"JaVaScRiPt:alert(1)"_s << false << false;
    // This one has slashes and a dotted host like a web link, so a check of the host alone would
    // let it through.
    QTest::newRow("javascript in a path") << u"javascript://ads.example.org/%0aalert(1)"_s << false << false;
    QTest::newRow("file") << u"file:///etc/passwd"_s << false << false;
    QTest::newRow("file with host") << u"file://server.example/share"_s << false << false;
    QTest::newRow("data") << u"data:text/html,<b>x</b>"_s << false << false;
    // The real host is evil.example.com; everything before the @ is user info that merely looks
    // like a host.
    QTest::newRow("user info") << u"https://bank.example.org@evil.example.com/"_s << false << false;
    QTest::newRow("user and password") << u"https://u:p@ads.example.org/"_s << false << false;
    // The hex escape runs on through the b, so the text ends in the single character U+001B.
    QTest::newRow("control character") << u"https://ads.example.org/a\x01b"_s << false << false;
    // U+202E shows the text after it right to left, so gpj.exe would read as exe.jpg.
    QTest::newRow("direction override") << u"https://ads.example.org/\u202Egpj.exe"_s << false << false;
    QTest::newRow("newline inside") << u"https://ads.example.org/a\nb"_s << false << false;
    // The tg scheme must be in lower case, unlike https above.
    QTest::newRow("tg mixed case") << u"TG://resolve?domain=zentrel"_s << false << false;
    QTest::newRow("tg control character") << u"tg://resolve?domain=a\x07"_s << false << false;
}

void HomeRecordsTest::adUrls() {
    QFETCH(QString, text);
    QFETCH(bool, ad);
    QFETCH(bool, cta);
    QCOMPARE(parseAdUrl(text).has_value(), ad);
    QCOMPARE(parseCtaUrl(text).has_value(), cta);
}

void HomeRecordsTest::ctaOpensTelegramDirectly() {
    FakeBridge bridge;
    QList<QUrl> adOpened;
    // A copy, not a reference, so the default opener survives the assignment below.
    const AdLinkOpener saved = adLinkOpener();
    adLinkOpener() = [&adOpened](PlatformBridge&, QUrl u) -> QCoro::Task<bool> {
        adOpened << u;
        // The inner coroutine captures nothing, so its task does not depend on the temporary
        // lambda that made it.
        return []() -> QCoro::Task<bool> { co_return false; }();
    };
    // The two answers tell the routes apart: true comes from the bridge, false from the replaced
    // opener.
    QVERIFY(await(openCta(bridge, *parseCtaUrl(u"tg://resolve?domain=zentrel"_s))));
    QVERIFY(!await(openCta(bridge, *parseCtaUrl(u"https://ads.example.org/"_s))));
    QCOMPARE(bridge.links, QList<QUrl>{QUrl(u"tg://resolve?domain=zentrel"_s)});
    QCOMPARE(adOpened, QList<QUrl>{QUrl(u"https://ads.example.org/"_s)});
    adLinkOpener() = saved;
    // The default opener answers what the link service answered.
    QVERIFY(await(adLinkOpener()(bridge, QUrl(u"https://ads.example.org/"_s))));
    bridge.linkResult = false;
    QVERIFY(!await(openAdLink(bridge, QUrl(u"https://ads.example.org/"_s))));
    // The three are the tg link and the two ad links sent through the default opener; the one the
    // replacement took never reached the bridge.
    QCOMPARE(bridge.links.size(), 3);
    QVERIFY(bridge.opened.isEmpty()); // ad links never go through openUrl
}

void HomeRecordsTest::countdown_data() {
    QTest::addColumn<qint64>("start");
    QTest::addColumn<QList<qint64>>("tickAfterMs"); // time since the previous tick
    QTest::addColumn<QList<qint64>>("left");
    QTest::newRow("on time") << qint64(3) << QList<qint64>{1000, 1000, 1000} << QList<qint64>{2, 1, 0};
    // After 1 s and then 6 s more, 7 of the 10 seconds are gone, which leaves 3.
    QTest::newRow("a timer 5 s late catches up") << qint64(10) << QList<qint64>{1000, 6000} << QList<qint64>{9, 3};
    QTest::newRow("never below 0") << qint64(4) << QList<qint64>{30000} << QList<qint64>{0};
    // Only half a second passes in all, yet each tick takes one: 3, 2, 1.
    QTest::newRow("early tick still counts one") << qint64(3) << QList<qint64>{200, 300} << QList<qint64>{2, 1};
    // A tick a minute before the last one still takes one second and adds none back.
    QTest::newRow("clock set back") << qint64(3) << QList<qint64>{-60000} << QList<qint64>{2};
    QTest::newRow("nothing to wait") << qint64(-2) << QList<qint64>{1000} << QList<qint64>{0};
}

void HomeRecordsTest::countdown() {
    QFETCH(qint64, start);
    QFETCH(QList<qint64>, tickAfterMs);
    QFETCH(QList<qint64>, left);
    QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000);
    AdCountdown c(start, now);
    QCOMPARE(c.left(), std::max<qint64>(0, start));
    QList<qint64> seen;
    for (qint64 ms : tickAfterMs) {
        // The time adds up across ticks, so each row entry is a step from the tick before it.
        now = now.addMSecs(ms);
        seen << c.tick(now);
    }
    QCOMPARE(seen, left);
}

QTEST_GUILESS_MAIN(HomeRecordsTest)
#include "test_home_records.moc"
