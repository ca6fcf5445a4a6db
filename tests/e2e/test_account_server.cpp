// The local account server over HTTP: accounts, sessions, captchas, configuration, user state,
// and how it treats malformed requests.
#include "tests/e2e/test_account_server_client.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace servertest;
using namespace Qt::StringLiterals;

// Runs the server inside the test process and judges it by what a client gets back: the status,
// the code in the JSON body and what a later request shows. Each slot builds its own server on its
// own folder, so the slots share no accounts and don't depend on their order. A slot ending in
// _data fills the table for the slot of the same name, which then runs once per row. The server
// works on the test's own thread and answers only while the event loop turns, so a blocking wait
// here would stall it. Where expiry, lockout or the end of a gift matters, the fixture's clock is
// moved forward instead of waiting.
class AccountServerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void healthAndAdminKeyFile();
    void schemaVersionAndDamagedFiles();
    void registerSignInAndDeviceLogin();
    void registrationRules_data();
    void registrationRules();
    void captchaAfterFailuresThenLockout();
    void sessionsExpireAndEnd();
    void deviceLimit_data();
    void deviceLimit();
    void passwordChange();
    void configAndState();
    void giftOncePerDevice();
    void malformedRequests_data();
    void malformedRequests();
    void rawProtocolAbuse_data();
    void rawProtocolAbuse();
    void expectContinueIsAnswered();
    void answersReachHalfClosedAndHeadRequests();
    void everyMemberOfEveryEndpointTakesOddValues();
};

// Checks the files while the server is still running, then restarts it on the same folder and
// shows that the key and a registered account outlive the process.
void AccountServerTest::healthAndAdminKeyFile() {
    Fixture f;
    QVERIFY2(f.server->port() != 0, qPrintable(f.server->errorString()));
    Answer h = f.get(u"/healthz"_s);
    QCOMPARE(h.status, 200);
    QVERIFY(h.ok());

    const QString keyPath = QDir(f.dir.path()).filePath(u"backend/admin_local_key.txt"_s);
    QFile keyFile(keyPath);
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    const QByteArray key = keyFile.readAll().trimmed();
    // The text is trimmed before measuring, here and after the restart, so a line end in the file
    // counts neither towards the length nor in the comparison.
    QVERIFY(key.size() >= 32);
    // The key and the database with its write-ahead files are the user's alone from the first start.
    const QFileDevice::Permissions others =
        QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    QCOMPARE(QFileInfo(keyPath).permissions() & others, QFileDevice::Permissions());
    // The empty suffix is the database itself. SQLite removes the -wal and -shm files when the
    // last connection closes, so their existence can only be asked for while the server has the
    // database open.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const QString db = QDir(f.dir.path()).filePath(u"backend/account.sqlite"_s + QLatin1String(suffix));
        QVERIFY2(QFileInfo::exists(db), qPrintable(db));
        QCOMPARE(QFileInfo(db).permissions() & others, QFileDevice::Permissions());
    }

    // A restart keeps the key and the accounts.
    QVERIFY(f.registerUser(u"keeper"_s).ok());
    f.restart();
    // The first readAll left the position at the end of the file. Without going back to the start,
    // the second read would be empty and the comparison would fail.
    keyFile.seek(0);
    QCOMPARE(keyFile.readAll().trimmed(), key);
    QVERIFY(f.post(u"/api/auth/password-login"_s,
                   Fixture::signInBody(u"keeper"_s, u"s3cret-pass"_s, u"dev-2222"_s))
                .ok());
}

