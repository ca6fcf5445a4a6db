// The public configuration records, the user state record and the rules around them: versions,
// links, gift terms, Toman prices; and that no decoder is thrown off by any JSON value.
#include "quorvia/core/state/app_store.h"
#include "quorvia/core/backend/backend_client.h"
#include "quorvia/core/backend/backend_records.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/core/servers/proxy_catalog.h"
#include "quorvia/core/backend/user_state.h"
#include "tests/support/test_env.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::records;
using namespace quorvia::testing;

namespace {

Json parse(const char* text) {
    return parseJson(QByteArray(text)).value();
}

// The store is a throwaway that set() needs for its write. The language itself stays in the
// AppLocale singleton after the folder is gone, until the next call or cleanup().
void setLanguage(AppLang lang) {
    TempFolder dir;
    auto store = AppStore::openNow(dir.file(u"app_state.json"_s));
    await(AppLocale::instance().set(lang, *store));
}

// Keeps "no value" apart from 0: an empty optional becomes an invalid QVariant. Data rows have to
// build theirs from qint64 too, so that both sides of QCOMPARE hold the same type.
QVariant opt(const std::optional<qint64>& v) {
    return v ? QVariant(*v) : QVariant();
}

// Values a careless or hostile server might put anywhere.
QList<Json> oddValues() {
    // The numbers aim at conversions: 1e308 and the largest unsigned 64-bit value do not fit a
    // qint64, and 3.7 has a fraction. The texts aim at number parsing: "NaN" and "Infinity" name
    // values that are not finite, "-1e999" is beyond a double's range, the blank ones hold no
    // digits and one has Persian digits. The rest are wrong containers.
    QList<Json> values{Json(),
                       Json(true),
                       Json(-1),
                       Json(0),
                       Json(1e308),
                       Json(-1e308),
                       Json(18446744073709551615ull),
                       Json(std::numeric_limits<std::int64_t>::min()),
                       Json(3.7),
                       Json("NaN"),
                       Json("Infinity"),
                       Json("-1e999"),
                       Json(""),
                       Json("   "),
                       Json("۱۲"),
                       Json::array(),
                       Json::array({1, "x", nullptr}),
                       Json::object(),
                       Json{{"a", {{"b", 1}}}}};
    return values;
}

} // namespace

// The decoder tests hand literal JSON to a fromJson() and compare the resulting record. The rule
// they come back to: a missing or wrongly typed member gives that field's default, and the rest of
// the document is still decoded. Tests of time-dependent values pass a ManualClock, so that the
// time moves just when they say so. Language and proxy catalog are shared by the whole process,
// hence the reset in cleanup().
class BackendRecordsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after each test function and each data row. Labels and prices depend on
    // the language, so a test that switched to English would otherwise change what later ones see;
    // proxiesAreConvertedAndFiltered() relies on Persian without setting it.
    void cleanup() {
        setLanguage(AppLang::fa);
        setProxyCatalog({});
    }
    void emptyDocumentGivesDefaults();
    void settingsFields_data();
    void settingsFields();
    void versions_data();
    void versions();
    void updatePolicy_data();
    void updatePolicy();
    void giftTerms_data();
    void giftTerms();
    void links_data();
    void links();
    void supportLinksInDocument();
    void paymentAndPlans();
    void proxiesAreConvertedAndFiltered();
    void announcements();
    void toman_data();
    void toman();
    void userStateDefaults();
    void userStateFields_data();
    void userStateFields();
    void userStateClock();
    void userStateGiftDays_data();
    void userStateGiftDays();
    void userStateCacheForm();
    void userStateCopy();
    void decodersSurviveAnyValue();
};

void BackendRecordsTest::emptyDocumentGivesDefaults() {
    for (const Json& doc :
         {Json::object(), Json(), Json::array({1}), parse(R"({"settings":[],"support":"x"})")}) {
        const PublicConfig c = PublicConfig::fromJson(doc);
        QVERIFY(c.plans.isEmpty());
        QVERIFY(c.serverProxies.isEmpty());
        QVERIFY(c.announcements.isEmpty());
        QCOMPARE(c.payment.paymentMode, u"off"_s);
        QVERIFY(!c.payment.cryptoAvailable && !c.payment.bankAvailable);
        QVERIFY(c.payment.options.isEmpty());
        QCOMPARE(c.heartbeatIntervalSeconds, qint64(30));
        QVERIFY(!c.freeGiftHours && !c.freeGiftDays);
        QVERIFY(!c.maintenanceMode);
        QVERIFY(!c.updateRequired() && !c.updateAvailable());
        QVERIFY(c.supportLink.isEmpty() && c.shareUrl.isEmpty());
    }
}

