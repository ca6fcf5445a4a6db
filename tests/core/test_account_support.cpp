// Support messages, problem reports, the domain-reporting preference and the update notice.
#include "tests/core/lease_fixture.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

// Drives an AccountController against scripted server answers and checks what it returns, what it
// leaves in its fields and in the stored state, and how often it emits changed. Each test builds
// its own LeaseFixture, signs in, scripts an answer and then awaits the call, so the script has to
// be in place before the call that uses it. The fixture's server keeps the requests for
// inspection, and its tunnel shows what reached the engine. The app language outlives a test, so
// cleanup resets it.
class AccountSupportTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { useLanguage(AppLang::fa); }
    void messages();
    void failedMessagesKeepTheCount();
    void reportCutsTheLogTail_data();
    void reportCutsTheLogTail();
    void reportRefusalIsPassedOn();
    void shareDomains();
    void dismissUpdateNotice();
};

void AccountSupportTest::messages() {
    LeaseFixture f;
    AccountController& c = f.signedIn();
    f.unread(c, 3);
    // Elements without "text" are left out; "at" is a date only when it is a time the calendar holds.
    f.server.script("GET", "/api/user/messages", 200,
                    Json{{"ok", true},
                         {"messages", Json::array({{{"text", "Hello"}, {"id", 1}, {"at", 1798906680.5}},
                                                   {{"id", 2}, {"at", 1798906680}},
                                                   "loose",
                                                   {{"text", 42}, {"at", "1798906680"}},
                                                   {{"text", "no date"}, {"at", true}},
                                                   {{"text", "before the epoch"}, {"at", -5}},
                                                   {{"text", "past the year 9999"}, {"at", 1e300}}})}});
    QSignalSpy changed(&c, &AccountController::changed);
    const QList<SupportMessage> messages = await(c.fetchMessages());
    QStringList texts;
    for (const SupportMessage& m : messages) {
        texts << m.text;
    }
    QCOMPARE(texts, QStringList({u"Hello"_s, u"42"_s, u"no date"_s, u"before the epoch"_s, u"past the year 9999"_s}));
    const QDateTime written(QDate(2027, 1, 2), QTime(16, 18), QTimeZone::utc());
    QCOMPARE(messages[0].at, std::optional(written.addMSecs(500)));
    QCOMPARE(messages[1].at, std::optional(written)); // a number written as text, read leniently
    QVERIFY(!messages[2].at);
    QVERIFY(!messages[3].at);
    QVERIFY(!messages[4].at);
    QCOMPARE(c.state().unreadMessages, 0);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(f.server.requestsTo("GET", "/api/user/messages").last().header("authorization"),
             QByteArray("Bearer tok-1"));

    // An answer without a list gives no texts, and still counts as read.
    f.unread(c, 2);
    f.server.script("GET", "/api/user/messages", 200, Json{{"ok", true}, {"messages", "none"}});
    QVERIFY(await(c.fetchMessages()).isEmpty());
    QCOMPARE(c.state().unreadMessages, 0);
}

void AccountSupportTest::failedMessagesKeepTheCount() {
    LeaseFixture f;
    AccountController& c = f.signedIn();
    f.unread(c, 3);
    QSignalSpy changed(&c, &AccountController::changed);
    f.server.script("GET", "/api/user/messages", 500, refusal("server_error"));
    QVERIFY(await(c.fetchMessages()).isEmpty());
    f.server.script("GET", "/api/user/messages", Answer::html());
    QVERIFY(await(c.fetchMessages()).isEmpty());
    QCOMPARE(c.state().unreadMessages, 3);
    QCOMPARE(changed.count(), 0);
}

void AccountSupportTest::reportCutsTheLogTail_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("sent");
    // The limit is 7000 UTF-16 units: 7000 pass whole, 7001 lose exactly one.
    QTest::newRow("10000 units") << 10000 << 7000;
    QTest::newRow("7000 units") << 7000 << 7000;
    QTest::newRow("7001 units") << 7001 << 7000;
    QTest::newRow("empty") << 0 << 0;
}

