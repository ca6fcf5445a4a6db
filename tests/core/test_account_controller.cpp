// The account controller's core: construction from the store, protected device secrets, start,
// cache, configuration and user refreshes, getters.
#include "tests/core/account_fixture.h"
#include "tests/core/unreported_cases.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {
// Builds the whole answer, not just its settings. The controller keeps the configuration in this
// form too, so the result also serves as a cached configuration.
Json configAnswer(Json settings) {
    return Json{{"ok", true}, {"settings", std::move(settings)}};
}
} // namespace

// The order of steps matters in these tests. The constructor reads the store, so the state is
// written before make(); init() then loads the cache and tries the device login, so its answers
// are scripted before that. Tests that go on to count signals or replace an answer call settle()
// after init() first.
class AccountControllerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The language is shared by the whole process. Qt Test runs this after each test function and
    // data row, also after a failed check has left the function early, so an English test cannot
    // affect the next one.
    void cleanup() { useLanguage(AppLang::fa); }
    void firstStart();
    void constructionReadsTheStore();
    void unreportedBelongsToTheAccount_data();
    void unreportedBelongsToTheAccount();
    void plainSecretIsMigrated();
    void unreadableSecretIsDropped();
    void startWithCacheAndNoNetwork();
    void startSignsInSilently();
    void heartbeatIntervalIsClamped_data();
    void heartbeatIntervalIsClamped();
    void updateBlock();
    void updateNotice();
    void saveCacheKeepsOtherMembers();
    void cachedUserOfAnotherAccountIsIgnored();
    void refreshUserAdoptsTheAnswer();
    void refreshUserWhenSignedOutSendsNothing();
    void refreshUserBanned();
    void refreshUserTimeLimitBoundsTheWhole();
    void refreshUserAfterSignOutChangesNothing();
    void adminUrl_data();
    void adminUrl();
};

void AccountControllerTest::firstStart() {
    AccountFixture f;
    AccountController& c = f.make();
    QCOMPARE(c.state().mode, AccountMode::signedOut);
    QVERIFY(!c.signedIn());
    QVERIFY(c.state().lastAccount.isEmpty());
    QVERIFY(c.deviceId().startsWith(u"WIN-"_s));
    // Four characters of prefix and twenty of id.
    QCOMPARE(c.deviceId().size(), 24);
    // The id is stored during construction, before any request could use it.
    QCOMPARE(fromStd(f.state().value("device_id", "")), c.deviceId());
    // Being signed out does not in itself forbid connecting.
    QVERIFY(c.canConnect());
    QVERIFY(!c.showAds());
    // The text is compared whole, so anything added to it, a device secret for example, would be
    // noticed here.
    QCOMPARE(c.toString(),
             u"AccountController({\"mode\":\"signedOut\",\"account\":\"\",\"enforcing\":true})"_s);

    // The id is made once and kept.
    f.reopenStore();
    // The store is read from disk again, so an id that had been held only in memory would be
    // replaced by a new one and fail the comparison.
    QCOMPARE(f.make().deviceId(), QString(fromStd(f.state()["device_id"].get<std::string>())));
}

void AccountControllerTest::constructionReadsTheStore() {
    AccountFixture f(
        Json{{"gmail", "sara"}, {"share_domains", true}, {"device_id", "WIN-0123456789ABCDEF0123"}});
    AccountController& c = f.make();
    QCOMPARE(c.state().signedInAccount, u"sara"_s);
    QCOMPARE(c.state().lastAccount, u"sara"_s);
    // The state had no "last_account"; the constructor derives it from the signed-in account and
    // writes it back.
    QCOMPARE(fromStd(f.state().value("last_account", "")), u"sara"_s);
    QVERIFY(c.state().shareDomains);
    QCOMPARE(c.deviceId(), u"WIN-0123456789ABCDEF0123"_s);
    QCOMPARE(c.state().mode, AccountMode::signedOut); // until the silent login of init()
    QVERIFY(c.deviceSecret().isEmpty());
}