void BackendRecordsTest::settingsFields_data() {
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("maintenance");
    QTest::addColumn<QString>("latest");
    QTest::addColumn<qint64>("heartbeat");
    // Flags and numbers are read differently: a flag needs a JSON boolean, so the text "true"
    // leaves it off, while the number text "45" further down is accepted.
    QTest::newRow("maintenance as text")
        << QByteArray(R"({"maintenance_mode":"true"})") << false << QString() << qint64(30);
    QTest::newRow("maintenance true")
        << QByteArray(R"({"maintenance_mode":true})") << true << QString() << qint64(30);
    // The Windows version comes first and the general one is its fallback. An empty text counts as
    // missing, so here 5.7.0 is taken; with both empty the result is empty.
    QTest::newRow("latest falls back")
        << QByteArray(R"({"latest_app_version_windows":"","latest_app_version":"5.7.0"})") << false
        << u"5.7.0"_s << qint64(30);
    QTest::newRow("windows latest wins")
        << QByteArray(R"({"latest_app_version_windows":"5.8","latest_app_version":"5.7.0"})") << false
        << u"5.8"_s << qint64(30);
    QTest::newRow("both latest empty")
        << QByteArray(R"({"latest_app_version_windows":"","latest_app_version":""})") << false << QString()
        << qint64(30);
    QTest::newRow("heartbeat as text")
        << QByteArray(R"({"heartbeat_interval_seconds":"45"})") << false << QString() << qint64(45);
    QTest::newRow("heartbeat kept unclamped")
        << QByteArray(R"({"heartbeat_interval_seconds":5})") << false << QString() << qint64(5);
    QTest::newRow("heartbeat junk") << QByteArray(R"({"heartbeat_interval_seconds":"soon"})") << false
                                    << QString() << qint64(30);
}

void BackendRecordsTest::settingsFields() {
    QFETCH(QByteArray, settings);
    QFETCH(bool, maintenance);
    QFETCH(QString, latest);
    QFETCH(qint64, heartbeat);
    Json doc{{"ok", true}, {"settings", parseJson(settings).value()}};
    doc["settings"]["update_url_windows"] = " https://x.example/dl ";
    doc["settings"]["update_notes"] = "یادداشت";
    doc["settings"]["update_notes_en"] = "Notes";
    doc["settings"]["maintenance_message"] = "later";
    const PublicConfig c = PublicConfig::fromJson(doc);
    QCOMPARE(c.maintenanceMode, maintenance);
    QCOMPARE(c.latestAppVersion, latest);
    QCOMPARE(c.heartbeatIntervalSeconds, heartbeat);
    // Unlike _httpsLink(), which trims, this field keeps the text exactly as sent, spaces
    // included.
    QCOMPARE(c.updateUrl, u" https://x.example/dl "_s);
    QCOMPARE(c.updateNotes, u"یادداشت"_s);
    QCOMPARE(c.updateNotesEn, u"Notes"_s);
    QCOMPARE(c.maintenanceMessage, u"later"_s);
}

void BackendRecordsTest::versions_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("expected");
    // Pieces are compared as numbers; as text, "10" would sort before "9".
    QTest::newRow("patch higher") << u"5.6.10"_s << u"5.6.9"_s << 1;
    QTest::newRow("patch lower") << u"5.6.9"_s << u"5.6.10"_s << -1;
    QTest::newRow("padded") << u"5.6"_s << u"5.6.0"_s << 0;
    QTest::newRow("single piece") << u"5"_s << u"5.0.0"_s << 0;
    QTest::newRow("suffix ignored") << u"5.6.10-beta"_s << u"5.6.10"_s << 0;
    QTest::newRow("plus suffix") << u"5.6.10+7"_s << u"5.6.10"_s << 0;
    // A piece is worth its leading digits. "V5" has none and counts 0, so this compares 0.7 with
    // 5.6. In the next row "10rc2" gives 10, which is above 9.
    QTest::newRow("leading letter counts 0") << u"V5.7"_s << u"5.6"_s << -1;
    QTest::newRow("rc piece by its digits") << u"5.10rc2"_s << u"5.9"_s << 1;
    // A fourth piece matters when both versions have one; otherwise it is left out instead of
    // counting as 0. That differs from the padding of the first three.
    QTest::newRow("fourth only when both") << u"5.6.10"_s << u"5.6.10.1"_s << 0;
    QTest::newRow("fourth compared") << u"5.6.10.2"_s << u"5.6.10.1"_s << 1;
    QTest::newRow("fifth ignored") << u"1.2.3.4.9"_s << u"1.2.3.4.1"_s << 0;
    QTest::newRow("empty") << QString() << u"0.0.0"_s << 0;
    // So many digits do not fit a 64-bit integer; the piece must still rank above 5 rather than
    // wrap or fall back to 0.
    QTest::newRow("huge digits") << u"99999999999999999999999.1"_s << u"5"_s << 1;
}

