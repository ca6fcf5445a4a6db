// Sign-in, registration, captcha, the session wrapper, forced sign-out, password and sign-out,
// and device identification after sign-in, against the scripted account server.
#include "tests/core/account_fixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {
// 32 bytes: the 8-byte signature and 24 of filler. `serverFailures` compares the decoded captcha
// with exactly these bytes.
QByteArray png() {
    QByteArray b("\x89PNG\r\n\x1a\n", 8);
    b.append(QByteArray(24, 'p'));
    return b;
}

// A challenge the client accepts. The id is the one the tests send back when they refresh or
// answer the captcha.
Json captchaMember() {
    return Json{{"id", "captcha_0123456789"},
                {"image", "data:image/png;base64," + png().toBase64().toStdString()}};
}

// A protector that gets ready only `delay` after it is asked to, as a slow Secret Service does.
class SlowProtector : public DataProtector {
public:
    // Owns the real protector and passes every call on to it; only `prepare` behaves differently.
    SlowProtector(std::unique_ptr<DataProtector> inner, std::chrono::milliseconds delay)
        : _inner(std::move(inner)), _delay(delay) {}
    QCoro::Task<void> prepare() override {
        // Suspends this coroutine without blocking the event loop, so a sign-in can start while
        // the preparation is still pending.
        co_await QCoro::sleepFor(_delay);
        co_await _inner->prepare();
    }
    bool ready() const override { return _inner->ready(); }
    std::optional<QString> protect(const QString& plain) const override { return _inner->protect(plain); }
    std::optional<QString> unprotect(const QString& stored) const override { return _inner->unprotect(stored); }

private:
    std::unique_ptr<DataProtector> _inner;
    std::chrono::milliseconds _delay;
};

// Signs "alice" in with her password against the fixture's server.
void signIn(AccountFixture& f, Json answer = loginAnswer("alice")) {
    // Uses `f.controller`, so the test must call `f.make()` first. A failing `QVERIFY` in here
    // returns from this helper and not from the test, which then goes on with a controller that is
    // not signed in.
    f.server.script("POST", "/api/auth/password-login", 200, answer);
    const LoginResult result = await(f.controller->signInWithPassword(u"alice"_s, u"correct horse"_s));
    QVERIFY(result.ok);
    // Lets the work started by the sign-in come to rest, so that a test which clears or counts
    // requests afterwards does not catch leftovers.
    f.settle();
}
// Connected on a permit without a server connection for a free user, with `seconds` counted.
void connectWithoutConnection(AccountFixture& f, AccountController& c, int seconds) {
    // The permit's times are seconds since the epoch on the fixture's clock, not the machine's.
    // Ending 1800 and 3600 seconds ahead, it cannot run out during the few dozen ticks below.
    const double now = double(f.clock.now().toMSecsSinceEpoch()) / 1000.0;
    const Json payload{{"expires_at", now + 1800}, {"hard_expires_at", now + 3600}};
    // The answer carries no connection id, which is what makes this a connection on the permit
    // alone. The user has 1000 free seconds, so time is counted, and the heartbeat interval of 120
    // lies beyond the 42 ticks that the longest caller asks for.
    f.server.enqueue("POST", "/api/tunnel/authorize",
                     Answer::json(200, Json{{"ok", true},
                                            {"heartbeat_interval", 120},
                                            {"runtime", {{"payload", dumpJson(payload).toStdString()}, {"sig", "c2ln"}}},
                                            {"user", {{"account", "alice"}, {"remaining_seconds", 1000}}}}));
    QVERIFY(await(c.authorize({}, u"all"_s, u"auto_am"_s)).ok);
    // Guards the premise of the callers: the tunnel runs, yet there is no server connection to
    // report its seconds through.
    QVERIFY(c.state().tunnelActive && !c.state().connectionId);
    // The fixture's clock stands still here, and a tick still charges one second: 9 ticks give 9
    // unreported seconds. A tick that demands a stop fails the helper.
    for (int i = 0; i < seconds; ++i) {
        QVERIFY(!c.tick());
    }
    QCOMPARE(c.state().unreportedSeconds, qint64(seconds));
}

} // namespace

// Every test builds its own `AccountFixture`, with its own scripted server, state and controller.
// What they share is the process-wide language, so tests that compare English texts set it first.
class AccountSessionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Goes back to Persian even when a test failed halfway, so that the next one does not inherit
    // English.
    void cleanup() { useLanguage(AppLang::fa); }
    void passwordSignIn();
    void signInRefusedLocally_data();
    void signInRefusedLocally();
    void registrationRefusedLocally_data();
    void registrationRefusedLocally();
    void registration();
    void serverFailures_data();
    void serverFailures();
    void canonicalNameKeepsTheExistingSecret();
    void signInWhileTheProtectorPrepares();
    void signInOfAnotherAccountDropsItsUnreported();
    void refreshCaptcha();
    void silentLoginOutcomes_data();
    void silentLoginOutcomes();
    void staleSessionIsRepeatedOnce();
    void staleSessionWithoutSecret();
    void noTokenAndNoSecret();
    void deviceReplacedWhileTunnelActive();
    void wrapperModeBookkeeping();
    void setPasswordFirstTime();
    void setPasswordRules();
    void signOutReportsUnreportedSeconds();
    void signOutWithoutServer();
    void deviceLoginAnswerAfterSignOutIsDropped();
    void identificationAfterSignIn();
    void slowIdentificationDoesNotHoldSignIn();
    void identificationStartsOverForANewAccount();
};