// The rows come from a shared helper. It has to supply the columns fetched below: the stored JSON
// as text, the seconds expected from it and the report id, empty where none is expected.
void AccountControllerTest::unreportedBelongsToTheAccount_data() {
    addUnreportedRestoreRows();
}

void AccountControllerTest::unreportedBelongsToTheAccount() {
    QFETCH(QByteArray, unreported);
    QFETCH(int, seconds);
    QFETCH(QString, id);
    AccountFixture f(Json{{"gmail", "sara"}, {"unreported", *parseJson(unreported)}});
    AccountController& c = f.make();
    // Checked once after construction and once after the sign-in, because signing in to the same
    // account must not reset the count.
    QCOMPARE(c.state().unreportedSeconds, qint64(seconds));
    // Signed in, the next report carries the count under its id (a new one when there is none).
    f.server.script("POST", "/api/auth/password-login", 200, loginAnswer("sara"));
    QVERIFY(await(c.signInWithPassword(u"sara"_s, u"pw"_s)).ok);
    QCOMPARE(c.state().unreportedSeconds, qint64(seconds));
    // A refusal is enough, since just the request body matters here, and no connection is left to
    // be stopped.
    f.server.script("POST", "/api/tunnel/authorize", 503, refusal("maintenance"));
    await(c.authorize({}, u"all"_s, u"auto_am"_s));
    const Json sent = f.server.requestsTo("POST", "/api/tunnel/authorize").last().json();
    if (seconds > 0) {
        QCOMPARE(sent["unreported_seconds"].get<qint64>(), qint64(seconds));
        if (!id.isEmpty()) {
            QCOMPARE(fromStd(sent["report_id"]), id);
        } else {
            // With no stored id a fresh one is made. Its value cannot be predicted, so the check
            // is that it is there.
            QVERIFY(!fromStd(sent["report_id"]).isEmpty());
        }
    } else {
        // With nothing to report both members are left out, rather than sent as zero and an empty
        // text.
        QVERIFY(!sent.contains("unreported_seconds") && !sent.contains("report_id"));
    }
}

// Every stored secret is protected at construction, also that of "bob", who is not signed in.
void AccountControllerTest::plainSecretIsMigrated() {
    AccountFixture f;
    f.writeState(
        Json{{"gmail", "alice"}, {"device_secrets", {{"alice", "plain-secret-1"}, {"bob", "plain-2"}}}});
    AccountController& c = f.make();
    QCOMPARE(c.deviceSecret(), u"plain-secret-1"_s);
    // The raw bytes are searched rather than the parsed state, so a plain copy left under any
    // other member would be found too.
    const QByteArray onDisk = f.stateBytes();
    QVERIFY2(!onDisk.contains("plain-secret-1") && !onDisk.contains("plain-2"), onDisk.constData());
    const Json stored = f.state()["device_secrets"];
    QCOMPARE(stored.size(), 2u);
    QVERIFY(fromStd(stored["alice"].get<std::string>()).startsWith(u"gcm1:"_s));
    // Unprotecting the stored text must give the secret back; the prefix alone would not show that
    // it is still usable.
    QCOMPARE(f.protector->unprotect(fromStd(stored["alice"].get<std::string>())),
             std::optional(u"plain-secret-1"_s));

    // The next start reads the protected form back.
    f.controller.reset();
    f.reopenStore();
    // The value on disk is now the protected one, so this start goes through unprotect() and not
    // through the migration.
    QCOMPARE(f.make().deviceSecret(), u"plain-secret-1"_s);
}