void BackendRecordsTest::versions() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, expected);
    QCOMPARE(compareVersions(a, b), expected);
    QCOMPARE(compareVersions(b, a), -expected);
}

void BackendRecordsTest::updatePolicy_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("lower");
    QTest::newRow("same") << u"5.6.10"_s << false;
    QTest::newRow("next patch") << u"5.6.11"_s << true;
    QTest::newRow("older") << u"5.6.9"_s << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("next minor") << u"5.7"_s << true;
}

void BackendRecordsTest::updatePolicy() {
    QFETCH(QString, version);
    QFETCH(bool, lower);
    const Json doc{
        {"settings", {{"min_app_version", toStd(version)}, {"latest_app_version", toStd(version)}}}};
    // One value serves as both the minimum and the latest version, so required and available flip
    // together; each needs a version strictly above the running one.
    const PublicConfig c = PublicConfig::fromJson(doc);
    QCOMPARE(c.updateRequired(), lower);
    QCOMPARE(c.updateAvailable(), lower);
}

void BackendRecordsTest::giftTerms_data() {
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QVariant>("hours");
    QTest::addColumn<QVariant>("days");
    // Hours may be 0 but days may not: a day count of 0 is dropped to "no value", and the hours
    // beside it survive.
    QTest::newRow("free, days 0 dropped")
        << QByteArray(R"({"free":{"gift_hours":48,"gift_days":0}})") << QVariant(qint64(48)) << QVariant();
    // 9000 is above the limit of 8760 hours, which voids the source as a whole: the valid 3 days
    // go with it.
    QTest::newRow("settings hours too many")
        << QByteArray(R"({"settings":{"free_gift_hours":"9000","free_gift_days":3}})") << QVariant()
        << QVariant();
    QTest::newRow("gift as texts") << QByteArray(R"({"gift":{"hours":"12","days":"3"}})")
                                   << QVariant(qint64(12)) << QVariant(qint64(3));
    // Sources are tried in the order free, settings, gift, and the first with usable hours
    // supplies both numbers. Days are not borrowed from a later source: where "settings" has hours
    // alone, the 3 days of "gift" are ignored.
    QTest::newRow("free wins over settings")
        << QByteArray(R"({"free":{"gift_hours":24,"gift_days":7},"settings":{"free_gift_hours":1}})")
        << QVariant(qint64(24)) << QVariant(qint64(7));
    QTest::newRow("free without hours falls to settings")
        << QByteArray(
               R"({"free":{"gift_hours":"x"},"settings":{"free_gift_hours":" 6 ","free_gift_days":2}})")
        << QVariant(qint64(6)) << QVariant(qint64(2));
    QTest::newRow("settings wins over gift")
        << QByteArray(R"({"settings":{"free_gift_hours":2},"gift":{"hours":12,"days":3}})")
        << QVariant(qint64(2)) << QVariant();
    QTest::newRow("negative hours") << QByteArray(R"({"gift":{"hours":-1,"days":3}})") << QVariant()
                                    << QVariant();
    QTest::newRow("zero hours kept") << QByteArray(R"({"gift":{"hours":0}})") << QVariant(qint64(0))
                                     << QVariant();
    // Both upper limits are inclusive. 8760 is 365 times 24, and the next row goes one past 3650
    // days, which drops the days and keeps the hours.
    QTest::newRow("year limits") << QByteArray(R"({"gift":{"hours":8760,"days":3650}})")
                                 << QVariant(qint64(8760)) << QVariant(qint64(3650));
    QTest::newRow("days too many") << QByteArray(R"({"gift":{"hours":1,"days":3651}})") << QVariant(qint64(1))
                                   << QVariant();
    QTest::newRow("nothing") << QByteArray(R"({"free":[],"gift":"12"})") << QVariant() << QVariant();
}

void BackendRecordsTest::giftTerms() {
    QFETCH(QByteArray, document);
    QFETCH(QVariant, hours);
    QFETCH(QVariant, days);
    const PublicConfig c = PublicConfig::fromJson(parseJson(document).value());
    QCOMPARE(opt(c.freeGiftHours), hours);
    QCOMPARE(opt(c.freeGiftDays), days);
}