// Walks one database file through its possible states: new, old, too new and not a database at
// all. Each server lives in a block of its own, so it has let go of the file before the next step
// inspects or changes it.
void AccountServerTest::schemaVersionAndDamagedFiles() {
    quorvia::testing::TempFolder dir;
    const QString dbPath = dir.file(u"backend/account.sqlite"_s);
    // Reads the schema version over a connection of its own, after writing it first when a number
    // is given. The result is -1 when the file can't be opened or the query gives no row, so it
    // can't be mistaken for a real version.
    auto userVersion = [&](std::optional<int> set) {
        int version = -1;
        {
            // The connection and its query live in this inner block because removeDatabase must be
            // called when no object uses the connection any more. Otherwise Qt warns that it is
            // still in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"inspect"_s);
            db.setDatabaseName(dbPath);
            if (db.open()) {
                QSqlQuery q(db);
                if (set) {
                    q.exec(u"PRAGMA user_version = %1"_s.arg(*set));
                }
                q.exec(u"PRAGMA user_version"_s);
                version = q.next() ? q.value(0).toInt() : -1;
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(u"inspect"_s);
        return version;
    };
    {
        accountserver::AccountServer server(dir.path());
        server.setKdfIterations(1000);
        QVERIFY(server.start(0));
    }
    // A new database gets the current version at once. When the schema moves on, this number and
    // the one after the upgrade below change together.
    QCOMPARE(userVersion(std::nullopt), 3);

    // A database of the first version (no time indexes, no English creatives yet) is brought up to date.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"downgrade"_s);
        db.setDatabaseName(dbPath);
        QVERIFY(db.open());
        QSqlQuery q(db);
        // The old form is made by taking things away from the current one. DROP INDEX without IF
        // EXISTS fails for an unknown name, so this list has to match the indexes the server
        // really creates.
        for (const char* index : {"telemetry_at", "telemetry_user", "usage_reports_at", "sessions_expiry",
                                  "ad_nonces_at", "admin_sessions_expiry", "daily_usage_user", "messages_user"}) {
            QVERIFY(q.exec(u"DROP INDEX "_s + QLatin1String(index)));
        }
        for (const char* column : {"title_en", "body_en", "cta_text_en"}) {
            QVERIFY(q.exec(u"ALTER TABLE creatives DROP COLUMN "_s + QLatin1String(column)));
        }
        // The version is what marks the file as old. Left at 3, it would claim to be current
        // although the indexes and columns are gone.
        QVERIFY(q.exec(u"PRAGMA user_version = 1"_s));
        // Assigning an empty query frees the last statement, which would otherwise still hold the
        // connection while it is closed and removed.
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(u"downgrade"_s);
    {
        accountserver::AccountServer server(dir.path());
        QVERIFY(server.start(0));
    }
    // The start above succeeded on version 1 and left 3 behind, so the upgrade is recorded in the
    // file and not only held in memory.
    QCOMPARE(userVersion(std::nullopt), 3);

    // A database from a newer server is left alone, with a message.
    userVersion(99);
    {
        accountserver::AccountServer server(dir.path());
        QVERIFY(!server.start(0));
        QVERIFY(server.errorString().contains(u"newer"_s));
    }
    // The refusal must also leave the number as it was. A server that wrote its own 3 here would
    // make the newer server misjudge the file later.
    QCOMPARE(userVersion(std::nullopt), 99);

    // A file that is no database is refused, not overwritten.
    QFile::remove(dbPath);
    // The write-ahead files belong to the database just removed. They go too, so that the next
    // start meets only the bytes written below.
    QFile::remove(dbPath + u"-wal"_s);
    QFile::remove(dbPath + u"-shm"_s);
    // The content must not be empty: SQLite takes a file of zero bytes for a new database, while
    // 8192 letters without its header are an error.
    dir.write(u"backend/account.sqlite"_s, QByteArray(8192, 'x'));
    {
        accountserver::AccountServer server(dir.path());
        QVERIFY(!server.start(0));
        QVERIFY(!server.errorString().isEmpty());
    }
    QCOMPARE(dir.read(u"backend/account.sqlite"_s), QByteArray(8192, 'x'));

    // A port that is taken is reported.
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    // A fresh folder leaves the taken port as the only reason for this start to fail.
    quorvia::testing::TempFolder other;
    accountserver::AccountServer server(other.path());
    QVERIFY(!server.start(taken.serverPort()));
    QVERIFY(!server.errorString().isEmpty());
}

// Follows one account over two devices. The device secret issued with a password replaces the
// password on that device alone, and each further sign-in gets a session token of its own.
void AccountServerTest::registerSignInAndDeviceLogin() {
    Fixture f;
    Answer reg = f.registerUser(u"  Alice.B  "_s, u"correct-horse"_s, u"WIN-AAAA"_s);
    QVERIFY2(reg.ok(), reg.raw.constData());
    // The name comes back trimmed and in lower case: "  Alice.B  " became "alice.b". The device
    // login below may therefore write it as "ALICE.B".
    QCOMPARE(text(reg.json["user"], "account"), u"alice.b"_s);
    QVERIFY(reg.json["user"]["has_password"] == true);
    QVERIFY(reg.str("session_token").size() >= 32);
    const QString secret = reg.str("device_secret");
    QVERIFY(secret.size() >= 32);

    // The password is stored only as a derived key.
    const QByteArray db =
        f.dir.read(u"backend/account.sqlite"_s) + f.dir.read(u"backend/account.sqlite-wal"_s);
    // New rows can still sit in the write-ahead file and not yet in the main one, so both are
    // searched. The main file alone could pass simply because nothing had been copied into it.
    QVERIFY(!db.contains("correct-horse"));
    QVERIFY(!db.contains(secret.toUtf8()));

    Answer state = f.get(u"/api/user/state?platform=windows&version=5.6.10"_s, reg.str("session_token"));
    QVERIFY2(state.ok(), state.raw.constData());
    QCOMPARE(text(state.json["user"], "account"), u"alice.b"_s);
    QVERIFY(state.json["server_time"].is_number());

    // Device login with the issued secret, then with a wrong one and from an unknown device.
    Json login = {{"gmail", "ALICE.B"},
                  {"device_id", "WIN-AAAA"},
                  {"device_secret", quorvia::toStd(secret)},
                  {"platform", "windows"},
                  {"app_version", "5.6.10"}};
    Answer silent = f.post(u"/api/auth/login"_s, login);
    QVERIFY2(silent.ok(), silent.raw.constData());
    // The device already holds its secret, so a silent sign-in hands out only a new session and
    // doesn't send the secret again.
    QVERIFY(!silent.json.contains("device_secret"));
    QVERIFY(silent.str("session_token") != reg.str("session_token"));

    login["device_secret"] = "not-the-secret";
    Answer wrong = f.post(u"/api/auth/login"_s, login);
    QCOMPARE(wrong.status, 401);
    QCOMPARE(wrong.code(), u"bad_device_secret"_s);
    QVERIFY(!wrong.str("error").isEmpty());
    // The wrong secret stays in the body. The code still changes from bad_device_secret to
    // password_required, since this device has no secret to compare with and the client has to ask
    // for the password.
    login["device_id"] = "WIN-BBBB";
    QCOMPARE(f.post(u"/api/auth/login"_s, login).code(), u"password_required"_s);

    // A password sign-in on another device gets its own secret; a wrong password is refused.
    Answer other = f.post(u"/api/auth/password-login"_s,
                          Fixture::signInBody(u"alice.b"_s, u"correct-horse"_s, u"WIN-BBBB"_s));
    QVERIFY2(other.ok(), other.raw.constData());
    QVERIFY(other.str("device_secret") != secret);
    Answer bad = f.post(u"/api/auth/password-login"_s,
                        Fixture::signInBody(u"alice.b"_s, u"Correct-horse"_s, u"WIN-BBBB"_s));
    // Only the first letter differs in case: account names ignore case, passwords don't. The
    // unknown name below gets the same code, so the answer doesn't tell which of the two was
    // wrong.
    QCOMPARE(bad.code(), u"bad_credentials"_s);
    QCOMPARE(
        f.post(u"/api/auth/password-login"_s, Fixture::signInBody(u"nobody"_s, u"whatever1"_s, u"WIN-BBBB"_s))
            .code(),
        u"bad_credentials"_s);
}

// An empty code marks a row that must succeed; any other text is the exact refusal expected.
// Values are streamed in the order of the columns, and every row but the one under test keeps its
// other members acceptable.
void AccountServerTest::registrationRules_data() {
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("code");
    QTest::newRow("two letters") << u"ab"_s << u"s3cret-pass"_s << u"WIN-1"_s.repeated(2)
                                 << u"invalid_username"_s;
    QTest::newRow("starts with digit")
        << u"1abc"_s << u"s3cret-pass"_s << u"WIN-0001"_s << u"invalid_username"_s;
    QTest::newRow("persian letters") << u"علی"_s << u"s3cret-pass"_s << u"WIN-0001"_s
                                     << u"invalid_username"_s;
    QTest::newRow("sql text") << u"a'; drop table users;--"_s << u"s3cret-pass"_s << u"WIN-0001"_s
                              << u"invalid_username"_s;
    // A reserved name is reported as taken, not as invalid, and in any case of letters: here
    // "Admin" is used.
    QTest::newRow("reserved") << u"Admin"_s << u"s3cret-pass"_s << u"WIN-0001"_s << u"username_taken"_s;
    QTest::newRow("taken") << u"taken"_s << u"s3cret-pass"_s << u"WIN-0001"_s << u"username_taken"_s;
    QTest::newRow("short password") << u"newbie"_s << u"abcde"_s << u"WIN-0001"_s << u"weak_password"_s;
    // The comparison with the name ignores case, so "NEWBIE" is refused for "newbie". The row
    // above it has five letters and is refused as too short.
    QTest::newRow("password is name") << u"newbie"_s << u"NEWBIE"_s << u"WIN-0001"_s << u"weak_password"_s;
    QTest::newRow("common password") << u"newbie"_s << u"Password"_s << u"WIN-0001"_s << u"weak_password"_s;
    QTest::newRow("six persian letters") << u"newbie"_s << u"رمزعبور"_s << u"WIN-0001"_s << u""_s;
    QTest::newRow("bad device id") << u"newbie"_s << u"s3cret-pass"_s << u"WIN 1; --"_s
                                   << u"invalid_device"_s;
}

// Every row starts with a new server on which "taken" already exists, registered from another
// device, so the outcome depends on this row alone.
void AccountServerTest::registrationRules() {
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(QString, device);
    QFETCH(QString, code);
    Fixture f;
    QVERIFY(f.registerUser(u"taken"_s, u"s3cret-pass"_s, u"WIN-9999"_s).ok());
    Answer a = f.registerUser(username, password, device);
    QCOMPARE(a.code(), code);
    // Ties both directions together: a row without a code must succeed, and a row with one must
    // not.
    QCOMPARE(a.ok(), code.isEmpty());
    if (!code.isEmpty()) {
        QVERIFY(a.status >= 400);
        QVERIFY(!a.str("error").isEmpty());
    }
    // Whatever was refused, the accounts table still works.
    QVERIFY(f.registerUser(u"after.check"_s, u"s3cret-pass"_s, u"WIN-8888"_s).ok());
    // The name registered at the start must still be known. This would fail if the row with SQL in
    // the name had been run as a statement.
    QCOMPARE(f.registerUser(u"taken"_s, u"s3cret-pass"_s, u"WIN-7777"_s).code(), u"username_taken"_s);
}

// Takes one name through the three stages of repeated failure: plain refusals, a captcha that even
// the right password needs, then a lock that no captcha opens. The order matters, as every attempt
// changes the count that the next one meets.
void AccountServerTest::captchaAfterFailuresThenLockout() {
    Fixture f;
    QVERIFY(f.registerUser(u"carol"_s, u"right-pass"_s).ok());
    // Sends one sign-in for the same name and device. With an empty id both captcha members are
    // left out, which is how a client asks before it has been shown a picture.
    auto attempt = [&](const QString& password, const QString& id = {}, const QString& answer = {}) {
        Json b = Fixture::signInBody(u"carol"_s, password, u"WIN-CCCC"_s);
        if (!id.isEmpty()) {
            b["captcha_id"] = quorvia::toStd(id);
            b["captcha_answer"] = quorvia::toStd(answer);
        }
        return f.post(u"/api/auth/password-login"_s, b);
    };
    QVERIFY(!attempt(u"wrong-1"_s).json.contains("captcha"));
    QVERIFY(!attempt(u"wrong-2"_s).json.contains("captcha"));
    Answer third = attempt(u"wrong-3"_s);
    QCOMPARE(third.code(), u"bad_credentials"_s);
    QVERIFY(third.json["captcha"].is_object()); // the third failure already brings a picture

    // Now even the right password needs the digits.
    Answer demanded = attempt(u"right-pass"_s);
    QCOMPARE(demanded.code(), u"captcha_required"_s);
    const QString id = text(demanded.json["captcha"], "id");
    QVERIFY(QRegularExpression(u"^[A-Za-z0-9_-]{16,64}$"_s).match(id).hasMatch());
    const QString image = text(demanded.json["captcha"], "image");
    QVERIFY(image.startsWith(u"data:image/png;base64,"_s));
    QVERIFY(image.size() < 200000);
    // The prefix "data:image/png;base64," is 22 characters long, so mid(22) leaves the encoded
    // picture alone. Decoding it proves that a client could show it.
    const QImage picture = QImage::fromData(QByteArray::fromBase64(image.mid(22).toLatin1()), "PNG");
    QVERIFY(!picture.isNull());
    // The fixture keeps the digits of each captcha under its id, so the test can solve a picture
    // without reading it.
    QCOMPARE(f.captchas.value(id).size(), 5);

    Answer wrongDigits =
        attempt(u"right-pass"_s, id, u"00000"_s == f.captchas.value(id) ? u"11111"_s : u"00000"_s);
    // The digits sent are "00000", or "11111" in the rare case that "00000" is the solution, so
    // the answer is certain to be wrong.
    QCOMPARE(wrongDigits.code(), u"captcha_wrong"_s);
    const QString next = text(wrongDigits.json["captcha"], "id");
    QVERIFY(!next.isEmpty() && next != id);
    // One wrong try spends the captcha: the old id now fails even with its right digits, and only
    // the id that came with the refusal can be used next.
    QCOMPARE(attempt(u"right-pass"_s, id, f.captchas.value(id)).code(), u"captcha_wrong"_s); // used up

    // A fresh picture on request, then the right digits with the right password.
    Answer fresh = f.post(u"/api/auth/captcha"_s, {{"captcha_id", quorvia::toStd(next)}});
    QVERIFY(fresh.ok());
    const QString freshId = text(fresh.json["captcha"], "id");
    // Digits typed on a Persian keyboard count as the same digits.
    QString persian;
    // U+06F0 is the Persian zero and the other digits follow it in order, so '7' becomes U+06F7.
    for (QChar d : f.captchas.value(freshId)) {
        persian += QChar(0x06F0 + d.digitValue());
    }
    QVERIFY2(attempt(u"right-pass"_s, freshId, persian).ok(), "solved captcha and password");

    // Failures count again; after ten in the window the name is locked for a while.
    QString cid, digits;
    // Each refusal brings the captcha for the next try, and its digits are solved here. Otherwise
    // the later tries could stop at the captcha and never be counted as wrong passwords. Ten
    // rounds are the upper bound; the loop ends as soon as the name is locked.
    for (int i = 0; i < 10; ++i) {
        Answer a = attempt(u"wrong"_s, cid, digits);
        if (a.code() == u"rate_limited"_s) {
            break;
        }
        cid = text(a.json["captcha"], "id");
        digits = f.captchas.value(cid);
    }
    // The right password is refused as well while the lock lasts, so this answer can't be used to
    // find out whether a guess was right.
    QCOMPARE(attempt(u"right-pass"_s, cid, digits).code(), u"rate_limited"_s);
    f.clock.advanceSecs(16 * 60);
    // Sixteen minutes later the lock has ended, and so has the demand for a captcha: this attempt
    // sends none and is accepted.
    Answer later = attempt(u"right-pass"_s);
    QVERIFY2(later.ok(), later.raw.constData());
}

// Shows the two ends of a session, by age and by sign-out, and that a missing token (no_session)
// is told apart from one that isn't valid (bad_session).
void AccountServerTest::sessionsExpireAndEnd() {
    Fixture f;
    Answer reg = f.registerUser(u"dave"_s);
    const QString token = reg.str("session_token");
    QVERIFY(f.get(u"/api/user/state"_s, token).ok());
    QCOMPARE(f.get(u"/api/user/state"_s).code(), u"no_session"_s);
    Answer forged = f.get(u"/api/user/state"_s, u"forged-token-value"_s);
    QCOMPARE(forged.status, 401);
    QCOMPARE(forged.code(), u"bad_session"_s);

    // One second more than 168 hours, which is seven days: 604800 + 1 seconds.
    f.clock.advanceSecs(168 * 3600 + 1);
    QCOMPARE(f.get(u"/api/user/state"_s, token).code(), u"bad_session"_s);

    // An expired session doesn't end the device's secret, which still buys a new session. The
    // device id must be the one the account was registered from, since any other would be answered
    // with password_required.
    Json login = {{"gmail", "dave"},
                  {"device_id", "WIN-0123456789ABCDEF0123"},
                  {"device_secret", quorvia::toStd(reg.str("device_secret"))}};
    const QString renewed = f.post(u"/api/auth/login"_s, login).str("session_token");
    QVERIFY(f.get(u"/api/user/state"_s, renewed).ok());
    QVERIFY(f.post(u"/api/auth/logout"_s, Json::object(), renewed).ok());
    QCOMPARE(f.get(u"/api/user/state"_s, renewed).code(), u"bad_session"_s);
}

void AccountServerTest::deviceLimit_data() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("refuse") << u"refuse"_s;
    QTest::newRow("replace") << u"replace"_s;
}

// With room for two devices, a third one is either turned away or takes the place of the oldest,
// depending on the setting. The same three sign-ins serve both rows.
void AccountServerTest::deviceLimit() {
    QFETCH(QString, mode);
    Fixture f;
    QVERIFY(f.server->setSetting(u"max_devices"_s, u"2"_s));
    // Settings are given as JSON text, so a string carries its own quotes: the stored text is
    // "refuse" with the quotes included.
    QVERIFY(f.server->setSetting(u"device_limit_mode"_s, u"\""_s + mode + u"\""_s));
    const QString first = f.tokenFor(u"erin"_s, u"DEV-1111"_s);
    // Puts ten seconds between the first two devices, so it is clear which one is older when one
    // has to make room.
    f.clock.advanceSecs(10);
    Answer second = f.post(u"/api/auth/password-login"_s,
                           Fixture::signInBody(u"erin"_s, u"s3cret-pass"_s, u"DEV-2222"_s));
    QVERIFY(second.ok());
    Answer third = f.post(u"/api/auth/password-login"_s,
                          Fixture::signInBody(u"erin"_s, u"s3cret-pass"_s, u"DEV-3333"_s));
    if (mode == u"refuse"_s) {
        QCOMPARE(third.code(), u"device_limit"_s);
        QVERIFY(f.get(u"/api/user/state"_s, first).ok());
    } else {
        QVERIFY(third.ok());
        Answer replaced = f.get(u"/api/user/state"_s, first);
        QCOMPARE(replaced.status, 401);
        // The displaced client gets a code of its own instead of bad_session, so it can tell its
        // user why the session ended. The second device keeps its session.
        QCOMPARE(replaced.code(), u"device_replaced"_s);
        QVERIFY(f.get(u"/api/user/state"_s, second.str("session_token")).ok());
    }
    // A known device signs in again without counting twice.
    QVERIFY(
        f.post(u"/api/auth/password-login"_s, Fixture::signInBody(u"erin"_s, u"s3cret-pass"_s, u"DEV-2222"_s))
            .ok());
}

// A refused change must leave the old password in force. This is shown by the successful change,
// which still gives the first password as the current one after three refusals.
void AccountServerTest::passwordChange() {
    Fixture f;
    const QString token = f.tokenFor(u"frank"_s);
    auto change = [&](const char* current, const char* fresh) {
        return f.post(u"/api/auth/password"_s, {{"current_password", current}, {"new_password", fresh}},
                      token);
    };
    QCOMPARE(change("nope-nope", "brand-new-1").code(), u"bad_password"_s);
    // Leaving the current password out is answered like a wrong one, so a session token alone
    // isn't enough to change the password.
    QCOMPARE(f.post(u"/api/auth/password"_s, {{"new_password", "brand-new-1"}}, token).code(),
             u"bad_password"_s);
    // The current password is right here, so the refusal is about the new one: "frank" is the
    // account's own name and only five letters long.
    QCOMPARE(change("s3cret-pass", "frank").code(), u"weak_password"_s);
    Answer ok = change("s3cret-pass", "brand-new-1");
    QVERIFY2(ok.ok(), ok.raw.constData());
    QVERIFY(ok.json["user"]["has_password"] == true);
    QVERIFY(
        f.post(u"/api/auth/password-login"_s, Fixture::signInBody(u"frank"_s, u"brand-new-1"_s, u"D-0001"_s))
            .ok());
    QCOMPARE(
        f.post(u"/api/auth/password-login"_s, Fixture::signInBody(u"frank"_s, u"s3cret-pass"_s, u"D-0001"_s))
            .code(),
        u"bad_credentials"_s);
}

// Settings changed through the server object must show in the public configuration and in the
// state of a user who signs in afterwards.
void AccountServerTest::configAndState() {
    Fixture f;
    QVERIFY(f.server->setSetting(u"min_app_version"_s, u"\"5.6.0\""_s));
    QVERIFY(f.server->setSetting(u"maintenance_mode"_s, u"true"_s));
    QVERIFY(!f.server->setSetting(u"maintenance_mode"_s, u"\"yes\""_s)); // wrong kind
    // An unknown name is refused instead of stored, so a misspelt setting is noticed where it is
    // set.
    QVERIFY(!f.server->setSetting(u"no_such_setting"_s, u"1"_s));
    QVERIFY(f.server->setSetting(u"daily_free_minutes"_s, u"20"_s));
    Answer c = f.get(u"/api/public/config?platform=windows&version=5.6.10"_s);
    QVERIFY2(c.ok(), c.raw.constData());
    QCOMPARE(text(c.json["settings"], "min_app_version"), u"5.6.0"_s);
    QVERIFY(c.json["settings"]["maintenance_mode"] == true);
    // This value was not set above, so 30 is what the server starts with.
    QVERIFY(c.json["settings"]["heartbeat_interval_seconds"] == 30);
    QVERIFY(c.json["plans"].is_array() && c.json["proxies"].is_array() && c.json["announcements"].is_array());
    QVERIFY(c.json["payment"]["mode"] == "off");

    Answer s = f.get(u"/api/user/state?platform=windows&version=5.6.10"_s, f.tokenFor(u"gina"_s));
    Json& u = s.json["user"];
    QVERIFY(u["is_premium"] == false);
    // Twenty minutes a day are 20 * 60 = 1200 seconds, and nothing has been used yet.
    QVERIFY(u["remaining_seconds"] == 1200);
    QVERIFY(u["daily_free_minutes"] == 20);
    QVERIFY(u["can_connect"] == true);
    QVERIFY(u["quota_state"] == "ok");
    QVERIFY(u["reset_at"].get<double>() > u["server_time"].get<double>());
    // The free time renews daily, so the next reset lies after now and at most 86400 seconds
    // ahead.
    QVERIFY(u["reset_at"].get<double>() <= u["server_time"].get<double>() + 86400);
    QVERIFY(!u.contains("gift"));
    QVERIFY(s.json["unread_messages"] == 0);
}

// The gift has two separate limits: hours of use (2 * 3600 = 7200 seconds) and days in which to
// use them. Daily free time is set to zero, so the remaining seconds come from the gift alone.
void AccountServerTest::giftOncePerDevice() {
    Fixture f;
    QVERIFY(f.server->setSetting(u"free_gift_hours"_s, u"2"_s));
    QVERIFY(f.server->setSetting(u"free_gift_days"_s, u"3"_s));
    QVERIFY(f.server->setSetting(u"daily_free_minutes"_s, u"0"_s));
    Answer first = f.registerUser(u"henry"_s, u"s3cret-pass"_s, u"GIFT-DEV1"_s);
    QVERIFY(first.json["user"]["gift"]["hours"] == 2);
    QVERIFY(first.json["user"]["remaining_seconds"] == 7200);
    const double endsAt = first.json["user"]["gift"]["ends_at"].get<double>();
    // Three days are 259200 seconds after the server's time in the same answer. The difference is
    // taken on fractional seconds, so less than one second of deviation is allowed.
    QVERIFY(qAbs(endsAt - first.json["user"]["server_time"].get<double>() - 3 * 86400) < 1);

    Answer second = f.registerUser(u"henry.two"_s, u"s3cret-pass"_s, u"GIFT-DEV1"_s);
    QVERIFY(!second.json["user"].contains("gift"));
    // The gift belongs to the device and not to the account. The second account gets a state that
    // names this reason, and without daily time it can't connect.
    QVERIFY(second.json["user"]["quota_state"] == "gift_device");
    QVERIFY(second.json["user"]["can_connect"] == false);

    // Ten seconds past the last day of the gift. The session lives 168 hours, so the same token
    // still works and the answer is about the gift, not about the session.
    f.clock.advanceSecs(3 * 86400 + 10);
    Answer ended = f.get(u"/api/user/state"_s, first.str("session_token"));
    QVERIFY(ended.json["user"]["quota_state"] == "gift_ended");
    QVERIFY(ended.json["user"]["remaining_seconds"] == 0);
}

// Each row breaks one thing, and its status shows which layer refused it: the path, the method,
// the size, the session or the body itself. Refusals of the body share the code bad_request,
// unlike the account rules with their own codes.
void AccountServerTest::malformedRequests_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    const QByteArray json = "application/json";
    QTest::newRow("not json") << QByteArray("POST") << u"/api/auth/register"_s << QByteArray("<html>") << json
                              << 400 << u"bad_request"_s;
    QTest::newRow("array") << QByteArray("POST") << u"/api/auth/register"_s << QByteArray("[1,2]") << json
                           << 400 << u"bad_request"_s;
    QTest::newRow("number name") << QByteArray("POST") << u"/api/auth/register"_s
                                 << QByteArray(
                                        R"({"username":5,"password":"abcdefg","device_id":"WIN-1234"})")
                                 << json << 400 << u"bad_request"_s;
    QTest::newRow("missing password")
        << QByteArray("POST") << u"/api/auth/password-login"_s
        << QByteArray(R"({"username":"abc","device_id":"WIN-1234"})") << json << 400 << u"bad_request"_s;
    QTest::newRow("object secret") << QByteArray("POST") << u"/api/auth/login"_s
                                   << QByteArray(
                                          R"({"gmail":"abc","device_id":"WIN-1234","device_secret":{}})")
                                   << json << 400 << u"bad_request"_s;
    QTest::newRow("nul in name") << QByteArray("POST") << u"/api/auth/register"_s
                                 << QByteArray(
                                        "{\"username\":\"ab\\u0000c\",\"password\":\"abcdefg\",\"device_id\":"
                                        "\"WIN-1234\"}")
                                 << json << 400 << u"bad_request"_s;
    // Five thousand open brackets are balanced and therefore well-formed. The refusal has to come
    // from a limit on depth, which also keeps a recursive parser from using up the stack.
    QTest::newRow("deep nesting") << QByteArray("POST") << u"/api/auth/captcha"_s
                                  << QByteArray("{\"a\":") + QByteArray(5000, '[') + QByteArray(5000, ']') +
                                         "}"
                                  << json << 400 << u"bad_request"_s;
    QTest::newRow("form type") << QByteArray("POST") << u"/api/auth/captcha"_s << QByteArray("a=b")
                               << QByteArray("application/x-www-form-urlencoded") << 400 << u"bad_request"_s;
    QTest::newRow("huge body") << QByteArray("POST") << u"/api/auth/register"_s
                               << QByteArray("{\"username\":\"") + QByteArray(600 * 1024, 'a') + "\"}" << json
                               << 413 << u"too_large"_s;
    // Two hundred letters are already refused as bad_request, before the rules for names could
    // answer invalid_username.
    QTest::newRow("long name") << QByteArray("POST") << u"/api/auth/register"_s
                               << QByteArray("{\"username\":\"") + QByteArray(200, 'a') +
                                      "\",\"password\":\"abcdefg\",\"device_id\":\"WIN-1234\"}"
                               << json << 400 << u"bad_request"_s;
    QTest::newRow("unknown path") << QByteArray("GET") << u"/api/nothing"_s << QByteArray() << QByteArray()
                                  << 404 << u"not_found"_s;
    QTest::newRow("get on post") << QByteArray("GET") << u"/api/auth/register"_s << QByteArray()
                                 << QByteArray() << 405 << u"method_not_allowed"_s;
    // The path exists and the body is acceptable JSON, so the missing session is what decides.
    QTest::newRow("no token") << QByteArray("POST") << u"/api/tunnel/authorize"_s << QByteArray("{}") << json
                              << 401 << u"no_session"_s;
}

