// The lease's pure rules: report ids, whether an answer read the reported seconds, the texts of
// forced stops and the heartbeat limits.
#include "quorvia/core/state/app_store.h"
#include "quorvia/core/backend/backend_client.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/core/backend/lease_records.h"
#include "tests/support/test_env.h"

#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

// Checks the lease helpers as plain functions, without a server or a controller: each test passes
// in values and compares the result. Only the stop texts depend on shared state, the language held
// by the single AppLocale instance. This helper switches it through a throwaway store and waits
// until the change is done, so the next call already sees the new language.
void setLanguage(AppLang lang) {
    // Declared before the store so that it is destroyed after it: the folder still exists while
    // the store on it is being closed.
    TempFolder dir;
    auto store = AppStore::openNow(dir.file(u"app_state.json"_s));
    await(AppLocale::instance().set(lang, *store));
}

UserState userWithGift(qint64 hours) {
    UserState u;
    u.giftHours = hours;
    return u;
}

} // namespace

class AccountLeaseRulesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs after each test method and each row, also when a comparison failed halfway, so a row
    // that stopped in English does not leave that language to the next test.
    void cleanup() { setLanguage(AppLang::fa); }
    void reportId();
    void reportWasRead_data();
    void reportWasRead();
    void stopTexts_data();
    void stopTexts();
    void heartbeatClamp();
};

void AccountLeaseRulesTest::reportId() {
    QCOMPARE(lease::makeReportId(0, 0), u"0-0"_s);
    // Both parts are written in base 36: 35 is the last single digit, z, and 36 is the first value
    // with two digits, 10.
    QCOMPARE(lease::makeReportId(35, 36), u"z-10"_s);
    // The largest random part and a real clock value keep their base-36 form.
    QCOMPARE(lease::makeReportId(1'800'000'000'000, 4294967295u), u"mywpiww0-1z141z3"_s);
    // The anchors make the whole id match, so a sign, a capital letter or a second hyphen would
    // fail.
    const QRegularExpression form(u"^[0-9a-z]+-[0-9a-z]+$"_s);
    QVERIFY(form.match(lease::makeReportId(1'766'000'000'123, 123456789)).hasMatch());
}

void AccountLeaseRulesTest::reportWasRead_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("network");
    QTest::addColumn<bool>("read");
    QTest::newRow("ok") << 200 << QByteArray(R"({"ok":true})") << false << true;
    // An answer with ok set to true counts as read whatever its status, so the body is looked at
    // before the 503.
    QTest::newRow("ok despite status 503") << 503 << QByteArray(R"({"ok":true})") << false << true;
    QTest::newRow("no answer") << 0 << QByteArray("{}") << true << false;
    // The same body gives opposite results here and in the next row: with status 500 the seconds
    // do not count as read, with 403 they do.
    QTest::newRow("server error") << 500 << QByteArray(R"({"ok":false,"code":"quota_exceeded"})") << false
                                  << false;
    QTest::newRow("quota refusal") << 403 << QByteArray(R"({"ok":false,"code":"quota_exceeded"})") << false
                                   << true;
    QTest::newRow("ad required") << 403 << QByteArray(R"({"ok":false,"code":"ad_required"})") << false
                                 << true;
    QTest::newRow("refusal without code") << 400 << QByteArray(R"({"ok":false})") << false << true;
    // These codes share status 403 with the quota refusal above, so the code alone makes the
    // difference. A code missing from the helper's own list would count as read and fail its row.
    for (const char* code : {"maintenance", "upgrade_required", "rate_limited", "no_session", "bad_session",
                             "session_revoked", "device_replaced", "bad_response"}) {
        QTest::newRow(code) << 403 << (QByteArray(R"({"ok":false,"code":")") + code + "\"}") << false
                            << false;
    }
}

void AccountLeaseRulesTest::reportWasRead() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, network);
    QFETCH(bool, read);
    // The body is parsed even for the row without an answer, which is why that row carries {} and
    // not an empty text.
    QCOMPARE(lease::reportWasRead(BackendResult(status, parseJson(body).value(), network)), read);
}

void AccountLeaseRulesTest::stopTexts_data() {
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("message");
    // Three cases share this column: -1 for no user at all, 0 for a user without a gift, and 1 for
    // one with a gift. Only the last changes the quota text.
    QTest::addColumn<qint64>("giftHours"); // -1: no user
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("persian");
    const QString daily = u"Today's free time is used up."_s;
    const QString gift = u"Your free gift is over."_s;
    QTest::newRow("quota, no user") << u"quota_exceeded"_s << u"ignored"_s << qint64(-1) << daily
                                    << u"سهمیهٔ رایگان امروز تمام شد."_s;
    QTest::newRow("quota, no gift") << u"quota_exceeded"_s << QString() << qint64(0) << daily
                                    << u"سهمیهٔ رایگان امروز تمام شد."_s;
    QTest::newRow("quota, gift") << u"quota_exceeded"_s << QString() << qint64(1) << gift
                                 << u"هدیهٔ رایگان شما تمام شد."_s;
    // The message x must not appear: a ban has a fixed text, unlike maintenance and unknown
    // reasons, where a text from the server replaces the built-in one in both languages.
    QTest::newRow("banned ignores message")
        << u"banned"_s << u"x"_s << qint64(0) << u"Your account has been suspended."_s
        << u"حساب شما توسط مدیریت مسدود شده است."_s;
    QTest::newRow("maintenance, no text")
        << u"maintenance"_s << QString() << qint64(0) << u"The service is paused for maintenance."_s
        << u"سرویس برای نگهداری موقتاً متوقف است."_s;
    QTest::newRow("maintenance, server text")
        << u"maintenance"_s << u"Back at 9"_s << qint64(0) << u"Back at 9"_s << u"Back at 9"_s;
    QTest::newRow("other, no text") << u"refused"_s << QString() << qint64(0)
                                    << u"The server ended the connection."_s << u"اتصال توسط سرور قطع شد."_s;
    QTest::newRow("other, server text")
        << u"duplicate"_s << u"دو اتصال"_s << qint64(0) << u"دو اتصال"_s << u"دو اتصال"_s;
}

void AccountLeaseRulesTest::stopTexts() {
    QFETCH(QString, reason);
    QFETCH(QString, message);
    QFETCH(qint64, giftHours);
    QFETCH(QString, english);
    QFETCH(QString, persian);
    const std::optional<UserState> user =
        giftHours < 0 ? std::nullopt : std::optional(userWithGift(giftHours));
    // The arguments are the same for both comparisons, so the language must be switched before
    // each call; reasonText takes it from the shared setting.
    setLanguage(AppLang::en);
    QCOMPARE(lease::reasonText(reason, message, user), english);
    setLanguage(AppLang::fa);
    QCOMPARE(lease::reasonText(reason, message, user), persian);
}

void AccountLeaseRulesTest::heartbeatClamp() {
    // Values are held between 10 and 120 with both ends allowed. The largest qint64 checks that
    // the limit is applied before narrowing to int: cut to 32 bits first, it would become -1 and
    // end up as 10 instead of 120.
    const QList<QPair<qint64, int>> cases{{3, 10},
                                          {10, 10},
                                          {45, 45},
                                          {120, 120},
                                          {500, 120},
                                          {-7, 10},
                                          {std::numeric_limits<qint64>::max(), 120}};
    for (const auto& [given, expected] : cases) {
        QCOMPARE(lease::clampHeartbeat(given), expected);
    }
}

QTEST_GUILESS_MAIN(AccountLeaseRulesTest)
#include "test_account_lease.moc"