void BackendRecordsTest::links_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("tg public name") << u"tg"_s << u"https://t.me/zentrel_vpn"_s << true;
    QTest::newRow("tg trimmed") << u"tg"_s << u"  https://t.me/zentrel_vpn \n"_s << true;
    // An invite link has a plus sign and a minimum length of its own: the ten characters here
    // pass, the five in the next row do not.
    QTest::newRow("tg invite") << u"tg"_s << u"https://t.me/+AbC-12_xyZ"_s << true;
    QTest::newRow("tg invite too short") << u"tg"_s << u"https://t.me/+AbC12"_s << false;
    QTest::newRow("tg trailing slash") << u"tg"_s << u"https://t.me/zentrel_vpn/"_s << false;
    QTest::newRow("tg query") << u"tg"_s << u"https://t.me/zentrel_vpn?start=1"_s << false;
    // Public names have 5 to 32 characters and start with a letter. The rows test 4, 5 and 33
    // characters, then a leading digit.
    QTest::newRow("tg name of 4 letters") << u"tg"_s << u"https://t.me/abcd"_s << false;
    QTest::newRow("tg name of 5 letters") << u"tg"_s << u"https://t.me/abcde"_s << true;
    QTest::newRow("tg name of 33") << u"tg"_s << u"https://t.me/a12345678901234567890123456789012"_s << false;
    QTest::newRow("tg name starts with digit") << u"tg"_s << u"https://t.me/1abcde"_s << false;
    QTest::newRow("tg http") << u"tg"_s << u"http://t.me/zentrel_vpn"_s << false;
    // The host has to match in full. This address merely begins with t.me, and in the next row the
    // host is right but user info stands in front of it.
    QTest::newRow("tg other host") << u"tg"_s << u"https://t.me.evil.example/zentrel_vpn"_s << false;
    QTest::newRow("tg user info") << u"tg"_s << u"https://x@t.me/zentrel_vpn"_s << false;
    QTest::newRow("tg newline inside") << u"tg"_s << u"https://t.me/zentrel_vpn\nx"_s << false;
    QTest::newRow("https ok") << u"https"_s << u"https://zentrel.example/share?r=1"_s << true;
    QTest::newRow("https trimmed") << u"https"_s << u" https://zentrel.example/ "_s << true;
    QTest::newRow("https http scheme") << u"https"_s << u"http://zentrel.example/"_s << false;
    QTest::newRow("https space") << u"https"_s << u"https://zentrel.example/a b"_s << false;
    QTest::newRow("https user info") << u"https"_s << u"https://user:pw@zentrel.example/"_s << false;
    QTest::newRow("https no host") << u"https"_s << u"https:///path"_s << false;
    QTest::newRow("https javascript") << u"https"_s << u"javascript:alert(1)"_s << false;
    QTest::newRow("https empty") << u"https"_s << QString() << false;
}

void BackendRecordsTest::links() {
    QFETCH(QString, kind);
    QFETCH(QString, link);
    QFETCH(bool, accepted);
    const Json value(toStd(link));
    const QString got = kind == u"tg" ? _telegramLink(value) : _httpsLink(value);
    // Links are passed on trimmed or not at all: a rejected one gives an empty text, with no
    // attempt to repair it.
    QCOMPARE(got, accepted ? link.trimmed() : QString());
}