// Three entries that cannot be used: one sealed under a foreign key, one with another prefix and
// one that is not a text. None of them may stop the construction.
void AccountControllerTest::unreadableSecretIsDropped() {
    AccountFixture f;
    // Sealed under another key: another user's or another machine's secret.
    const QString foreign = *gcmSeal(QByteArray(32, 'z'), u"foreign"_s);
    f.writeState(Json{{"gmail", "alice"},
                      {"device_secrets", {{"alice", toStd(foreign)}, {"dpapi", "dp1:AAAA"}, {"odd", 5}}}});
    AccountController& c = f.make();
    QVERIFY(c.deviceSecret().isEmpty());
    // The unusable entries are removed from the store as well, leaving an empty object, so the
    // next start does not meet them again.
    QCOMPARE(dumpJson(f.state()["device_secrets"]), QByteArray("{}"));
    await(c.init());
    QCOMPARE(f.server.count("POST", "/api/auth/login"), 0); // signs in with its password instead
    // Without a secret no login is attempted, so the mode is signedOut and not offline, although
    // an account name is stored.
    QCOMPARE(c.state().mode, AccountMode::signedOut);
}

void AccountControllerTest::startWithCacheAndNoNetwork() {
    AccountFixture f;
    // The cached configuration is the complete answer, "ok" included, as the comparison with
    // configJson below requires.
    const Json cachedConfig =
        configAnswer(Json{{"latest_app_version", "5.7.0"}, {"heartbeat_interval_seconds", 45}});
    const Json cachedUser{{"account", "alice"}, {"is_premium", true}, {"clock_skew", 12.5}};
    f.signedInState(Json{{"cache", {{"config", cachedConfig}, {"user", cachedUser}, {"saved_at", 1.5}}}});
    AccountController& c = f.make();
    // Nothing listens there: every request is refused at once.
    c.setClientFactory([](QString) { return std::make_unique<HttpBackendApi>(u"http://127.0.0.1:1"_s); });
    QSignalSpy spy(&c, &AccountController::changed);
    await(c.init());
    QVERIFY(c.state().configJson == cachedConfig);
    QCOMPARE(c.state().config.latestAppVersion, u"5.7.0"_s);
    // Loading the cached configuration counts as version 1; the failed refresh does not add to it.
    QCOMPARE(c.state().configVersion, 1);
    QVERIFY(c.state().user && c.state().user->isPremium);
    QCOMPARE(c.state().user->clockSkew, 12.5);
    QCOMPARE(c.state().mode, AccountMode::offline); // no answer, a cached user is known
    QVERIFY(c.state().lastLoginOffline);
    QVERIFY(c.signedIn());
    // A lower bound: how many more signals the failing requests cause is left open.
    QVERIFY(spy.count() >= 2);
}

void AccountControllerTest::startSignsInSilently() {
    AccountFixture f;
    f.signedInState();
    // The empty last argument stands for an answer without a new device secret, which the check at
    // the end of this test depends on.
    f.server.script("POST", "/api/auth/login", 200, loginAnswer("alice", "tok-9", ""));
    f.server.script("GET", "/api/public/config", 200, configAnswer(Json{{"heartbeat_interval_seconds", 45}}));
    AccountController& c = f.make();
    f.tunnel.reportDomains = true; // init() takes the user's preference (off)
    await(c.init());
    QVERIFY(!f.tunnel.reportDomains);
    QCOMPARE(c.state().mode, AccountMode::online);
    // The token of the login answer is the one the controller sends from now on.
    QCOMPARE(bearerOf(c, f.server), QByteArray("Bearer tok-9"));
    QCOMPARE(c.state().heartbeatInterval, 45);
    const RecordedRequest login = f.server.requestsTo("POST", "/api/auth/login").first();
    // The stored secret goes out in the clear form, not in the protected one. Nothing beyond these
    // five members is sent.
    QCOMPARE(dumpJson(login.json()), dumpJson(Json{{"gmail", "alice"},
                                                   {"device_id", toStd(c.deviceId())},
                                                   {"device_secret", "secret-1"},
                                                   {"platform", "windows"},
                                                   {"app_version", "5.6.10"}}));
    const RecordedRequest config = f.server.requestsTo("GET", "/api/public/config").first();
    QCOMPARE(config.path, QByteArray("/api/public/config?platform=windows&version=5.6.10"));
    // The configuration is public, so it is asked for without a token and does not depend on the
    // login having succeeded.
    QVERIFY(!config.hasHeader("authorization"));
    QCOMPARE(c.deviceSecret(), u"secret-1"_s); // kept when the answer brings none
    f.settle();
}

