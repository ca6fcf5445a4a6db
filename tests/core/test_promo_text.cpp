// The promotion dialogs' texts: the upsell by quota state, offer durations and the share message
// with its Telegram address.
#include "quorvia/core/home/promo_text.h"
#include "quorvia/core/state/app_store.h"
#include "quorvia/core/state/l10n.h"
#include "tests/support/test_env.h"

#include <QTest>
#include <QUrlQuery>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

// Switches the process-wide locale and waits until the change is done. The choice is saved in a
// throwaway store, declared after its folder so that it is closed before the folder goes.
void useLanguage(AppLang lang) {
    TempFolder dir;
    auto store = AppStore::openNow(dir.file(u"app_state.json"_s));
    await(AppLocale::instance().set(lang, *store));
}

// A fixed moment in Unix seconds. It is a double, like the reset times computed from it, and whole
// numbers of this size are exact in a double.
constexpr double kNow = 1'800'000'000;

// Builds a user whose clock stands at kNow, so waiting times do not depend on when the test runs.
// resetIn counts seconds from kNow and may be negative; 0 is special and leaves resetAt at 0,
// meaning no known reset.
UserState user(qint64 giftHours, const QString& quota, double resetIn) {
    UserState u;
    u.clock = ManualClock(QDateTime::fromSecsSinceEpoch(qint64(kNow))).clock();
    u.giftHours = giftHours;
    u.quotaState = quota;
    u.resetAt = resetIn == 0 ? 0 : kNow + resetIn;
    return u;
}

} // namespace

class PromoTextTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs init() before every data row, so a row that switches to Persian does not affect
    // the next one.
    void init() { useLanguage(AppLang::en); }
    void upsell_data();
    void upsell();
    void upsellPersian();
    void durations_data();
    void durations();
    void share_data();
    void share();
};

void PromoTextTest::upsell_data() {
    QTest::addColumn<std::optional<UserState>>("state");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("body");
    const QString usedTitle = u"This device has used today's free time"_s;
    // Only the waiting phrase differs between the device_used rows, so the rest of the sentence is
    // built once.
    const auto used = [](const QString& r) {
        return u"This device already used its free time today, even if it was with another account. It refills "_s + r +
               u", or get Premium to connect now."_s;
    };
    // 5400 s is 1.5 hours and is shown as 2: the wait is not rounded down, which would promise the
    // refill too early.
    QTest::newRow("device_used, 5400 s ahead")
        << std::optional(user(0, u"device_used"_s, 5400)) << usedTitle << used(u"in about 2 hours"_s);
    // 3000 s is 50 minutes. Below one hour there is a phrase of its own instead of a count.
    QTest::newRow("device_used, 3000 s ahead")
        << std::optional(user(0, u"device_used"_s, 3000)) << usedTitle << used(u"in less than an hour"_s);
    // The reset lies 60 s in the past. The text falls back to "soon" and never shows a negative or
    // zero wait.
    QTest::newRow("device_used, reset past")
        << std::optional(user(0, u"device_used"_s, -60)) << usedTitle << used(u"soon"_s);
    // Any gift hours choose the gift text even though the quota state is ok; the next row shows
    // that gift_device is the more specific case and beats them.
    QTest::newRow("gift hours win over ok")
        << std::optional(user(24, u"ok"_s, 0)) << u"Your free gift is over"_s
        << u"You have used your free connection time, or its time limit has passed. Get Premium to keep connecting."_s;
    QTest::newRow("gift_device keeps its texts")
        << std::optional(user(24, u"gift_device"_s, 0)) << u"This device already had the free gift"_s
        << u"The free gift is once per device, even with another account. Get Premium to connect."_s;
    QTest::newRow("free_off") << std::optional(user(0, u"free_off"_s, 0)) << u"Get connected with Premium"_s
                              << u"Free use is not available right now. Choose a plan to connect."_s;
    // Without a user there is no reset time either, so the general text appears with "soon".
    QTest::newRow("no user") << std::optional<UserState>() << u"Today's free time is used up"_s
                             << u"It refills soon. To connect now without limits, get Premium."_s;
    // 9000 s is 2.5 hours, shown as 3.
    QTest::newRow("ok, 2.5 h ahead") << std::optional(user(0, u"ok"_s, 9000)) << u"Today's free time is used up"_s
                                     << u"It refills in about 3 hours. To connect now without limits, get Premium."_s;
}

void PromoTextTest::upsell() {
    QFETCH(std::optional<UserState>, state);
    QFETCH(QString, title);
    QFETCH(QString, body);
    const UpsellText t = upsellText(state);
    QCOMPARE(t.title, title);
    QCOMPARE(t.body, body);
}