// Follows one sign-in from end to end: the request, the state in memory, the work that follows it,
// the file on disk, and then a second sign-in that uses what the first one stored.
void AccountSessionTest::passwordSignIn() {
    AccountFixture f;
    AccountController& c = f.make();
    QSignalSpy spy(&c, &AccountController::changed);
    f.server.script("POST", "/api/auth/password-login", 200,
                    loginAnswer("alice", "tok-secret-token", "dev-secret-1", Json{{"has_password", true}}));
    // The name and the captcha answer are typed with spaces, and the name with a capital. The body
    // below shows "alice" and "1234", so both are cleaned before sending.
    const LoginResult result =
        await(c.signInWithPassword(u"  Alice "_s, u"correct horse"_s, u" 1234 "_s, u"captcha_0123456789"_s));
    QVERIFY(result.ok);
    QVERIFY(result.code.isEmpty() && result.message.isEmpty());
    const RecordedRequest request = f.server.requestsTo("POST", "/api/auth/password-login").first();
    // Compares the complete body, so an added field fails as well as a missing one. There is no
    // `device_secret`, because this device holds none for alice yet.
    QCOMPARE(dumpJson(request.json()), dumpJson(Json{{"username", "alice"},
                                                     {"password", "correct horse"},
                                                     {"device_id", toStd(c.deviceId())},
                                                     {"platform", "windows"},
                                                     {"app_version", "5.6.10"},
                                                     {"captcha_id", "captcha_0123456789"},
                                                     {"captcha_answer", "1234"}}));
    // There is no token before the sign-in; a header here would mean that one from somewhere else
    // was sent.
    QVERIFY(!request.hasHeader("authorization"));
    QCOMPARE(c.state().mode, AccountMode::online);
    QCOMPARE(c.state().signedInAccount, u"alice"_s);
    QCOMPARE(c.state().lastAccount, u"alice"_s);
    QCOMPARE(c.deviceSecret(), u"dev-secret-1"_s);
    QVERIFY(c.state().user && c.state().user->hasPassword == true);
    QVERIFY(spy.count() >= 1);

    // Identification and the refreshes go on around the end of the sign-in, so their requests can
    // be counted only once everything has settled.
    f.settle();
    // The identification ran with the hardware signals; config and unread count were refreshed.
    const RecordedRequest identify = f.server.requestsTo("POST", "/api/device/identify").first();
    QCOMPARE(identify.header("authorization"), QByteArray("Bearer tok-secret-token"));
    QCOMPARE(fromStd(identify.json()["hw"]["machine_guid"].get<std::string>()),
             u"6f1c3f0e-9a7b-4d2b-8e3c-2b1e7d9c4a55"_s);
    QCOMPARE(f.server.count("POST", "/api/device/identify"), 1);
    await(c.identifyDevice()); // identified for the account: nothing more is sent
    QCOMPARE(f.server.count("POST", "/api/device/identify"), 1);
    QCOMPARE(bearerOf(c, f.server), QByteArray("Bearer tok-secret-token"));
    // At least one, not exactly one: the test does not fix how often these are refreshed.
    QVERIFY(f.server.count("GET", "/api/public/config") >= 1);
    QVERIFY(f.server.count("GET", "/api/user/state") >= 1);

    // The state file holds the account and a protected secret, never the token or a plain secret.
    const QByteArray onDisk = f.stateBytes();
    QVERIFY(!onDisk.contains("tok-secret-token"));
    QVERIFY(!onDisk.contains("dev-secret-1"));
    const Json state = f.state();
    QCOMPARE(state["gmail"].get<std::string>(), std::string("alice"));
    QCOMPARE(state["last_account"].get<std::string>(), std::string("alice"));
    // The stored text is not the secret itself; it has to pass through the fixture's protector to
    // give back the secret from the login answer.
    QCOMPARE(f.protector->unprotect(fromStd(state["device_secrets"]["alice"].get<std::string>())),
             std::optional(u"dev-secret-1"_s));
    QCOMPARE(state["cache"]["user"]["account"].get<std::string>(), std::string("alice"));

    // The next sign-in of this account sends the secret it holds.
    f.server.clearRequests();
    // Without clearing the log first, `first()` below would find the earlier request, which had no
    // secret.
    await(c.signInWithPassword(u"alice"_s, u"correct horse"_s));
    QCOMPARE(f.server.requestsTo("POST", "/api/auth/password-login")
                 .first()
                 .json()["device_secret"]
                 .get<std::string>(),
             std::string("dev-secret-1"));
    f.settle();
}

// Each row breaks one rule that the client checks on its own. The two-character password "pw" is
// not among the problems: the length rule belongs to registration, and sign-in leaves judging the
// password to the server.
void AccountSessionTest::signInRefusedLocally_data() {
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("captchaAnswer");
    QTest::addColumn<QString>("captchaId");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("english");
    // Two spaces are trimmed to nothing, which gives `empty_account` and not the error for wrong
    // characters.
    QTest::newRow("empty name") << u"  "_s << u"pw"_s << QString() << QString() << u"empty_account"_s
                                << u"Enter your username."_s;
    QTest::newRow("persian letters")
        << u"علی_رضا"_s << u"pw"_s << QString() << QString() << u"invalid_account"_s
        << u"Usernames use only English letters, digits, dot and underscore. Check your keyboard language."_s;
    QTest::newRow("empty password") << u"alice"_s << QString() << QString() << QString()
                                    << u"empty_password"_s << u"Enter your password."_s;
    // An id is given with a blank answer, so a captcha was asked for but not typed. The other rows
    // have neither and must not get this error.
    QTest::newRow("captcha of spaces") << u"alice"_s << u"pw"_s << u"   "_s << u"captcha_0123456789"_s
                                       << u"captcha_empty"_s << u"Type the digits shown in the picture."_s;
}

void AccountSessionTest::signInRefusedLocally() {
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(QString, captchaAnswer);
    QFETCH(QString, captchaId);
    QFETCH(QString, code);
    QFETCH(QString, english);
    useLanguage(AppLang::en);
    AccountFixture f;
    AccountController& c = f.make();
    const LoginResult result = await(c.signInWithPassword(username, password, captchaAnswer, captchaId));
    QVERIFY(!result.ok);
    QCOMPARE(result.code, code);
    QCOMPARE(result.message, english);
    // A refusal on the client costs no request at all, not even to fetch a captcha.
    QVERIFY(f.server.requests().isEmpty());
}