// The accepted range is 10 to 120 seconds. 5 is raised to 10, 500 is lowered to 120 and 60 stays
// as it is.
void AccountControllerTest::heartbeatIntervalIsClamped_data() {
    QTest::addColumn<int>("sent");
    QTest::addColumn<int>("interval");
    QTest::newRow("5") << 5 << 10;
    QTest::newRow("500") << 500 << 120;
    QTest::newRow("60") << 60 << 60;
}

void AccountControllerTest::heartbeatIntervalIsClamped() {
    QFETCH(int, sent);
    QFETCH(int, interval);
    AccountFixture f;
    f.server.script("GET", "/api/public/config", 200,
                    configAnswer(Json{{"heartbeat_interval_seconds", sent}}));
    AccountController& c = f.make();
    // Nobody is signed in here: the configuration can be refreshed without an account.
    await(c.refreshConfig());
    QCOMPARE(c.state().heartbeatInterval, interval);
    QCOMPARE(c.state().configVersion, 1);
}

void AccountControllerTest::updateBlock() {
    useLanguage(AppLang::en);
    AccountFixture f;
    f.signedInState(); // not signed in yet: the device login comes below
    AccountController& c = f.make();
    f.server.script("GET", "/api/public/config", 200, configAnswer(Json{{"min_app_version", "5.7.0"}}));
    await(c.refreshConfig());
    // The app reports itself as 5.6.10, which is below the required 5.7.0.
    QCOMPARE(c.state().blockCode, u"upgrade_required"_s);
    QCOMPARE(c.state().blockMessage,
             u"This version is no longer supported. Please update to 5.7.0 or newer."_s);
    useLanguage(AppLang::fa);
    // The same answer is fetched again; the message is put together in the language in force at
    // that moment.
    await(c.refreshConfig());
    // The version stands between U+2068 and U+2069, which isolate its direction so that the dots
    // and digits keep their order inside right-to-left text. U+200C is the non-joiner that Persian
    // spelling needs.
    QCOMPARE(c.state().blockMessage,
             u"این نسخه دیگر پشتیبانی نمی\u200cشود؛ لطفاً به نسخهٔ \u20685.7.0\u2069 یا بالاتر به\u200cروزرسانی کنید."_s);

    // A configuration without a minimum version lifts the block, and the message has to go
    // together with the code.
    f.server.script("GET", "/api/public/config", 200, configAnswer(Json::object()));
    await(c.refreshConfig());
    QVERIFY(c.state().blockCode.isEmpty());
    QVERIFY(c.state().blockMessage.isEmpty());

    f.server.script("POST", "/api/auth/login", 403, refusal("banned", "suspended"));
    await(c.init()); // the device login finds the account banned
    QCOMPARE(c.state().blockCode, u"banned"_s);
    await(c.refreshConfig());
    // The configuration still names no minimum version, which lifted the update block above, so a
    // ban must be told apart by its code.
    QCOMPARE(c.state().blockCode, u"banned"_s); // only the update block is lifted by a configuration

    // A failed refresh keeps what is known.
    f.server.script("GET", "/api/public/config", 500, refusal("server_error"));
    QSignalSpy spy(&c, &AccountController::changed);
    const int version = c.state().configVersion;
    await(c.refreshConfig());
    QCOMPARE(c.state().configVersion, version);
    // The signal is sent even though nothing changed, unlike a failed refreshUser(), which stays
    // quiet.
    QCOMPARE(spy.count(), 1);
}