void BackendRecordsTest::supportLinksInDocument() {
    const PublicConfig c = PublicConfig::fromJson(parse(
        R"({"support":{"telegram":"https://t.me/zentrel_help","channel":"https://t.me/abcd","share_url":"https://zentrel.example/get"}})"));
    QCOMPARE(c.supportLink, u"https://t.me/zentrel_help"_s);
    // The name "abcd" is one letter short. Just this field is emptied; the two other links of the
    // section are kept.
    QCOMPARE(c.channelLink, QString());
    QCOMPARE(c.shareUrl, u"https://zentrel.example/get"_s);
    QVERIFY(_telegramLink(Json("https://tg.example/zentrel_help"), u"tg.example").size() > 0);
    QVERIFY(_telegramLink(Json(5)).isEmpty());
    QVERIFY(_httpsLink(Json()).isEmpty());
}

void BackendRecordsTest::paymentAndPlans() {
    const PublicConfig c = PublicConfig::fromJson(parse(R"({
        "payment": {"mode": "plisio", "available": true, "currencies": ["USDT", "TRX", 5],
                    "network": "TRC20", "currency": "USDT", "ttl_minutes": "30", "bank": {"available": true}},
        "plans": [{"id": 3, "name": "Month", "days": "30", "price_usd": "4.99", "price_toman": -5,
                   "description": "d"}, "junk", {"id": "x"}]
    })"));
    QCOMPARE(c.payment.paymentMode, u"plisio"_s);
    QVERIFY(c.payment.cryptoAvailable);
    QCOMPARE(c.payment.currencies, (QStringList{u"USDT"_s, u"TRX"_s, u"5"_s}));
    // The document has no "options", so one is built per currency, holding the code alone: name
    // empty, minimum absent.
    QCOMPARE(c.payment.options.size(), 3);
    QCOMPARE(c.payment.options[0].code, u"USDT"_s);
    QCOMPARE(c.payment.options[1].code, u"TRX"_s);
    QVERIFY(c.payment.options[1].name.isEmpty() && !c.payment.options[1].minUsd);
    QCOMPARE(c.payment.ttlMinutes, qint64(30));
    QVERIFY(c.payment.bankAvailable);
    // "junk" is no object and is skipped. The last entry is one, so it stays a plan although its
    // id "x" is unreadable and becomes 0.
    QCOMPARE(c.plans.size(), 2);
    QCOMPARE(c.plans[0].days, qint64(30));
    QCOMPARE(c.plans[0].priceUsd, 4.99);
    QCOMPARE(c.plans[0].priceToman, qint64(0));
    QCOMPARE(c.plans[1].id, qint64(0));

    const PaymentInfo withOptions = PaymentInfo::fromJson(parse(R"({
        "currencies": ["USDT"], "bank": {"available": "yes"},
        "options": [{"code": "BTC", "name": "Bitcoin", "network": "BTC", "min_usd": "2.5"},
                    {"code": "ETH", "min_usd": null}, 7]})"));
    // With "options" present the currency list is not turned into options, so USDT is missing
    // here; the 7 is skipped as no object.
    QCOMPARE(withOptions.options.size(), 2);
    QCOMPARE(withOptions.options[0].name, u"Bitcoin"_s);
    QCOMPARE(withOptions.options[0].minUsd.value_or(-1), 2.5);
    QVERIFY(!withOptions.options[1].minUsd);
    QVERIFY(!withOptions.bankAvailable);
    QCOMPARE(withOptions.paymentMode, u"off"_s);
    QCOMPARE(PaymentInfo::fromJson(Json()).paymentMode, u"off"_s);
}

void BackendRecordsTest::proxiesAreConvertedAndFiltered() {
    const PublicConfig c = PublicConfig::fromJson(parse(R"({"proxies": [
        {"ip": "10.0.0.1", "port": 8443, "kind": "socks5", "country": "de"},
        "not an object",
        {"ip": "10.0.0.2", "kind": "socks5"},
        {"ip": "10.0.0.3", "kind": "gas_relay", "port": 443},
        {"ip": "", "port": 443},
        {"ip": "10.0.0.5", "port": "70000"},
        {"ip": "10.0.0.6"}
    ]})"));
    // Two of seven entries are left. The text is no object, the socks5 entry without a port and
    // the gas_relay entry are dropped, as are the empty ip and the port above 65535. The last
    // entry passes with an ip alone.
    QCOMPARE(c.serverProxies.size(), 2);
    QCOMPARE(c.serverProxies[0].id, u"10.0.0.1:8443"_s);
    QCOMPARE(c.serverProxies[0].label, u"آلمان ۱"_s);
    // Positions count every object, also dropped ones.
    QCOMPARE(c.serverProxies[1].id, u"10.0.0.6:443"_s);
    // The last object is the sixth, hence the ۶; the text between the objects was not counted.
    // Without a country the label falls back to the United States, and without a port the id gets
    // 443.
    QCOMPARE(c.serverProxies[1].label, u"آمریکا ۶"_s);
    QCOMPARE(PublicConfig::fromJson(parse(R"({"proxies": {"ip": "1.1.1.1"}})")).serverProxies.size(), 0);
}

void BackendRecordsTest::announcements() {
    const PublicConfig c = PublicConfig::fromJson(
        parse(R"({"announcements": [{"id": "4", "text": "سلام", "severity": "warn"}, {"text": 5}, null]})"));
    // null is skipped, but an object with odd members is kept: its number 5 turns into text and
    // the missing severity becomes "info".
    QCOMPARE(c.announcements.size(), 2);
    QCOMPARE(c.announcements[0].id, qint64(4));
    QCOMPARE(c.announcements[0].severity, u"warn"_s);
    QCOMPARE(c.announcements[1].text, u"5"_s);
    QCOMPARE(c.announcements[1].severity, u"info"_s);
}

void BackendRecordsTest::toman_data() {
    QTest::addColumn<qint64>("amount");
    QTest::addColumn<QString>("en");
    QTest::addColumn<QString>("fa");
    // Nothing below 0 is shown. Groups of three start at 1000, and Persian keeps the Latin digits
    // and commas; just the currency word changes.
    QTest::newRow("zero") << qint64(0) << u"0 Toman"_s << u"0 تومان"_s;
    QTest::newRow("negative") << qint64(-5) << u"0 Toman"_s << u"0 تومان"_s;
    QTest::newRow("999") << qint64(999) << u"999 Toman"_s << u"999 تومان"_s;
    QTest::newRow("1000") << qint64(1000) << u"1,000 Toman"_s << u"1,000 تومان"_s;
    QTest::newRow("1234567") << qint64(1234567) << u"1,234,567 Toman"_s << u"1,234,567 تومان"_s;
    QTest::newRow("100000") << qint64(100000) << u"100,000 Toman"_s << u"100,000 تومان"_s;
}

void BackendRecordsTest::toman() {
    QFETCH(qint64, amount);
    QFETCH(QString, en);
    QFETCH(QString, fa);
    setLanguage(AppLang::en);
    QCOMPARE(formatToman(amount), en);
    setLanguage(AppLang::fa);
    QCOMPARE(formatToman(amount), fa);
}

// ---- user state ----

void BackendRecordsTest::userStateDefaults() {
    // Null, a text and an array decode like an empty object, so the record's defaults must stand
    // on their own: connecting is allowed, and the remaining time and has_password are absent
    // rather than 0 or false.
    for (const Json& j : {Json::object(), Json(), Json("x"), Json::array()}) {
        const UserState s = UserState::fromJson(j);
        QVERIFY(s.account.isEmpty());
        QVERIFY(s.canConnect);
        QCOMPARE(s.dailyFreeMinutes, qint64(30));
        QCOMPARE(s.quotaState, u"ok"_s);
        QVERIFY(!s.remainingSeconds);
        QCOMPARE(s.clockSkew, 0.0);
        QVERIFY(!s.hasPassword);
        QVERIFY(!s.showAds && !s.adOnConnect && !s.isPremium && !s.isBanned);
    }
}

void BackendRecordsTest::userStateFields_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QVariant>("remaining");
    QTest::addColumn<bool>("adOnConnect");
    QTest::addColumn<bool>("premium");
    // One member, three outcomes: null gives no value, the text "120" is read as 120, and
    // unreadable text gives 0, not the absent value.
    QTest::newRow("remaining null") << QByteArray(R"({"remaining_seconds":null})") << QVariant() << false
                                    << false;
    QTest::newRow("remaining text") << QByteArray(R"({"remaining_seconds":"120"})") << QVariant(qint64(120))
                                    << false << false;
    QTest::newRow("remaining junk is 0")
        << QByteArray(R"({"remaining_seconds":"abc"})") << QVariant(qint64(0)) << false << false;
    // When ad_on_connect is missing it follows show_ads; a boolean false, as in the next row,
    // overrides that.
    QTest::newRow("ads without connect flag")
        << QByteArray(R"({"show_ads":true})") << QVariant() << true << false;
    QTest::newRow("ads with connect off")
        << QByteArray(R"({"show_ads":true,"ad_on_connect":false})") << QVariant() << false << false;
    QTest::newRow("connect flag as text")
        << QByteArray(R"({"show_ads":false,"ad_on_connect":"true"})") << QVariant() << false << false;
    QTest::newRow("premium only as boolean")
        << QByteArray(R"({"is_premium":"true"})") << QVariant() << false << false;
    QTest::newRow("premium") << QByteArray(R"({"is_premium":true})") << QVariant() << false << true;
}