// A selection of the `registrationProblem` rules. Here the point is that the controller applies
// them before it contacts the server.
void AccountSessionTest::registrationRefusedLocally_data() {
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("code");
    QTest::newRow("reserved") << u"admin"_s << u"correct horse"_s << u"username_reserved"_s;
    QTest::newRow("two letters") << u"ab"_s << u"correct horse"_s << u"invalid_username"_s;
    QTest::newRow("password is the name") << u"sara_k"_s << u"Sara_K"_s << u"password_is_username"_s;
    // The capital does not help: common passwords are matched without regard to case.
    QTest::newRow("common password") << u"sara_k"_s << u"Password"_s << u"password_common"_s;
}

void AccountSessionTest::registrationRefusedLocally() {
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(QString, code);
    AccountFixture f;
    const LoginResult result = await(f.make().registerAccount(username, password));
    QCOMPARE(result.code, code);
    // Compares with the text for the current language, so this test need not choose one. The
    // action matters, since some codes read differently for sign-in and for registration.
    QCOMPARE(result.message, authErrorMessage(code, AuthAction::registerAccount));
    QVERIFY(f.server.requests().isEmpty());
}

// A refused registration followed by a successful one on the same controller: the refusal must
// leave nothing behind that blocks the second try.
void AccountSessionTest::registration() {
    AccountFixture f;
    AccountController& c = f.make();
    f.server.script("POST", "/api/auth/register", 429, refusal("rate_limited"));
    useLanguage(AppLang::en);
    LoginResult result = await(c.registerAccount(u" Sara_K "_s, u"correct horse"_s));
    QCOMPARE(result.code, u"rate_limited"_s);
    // The registration wording of `rate_limited`; the sign-in wording for the same code is
    // different.
    QCOMPARE(result.message, u"Too many new accounts from this device or network. Please try again later."_s);
    const Json body = f.server.requestsTo("POST", "/api/auth/register").first().json();
    QCOMPARE(body["username"].get<std::string>(), std::string("sara_k"));
    // Without a captcha the field is left out, not sent empty.
    QVERIFY(!body.contains("captcha_id"));

    // Scripting the same route again replaces the refusal above.
    f.server.script("POST", "/api/auth/register", 200, loginAnswer("sara_k", "tok-r", "sec-r"));
    result = await(c.registerAccount(u"sara_k"_s, u"correct horse"_s));
    QVERIFY(result.ok);
    QCOMPARE(c.state().mode, AccountMode::online);
    QCOMPARE(c.deviceSecret(), u"sec-r"_s);
    f.settle();
}

// An empty `answer` stands for an HTML page with the given status; see the branch in
// `serverFailures`.
void AccountSessionTest::serverFailures_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("english");
    QTest::addColumn<bool>("withCaptcha");
    // On this route a 404 means that the server does not offer password sign-in, so `not_found` is
    // turned into `password_login_off`, which has a text the user can act on.
    QTest::newRow("server without password sign-in")
        << 404 << QByteArray(R"({"ok":false,"code":"not_found"})") << u"password_login_off"_s
        << u"Signing in with a username and password is not available on the server right now. Please try again later."_s
        << false;
    // The server's "x" must not reach the user: the client has its own text for this code.
    QTest::newRow("wrong password") << 401
                                    << QByteArray(R"({"ok":false,"code":"bad_credentials","error":"x"})")
                                    << u"bad_credentials"_s << u"The username or password is wrong."_s
                                    << false;
    QTest::newRow("captcha demanded")
        << 403 << dumpJson(Json{{"ok", false}, {"code", "captcha_required"}, {"captcha", captchaMember()}})
        << u"captcha_required"_s << u"To continue, also type the digits shown in the picture."_s << true;
    // An image that is not a PNG takes away the captcha but not the refusal: code and message
    // stay, and `result.captcha` is empty.
    QTest::newRow("captcha not a png")
        << 403
        << dumpJson(
               Json{{"ok", false},
                    {"code", "captcha_wrong"},
                    {"captcha", {{"id", "captcha_0123456789"}, {"image", "data:image/png;base64,AAAA"}}}})
        << u"captcha_wrong"_s << u"Those digits did not match. Type the digits from the new picture."_s
        << false;
    // The message is the client's English one, although the server sent a Persian text in `error`.
    QTest::newRow("server code without a text of its own")
        << 403 << QByteArray(R"({"ok":false,"code":"device_limit","error":"سقف"})") << u"device_limit"_s
        << u"This account is already used on the maximum number of devices."_s << false;
    // A 200 with `ok` true is still a failure when it carries no token, as there would be no
    // session to work with. The next row ends in the same code but with another text, because
    // there the answer could not be read at all.
    QTest::newRow("ok without token")
        << 200 << QByteArray(R"({"ok":true,"user":{"account":"alice"}})") << u"bad_response"_s
        << u"Something went wrong. Please try again."_s << false;
    QTest::newRow("html page") << 502 << QByteArray() << u"bad_response"_s
                               << u"The server sent an unreadable answer."_s << false;
}

void AccountSessionTest::serverFailures() {
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    QFETCH(QString, code);
    QFETCH(QString, english);
    QFETCH(bool, withCaptcha);
    useLanguage(AppLang::en);
    AccountFixture f;
    AccountController& c = f.make();
    if (answer.isEmpty()) {
        f.server.script("POST", "/api/auth/password-login", Answer::html(status));
    } else {
        f.server.script("POST", "/api/auth/password-login", Answer::raw(status, answer, "application/json"));
    }
    const LoginResult result = await(c.signInWithPassword(u"alice"_s, u"pw"_s));
    QVERIFY(!result.ok);
    QCOMPARE(result.code, code);
    QCOMPARE(result.message, english);
    // The caller shows a captcha field when this is set, so it has to be empty for every refusal
    // without a usable picture.
    QCOMPARE(result.captcha.has_value(), withCaptcha);
    if (withCaptcha) {
        QCOMPARE(result.captcha->image, png());
    }
    // A refused sign-in leaves no trace: no mode change, no token, and no account name in the
    // state file.
    QCOMPARE(c.state().mode, AccountMode::signedOut);
    QVERIFY(!c.hasSession());
    QVERIFY(!f.state().contains("gmail"));
}