void AccountSupportTest::reportCutsTheLogTail() {
    QFETCH(int, length);
    QFETCH(int, sent);
    LeaseFixture f;
    AccountController& c = f.signedIn();
    f.server.script("POST", "/api/support/report", 200, Json{{"ok", true}});
    // Numbered so that the end that is kept can be told from the start; Persian to count units, not bytes.
    QString log;
    // Whole lines are added until the log is long enough, then truncate cuts it to the exact
    // length. For length 0 the loop does not run.
    for (int i = 0; log.size() < length; ++i) {
        log += u"خط "_s + QString::number(i) + u'\n';
    }
    log.truncate(length);
    const BackendResult answer = await(c.sendReport(u"  It stops after a minute  "_s, log));
    QVERIFY(answer.ok());
    const Json body = f.server.requestsTo("POST", "/api/support/report").last().json();
    QCOMPARE(fromStd(body["message"]), u"  It stops after a minute  "_s);
    const QString tail = fromStd(body["log_tail"]);
    QCOMPARE(tail.size(), sent);
    // The length alone would also match if the start were kept. For 10000 units this demands units
    // 3000 to 9999, the newest part.
    QCOMPARE(tail, log.right(sent));
    QCOMPARE(fromStd(body["platform"]), u"windows"_s);
    QCOMPARE(fromStd(body["app_version"]), u"5.6.10"_s);
}

void AccountSupportTest::reportRefusalIsPassedOn() {
    LeaseFixture f;
    AccountController& c = f.signedIn();
    // The server's text is Persian but the expected message is English, so it has to follow from
    // the code and the app language.
    f.server.script("POST", "/api/support/report", 400, refusal("invalid_message", "پیام خالی است"));
    useLanguage(AppLang::en);
    const BackendResult answer = await(c.sendReport(QString(), u"log"_s));
    QVERIFY(!answer.ok());
    QCOMPARE(answer.code(), u"invalid_message"_s);
    QCOMPARE(answer.message(), u"Please write a message first."_s);
}

void AccountSupportTest::shareDomains() {
    LeaseFixture f;
    AccountController& c = f.signedIn();
    f.tunnel.running = true;
    QSignalSpy changed(&c, &AccountController::changed);
    await(c.setShareDomains(true));
    QVERIFY(c.state().shareDomains);
    QVERIFY(f.tunnel.reportDomains); // read at the engine's next start
    QVERIFY(f.tunnel.running);       // the running engine is left alone
    QCOMPARE(f.tunnel.stopCount, 0);
    QCOMPARE(f.state()["share_domains"].get<bool>(), true);
    QCOMPARE(changed.count(), 1);
    await(c.setShareDomains(false));
    QVERIFY(!f.tunnel.reportDomains);
    QCOMPARE(f.state()["share_domains"].get<bool>(), false);
    // The preference survives a restart.
    await(c.setShareDomains(true));
    f.controller.reset();
    f.reopenStore();
    QVERIFY(f.make().state().shareDomains);
}

void AccountSupportTest::dismissUpdateNotice() {
    LeaseFixture f;
    AccountController& c = f.signedIn();
    const auto announce = [&](const char* latest) {
        f.server.script("GET", "/api/public/config", 200,
                        Json{{"ok", true}, {"settings", {{"latest_app_version", latest}}}});
        await(c.refreshConfig());
    };
    announce("5.7.0");
    QVERIFY(c.showUpdateNotice());
    QSignalSpy changed(&c, &AccountController::changed);
    await(c.dismissUpdateNotice());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(fromStd(f.state()["dismissed_update"]), u"5.7.0"_s);
    QVERIFY(!c.showUpdateNotice());
    // The dismissal belongs to one version: 5.7.0 stays hidden when announced again, 5.7.1 brings
    // the notice back.
    announce("5.7.0");
    QVERIFY(!c.showUpdateNotice());
    announce("5.7.1");
    QVERIFY(c.showUpdateNotice());
}

QTEST_GUILESS_MAIN(AccountSupportTest)
#include "test_account_support.moc"