void BackendRecordsTest::userStateFields() {
    QFETCH(QByteArray, json);
    QFETCH(QVariant, remaining);
    QFETCH(bool, adOnConnect);
    QFETCH(bool, premium);
    const UserState s = UserState::fromJson(parseJson(json).value());
    QCOMPARE(opt(s.remainingSeconds), remaining);
    QCOMPARE(s.adOnConnect, adOnConnect);
    QCOMPARE(s.isPremium, premium);
}

void BackendRecordsTest::userStateClock() {
    ManualClock clock;
    const double now = epochSeconds(clock.clock());
    // Skew is server time minus local time. The fresh server_time gives 90 and takes precedence
    // over the stored 5.
    const UserState s =
        UserState::fromJson(Json{{"server_time", now + 90}, {"clock_skew", 5}}, clock.clock());
    QCOMPARE(s.clockSkew, 90.0);
    QCOMPARE(s.serverNow(), now + 90);
    clock.advanceSecs(10);
    // serverNow() reads the clock given to fromJson() at each call and adds the skew: 10 seconds
    // later it has moved by 10.
    QCOMPARE(s.serverNow(), now + 100);
    // Without a server time the stored skew is taken.
    QCOMPARE(UserState::fromJson(Json{{"server_time", 0}, {"clock_skew", 5.5}}, clock.clock()).clockSkew,
             5.5);
    // The text "NaN" must not reach the skew, since a time computed from it would be NaN as well.
    QCOMPARE(UserState::fromJson(Json{{"server_time", "NaN"}}, clock.clock()).clockSkew, 0.0);
}