// The secret is looked up under the name that was typed but has to be kept under the name the
// server answers with. Otherwise the next silent login for "olduser" would find no secret.
void AccountSessionTest::canonicalNameKeepsTheExistingSecret() {
    AccountFixture f;
    // Written before `make()`, so that the controller starts with the stored secret.
    f.writeState(Json{{"device_secrets", {{"old.name@gmail.com", toStd(f.sealed(u"kept-secret"_s))}}}});
    AccountController& c = f.make();
    // The server answers with the account's canonical name and issues no new secret.
    Json answer = loginAnswer("", "tok-c", "");
    // Replaces the whole user member. The spaces and the capital show that the server's name is
    // normalized too: " Olduser " becomes "olduser".
    answer["user"] = Json{{"account", " Olduser "}};
    f.server.script("POST", "/api/auth/password-login", 200, answer);
    QVERIFY(await(c.signInWithPassword(u"Old.Name@Gmail.com"_s, u"pw-123456"_s)).ok);
    QCOMPARE(
        f.server.requestsTo("POST", "/api/auth/password-login").first().json().value("device_secret", ""),
        std::string("kept-secret"));
    QCOMPARE(c.state().signedInAccount, u"olduser"_s);
    QCOMPARE(c.deviceSecret(), u"kept-secret"_s);
    const Json secrets = f.state()["device_secrets"];
    // The secret is filed under the canonical name; whether the old entry stays is left open here.
    QVERIFY(secrets.contains("olduser"));
    f.settle();
}

// Start-up prepares the protector only after the first frame. A sign-in meanwhile waits for the
// stored secrets: it sends the account's own and rewrites the map with every other account's kept.
void AccountSessionTest::signInWhileTheProtectorPrepares() {
    AccountFixture f;
    f.writeState(Json{{"device_secrets",
                       {{"alice", toStd(f.sealed(u"alice-secret"_s))}, {"bob", toStd(f.sealed(u"bob-secret"_s))}}}});
    DataProtectorOptions options;
    options.keyFileOnly = true;
    // Built over the fixture's own folder, so it can open the secrets that were sealed for the
    // state file above.
    auto slow = std::make_unique<SlowProtector>(createDataProtector(f.dir.path(), options),
                                                std::chrono::milliseconds(200));
    // Taken before the move below. Moving the `unique_ptr` does not move the protector itself, so
    // the reference still works for the check at the end.
    SlowProtector& protector = *slow;
    f.protector = std::move(slow);
    AccountController& c = f.make();
    // Proves that the test starts in the right moment: the secret is on disk but cannot be read
    // yet.
    QVERIFY(c.deviceSecret().isEmpty());
    // The answer brings no secret, so "alice-secret" in the checks below can come only from the
    // file.
    f.server.script("POST", "/api/auth/password-login", 200, loginAnswer("alice", "tok-a", ""));
    QVERIFY(await(c.signInWithPassword(u"alice"_s, u"correct horse"_s)).ok);
    QCOMPARE(f.server.requestsTo("POST", "/api/auth/password-login").first().json().value("device_secret", ""),
             std::string("alice-secret"));
    QCOMPARE(c.deviceSecret(), u"alice-secret"_s);
    const Json secrets = f.state()["device_secrets"];
    // Saving rewrites the whole map. A sign-in that did not wait would write it without the
    // entries it had not yet read, and bob would have to type his password again.
    QCOMPARE(secrets.size(), size_t(2));
    QCOMPARE(protector.unprotect(fromStd(secrets["bob"].get<std::string>())), std::optional(u"bob-secret"_s));
    f.settle();
}

// Seconds counted for one account must not be charged to the next one. Omid's 30 seconds are
// loaded from the file and dropped when alice signs in.
void AccountSessionTest::signInOfAnotherAccountDropsItsUnreported() {
    // Still counted for the account signed in before.
    AccountFixture f(Json{{"gmail", "omid"}, {"unreported", {{"gmail", "omid"}, {"seconds", 30}, {"id", "r-9"}}}});
    AccountController& c = f.make();
    QCOMPARE(c.state().unreportedSeconds, 30);
    signIn(f);
    QCOMPARE(c.state().unreportedSeconds, 0);
    QVERIFY(!f.state().contains("unreported")); // neither the count nor its report id is kept
    // The next count is reported under a new id.
    connectWithoutConnection(f, c, 2);
    await(c.signOut());
    const Json stop = f.server.requestsTo("POST", "/api/tunnel/stop").last().json();
    QCOMPARE(stop["unreported_seconds"].get<int>(), 2);
    // The new report needs an id of its own; sending "r-9" again would tie alice's seconds to
    // omid's report.
    QVERIFY(!stop["report_id"].get<std::string>().empty() && stop["report_id"].get<std::string>() != "r-9");
}

void AccountSessionTest::refreshCaptcha() {
    AccountFixture f;
    AccountController& c = f.make();
    f.server.script("POST", "/api/auth/captcha", 200, Json{{"ok", true}, {"captcha", captchaMember()}});
    // The id of the picture being replaced goes into the request; the call further down passes
    // none and sends an empty object.
    LoginResult result = await(c.refreshCaptcha(u"captcha_0123456789"_s));
    QVERIFY(result.ok);
    QCOMPARE(result.captcha->id, u"captcha_0123456789"_s);
    QCOMPARE(dumpJson(f.server.requestsTo("POST", "/api/auth/captcha").first().json()),
             QByteArray(R"({"captcha_id":"captcha_0123456789"})"));
    result = await(c.refreshCaptcha());
    QCOMPARE(dumpJson(f.server.requestsTo("POST", "/api/auth/captcha").last().json()), QByteArray("{}"));

    // The challenge has no image, so it cannot be shown. A 200 with `ok` true therefore still ends
    // in `bad_response`, without a captcha.
    f.server.script("POST", "/api/auth/captcha", 200, Json{{"ok", true}, {"captcha", {{"id", "x"}}}});
    result = await(c.refreshCaptcha());
    QVERIFY(!result.ok);
    QCOMPARE(result.code, u"bad_response"_s);
    QVERIFY(!result.captcha);

    useLanguage(AppLang::en);
    f.server.script("POST", "/api/auth/captcha", 429, refusal("rate_limited"));
    result = await(c.refreshCaptcha());
    // A refused refresh uses the sign-in wording, since the captcha belongs to that form.
    QCOMPARE(result.message, u"Too many sign-in attempts. Please wait a few minutes and try again."_s);
}