// Even a refusal has to be the usual JSON answer, so a client can read the code without a second
// format. The two requests at the end show that the bad one left the server working.
void AccountServerTest::malformedRequests() {
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, type);
    QFETCH(int, status);
    QFETCH(QString, code);
    Fixture f;
    Answer a = f.send(method, path, body, type);
    QCOMPARE(a.status, status);
    QCOMPARE(a.code(), code);
    QVERIFY(a.json["ok"] == false);
    QVERIFY(a.header("Content-Type").startsWith("application/json"));
    QVERIFY(f.get(u"/healthz"_s).ok()); // still serving
    QVERIFY(f.registerUser(u"survivor"_s).ok());
}

// Heads written as they are; "HOSTPORT" stands for 127.0.0.1 and the server's port. Each is
// answered at once with its own status (a server that waited would answer 408 at the deadline).
void AccountServerTest::rawProtocolAbuse_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("statusLine");
    // The expected text ends after the three digits and is compared as a prefix, so the reason
    // phrase that follows them is left open.
    const auto row = [](const char* name, const QByteArray& bytes, const char* status) {
        QTest::newRow(name) << bytes << QByteArray("HTTP/1.1 ") + status;
    };
    row("chunked",
        "POST /api/auth/captcha HTTP/1.1\r\nHost: HOSTPORT\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
        "411");
    row("bad length", "POST /api/auth/captcha HTTP/1.1\r\nHost: HOSTPORT\r\nContent-Length: -5\r\n\r\n", "400");
    // This length doesn't fit in 32 bits, yet it must be reported as too large and not as
    // malformed like the negative one above.
    row("huge length", "POST /api/auth/captcha HTTP/1.1\r\nHost: HOSTPORT\r\nContent-Length: 99999999999\r\n\r\n",
        "413");
    // The body fits the first length. The two disagree about where the request ends, so neither is
    // believed.
    row("conflicting lengths",
        "POST /api/auth/captcha HTTP/1.1\r\nHost: HOSTPORT\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
        "400");
    row("garbage line", "HELLO\r\n\r\n", "400");
    // The head never ends, so the server has to refuse it by size, without waiting for the empty
    // line.
    row("endless header", "GET /healthz HTTP/1.1\r\nX: " + QByteArray(40000, 'a'), "431");
    row("unknown method", "BREW /healthz HTTP/1.1\r\nHost: HOSTPORT\r\n\r\n", "501");
    row("HTTP/1.9", "GET /healthz HTTP/1.9\r\nHost: HOSTPORT\r\n\r\n", "505");
    row("space in a header name", "GET /healthz HTTP/1.1\r\nHost: HOSTPORT\r\nX Y: 1\r\n\r\n", "400");
    // The NUL is added as a separate character, because a plain string literal would be cut off at
    // it when it becomes a QByteArray.
    row("NUL in a header name", QByteArray("GET /healthz HTTP/1.1\r\nHost: HOSTPORT\r\nX") + '\0' + "Y: 1\r\n\r\n",
        "400");
    row("LF-only head", "GET /healthz HTTP/1.1\nHost: HOSTPORT\n\n", "400");
    row("other expectation", "POST /api/auth/captcha HTTP/1.1\r\nHost: HOSTPORT\r\nExpect: later\r\n\r\n", "417");
    // From here on the rows are about the Host header. It has to name this machine and carry the
    // server's own port; a right name with another port, or with none, is refused with 421 just
    // like a foreign name.
    row("foreign host", "GET /healthz HTTP/1.1\r\nHost: rebind.example:PORT\r\n\r\n", "421");
    row("foreign host without port", "GET /healthz HTTP/1.1\r\nHost: rebind.example\r\n\r\n", "421");
    row("our name, another port", "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", "421");
    row("our name without port", "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "421");
    row("no host in HTTP/1.1", "GET /healthz HTTP/1.1\r\n\r\n", "400");
    // The name is compared without regard to case, and the IPv6 form is accepted too. A missing
    // host is allowed only in HTTP/1.0, where the header isn't required.
    row("localhost", "GET /healthz HTTP/1.1\r\nHost: LocalHost:PORT\r\n\r\n", "200");
    row("IPv6 loopback", "GET /healthz HTTP/1.1\r\nHost: [::1]:PORT\r\n\r\n", "200");
    row("HTTP/1.0 without host", "GET /healthz HTTP/1.0\r\n\r\n", "200");
}