void PromoTextTest::upsellPersian() {
    useLanguage(AppLang::fa);
    QCOMPARE(upsellText(user(0, u"device_used"_s, 5400)).body,
             u"این دستگاه سهمیهٔ رایگان امروزش را استفاده کرده است، حتی اگر با حساب دیگری بوده. حدود \u20682\u2069 ساعت دیگر "
             u"دوباره پر می\u200cشود؛ یا همین حالا اشتراک بگیرید."_s);
    QCOMPARE(upsellText(std::nullopt).body,
             u"به\u200cزودی دوباره پر می\u200cشود. برای اتصال همین حالا و بدون محدودیت، اشتراک بگیرید."_s);
}

void PromoTextTest::durations_data() {
    QTest::addColumn<qint64>("hours");
    QTest::addColumn<QString>("en");
    QTest::addColumn<QString>("fa");
    QTest::newRow("48 h") << qint64(48) << u"2 days"_s << u"\u20682\u2069 روز"_s;
    QTest::newRow("36 h") << qint64(36) << u"36 hours"_s << u"\u206836\u2069 ساعت"_s;
    QTest::newRow("0 h") << qint64(0) << u"0 days"_s << u"\u20680\u2069 روز"_s;
}

void PromoTextTest::durations() {
    QFETCH(qint64, hours);
    QFETCH(QString, en);
    QFETCH(QString, fa);
    QCOMPARE(offerDuration(hours), en);
    // The language changes between two calls with the same hours, so the text must be looked up at
    // each call and not kept from the first.
    useLanguage(AppLang::fa);
    QCOMPARE(offerDuration(hours), fa);
}

void PromoTextTest::share_data() {
    QTest::addColumn<QString>("shareUrl");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("message");
    // Differs from message in leaving out the download link. Telegram gets that link in its own
    // parameter, and it would otherwise show up twice.
    QTest::addColumn<QString>("sharedText");
    const QString invite = u"zentrel: fast and private connection. Download it here:"_s;
    QTest::newRow("link and channel")
        << u"https://example.org/get?a=1&b=2"_s << u"https://t.me/zentrel"_s
        << invite + u"\nhttps://example.org/get?a=1&b=2\nTelegram channel: https://t.me/zentrel"_s
        << invite + u"\nTelegram channel: https://t.me/zentrel"_s;
    // Each missing part drops its whole line, so no blank line or bare channel caption is left
    // behind.
    QTest::newRow("no share link") << QString() << u"https://t.me/zentrel"_s
                                   << invite + u"\nTelegram channel: https://t.me/zentrel"_s
                                   << invite + u"\nTelegram channel: https://t.me/zentrel"_s;
    QTest::newRow("no channel") << u"https://example.org/z"_s << QString() << invite + u"\nhttps://example.org/z"_s
                                << invite;
    QTest::newRow("nothing") << QString() << QString() << invite << invite;
}

void PromoTextTest::share() {
    QFETCH(QString, shareUrl);
    QFETCH(QString, channel);
    QFETCH(QString, message);
    QFETCH(QString, sharedText);
    PublicConfig config;
    config.shareUrl = shareUrl;
    config.channelLink = channel;
    QCOMPARE(shareMessage(config), message);

    const QUrl address = telegramShareUrl(config);
    QCOMPARE(address.scheme(), u"https"_s);
    QCOMPARE(address.host(), u"t.me"_s);
    QCOMPARE(address.path(), u"/share/url"_s);
    // Both values are percent-encoded components: '&', '=' and line feeds cannot split the query.
    const QString query = address.query(QUrl::FullyEncoded);
    QVERIFY(query.startsWith(u"url="_s));
    // The first row's link contains '&' itself. Left unencoded it would raise the count to 2 and
    // cut the link short at "a=1".
    QCOMPARE(query.count(u'&'), 1);
    const QUrlQuery parsed(address);
    // Decoding must return the exact inputs, line feeds included. An absent share link still sends
    // an empty url parameter.
    QCOMPARE(parsed.queryItemValue(u"url"_s, QUrl::FullyDecoded), shareUrl);
    QCOMPARE(parsed.queryItemValue(u"text"_s, QUrl::FullyDecoded), sharedText);
    // The optional second argument replaces only the host used for the address.
    QCOMPARE(telegramShareUrl(config, u"share.example"_s).host(), u"share.example"_s);
}

QTEST_GUILESS_MAIN(PromoTextTest)
#include "test_promo_text.moc"