// Whether a start without an answer ends offline or signed out depends on the cached user alone:
// without one there is nothing to show. A refusal signs out even when a user is cached.
void AccountSessionTest::silentLoginOutcomes_data() {
    QTest::addColumn<QByteArray>("answer"); // empty: no answer at all
    QTest::addColumn<bool>("cachedUser");
    QTest::addColumn<AccountMode>("mode");
    QTest::addColumn<QString>("blockCode");
    QTest::addColumn<QString>("notice");
    QTest::newRow("no answer, user cached")
        << QByteArray() << true << AccountMode::offline << QString() << QString();
    QTest::newRow("no answer, nothing cached")
        << QByteArray() << false << AccountMode::signedOut << QString() << QString();
    // A ban is the one row with a block code. Its message is the server's own text, unlike the
    // notice for a refused secret, which comes from the client.
    QTest::newRow("banned") << QByteArray(R"({"ok":false,"code":"banned","error":"Suspended for abuse"})")
                            << true << AccountMode::signedOut << u"banned"_s << QString();
    QTest::newRow("secret refused") << QByteArray(R"({"ok":false,"code":"bad_device_secret"})") << true
                                    << AccountMode::signedOut << QString()
                                    << u"Please sign in with your username and password."_s;
    // Any other refusal ends in the signed-out state without a notice or a block.
    QTest::newRow("other refusal") << QByteArray(R"({"ok":false,"code":"device_limit"})") << true
                                   << AccountMode::signedOut << QString() << QString();
}

void AccountSessionTest::silentLoginOutcomes() {
    QFETCH(QByteArray, answer);
    QFETCH(bool, cachedUser);
    QFETCH(AccountMode, mode);
    QFETCH(QString, blockCode);
    QFETCH(QString, notice);
    useLanguage(AppLang::en);
    AccountFixture f;
    f.signedInState(cachedUser ? Json{{"cache", {{"user", {{"account", "alice"}}}}}} : Json::object());
    AccountController& c = f.make();
    if (answer.isEmpty()) {
        // Sends the client to a loopback port where the scripted server does not listen, so the
        // login gets no answer at all instead of a refusal.
        c.setClientFactory([](QString) { return std::make_unique<HttpBackendApi>(u"http://127.0.0.1:1"_s); });
    } else {
        // The refusals share the status 401, so the different outcomes can come only from the code
        // in the body.
        f.server.script("POST", "/api/auth/login", Answer::raw(401, answer, "application/json"));
    }
    // Start-up performs the silent login with the stored account and secret.
    await(c.init());
    QCOMPARE(c.state().mode, mode);
    QCOMPARE(c.state().blockCode, blockCode);
    QCOMPARE(c.state().signInNotice, notice);
    if (!blockCode.isEmpty()) {
        QCOMPARE(c.state().blockMessage, u"Suspended for abuse"_s);
    }
    // The stored account and secret stay; only a sign-out forgets them.
    QCOMPARE(c.state().signedInAccount, u"alice"_s);
    QCOMPARE(c.deviceSecret(), u"secret-1"_s);
}

// The path is: report with tok-1, 401, silent login, report again with tok-2, 200. The caller sees
// only the last answer.
void AccountSessionTest::staleSessionIsRepeatedOnce() {
    AccountFixture f;
    f.signedInState();
    // The empty secret leaves the stored one in place, and the second login below depends on it.
    f.server.script("POST", "/api/auth/login", 200, loginAnswer("alice", "tok-1", ""));
    AccountController& c = f.make();
    await(c.init());
    f.settle();
    f.server.clearRequests();
    // The server has forgotten tok-1; a silent login gives tok-2.
    f.server.script("POST", "/api/auth/login", 200, loginAnswer("alice", "tok-2", ""));
    // Answers by token and not by the number of calls, so the repeat succeeds only if it really
    // carries the new one.
    f.server.respond("POST", "/api/support/report", [](const RecordedRequest& r) {
        return r.header("authorization") == "Bearer tok-2"
                   ? Answer::json(200, Json{{"ok", true}, {"messages", 1}})
                   : Answer::json(401, refusal("bad_session"));
    });
    const BackendResult result = await(c.sendReport(u"probe"_s, QString()));
    QVERIFY(result.ok());
    QCOMPARE(f.server.count("POST", "/api/auth/login"), 1);
    const auto sent = f.server.requestsTo("POST", "/api/support/report");
    // Exactly two: the refused request and its repeat. Both reach the server, and their headers
    // show which token each one used.
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent[0].header("authorization"), QByteArray("Bearer tok-1"));
    QCOMPARE(sent[1].header("authorization"), QByteArray("Bearer tok-2"));
    QCOMPARE(bearerOf(c, f.server), QByteArray("Bearer tok-2")); // the new token is kept
    f.settle();

    // A server that refuses every token: one re-login and one repeat, then its refusal.
    f.server.clearRequests();
    // Takes away the responder that accepts tok-2, so that the fixed refusal applies whatever the
    // token is. The login route stays scripted and still succeeds.
    f.server.unscript("POST", "/api/support/report");
    f.server.script("POST", "/api/support/report", 401, refusal("bad_session"));
    const BackendResult refused = await(c.sendReport(u"probe"_s, QString()));
    QCOMPARE(refused.code(), u"bad_session"_s);
    // The repeat is refused as well, and there it ends. Without this limit, a server that accepts
    // logins but refuses their tokens would keep the client in a loop.
    QCOMPARE(f.server.count("POST", "/api/support/report"), 2);
    QCOMPARE(f.server.count("POST", "/api/auth/login"), 1);
    f.settle();
}