void AccountServerTest::rawProtocolAbuse() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, statusLine);
    Fixture f;
    const QByteArray port = QByteArray::number(f.server->port());
    // HOSTPORT has to be replaced first, because it contains PORT. In the other order "HOSTPORT"
    // would become "HOST4321" for port 4321 and never get its address.
    bytes.replace("HOSTPORT", "127.0.0.1:" + port).replace("PORT", port);
    const QByteArray answer = f.rawExchange(bytes);
    QVERIFY2(answer.startsWith(statusLine), answer.left(80).constData());
    QVERIFY(answer.contains(statusLine.endsWith("200") ? "\"ok\":true" : "\"ok\":false"));
    QVERIFY(f.get(u"/healthz"_s).ok());
}

// A client that ends its sending side after the request still reads the whole answer (the
// refusal of a too large body included), and a HEAD request gets the head alone.
void AccountServerTest::answersReachHalfClosedAndHeadRequests() {
    Fixture f;
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(f.server->port()) + "\r\n";
    // Uses a plain socket, since the test needs to close only the sending side and then read on.
    // Returns all bytes received until the server closes, an error occurs or five seconds pass; a
    // failed connect or send gives an empty result, which fails the checks below.
    const auto halfClosed = [&](const QByteArray& bytes) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(f.server->port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QByteArray got;
        // Connecting may block here although the server shares this thread: the kernel completes
        // the handshake for a listening socket before the server accepts it. MSG_NOSIGNAL turns a
        // broken connection into an error instead of a signal that would end the test.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size()) {
            ::shutdown(fd, SHUT_WR);
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 5000) { // the server runs on this thread: spin its loop
                char buf[4096];
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n > 0) {
                    // One answer can arrive in several pieces, so they are collected until recv
                    // returns 0 for the end of the stream. EAGAIN only means that nothing has
                    // arrived yet.
                    got.append(buf, n);
                } else if (n == 0 || errno != EAGAIN) {
                    break;
                } else {
                    QTest::qWait(5);
                }
            }
        }
        ::close(fd);
        return got;
    };
    for (int i = 0; i < 20; ++i) { // the loss depended on which the server saw first
        const QByteArray tooLarge =
            halfClosed("POST /api/auth/captcha HTTP/1.1\r\n" + host + "Content-Length: 99999999\r\n\r\n");
        // The start shows the status and the closing brace shows that the body arrived to its end.
        // An answer cut off by an early reset would fail the second part.
        QVERIFY2(tooLarge.startsWith("HTTP/1.1 413") && tooLarge.endsWith("}"), tooLarge.constData());
        const QByteArray health = halfClosed("GET /healthz HTTP/1.1\r\n" + host + "\r\n");
        QVERIFY2(health.startsWith("HTTP/1.1 200") && health.endsWith("{\"ok\":true}"), health.constData());
    }
    const QByteArray head = f.rawExchange("HEAD /healthz HTTP/1.1\r\n" + host + "\r\n");
    QVERIFY2(head.startsWith("HTTP/1.1 200") && head.endsWith("\r\n\r\n"), head.constData());
    // The body of a GET is {"ok":true}, which is 11 bytes. The head announces that length although
    // the answer ends with the empty line.
    QVERIFY(head.contains("Content-Length: 11\r\n")); // the length of the body a GET gets
}