void BackendRecordsTest::userStateGiftDays_data() {
    QTest::addColumn<QVariant>("endsIn"); // seconds after serverNow, or a JSON text
    QTest::addColumn<qint64>("days");
    // A started day counts as a whole one: 129600 / 86400 = 1.5 gives 2, while exactly 86400
    // seconds stay 1. Past ends give 0, and 1e15 seconds, over eleven billion days, stop at
    // 100000.
    QTest::newRow("1.5 days") << QVariant(1.5 * 86400) << qint64(2);
    QTest::newRow("exactly one day") << QVariant(86400.0) << qint64(1);
    QTest::newRow("ended yesterday") << QVariant(-86400.0) << qint64(0);
    QTest::newRow("far future capped") << QVariant(1e15) << qint64(100000);
    QTest::newRow("not a number") << QVariant(u"NaN"_s) << qint64(0);
}

void BackendRecordsTest::userStateGiftDays() {
    QFETCH(QVariant, endsIn);
    QFETCH(qint64, days);
    ManualClock clock;
    const double now = epochSeconds(clock.clock());
    Json gift{{"hours", 24}};
    if (endsIn.typeId() == QMetaType::QString) {
        gift["ends_at"] = toStd(endsIn.toString());
    } else {
        // The end is set relative to the server's time. Measured from the local clock, the
        // "exactly one day" row would have 86430 seconds left and give 2 days.
        gift["ends_at"] = now + 30 + endsIn.toDouble();
    }
    // The skew moves serverNow 30 s ahead of the local clock.
    const UserState s = UserState::fromJson(Json{{"gift", gift}, {"server_time", now + 30}}, clock.clock());
    QCOMPARE(s.giftDaysLeft(), days);
    UserState zero = s;
    zero.giftEndsAt = 0;
    QCOMPARE(zero.giftDaysLeft(), qint64(0));
}

void BackendRecordsTest::userStateCacheForm() {
    ManualClock clock;
    const double now = epochSeconds(clock.clock());
    const Json server = parse(R"({"account":" ali_1 ","gmail":"a@gmail.com","has_password":false,
        "gift":{"hours":"48","ends_at":1800100000.5},"quota_state":"gift_ended","reset_at":1800050000,
        "is_banned":false,"ban_reason":"","is_premium":true,"premium_days_left":"12.5",
        "daily_free_minutes":45,"daily_used_seconds":60,"remaining_seconds":300,"can_connect":false,
        "show_ads":true,"ad_countdown_seconds":5,"show_disconnect_ad":true,
        "reward":{"enabled":true,"minutes":10,"remaining_today":2},"unknown":1})");
    Json withTime = server;
    withTime["server_time"] = now - 12.25;
    const UserState s = UserState::fromJson(withTime, clock.clock());
    const Json cache = s.toJson();
    // The cache form is compared byte by byte, order of members included. Against the input: the
    // account is trimmed, number texts are numbers, ad_on_connect is filled in from show_ads, the
    // unknown member is gone, and clock_skew stands in place of server_time.
    QCOMPARE(dumpJson(cache),
             QByteArray(
                 R"({"gmail":"a@gmail.com","is_banned":false,"ban_reason":"","is_premium":true,)"
                 R"("premium_days_left":12.5,"daily_free_minutes":45,"daily_used_seconds":60,)"
                 R"("remaining_seconds":300,"can_connect":false,"show_ads":true,"ad_on_connect":true,)"
                 R"("ad_countdown_seconds":5,"show_disconnect_ad":true,)"
                 R"("reward":{"enabled":true,"minutes":10,"remaining_today":2},"quota_state":"gift_ended",)"
                 R"("reset_at":1800050000.0,"gift":{"hours":48,"ends_at":1800100000.5},"clock_skew":-12.25,)"
                 R"("account":"ali_1","has_password":false})"));
    // Later, from the cache: the same record, the skew as measured then.
    clock.advanceSecs(3600);
    // An hour has passed. Had the cache kept server_time, the skew would now come out 3600 seconds
    // too low; the stored clock_skew gives the old value back.
    const UserState back = UserState::fromJson(cache, clock.clock());
    QCOMPARE(dumpJson(back.toJson()), dumpJson(cache));
    QCOMPARE(back.clockSkew, -12.25);

    const Json bare = UserState::fromJson(parse(R"({"gmail":"g@gmail.com"})")).toJson();
    // Unset members are written in two ways: gift, account and has_password are left out,
    // remaining_seconds is written as null.
    QVERIFY(!bare.contains("gift"));
    QVERIFY(!bare.contains("account"));
    QVERIFY(!bare.contains("has_password"));
    QVERIFY(bare["remaining_seconds"].is_null());
    QCOMPARE(UserState::fromJson(bare).accountName(), u"g@gmail.com"_s);
    QCOMPARE(s.accountName(), u"ali_1"_s);
}