void AccountSessionTest::staleSessionWithoutSecret() {
    AccountFixture f;
    AccountController& c = f.make();
    // Signed in with a token but with an empty secret, so the session cannot be renewed silently.
    signIn(f, loginAnswer("alice", "tok-1", ""));
    QVERIFY(c.deviceSecret().isEmpty());
    f.server.script("GET", "/api/user/state", 401, refusal("bad_session"));
    f.server.clearRequests();
    await(c.refreshUser());
    // Without a secret there is nothing to log in with: no login is tried, the request is not
    // repeated, and the dead token is dropped.
    QCOMPARE(f.server.count("POST", "/api/auth/login"), 0);
    QCOMPARE(f.server.count("GET", "/api/user/state"), 1);
    QVERIFY(!c.hasSession());
}

void AccountSessionTest::noTokenAndNoSecret() {
    // Signed in on paper, without a token or a secret.
    AccountFixture f(Json{{"gmail", "alice"}});
    AccountController& c = f.make();
    const BackendResult result = await(c.sendReport(u"probe"_s, QString()));
    // A 401 made by the client itself: the request log is empty, so no server gave it. Callers can
    // treat it like a refusal from the server.
    QCOMPARE(result.statusCode(), 401);
    QCOMPARE(result.code(), u"no_session"_s);
    QVERIFY(f.server.requests().isEmpty());

    // The last device login found the server unreachable, and the sign-out since took the secret.
    AccountFixture g;
    g.signedInState();
    // The login at start-up is cut off, and the controller remembers that the server could not be
    // reached.
    g.server.script("POST", "/api/auth/login", Answer::reset());
    AccountController& d = g.make();
    await(d.init());
    await(d.signOut());
    QVERIFY(d.deviceSecret().isEmpty() && !d.hasSession());
    g.server.clearRequests();
    // No request is sent here either, but the result is a network error and not `no_session`: the
    // outcome of the last device login decides which of the two is reported.
    QVERIFY(await(d.sendReport(u"probe"_s, QString())).networkError());
    QVERIFY(g.server.requests().isEmpty());
}

void AccountSessionTest::deviceReplacedWhileTunnelActive() {
    useLanguage(AppLang::en);
    AccountFixture f;
    AccountController& c = f.make();
    signIn(f);
    QList<ForcedStop> stops;
    // Collects the signal, so that the test can check how often it comes as well as what it says.
    QObject::connect(&c, &AccountController::forcedStop, [&stops](ForcedStop stop) { stops.append(stop); });
    // Nine counted seconds, so that the zero checked below shows a real reset and not a value that
    // was never set.
    connectWithoutConnection(f, c, 9);
    // An ordinary refresh brings the news. The code alone turns this 401 into a forced sign-out;
    // `bad_session` on the same route leads to the silent login instead.
    f.server.script("GET", "/api/user/state", 401, refusal("device_replaced"));
    await(c.refreshUser());
    // The forced sign-out clears the account, token, user, tunnel and counted seconds together. A
    // leftover could be used or charged under the next account.
    QCOMPARE(c.state().mode, AccountMode::signedOut);
    QVERIFY(c.state().signedInAccount.isEmpty());
    QVERIFY(!c.hasSession());
    QVERIFY(!c.state().user);
    QVERIFY(!c.state().tunnelActive);
    QVERIFY(!c.state().connectionId);
    QCOMPARE(c.state().unreportedSeconds, 0);
    QCOMPARE(c.state().signInNotice,
             u"Your account was signed in on another device, so this device was signed out."_s);
    QCOMPARE(f.tunnel.clearCount, 1);
    // One stop for one event, with the same text as the sign-in notice, so the two places cannot
    // tell the user different things.
    QCOMPARE(stops.size(), 1);
    QCOMPARE(stops[0].reason, u"device_replaced"_s);
    QCOMPARE(stops[0].message, c.state().signInNotice);
    const Json state = f.state();
    QVERIFY(!state.contains("gmail"));
    QVERIFY(!state.contains("cache"));
    // The secret goes too, otherwise the next start would sign this device in again. The map
    // itself stays, as an empty object, and the last account name is kept.
    QCOMPARE(dumpJson(state["device_secrets"]), QByteArray("{}"));
    QCOMPARE(c.state().lastAccount, u"alice"_s);

    // Without an active tunnel the callback stays silent.
    AccountFixture g;
    AccountController& d = g.make();
    signIn(g);
    // The list is shared with the first half, whose stop must not be counted here.
    stops.clear();
    QObject::connect(&d, &AccountController::forcedStop, [&stops](ForcedStop stop) { stops.append(stop); });
    g.server.script("GET", "/api/user/state", 401, refusal("session_revoked"));
    await(d.refreshUser());
    // `session_revoked` signs out in the same way; with no tunnel to stop, the signal is left out.
    QCOMPARE(d.state().mode, AccountMode::signedOut);
    QVERIFY(stops.isEmpty());
}

// The mode follows whether the server answers, not whether it agrees: a time-out means offline,
// and even a 500 means online.
void AccountSessionTest::wrapperModeBookkeeping() {
    AccountFixture f;
    AccountController& c = f.make();
    signIn(f);
    // Connected after the sign-in, so its own changes are not part of the counts below.
    QSignalSpy spy(&c, &AccountController::changed);
    f.server.script("GET", "/api/user/messages", Answer::neverAnswer());
    f.server.script("POST", "/api/ads/slot", Answer::neverAnswer());
    // The slot's own limit is its request's time-out too.
    const BackendResult lost = await(c.adSlot(u"home_banner"_s, std::chrono::milliseconds(200)));
    QVERIFY(lost.networkError());
    // The mode may change a little after the request has failed, so this waits for it instead of
    // checking once.
    QTRY_COMPARE(c.state().mode, AccountMode::offline);
    // Going offline is announced once. A second signal would mean a change reported without a
    // change of mode.
    QCOMPARE(spy.count(), 1);
    f.server.script("POST", "/api/support/report", 500, refusal("server_error"));
    await(c.sendReport(u"probe"_s, QString()));
    QCOMPARE(c.state().mode, AccountMode::online); // any answer from the server
    QCOMPARE(spy.count(), 2);
}