// A client that asks before sending its body hears "100 Continue" and then the answer.
void AccountServerTest::expectContinueIsAnswered() {
    Fixture f;
    QTcpSocket s;
    s.connectToHost(u"127.0.0.1"_s, f.server->port());
    // Waits by turning the event loop, which the server on this thread needs as well.
    QTRY_COMPARE(s.state(), QAbstractSocket::ConnectedState);
    s.write("POST /api/auth/captcha HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(f.server->port()) +
            "\r\nContent-Type: application/json\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n");
    QByteArray got;
    // The condition is evaluated again and again, and each readAll empties the socket, so the
    // pieces are added to what came before.
    QTRY_VERIFY_WITH_TIMEOUT((got += s.readAll()).contains("\r\n\r\n"), 3000);
    // The whole text is compared, so a final answer sent before the body arrived would fail here.
    // The body follows only after this.
    QCOMPARE(got, QByteArray("HTTP/1.1 100 Continue\r\n\r\n"));
    s.write("{}");
    QTRY_VERIFY_WITH_TIMEOUT((got += s.readAll()).contains("\"captcha\""), 3000);
    // The interim answer is 25 bytes long with its empty line, so the real answer has to start
    // right behind it.
    QVERIFY(got.mid(25).startsWith("HTTP/1.1 200 OK"));
}

