// The account screens' pure texts: times, Premium days, the card's allowance lines and the
// free-gift notice, in both languages.
#include "tests/core/account_fixture.h"
#include "quorvia/core/account/account_format.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

// Checks the functions that turn an account's state, the public configuration and plain numbers
// into display text, plus the fill and low flag of the allowance bar. Table tests come in pairs:
// Qt Test runs the method ending in _data first, then its partner once per row, where QFETCH reads
// the columns by name. States are built either from JSON or by setting fields directly. Whole
// lines of text follow a shared language setting, so the bilingual tests compare English first and
// switch to Persian afterwards.
UserState user(Json json) {
    return UserState::fromJson(json);
}

} // namespace

class AccountFormatTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test method and again before each table row, so a row that
    // ended in Persian cannot affect the English comparison of the next one.
    void init() { useLanguage(AppLang::en); }

    void formatSecondsTable_data() {
        // The type of a column must match the values streamed into its rows exactly. That is why
        // plain literals are wrapped in qint64(...): a bare int would fail Qt Test's type check.
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("negative counts as 0") << qint64(-5) << u"00:00"_s;
        QTest::newRow("zero") << qint64(0) << u"00:00"_s;
        QTest::newRow("five minutes nine") << qint64(309) << u"05:09"_s;
        QTest::newRow("95 s") << qint64(95) << u"01:35"_s;
        // The form changes at one hour: 3599 s is 59 min 59 s and shows two fields, while 3600 s
        // gains an hours field without a leading zero.
        QTest::newRow("last second below an hour") << qint64(3599) << u"59:59"_s;
        QTest::newRow("one hour") << qint64(3600) << u"1:00:00"_s;
        QTest::newRow("1:02:03") << qint64(3723) << u"1:02:03"_s;
        QTest::newRow("gift of 1.5 h") << qint64(5400) << u"1:30:00"_s;
        // 360005 s is 100 hours and 5 seconds. The hours grow to three digits instead of wrapping
        // into days, while minutes and seconds stay at two.
        QTest::newRow("hours are not padded or limited") << qint64(100 * 3600 + 5) << u"100:00:05"_s;
    }
    void formatSecondsTable() {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(formatSeconds(seconds), text);
    }

    // Two is a minimum width, not a limit: 7 gains a zero, but 123 comes back whole.
    void two() {
        QCOMPARE(_two(0), u"00"_s);
        QCOMPARE(_two(7), u"07"_s);
        QCOMPARE(_two(42), u"42"_s);
        QCOMPARE(_two(123), u"123"_s);
    }

    void premountDaysTable_data() {
        QTest::addColumn<double>("days");
        QTest::addColumn<QString>("text");
        // The rows at 10 and above expect whole days, those below 10 one decimal: 10.6 becomes 11,
        // while 9.46 becomes 9.5.
        QTest::newRow("10.6 rounds to 11") << 10.6 << u"11"_s;
        QTest::newRow("10 exactly") << 10.0 << u"10"_s;
        QTest::newRow("9.46 keeps one decimal") << 9.46 << u"9.5"_s;
        QTest::newRow("0.04 gives 0.0") << 0.04 << u"0.0"_s;
        // Rounding alone would give -0.3 here, so the value has to be raised to 0 before it is
        // formatted.
        QTest::newRow("negative counts as 0") << -0.3 << u"0.0"_s;
        // 1e12 does not fit a 32-bit integer, and a general number format could switch to an
        // exponent. The text must hold all thirteen digits.
        QTest::newRow("huge stays a number") << 1e12 << u"1000000000000"_s;
    }
    void premountDaysTable() {
        QFETCH(double, days);
        QFETCH(QString, text);
        UserState u;
        u.premiumDaysLeft = days;
        QCOMPARE(premountDays(u), text);
    }

    // The state stays Premium throughout, so the ad suffix is seen to depend on showAds: it is
    // there while the flag is false and gone once it is true.
    void premiumLine() {
        UserState u;
        u.isPremium = true;
        u.premiumDaysLeft = 0.04;
        u.showAds = false;
        QCOMPARE(premiumStatusText(u), u"Premium · 0.0 days left · no ads"_s);
        u.showAds = true;
        u.premiumDaysLeft = 30.2;
        QCOMPARE(premiumStatusText(u), u"Premium · 30 days left"_s);
        useLanguage(AppLang::fa);
        // U+2068 and U+2069 isolate the number from the right-to-left text around it. They are
        // part of the expected string, so a line without them fails even if it looks the same on
        // screen.
        QCOMPARE(premiumStatusText(u), u"ویژه · \u206830\u2069 روز مانده"_s);
    }

    // The allowance line: the first case that applies, in both languages.
    void allowanceLines_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("en");
        QTest::addColumn<QString>("fa");
        QTest::newRow("free today")
            << QByteArray(R"({"remaining_seconds":95,"daily_free_minutes":30})") << u"Free today: 01:35 left of 30 min"_s
            << u"رایگان امروز: \u206801:35\u2069 از \u206830\u2069 دقیقه"_s;
        // Both a gift and 60 remaining seconds are present, yet neither may show: free_off is
        // decided before them.
        QTest::newRow("free off wins over everything")
            << QByteArray(R"({"quota_state":"free_off","gift":{"hours":2},"remaining_seconds":60})")
            << u"Free use is off. Get Premium to connect."_s << u"استفادهٔ رایگان فعال نیست؛ اشتراک بگیرید."_s;
        QTest::newRow("gift used on this device")
            << QByteArray(R"({"quota_state":"gift_device"})")
            << u"This device has already had the free gift. Get Premium to connect."_s
            << u"این دستگاه قبلاً هدیهٔ رایگان را گرفته است؛ برای اتصال اشتراک بگیرید."_s;
        // The gift's 2 hours and the 5400 s left would otherwise read as a running gift, so the
        // ended state has to be tested before the gift hours.
        QTest::newRow("gift_ended wins over gift hours")
            << QByteArray(R"({"quota_state":"gift_ended","gift":{"hours":2},"remaining_seconds":5400})")
            << u"Your free gift is over. Get Premium to connect."_s
            << u"هدیهٔ رایگان شما تمام شده است؛ برای اتصال اشتراک بگیرید."_s;
        QTest::newRow("gift without an end")
            << QByteArray(R"({"gift":{"hours":2},"remaining_seconds":5400})") << u"Free gift: 1:30:00 of 2 h"_s
            << u"هدیهٔ شروع: \u20681:30:00\u2069 از \u20682\u2069 ساعت"_s;
        // Here the order is the other way round from gift_ended: a state of device_used gives way
        // to the gift hours, and its own text appears only when no gift is present, as in the next
        // row.
        QTest::newRow("gift hours win over device_used")
            << QByteArray(R"({"quota_state":"device_used","gift":{"hours":1},"remaining_seconds":10})")
            << u"Free gift: 00:10 of 1 h"_s << u"هدیهٔ شروع: \u206800:10\u2069 از \u20681\u2069 ساعت"_s;
        QTest::newRow("device_used without gift")
            << QByteArray(R"({"quota_state":"device_used","remaining_seconds":0})")
            << u"This device already used today's free time. It resets tomorrow."_s
            << u"سهمیهٔ رایگان امروز این دستگاه قبلاً استفاده شده است؛ فردا دوباره پر می\u200cشود."_s;
        QTest::newRow("no remaining seconds reads as 0")
            << QByteArray(R"({"daily_free_minutes":45})") << u"Free today: 00:00 left of 45 min"_s
            << u"رایگان امروز: \u206800:00\u2069 از \u206845\u2069 دقیقه"_s;
    }
    // Both languages are read from one UserState, so the text must be built from the current
    // language on each call, not fixed when the JSON is parsed.
    void allowanceLines() {
        QFETCH(QByteArray, json);
        QFETCH(QString, en);
        QFETCH(QString, fa);
        // The parse result is dereferenced without a check, so every row must hold valid JSON.
        const UserState u = user(*parseJson(json));
        QCOMPARE(allowanceText(u), en);
        useLanguage(AppLang::fa);
        QCOMPARE(allowanceText(u), fa);
    }

    void giftWithDaysToUseIt() {
        // The end of the gift and the days left are both worked out from this one clock, which
        // keeps the result independent of the machine's time.
        ManualClock clock;
        const double now = epochSeconds(clock.clock());
        UserState u = UserState::fromJson(
            Json{{"gift", {{"hours", 2}, {"ends_at", now + 1.5 * 86400}}}, {"remaining_seconds", 5400}}, clock.clock());
        // The gift ends 1.5 × 86400 = 129600 s from now, and the 1.5 days show as 2. Without
        // ends_at, as in the table above, the part about days is left out.
        QCOMPARE(allowanceText(u), u"Free gift: 1:30:00 of 2 h · 2 days to use it"_s);
        useLanguage(AppLang::fa);
        QCOMPARE(allowanceText(u), u"هدیهٔ شروع: \u20681:30:00\u2069 از \u20682\u2069 ساعت · \u20682\u2069 روز مهلت"_s);
    }

    void allowanceBar_data() {
        QTest::addColumn<qint64>("remaining");
        QTest::addColumn<qint64>("minutes");
        QTest::addColumn<int>("giftHours");
        QTest::addColumn<QString>("quota");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<bool>("low");
        const QString ok = u"ok"_s;
        // The fraction is the remaining seconds over the day's minutes times 60: 30 minutes are
        // 1800 s, so 95 s fill about 0.053 of the bar.
        QTest::newRow("95 s of 30 min: red") << qint64(95) << qint64(30) << 0 << ok << 95.0 / 1800 << true;
        QTest::newRow("120 s is still red") << qint64(120) << qint64(30) << 0 << ok << 120.0 / 1800 << true;
        QTest::newRow("150 s of 30 min: green") << qint64(150) << qint64(30) << 0 << ok << 150.0 / 1800 << false;
        QTest::newRow("more than the day clamps to 1") << qint64(7200) << qint64(30) << 0 << ok << 1.0 << false;
        // There is no daily time to divide by, so the fraction is 0. The bar still does not count
        // as low, so the low flag cannot be taken from the fraction alone.
        QTest::newRow("no daily minutes gives 0") << qint64(500) << qint64(0) << 0 << ok << 0.0 << false;
        QTest::newRow("negative clamps to 0") << qint64(-10) << qint64(30) << 0 << ok << 0.0 << true;
        // A gift is measured against its own length: 5400 of 7200 s is 0.75. Against the 30 daily
        // minutes it would clamp to 1.
        QTest::newRow("a gift, against itself") << qint64(5400) << qint64(30) << 2 << ok << 0.75 << false;
        QTest::newRow("a full gift, no daily minutes") << qint64(86400) << qint64(0) << 24 << ok << 1.0 << false;
        // Once the gift has ended its 24 hours no longer count, although giftHours is still set:
        // 900 of 1800 s is 0.5, where the gift would give about 0.01.
        QTest::newRow("an ended gift: the day again") << qint64(900) << qint64(30) << 24 << u"gift_ended"_s << 0.5
                                                      << false;
    }
    void allowanceBar() {
        QFETCH(qint64, remaining);
        QFETCH(qint64, minutes);
        QFETCH(int, giftHours);
        QFETCH(QString, quota);
        QFETCH(double, fraction);
        QFETCH(bool, low);
        UserState u;
        u.remainingSeconds = remaining;
        u.dailyFreeMinutes = minutes;
        u.giftHours = giftHours;
        u.quotaState = quota;
        QCOMPARE(allowanceFraction(u), fraction);
        QCOMPARE(allowanceIsLow(u), low);
    }

    void siteNum_data() {
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("en");
        QTest::addColumn<QString>("fa");
        QTest::newRow("0") << qint64(0) << u"0"_s << u"۰"_s;
        QTest::newRow("999") << qint64(999) << u"999"_s << u"۹۹۹"_s;
        QTest::newRow("1,500") << qint64(1500) << u"1,500"_s << u"۱٬۵۰۰"_s;
        QTest::newRow("1,234,567") << qint64(1234567) << u"1,234,567"_s << u"۱٬۲۳۴٬۵۶۷"_s;
        // The minus sign stays in front and takes no part in the grouping. In Persian the digits
        // and the separator change, the sign does not.
        QTest::newRow("negative") << qint64(-1500) << u"-1,500"_s << u"-۱٬۵۰۰"_s;
    }
    // The language is an argument here, so both forms are checked without touching the shared
    // setting.
    void siteNum() {
        QFETCH(qint64, n);
        QFETCH(QString, en);
        QFETCH(QString, fa);
        QCOMPARE(_siteNum(n, false), en);
        QCOMPARE(_siteNum(n, true), fa);
    }

    // The pieces of the notice that vary: hours with their unit and the period.
    void giftNotice_data() {
        // QVariant lets a row leave a value out: an invalid one means the field is not assigned
        // and PublicConfig keeps its default.
        QTest::addColumn<QVariant>("hours");
        QTest::addColumn<QVariant>("days");
        QTest::addColumn<QString>("hoursEn");
        QTest::addColumn<QString>("periodEn");
        QTest::addColumn<QString>("hoursFa");
        QTest::addColumn<QString>("periodFa");
        // Whole weeks are named as weeks: 14 days become 2 weeks and 21 become 3, while 10 days
        // stay days. Exactly 7 reads "one week", without a digit.
        QTest::newRow("1 hour, 14 days: 2 weeks") << QVariant(1) << QVariant(14) << u"1 hour"_s << u"2 weeks"_s
                                                   << u"۱ ساعت"_s << u"۲ هفته"_s;
        QTest::newRow("10 days") << QVariant(24) << QVariant(10) << u"24 hours"_s << u"10 days"_s << u"۲۴ ساعت"_s
                                 << u"۱۰ روز"_s;
        QTest::newRow("1 day") << QVariant(24) << QVariant(1) << u"24 hours"_s << u"1 day"_s << u"۲۴ ساعت"_s
                               << u"۱ روز"_s;
        QTest::newRow("7 days: one week") << QVariant(3) << QVariant(7) << u"3 hours"_s << u"one week"_s
                                          << u"۳ ساعت"_s << u"یک هفته"_s;
        // A period of 0 days falls back to one week, the same text as the default, so the notice
        // does not offer a gift with no time to use it.
        QTest::newRow("0 days: one week") << QVariant(3) << QVariant(0) << u"3 hours"_s << u"one week"_s
                                          << u"۳ ساعت"_s << u"یک هفته"_s;
        QTest::newRow("defaults: 24 hours, one week") << QVariant() << QVariant() << u"24 hours"_s
                                                      << u"one week"_s << u"۲۴ ساعت"_s << u"یک هفته"_s;
        QTest::newRow("1,500 hours") << QVariant(1500) << QVariant(21) << u"1,500 hours"_s << u"3 weeks"_s
                                     << u"۱٬۵۰۰ ساعت"_s << u"۳ هفته"_s;
    }
    void giftNotice() {
        QFETCH(QVariant, hours);
        QFETCH(QVariant, days);
        QFETCH(QString, hoursEn);
        QFETCH(QString, periodEn);
        QFETCH(QString, hoursFa);
        QFETCH(QString, periodFa);
        PublicConfig config;
        if (hours.isValid()) {
            config.freeGiftHours = hours.toLongLong();
        }
        if (days.isValid()) {
            config.freeGiftDays = days.toLongLong();
        }
        // The fixed sentences are spelled out here and only the hours and the period come from the
        // row, so a change of wording in the notice has to be repeated here in both languages.
        QCOMPARE(giftNoticeText(config),
                 u"Free gift: each device gets "_s + hoursEn + u" of free connection only once, to be used within "_s +
                     periodEn +
                     u". Creating more accounts on the same device does not give a new gift; to get more time, buy a "
                     u"subscription."_s);
        useLanguage(AppLang::fa);
        QCOMPARE(giftNoticeText(config),
                 u"هدیهٔ رایگان: هر دستگاه فقط یک بار "_s + hoursFa + u" اتصال رایگان می\u200cگیرد که تا "_s + periodFa +
                     u" فرصت استفاده دارد. ساختن حساب\u200cهای بیشتر روی همان دستگاه هدیهٔ تازه نمی\u200cدهد؛ برای زمان بیشتر باید "
                     u"اشتراک بخرید."_s);
    }

    void noGiftNoticeBelowOneHour() {
        PublicConfig config;
        // The default of 24 hours would produce a notice, so 0 must be set explicitly. An empty
        // text is the result in either language.
        config.freeGiftHours = 0;
        QVERIFY(giftNoticeText(config).isEmpty());
        useLanguage(AppLang::fa);
        QVERIFY(giftNoticeText(config).isEmpty());
    }
};

QTEST_GUILESS_MAIN(AccountFormatTest)
#include "test_account_format.moc"