void AccountSessionTest::setPasswordFirstTime() {
    AccountFixture f;
    AccountController& c = f.make();
    // `has_password` false makes the controller believe that there is no current password to ask
    // for.
    signIn(f, loginAnswer("alice", "tok-1", "s", Json{{"has_password", false}}));
    // The client believes there is no password, the server says there is one.
    f.server.script("POST", "/api/auth/password", 400, refusal("bad_password"));
    LoginResult result = await(c.setPassword(QString(), u"brand new pw"_s));
    // No current password was sent, so `bad_password` cannot mean a typing error. It is turned
    // into `password_already_set`, and the flag is corrected in memory and in the cache on disk.
    QCOMPARE(result.code, u"password_already_set"_s);
    QCOMPARE(result.message, authErrorMessage(u"password_already_set"_s, AuthAction::password));
    QCOMPARE(dumpJson(f.server.requestsTo("POST", "/api/auth/password").first().json()),
             QByteArray(R"({"new_password":"brand new pw"})"));
    QVERIFY(c.state().user->hasPassword == true);
    QVERIFY(f.state()["cache"]["user"]["has_password"].get<bool>());

    // Now the current password is asked for and sent.
    result = await(c.setPassword(QString(), u"brand new pw"_s));
    // The same call as before now gives another code, because the corrected flag makes the current
    // password necessary.
    QCOMPARE(result.code, u"current_required"_s);
    f.server.script("POST", "/api/auth/password", 200, Json{{"ok", true}});
    result = await(c.setPassword(u"old pw"_s, u"brand new pw"_s));
    QVERIFY(result.ok);
    QCOMPARE(dumpJson(f.server.requestsTo("POST", "/api/auth/password").last().json()),
             QByteArray(R"({"current_password":"old pw","new_password":"brand new pw"})"));
}

void AccountSessionTest::setPasswordRules() {
    AccountFixture f;
    AccountController& c = f.make();
    // Without a session this code comes first, before any rule about the new password is looked
    // at.
    QCOMPARE(await(c.setPassword(u"a"_s, u"brand new pw"_s)).code, u"no_session"_s);
    signIn(f, loginAnswer("alice", "tok-1", "s", Json{{"has_password", true}}));
    // The 5-letter name fails on length, since 6 is the minimum. "ALICE1" below has 6 characters
    // and passes, because containing the name is not the same as being the name.
    QCOMPARE(await(c.setPassword(u"a"_s, u"Alice"_s)).code, u"password_length"_s);
    f.server.script("POST", "/api/auth/password", 200, Json{{"ok", true}});
    QVERIFY(await(c.setPassword(u"a"_s, u"ALICE1"_s)).ok); // not the user name
    f.server.script("POST", "/api/auth/password", 400, refusal("bad_password"));
    const LoginResult wrong = await(c.setPassword(u"wrong"_s, u"brand new pw"_s));
    // `setPasswordFirstTime` turns the same answer into `password_already_set`. The difference is
    // `has_password`, which is true here.
    QCOMPARE(wrong.code, u"bad_password"_s); // the current password was needed: a real refusal
    f.server.script("POST", "/api/auth/password", 429, refusal("rate_limited"));
    useLanguage(AppLang::en);
    QCOMPARE(await(c.setPassword(u"x"_s, u"brand new pw"_s)).message,
             u"Too many tries. Please try again later."_s);
}

void AccountSessionTest::signOutReportsUnreportedSeconds() {
    AccountFixture f;
    AccountController& c = f.make();
    signIn(f);
    int sessionEnds = 0;
    // Counts how often the controller runs the handler that ends the session; one sign-out must
    // run it once.
    c.setSessionEndHandler([&sessionEnds]() -> QCoro::Task<void> {
        ++sessionEnds;
        co_return;
    });
    // A tunnel without a server connection: the stop of the sign-out itself carries the seconds.
    connectWithoutConnection(f, c, 42);
    // Drops the sign-in and authorize requests, so that indexes 0 and 1 below belong to the
    // sign-out.
    f.server.clearRequests();
    QSignalSpy spy(&c, &AccountController::changed);
    await(c.signOut());
    QCOMPARE(sessionEnds, 1);
    const auto& requests = f.server.requests();
    // The order matters: the stop needs the token that the logout gives up. After a logout the 42
    // seconds could no longer be reported under this account.
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[0].pathWithoutQuery(), QByteArray("/api/tunnel/stop"));
    const Json stop = requests[0].json();
    // 0 stands for "no server connection". The seconds still count, and the report id travels with
    // them.
    QCOMPARE(stop["connection_id"].get<int>(), 0);
    QCOMPARE(stop["unreported_seconds"].get<int>(), 42);
    QVERIFY(!stop["report_id"].get<std::string>().empty());
    QCOMPARE(requests[0].header("authorization"), QByteArray("Bearer tok-1"));
    QCOMPARE(requests[1].pathWithoutQuery(), QByteArray("/api/auth/logout"));
    QCOMPARE(requests[1].json().dump(), std::string("{}"));
    QCOMPARE(requests[1].header("authorization"), QByteArray("Bearer tok-1"));

    QCOMPARE(c.state().mode, AccountMode::signedOut);
    QVERIFY(c.state().signedInAccount.isEmpty() && !c.hasSession() &&
            !c.state().user);
    QVERIFY(c.deviceSecret().isEmpty());
    QCOMPARE(c.state().lastAccount, u"alice"_s);
    QVERIFY(!c.state().tunnelActive);
    QCOMPARE(f.tunnel.clearCount, 1);
    QVERIFY(spy.count() >= 1);
    const Json state = f.state();
    // The seconds have been reported, so their entry has to leave the file; kept, they could be
    // reported a second time.
    QVERIFY(!state.contains("gmail") && !state.contains("cache") && !state.contains("unreported"));
    QCOMPARE(dumpJson(state["device_secrets"]), QByteArray("{}"));
    QCOMPARE(state["last_account"].get<std::string>(), std::string("alice"));
}