void AccountControllerTest::updateNotice() {
    AccountFixture f(Json{{"dismissed_update", "5.7.0"}});
    AccountController& c = f.make();
    f.server.script("GET", "/api/public/config", 200, configAnswer(Json{{"latest_app_version", "5.7.0"}}));
    await(c.refreshConfig());
    QVERIFY(c.state().config.updateAvailable());
    // An update exists, but the user has dismissed exactly this version, so the notice stays
    // hidden.
    QVERIFY(!c.showUpdateNotice());
    f.server.script("GET", "/api/public/config", 200, configAnswer(Json{{"latest_app_version", "5.7.1"}}));
    await(c.refreshConfig());
    // Dismissing 5.7.0 does not cover 5.7.1.
    QVERIFY(c.showUpdateNotice());
    await(f.store->put(u"dismissed_update"_s, nullptr));
    // A null in the store counts as no dismissed version.
    QVERIFY(c.showUpdateNotice());
}

void AccountControllerTest::saveCacheKeepsOtherMembers() {
    AccountFixture f;
    const Json runtime{{"payload", "{\"expires_at\":1}"}, {"sig", "x"}};
    // The cache already holds a permit and a member the controller does not know. Saving has to
    // update its own members in place and not write a new object over them.
    f.writeState(Json{{"cache", {{"runtime", runtime}, {"extra", 1}}}});
    AccountController& c = f.make();
    f.server.script("GET", "/api/public/config", 200, configAnswer(Json{{"latest_app_version", "5.8.0"}}));
    f.clock.set(QDateTime::fromMSecsSinceEpoch(1'800'000'000'250));
    await(c.refreshConfig());
    const Json cache = f.state()["cache"];
    QVERIFY(cache["runtime"] == runtime); // not rewritten without a permit
    QCOMPARE(cache["extra"].get<int>(), 1);
    QVERIFY(cache["config"] == c.state().configJson);
    // No user is known yet, so the member is left out rather than written as null.
    QVERIFY(!cache.contains("user"));
    // The time is kept in seconds with a fraction: 1,800,000,000,250 ms becomes 1800000000.25.
    QCOMPARE(cache["saved_at"].get<double>(), 1'800'000'000.25);

    // A granted permit is saved with the rest.
    f.server.script("POST", "/api/auth/password-login", 200, loginAnswer("alice"));
    // Authorizing needs a session, so the account is signed in first.
    QVERIFY(await(c.signInWithPassword(u"alice"_s, u"pw"_s)).ok);
    const Json granted = Json{{"payload", "{\"expires_at\":2,\"hard_expires_at\":3}"}, {"sig", "y"}};
    f.server.script("POST", "/api/tunnel/authorize", 200,
                    Json{{"ok", true}, {"connection_id", 3}, {"runtime", granted}});
    QVERIFY(await(c.authorize({}, u"all"_s, u"auto_am"_s)).ok);
    // The permit in memory and the one on disk must be the same, since a later start has just the
    // stored one.
    QVERIFY(f.state()["cache"]["runtime"] == c.state().runtime->runtime);
    QVERIFY(f.state()["cache"]["runtime"] == granted);
    QCOMPARE(f.state()["cache"]["extra"].get<int>(), 1);
    // The permit opened a connection; it is stopped here so that it does not outlive the test.
    await(c.stopConnection());
}

void AccountControllerTest::cachedUserOfAnotherAccountIsIgnored() {
    AccountFixture f;
    // The state is that of "alice", but the cached user belongs to "omid". Showing it would give
    // one account the Premium of another.
    f.signedInState(Json{{"cache", {{"user", {{"account", "omid"}, {"is_premium", true}}}}}});
    // Started with the server out of reach: the cache is all there is.
    f.server.script("POST", "/api/auth/login", Answer::reset());
    AccountController& c = f.make();
    await(c.init());
    QVERIFY(!c.state().user);
    // The owner may also be named by "gmail" instead of "account"; this one matches and is used.
    f.signedInState(Json{{"cache", {{"user", {{"gmail", "alice"}, {"is_premium", true}}}}}});
    AccountController& again = f.make();
    await(again.init());
    QVERIFY(again.state().user && again.state().user->isPremium);
}

void AccountControllerTest::refreshUserAdoptsTheAnswer() {
    AccountFixture f;
    f.signedInState();
    f.server.script("POST", "/api/auth/login", 200, loginAnswer("alice"));
    AccountController& c = f.make();
    await(c.init());
    f.settle();
    f.server.script("GET", "/api/user/state", 200,
                    Json{{"ok", true},
                         {"user", {{"account", "alice"}, {"show_ads", true}}},
                         {"unread_messages", "3"},
                         {"announcements", {{{"id", 1}, {"text", "hello"}}, "not an object"}}});
    // Made after settle(), so the single signal counted below covers the user, the unread count
    // and the announcements together.
    QSignalSpy spy(&c, &AccountController::changed);
    await(c.refreshUser());
    QVERIFY(c.showAds());
    QCOMPARE(c.state().unreadMessages, 0); // a text is not a number
    // The second element is a text and is skipped without losing the first.
    QCOMPARE(c.state().config.announcements.size(), 1);
    QCOMPARE(c.state().config.announcements.first().text, u"hello"_s);
    QCOMPARE(spy.count(), 1);
    QVERIFY(f.state()["cache"]["user"]["show_ads"].get<bool>());
    const RecordedRequest request = f.server.requestsTo("GET", "/api/user/state").last();
    QCOMPARE(request.path, QByteArray("/api/user/state?platform=windows&version=5.6.10"));
    QCOMPARE(request.header("authorization"), QByteArray("Bearer tok-1"));

    // The members are taken independently of each other: the unread count is adopted although the
    // user beside it is unusable.
    f.server.script("GET", "/api/user/state", 200,
                    Json{{"ok", true}, {"unread_messages", 4}, {"user", "odd"}});
    await(c.refreshUser());
    QCOMPARE(c.state().unreadMessages, 4);
    QVERIFY(c.showAds()); // a "user" that is not an object keeps the old one
    await(c.refreshUnread());
    QCOMPARE(c.state().unreadMessages, 4);
}

void AccountControllerTest::refreshUserWhenSignedOutSendsNothing() {
    AccountFixture f;
    AccountController& c = f.make();
    await(c.refreshUser());
    await(c.refreshUnread());
    // Both calls return without a request when there is no session to ask for.
    QCOMPARE(f.server.count("GET", "/api/user/state"), 0);
}

void AccountControllerTest::refreshUserBanned() {
    AccountFixture f;
    f.signedInState();
    f.server.script("POST", "/api/auth/login", 200, loginAnswer("alice"));
    AccountController& c = f.make();
    await(c.init());
    f.settle();
    f.server.script("GET", "/api/user/state", 403, refusal("banned", "حساب مسدود است"));
    await(c.refreshUser());
    QCOMPARE(c.state().blockCode, u"banned"_s);
    // The server's own text is shown unchanged, whatever the app's language.
    QCOMPARE(c.state().blockMessage, u"حساب مسدود است"_s);

    f.server.script("GET", "/api/user/state", 500, refusal("server_error"));
    QSignalSpy spy(&c, &AccountController::changed);
    await(c.refreshUser());
    QCOMPARE(spy.count(), 0); // other failures change nothing and stay quiet
}

void AccountControllerTest::refreshUserTimeLimitBoundsTheWhole() {
    AccountFixture f;
    f.signedInState();
    f.server.script("POST", "/api/auth/login", 200, loginAnswer("alice"));
    AccountController& c = f.make();
    await(c.init());
    f.settle();
    // The token is stale and the silent re-login is slow: the limit covers both.
    f.server.respond("GET", "/api/user/state", [](const RecordedRequest& r) {
        return r.header("authorization") == "Bearer tok-2" ? Answer::json(200, Json{{"ok", true}})
                                                           : Answer::json(401, refusal("bad_session"));
    });
    // Replaced only now, because init() needed a fast login of its own.
    f.server.script("POST", "/api/auth/login", Answer::json(200, loginAnswer("alice", "tok-2")).after(1500));
    QElapsedTimer timer;
    timer.start();
    await(c.refreshUser(std::chrono::milliseconds(400)));
    // The limit is 400 ms and the login takes 1500 ms. The bound of 1200 ms leaves room for a slow
    // machine, but a call that waited for the login would exceed it.
    QVERIFY2(timer.elapsed() < 1200, qPrintable(QString::number(timer.elapsed())));
    // Running out of time keeps the user known from the first login.
    QVERIFY(!c.state().user->showAds);
    QTRY_VERIFY_WITH_TIMEOUT(c.hasSession(), 5000); // the re-login itself goes on
    QCOMPARE(bearerOf(c, f.server), QByteArray("Bearer tok-2"));
    f.settle(300);
}

void AccountControllerTest::refreshUserAfterSignOutChangesNothing() {
    AccountFixture f;
    f.signedInState();
    f.server.script("POST", "/api/auth/login", 200, loginAnswer("alice"));
    AccountController& c = f.make();
    await(c.init());
    f.settle();
    f.server.script(
        "GET", "/api/user/state",
        Answer::json(200, Json{{"ok", true}, {"user", {{"account", "alice"}}}, {"unread_messages", 9}})
            .after(300));
    // init() may already have asked for the user state, so the wait below compares with this count
    // and not with zero.
    const int asked = f.server.count("GET", "/api/user/state");
    // The task starts at once and is held here, so that the sign-out can happen while its request
    // is open.
    QCoro::Task<void> refresh = c.refreshUser();
    // Signing out before the request had reached the server would not test a late answer. The
    // answer takes 300 ms, which leaves time for the sign-out.
    QTRY_VERIFY(f.server.count("GET", "/api/user/state") > asked); // the answer is on its way
    await(c.signOut());
    // The refresh has to finish before the checks; otherwise they could pass simply because the
    // answer had not come yet.
    await(std::move(refresh));
    QVERIFY(!c.state().user);
    // The late answer said 9. Neither that count, nor its user, nor a new cache may appear after
    // the sign-out.
    QCOMPARE(c.state().unreadMessages, 0);
    QVERIFY(!f.state().contains("cache"));
}

// An empty admin column means that no address is given out. That is expected for hosts other than
// the local machine, and "localhost.example.com" shows that a host merely starting with
// "localhost" does not count.
void AccountControllerTest::adminUrl_data() {
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("admin");
    QTest::newRow("loopback") << u"http://127.0.0.1:8787"_s << u"http://127.0.0.1:8787/admin"_s;
    QTest::newRow("localhost") << u"http://localhost:8787"_s << u"http://localhost:8787/admin"_s;
    QTest::newRow("ipv6 loopback") << u"http://[::1]:8787"_s << u"http://[::1]:8787/admin"_s;
    QTest::newRow("public host") << u"https://api.example.com"_s << QString();
    QTest::newRow("lookalike") << u"https://localhost.example.com"_s << QString();
}

void AccountControllerTest::adminUrl() {
    QFETCH(QString, base);
    QFETCH(QString, admin);
    AccountFixture f;
    // Built by hand rather than with make(), because the backend address under test is a
    // constructor argument. No request is sent.
    AccountController c(f.bridge, f.tunnel, *f.store, *f.protector, f.clock.clock(), base);
    QCOMPARE(c.adminUrl().value_or(QString()), admin);
    // The default address is set when the program is built, through this macro.
    QCOMPARE(defaultBackendUrl(), QString::fromUtf8(ZENTREL_BACKEND_URL));
}

// As the class is declared in this source file, its moc output has to be included below.
QTEST_GUILESS_MAIN(AccountControllerTest)
#include "test_account_controller.moc"