void BackendRecordsTest::userStateCopy() {
    const UserState s = UserState::fromJson(parse(R"({"remaining_seconds":300,"has_password":false})"));
    QCOMPARE(opt(s._copy().remainingSeconds), QVariant(qint64(300)));
    QCOMPARE(s._copy().hasPassword, std::optional<bool>(false));
    // Leaving a field out of the changes keeps it, as the first check shows. Naming it with an
    // empty optional clears it, so 300 becomes "no value".
    QVERIFY(!s._copy({.hasPassword = std::nullopt, .remainingSeconds = std::optional<qint64>()})
                 .remainingSeconds);
    QVERIFY(!s.withRemainingSeconds(std::nullopt).remainingSeconds);
    QCOMPARE(opt(s.withRemainingSeconds(20).remainingSeconds), QVariant(qint64(20)));
    QCOMPARE(s.withHasPassword().hasPassword, std::optional<bool>(true));
    QCOMPARE(opt(s.withHasPassword().remainingSeconds), QVariant(qint64(300)));
    QCOMPARE(s.hasPassword, std::optional<bool>(false)); // the original is unchanged
}

void BackendRecordsTest::decodersSurviveAnyValue() {
    static const char* const configMembers[] = {"settings", "proxies", "plans", "announcements",
                                                "payment",  "support", "free",  "gift"};
    static const char* const settingsMembers[] = {"min_app_version",    "latest_app_version_windows",
                                                  "latest_app_version", "heartbeat_interval_seconds",
                                                  "maintenance_mode",   "free_gift_hours",
                                                  "free_gift_days",     "update_url_windows"};
    static const char* const userMembers[] = {
        "account",  "has_password",      "gift",   "server_time",        "clock_skew",        "quota_state",
        "reset_at", "remaining_seconds", "reward", "daily_free_minutes", "premium_days_left", "show_ads"};
    static const char* const entryMembers[] = {"kind",   "ip",    "port",        "country",
                                               "region", "label", "region_name", "rank"};
    int decoded = 0;
    for (const Json& odd : oddValues()) {
        // Results are ignored; what counts is that no call throws or crashes. The odd value is
        // first given as the whole input, then as single members.
        PublicConfig::fromJson(odd);
        UserState::fromJson(odd).toJson();
        PaymentInfo::fromJson(odd);
        Plan::fromJson(odd);
        proxyFromServer(odd, 1);
        for (const char* m : configMembers) {
            PublicConfig::fromJson(Json{{m, odd}});
            // Sections that expect a list also get one, holding the odd value and an object whose
            // gift hours are odd.
            PublicConfig::fromJson(Json{{m, Json::array({odd, Json{{"hours", odd}, {"gift_hours", odd}}})}});
        }
        for (const char* m : settingsMembers) {
            PublicConfig::fromJson(Json{{"settings", {{m, odd}}}});
        }
        for (const char* m : userMembers) {
            const UserState s =
                UserState::fromJson(Json{{m, odd}, {"gift", {{"ends_at", odd}, {"hours", 1}}}});
            // Decoding is half of it: the day count and the JSON form compute with what the
            // decoder let through, for instance from an end of 1e308.
            s.giftDaysLeft();
            s.toJson();
        }
        for (const char* m : entryMembers) {
            const ProxyOption o = proxyFromServer(Json{{"ip", "10.1.1.1"}, {m, odd}}, 1);
            o.displayName();
            o.group();
        }
        PaymentInfo::fromJson(
            Json{{"currencies", Json::array({odd})}, {"options", Json::array({Json{{"min_usd", odd}}})}});
        ++decoded;
    }
    QCOMPARE(decoded, int(oddValues().size()));
}

QTEST_GUILESS_MAIN(BackendRecordsTest)
#include "test_backend_records.moc"