// The server's part of a sign-out is best effort: the stop gets no answer and the logout is
// refused, and the device still has to end up signed out.
void AccountSessionTest::signOutWithoutServer() {
    AccountFixture f;
    AccountController& c = f.make();
    signIn(f);
    connectWithoutConnection(f, c, 3);
    AccountController::Timings timings = c.timings();
    // Shortens the wait for the stop to 300 ms. The 3 seconds allowed below leave room for a slow
    // machine and still catch a sign-out that hangs on the missing answer.
    timings.signOutReportTimeout = std::chrono::milliseconds(300);
    c.setTimings(timings);
    f.server.script("POST", "/api/tunnel/stop", Answer::neverAnswer());
    f.server.script("POST", "/api/auth/logout", 503, refusal("maintenance"));
    QElapsedTimer timer;
    timer.start();
    await(c.signOut());
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(c.state().mode, AccountMode::signedOut);
    QVERIFY(!f.state().contains("gmail"));
}

void AccountSessionTest::deviceLoginAnswerAfterSignOutIsDropped() {
    AccountFixture f;
    f.signedInState();
    // The answer comes 400 ms after the request, which leaves time to sign out in between.
    f.server.script("POST", "/api/auth/login",
                    Answer::json(200, loginAnswer("alice", "late-token")).after(400));
    AccountController& c = f.make(); // a stored session whose token is gone
    // The task starts running at once and is held here without being awaited. Having no token, it
    // begins with a silent login.
    QCoro::Task<BackendResult> request = c.sendReport(u"probe"_s, QString());
    // Signing out any earlier could stop the login before it was sent, and then no late answer
    // would be tested.
    QTRY_COMPARE(f.server.count("POST", "/api/auth/login"), 1); // the answer is on its way
    await(c.signOut());
    // The pending request has to finish with a failure and not hang. The late token is thrown
    // away; taking it would sign alice in again after she had signed out.
    const BackendResult result = await(std::move(request));
    QVERIFY(!result.ok());
    QCOMPARE(c.state().mode, AccountMode::signedOut);
    QVERIFY(!c.hasSession());
    QVERIFY(c.state().signedInAccount.isEmpty());
    QVERIFY(!f.state().contains("gmail"));
}

void AccountSessionTest::identificationAfterSignIn() {
    AccountFixture f;
    AccountController& c = f.make();
    f.server.script("POST", "/api/device/identify", 200,
                    Json{{"ok", true}, {"user", {{"account", "alice"}, {"gift", {{"hours", 24}}}}}});
    signIn(f);
    // The login did not script this gift; it comes from the identify answer, whose user is taken
    // over into the state.
    QCOMPARE(c.state().user->giftHours, 24);
    QCOMPARE(f.server.count("POST", "/api/device/identify"), 1);
    await(c.identifyDevice()); // already identified: nothing sent
    QCOMPARE(f.server.count("POST", "/api/device/identify"), 1);
    // The second call neither sends anything nor reads the hardware again.
    QCOMPARE(f.bridge.reads, 1);

    // No usable signals: no request.
    AccountFixture g;
    // Without signals there is nothing to send, so the account stays unidentified and a later call
    // starts again with a fresh read.
    g.bridge.found.clear();
    AccountController& d = g.make();
    signIn(g);
    QCOMPARE(g.server.count("POST", "/api/device/identify"), 0);
    await(d.identifyDevice()); // not identified: it tries again
    QCOMPARE(g.bridge.reads, 2); // an empty read is not cached
}

// The numbers that matter: reading the hardware takes 1500 ms and the sign-in waits for it for at
// most 100 ms. Finishing in under 1200 ms shows that the sign-in did not wait for the read.
void AccountSessionTest::slowIdentificationDoesNotHoldSignIn() {
    AccountFixture f;
    f.bridge.delayMs = 1500;
    AccountController& c = f.make();
    AccountController::Timings timings = c.timings();
    timings.identifyAfterLoginTimeout = std::chrono::milliseconds(100);
    c.setTimings(timings);
    // The `signIn` helper is not used here, because its settling would blur the time being
    // measured.
    f.server.script("POST", "/api/auth/password-login", 200, loginAnswer("alice"));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(await(c.signInWithPassword(u"alice"_s, u"pw"_s)).ok);
    QVERIFY2(timer.elapsed() < 1200, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(f.server.count("POST", "/api/device/identify"), 0);
    // It finishes on its own, and then counts as done.
    QTRY_COMPARE_WITH_TIMEOUT(f.server.count("POST", "/api/device/identify"), 1, 5000);
    // A late identification counts like one in time: this call finds it done and sends nothing.
    await(c.identifyDevice());
    QCOMPARE(f.server.count("POST", "/api/device/identify"), 1);
    f.settle();
}

// An identification begun for alice is still reading the hardware when she signs out and bobby
// signs in. Its result must not go out for alice, nor count as bobby's.
void AccountSessionTest::identificationStartsOverForANewAccount() {
    AccountFixture f;
    f.bridge.delayMs = 300;
    AccountController& c = f.make();
    AccountController::Timings timings = c.timings();
    // The sign-in waits for 10 ms of a 300 ms read, so the identification is still under way when
    // the helper returns. The zero below confirms it.
    timings.identifyAfterLoginTimeout = std::chrono::milliseconds(10);
    c.setTimings(timings);
    signIn(f);
    QCOMPARE(f.server.count("POST", "/api/device/identify"), 0);
    QCoro::Task<void> identify = c.identifyDevice(); // joins the one in flight
    await(c.signOut());
    f.server.script("POST", "/api/auth/password-login", 200, loginAnswer("bobby", "tok-b"));
    QVERIFY(await(c.signInWithPassword(u"bobby"_s, u"pw-bobby"_s)).ok);
    // The task that joined alice's identification has to end as well, although its account is
    // gone.
    await(std::move(identify));
    QTRY_COMPARE_WITH_TIMEOUT(f.server.count("POST", "/api/device/identify"), 1, 5000);
    await(c.identifyDevice()); // identified for bobby: nothing more is sent
    const auto requests = f.server.requestsTo("POST", "/api/device/identify");
    // One request in total, carrying bobby's token: alice's was given up before sending, and the
    // work was done again for him.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].header("authorization"), QByteArray("Bearer tok-b"));
    f.settle();
}

// As in the rules test, there is no GUI, just the event loop that the timers, coroutines and the
// scripted server rely on.
QTEST_GUILESS_MAIN(AccountSessionTest)
#include "test_account_session.moc"