// Every member of every endpoint with values of every kind: the answer is always a JSON
// envelope below 500, and the server keeps working.
void AccountServerTest::everyMemberOfEveryEndpointTakesOddValues() {
    Fixture f(true);
    const QString token = f.tokenFor(u"fuzz.user"_s);
    // Names the members by path. A member added to an endpoint is covered only once it is listed
    // here.
    const std::vector<std::pair<const char*, std::vector<const char*>>> endpoints = {
        {"/api/auth/password-login",
         {"username", "password", "device_id", "platform", "app_version", "captcha_id", "captcha_answer",
          "device_secret"}},
        {"/api/auth/register", {"username", "password", "device_id", "platform", "app_version"}},
        {"/api/auth/captcha", {"captcha_id"}},
        {"/api/auth/login", {"gmail", "device_id", "device_secret", "platform", "app_version"}},
        {"/api/auth/password", {"current_password", "new_password"}},
        {"/api/device/identify", {"hw"}},
        {"/api/tunnel/authorize",
         {"app_version", "proxy", "mode", "lang", "client_time", "resume", "ad_nonce", "hw",
          "unreported_seconds", "report_id"}},
        {"/api/tunnel/heartbeat",
         {"connection_id", "proxy", "bytes_up", "bytes_down", "lease_expires_at", "client_time", "counted",
          "unreported_seconds", "report_id"}},
        {"/api/tunnel/stop", {"connection_id", "bytes_up", "bytes_down", "unreported_seconds", "report_id"}},
        {"/api/telemetry", {"proxy_reports", "token_reports", "domain_reports", "client"}},
        {"/api/support/report", {"message", "log_tail", "platform", "app_version"}},
        {"/api/payments/create", {"plan_id", "currency", "method"}},
        {"/api/payments/submit", {"order_id", "tx_hash"}},
        {"/api/payments/redeem-coupon", {"code"}},
        {"/api/free/claim", {"id"}},
        {"/api/ads/slot", {"placement", "lang", "app_version", "hw"}},
        {"/api/ads/event", {"nonce", "event"}},
        {"/api/ads/done", {"nonce", "kind"}},
    };
    // One value of each JSON kind, plus awkward ones: a number far beyond any integer type, a very
    // long text, SQL, and an object whose members have unexpected types.
    const std::vector<Json> values = {1,
                                      -1,
                                      1.5,
                                      1e300,
                                      "",
                                      "x",
                                      "'; DROP TABLE users; --",
                                      std::string(5000, 'z'),
                                      true,
                                      nullptr,
                                      Json::array(),
                                      Json::array({1, "a", Json::object()}),
                                      Json::object(),
                                      {{"bios_uuid", 7}, {"machine_guid", {{"a", 1}}}}};
    int requests = 0;
    for (const auto& [path, members] : endpoints) {
        for (const char* member : members) {
            for (const Json& value : values) {
                // The body holds this one member and nothing else, so the server meets the odd
                // value and the absence of all the others in the same request. Success is allowed
                // too, as some values are valid for some members.
                Answer a = f.post(QString::fromLatin1(path), {{member, value}}, token);
                ++requests;
                const QByteArray what =
                    QByteArray(path) + " " + member + "=" + quorvia::dumpJson(value).left(40);
                QVERIFY2(a.status >= 200 && a.status < 500,
                         (what + " -> " + QByteArray::number(a.status)).constData());
                QVERIFY2(a.json.is_object() && a.json["ok"].is_boolean(), what.constData());
                if (a.json["ok"] == false) {
                    QVERIFY2(a.json["code"].is_string() && !a.json["code"].get<std::string>().empty(),
                             what.constData());
                }
            }
        }
    }
    // 69 members with 14 values each make 966 requests. The bound notices when a list has become
    // much shorter or a loop no longer runs.
    QVERIFY(requests > 900);
    // The session used for all those requests must still be valid, the plans unchanged and
    // registration open, so none of the accepted values did lasting harm.
    QVERIFY(f.get(u"/api/user/state"_s, token).ok());
    QVERIFY(f.get(u"/api/public/config"_s).json["plans"].size() == 3);
    QVERIFY(f.registerUser(u"after.fuzz"_s, u"s3cret-pass"_s, u"WIN-AFTER"_s).ok());
}

// Provides an application object without a GUI. The sockets need its event loop, while QImage,
// used to check the captcha, works without a window system.
QTEST_GUILESS_MAIN(AccountServerTest)
#include "test_account_server.moc"
