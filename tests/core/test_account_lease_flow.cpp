// The permit and its lease on the account controller, driven tick by tick against the scripted
// server: authorisation online and offline, free-second counting, heartbeats, renewal,
// reopening, forced stops, the stop report and re-attaching.
#include "tests/core/lease_fixture.h"
#include "tests/support/file_writes.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <map>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

// The same paths are used to script the server's answers and to count the requests it received, so
// both sides of a test refer to the same endpoint.
const QByteArray kAuthorize = "/api/tunnel/authorize";
const QByteArray kHeartbeat = "/api/tunnel/heartbeat";
const QByteArray kStop = "/api/tunnel/stop";

Json heartbeatBody(const ScriptedServer& server, int index) {
    // The index counts heartbeats from 0 in order of arrival, and that request must already have
    // been received.
    return server.requestsTo("POST", kHeartbeat).at(index).json();
}

// The error text authorize throws with, or empty when it returned.
QCoro::Task<QString> authorizeFailure(AccountController* c) {
    // Only TunnelError becomes text; any other exception travels on to the caller. A refusal that
    // authorize returns as a result also gives an empty string here.
    try {
        co_await c->authorize(QString(), QStringLiteral("all"), QStringLiteral("auto_am"));
    } catch (const TunnelError& e) {
        co_return e.message();
    }
    co_return QString();
}

} // namespace

class AccountLeaseFlowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { useLanguage(AppLang::fa); }
    void authorizeHandsThePermitToTheEngine();
    void unwritablePermitStillEndsOnTheServer();
    void heartbeatInterval_data();
    void heartbeatInterval();
    void unusablePermitIsRefused_data();
    void unusablePermitIsRefused();
    void refusalsSetBlocksAndTexts();
    void answerAfterSignOutIsDropped();
    void offlinePermit_data();
    void offlinePermit();
    void quotaCountdownStops();
    void premiumCountsNothing();
    void firstHeartbeatOnTheThirtiethTick();
    void heartbeatRenewsAndUploadsEveryTenth();
    void leaseExpirySequence();
    void renewalDuringOverdueKeepsTheTunnel();
    void overdueHeartbeatEndsInTime();
    void mustDisconnectMaintenance();
    void bannedDuringHeartbeat();
    void connectionClosedResumes();
    void reopenRefusedOrFailing();
    void secondsCountedDuringTheRequestStay();
    void lostHeartbeatAnswerKeepsTheBatch();
    void heartbeatInFlightAtStop_data();
    void heartbeatInFlightAtStop();
    void countIsSavedEveryFifteenSeconds();
    void heartbeatWritesTheStateOncePerChange();
    void orphanedConnectionIsClosed();
    void lateHeartbeatForAnEarlierConnection();
    void stopReportsTheEnd();
    void reattachReopens();
};

void AccountLeaseFlowTest::authorizeHandsThePermitToTheEngine() {
    LeaseFixture f;
    // 12 seconds an earlier run counted, and a maintenance block from a refused connect.
    AccountController& c =
        f.signedIn(freeUser(600), Json{{"unreported", {{"gmail", "alice"}, {"seconds", 12}}}});
    f.server.enqueue("POST", kAuthorize, Answer::json(503, refusal("maintenance", "paused")));
    QVERIFY(!await(c.authorize({}, u"all"_s, u"auto_am"_s)).ok);
    QCOMPARE(c.state().blockCode, u"maintenance"_s);
    QCOMPARE(c.state().unreportedSeconds, qint64(12));
    Json answer = f.grant(freeUser(590), 41);
    answer["unread_messages"] = 2; // not read by authorize
    f.server.enqueue("POST", kAuthorize, Answer::json(200, answer));
    QSignalSpy changed(&c, &AccountController::changed);

    const AuthorizeResult result = await(c.authorize(u"nonce-7"_s, u"smart"_s, u"tolva_de"_s));
    QVERIFY(result.ok);
    QVERIFY(!result.offline);
    QVERIFY(result.code.isEmpty() && result.message.isEmpty());

    const Json body = f.server.requestsTo("POST", kAuthorize).last().json();
    QCOMPARE(fromStd(body["app_version"]), u"5.6.10"_s);
    QCOMPARE(fromStd(body["proxy"]), u"tolva_de"_s);
    QCOMPARE(fromStd(body["mode"]), u"smart"_s);
    QCOMPARE(fromStd(body["lang"]), u"fa"_s);
    QCOMPARE(body["client_time"].get<double>(), f.now());
    QCOMPARE(body["unreported_seconds"].get<qint64>(), qint64(12));
    QVERIFY(!body["report_id"].get<std::string>().empty());
    QCOMPARE(fromStd(body["hw"]["machine_guid"]), f.bridge.found.value(u"machine_guid"_s));
    QCOMPARE(fromStd(body["ad_nonce"]), u"nonce-7"_s);
    QCOMPARE(f.server.requestsTo("POST", kAuthorize).last().header("authorization"),
             QByteArray("Bearer tok-1"));

    // The permit went to the engine unchanged, with the device's credentials.
    QCOMPARE(f.tunnel.applied.size(), 1);
    QCOMPARE(f.tunnel.applied[0].deviceId, c.deviceId());
    QCOMPARE(f.tunnel.applied[0].deviceSecret, u"secret-1"_s);
    QCOMPARE(f.tunnel.applied[0].runtimeJson.toUtf8(), dumpJson(answer["runtime"]));
    QVERIFY(c.state().tunnelActive);
    QCOMPARE(c.state().connectionId, std::optional<qint64>(41));
    QCOMPARE(c.state().heartbeatInterval, 30);
    QCOMPARE(c.state().user->remainingSeconds, std::optional<qint64>(590));
    QVERIFY(c.state().blockCode.isEmpty() && c.state().blockMessage.isEmpty());
    QCOMPARE(c.state().unreadMessages, 0);
    // The reported seconds were acknowledged, and the permit is kept for an offline start.
    QCOMPARE(c.state().unreportedSeconds, qint64(0));
    QVERIFY(!f.state().contains("unreported")); // neither a count nor its report id is left
    QCOMPARE(dumpJson(f.state()["cache"]["runtime"]), dumpJson(answer["runtime"]));
    QVERIFY(changed.count() >= 1);

    // Without unreported seconds and nonce, neither is sent.
    await(c.stopConnection());
    f.server.enqueue("POST", kAuthorize, Answer::json(200, f.grant()));
    QVERIFY(await(c.authorize({}, u"all"_s, u"auto_am"_s)).ok);
    const Json plain = f.server.requestsTo("POST", kAuthorize).last().json();
    QVERIFY(!plain.contains("unreported_seconds") && !plain.contains("report_id") &&
            !plain.contains("ad_nonce"));
    // The hardware signals were read once and kept.
    QCOMPARE(dumpJson(plain["hw"]), dumpJson(body["hw"]));
    QCOMPARE(dumpJson(plain["hw"]), dumpJson(hardwareJson(f.bridge.found)));
    QCOMPARE(f.bridge.reads, 1);
}

void AccountLeaseFlowTest::unwritablePermitStillEndsOnTheServer() {
    LeaseFixture f;
    AccountController& c = f.signedIn();
    f.server.enqueue("POST", kAuthorize, Answer::json(200, f.grant(premiumUser(), 31)));
    f.tunnel.applyFailure = u"disk full"_s;
    QCOMPARE(await(authorizeFailure(&c)), u"disk full"_s);
    // The connection flow shows the error and ends the permit, which closes the server's connection.
    QVERIFY(c.state().tunnelActive);
    await(c.stopConnection());
    QCOMPARE(f.server.count("POST", kStop), 1);
    QCOMPARE(f.server.requestsTo("POST", kStop).last().json()["connection_id"].get<qint64>(), qint64(31));
}

// The answer's own interval comes first, then the one in the permit's payload, then 30. The chosen
// value is limited to 10 to 120, so an answer of 3 becomes 10 and does not fall through to the
// payload's 45.
void AccountLeaseFlowTest::heartbeatInterval_data() {
    QTest::addColumn<int>("answerInterval");  // -1: absent
    QTest::addColumn<int>("payloadInterval"); // -1: absent
    QTest::addColumn<int>("expected");
    QTest::newRow("answer 3 is raised to 10") << 3 << 45 << 10;
    QTest::newRow("answer 500 is cut to 120") << 500 << -1 << 120;
    QTest::newRow("answer wins over payload") << 20 << 45 << 20;
    QTest::newRow("payload when the answer has none") << -1 << 45 << 45;
    QTest::newRow("payload 1 is raised to 10") << -1 << 1 << 10;
    QTest::newRow("neither gives 30") << -1 << -1 << 30;
}

void AccountLeaseFlowTest::heartbeatInterval() {
    QFETCH(int, answerInterval);
    QFETCH(int, payloadInterval);
    QFETCH(int, expected);
    LeaseFixture f;
    Json answer = f.grant();
    answer["runtime"] = permit(f.now() + 600, f.now() + 900,
                               payloadInterval < 0 ? std::nullopt : std::optional<int>(payloadInterval));
    if (answerInterval >= 0) {
        answer["heartbeat_interval"] = answerInterval;
    }
    AccountController& c = f.connected(premiumUser(), answer);
    QVERIFY(c.state().tunnelActive);
    QCOMPARE(c.state().heartbeatInterval, expected);
}

// A usable permit is an object whose payload is a string that itself holds a non-empty JSON
// object. Each row breaks one of these conditions.
void AccountLeaseFlowTest::unusablePermitIsRefused_data() {
    QTest::addColumn<QByteArray>("runtime"); // empty: no "runtime" member
    QTest::newRow("no runtime") << QByteArray();
    QTest::newRow("runtime without payload") << QByteArray(R"({"sig":"x"})");
    QTest::newRow("payload is an object") << QByteArray(R"({"payload":{"expires_at":1900000000}})");
    QTest::newRow("payload is not JSON") << QByteArray(R"({"payload":"{expires"})");
    QTest::newRow("payload is a list") << QByteArray(R"({"payload":"[1,2]"})");
    QTest::newRow("payload is an empty object") << QByteArray(R"({"payload":"{}"})");
    QTest::newRow("runtime is a text") << QByteArray(R"("permit")");
}

void AccountLeaseFlowTest::unusablePermitIsRefused() {
    QFETCH(QByteArray, runtime);
    LeaseFixture f;
    AccountController& c = f.signedIn();
    Json answer{{"ok", true}, {"connection_id", 5}};
    if (!runtime.isEmpty()) {
        answer["runtime"] = parseJson(runtime).value();
    }
    f.server.enqueue("POST", kAuthorize, Answer::json(200, answer));
    useLanguage(AppLang::en);
    const AuthorizeResult result = await(c.authorize({}, u"all"_s, u"auto_am"_s));
    QVERIFY(!result.ok);
    QCOMPARE(result.code, u"bad_runtime"_s);
    QCOMPARE(result.message, u"The server sent an incomplete permit."_s);
    QVERIFY(!c.state().tunnelActive);
    QVERIFY(f.tunnel.applied.isEmpty());
    QVERIFY(!f.state()["cache"].contains("runtime"));
}

void AccountLeaseFlowTest::refusalsSetBlocksAndTexts() {
    LeaseFixture f;
    AccountController& c = f.signedIn(freeUser(0));
    useLanguage(AppLang::en);

    // A maintenance refusal blocks connecting with the server's text, and adopts the user.
    Json maintenance = refusal("maintenance", "Back at nine");
    maintenance["user"] = freeUser(0);
    maintenance["user"]["gift"] = Json{{"hours", 2}};
    f.server.enqueue("POST", kAuthorize, Answer::json(503, maintenance));
    AuthorizeResult result = await(c.authorize({}, u"all"_s, u"auto_am"_s));
    QVERIFY(!result.ok);
    QCOMPARE(result.code, u"maintenance"_s);
    QCOMPARE(result.message, u"Back at nine"_s);
    QCOMPARE(c.state().blockCode, u"maintenance"_s);
    QCOMPARE(c.state().blockMessage, u"Back at nine"_s);
    QCOMPARE(c.state().user->giftHours, qint64(2));
    QVERIFY(!c.state().tunnelActive);

    // The used-up quota of a user with a gift reads as the end of the gift in English...
    f.server.enqueue("POST", kAuthorize, Answer::json(403, refusal("quota_exceeded", "سهمیه تمام شد")));
    result = await(c.authorize({}, u"all"_s, u"auto_am"_s));
    QCOMPARE(result.code, u"quota_exceeded"_s);
    QCOMPARE(result.message, u"Your free gift is over."_s);
    // ...and keeps the server's text in Persian.
    useLanguage(AppLang::fa);
    f.server.enqueue("POST", kAuthorize, Answer::json(403, refusal("quota_exceeded", "سهمیه تمام شد")));
    result = await(c.authorize({}, u"all"_s, u"auto_am"_s));
    QCOMPARE(result.message, u"سهمیه تمام شد"_s);

    // Any other refusal passes the code through without blocking: the block it found stays.
    f.server.enqueue("POST", kAuthorize, Answer::json(403, refusal("ad_required", "اول تبلیغ")));
    result = await(c.authorize({}, u"all"_s, u"auto_am"_s));
    QCOMPARE(result.code, u"ad_required"_s);
    QCOMPARE(c.state().blockCode, u"maintenance"_s);
}

void AccountLeaseFlowTest::answerAfterSignOutIsDropped() {
    LeaseFixture f;
    AccountController& c =
        f.signedIn(freeUser(300), Json{{"unreported", {{"gmail", "alice"}, {"seconds", 20}}}});
    f.server.enqueue("POST", kAuthorize, Answer::json(200, f.grant()).after(300));
    auto pending = c.authorize({}, u"all"_s, u"auto_am"_s);
    QTRY_COMPARE(f.server.count("POST", kAuthorize), 1);
    await(c.signOut()); // the user signs out while the permit is on its way
    QVERIFY(f.server.count("POST", "/api/auth/logout") == 1);
    const AuthorizeResult result = await(std::move(pending));
    QVERIFY(!result.ok);
    QCOMPARE(result.code, u"no_session"_s);
    QCOMPARE(result.message, u"ابتدا وارد حساب خود شوید."_s);
    QVERIFY(!c.state().tunnelActive);
    QVERIFY(f.tunnel.applied.isEmpty());
    QVERIFY(!c.state().runtime);
    // The sign-out reported the 20 seconds itself; the late answer brings nothing back.
    QCOMPARE(f.server.requestsTo("POST", "/api/tunnel/stop").last().json()["unreported_seconds"].get<qint64>(),
             qint64(20));
    QCOMPARE(c.state().unreportedSeconds, qint64(0));
    QVERIFY(!f.state().contains("unreported") && !f.state().contains("cache"));
}

// An offline start needs a saved permit that has not passed its hard expiry and a user who may
// connect: not banned, not barred, and either premium or with free seconds left. Each failing row
// takes away one of these.
void AccountLeaseFlowTest::offlinePermit_data() {
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<int>("hardInSeconds"); // 0: no saved permit
    QTest::addColumn<bool>("ok");
    QTest::newRow("premium, valid permit")
        << QByteArray(R"({"account":"alice","is_premium":true})") << 3600 << true;
    QTest::newRow("free with time left")
        << QByteArray(R"({"account":"alice","remaining_seconds":5})") << 3600 << true;
    QTest::newRow("free with 0 seconds")
        << QByteArray(R"({"account":"alice","remaining_seconds":0})") << 3600 << false;
    // Unknown remaining time counts as none, so a free user gets in offline only with a known
    // positive number.
    QTest::newRow("free, time unknown") << QByteArray(R"({"account":"alice"})") << 3600 << false;
    QTest::newRow("premium, expired permit")
        << QByteArray(R"({"account":"alice","is_premium":true})") << -1 << false;
    QTest::newRow("premium, no saved permit")
        << QByteArray(R"({"account":"alice","is_premium":true})") << 0 << false;
    QTest::newRow("banned premium") << QByteArray(R"({"account":"alice","is_premium":true,"is_banned":true})")
                                    << 3600 << false;
    QTest::newRow("premium who may not connect")
        << QByteArray(R"({"account":"alice","is_premium":true,"can_connect":false})") << 3600 << false;
    QTest::newRow("no user") << QByteArray() << 3600 << false;
}

void AccountLeaseFlowTest::offlinePermit() {
    QFETCH(QByteArray, user);
    QFETCH(int, hardInSeconds);
    QFETCH(bool, ok);
    LeaseFixture f;
    Json cache = Json::object();
    const Json saved = permit(f.now() + 60, f.now() + hardInSeconds);
    if (hardInSeconds != 0) {
        cache["runtime"] = saved;
    }
    AccountController* started = nullptr;
    if (user.isEmpty()) {
        // Signed in on an earlier run that left no user state, and the server unreachable since.
        f.signedInState(Json{{"cache", cache}});
        f.server.script("POST", "/api/auth/login", Answer::reset());
        started = &f.make();
        await(started->init());
        QVERIFY(!started->state().user);
    } else {
        started = &f.signedIn(parseJson(user).value(), Json{{"cache", cache}});
    }
    AccountController& c = *started;
    f.server.script("POST", kAuthorize, Answer::closeMidAnswer());
    useLanguage(AppLang::en);
    const AuthorizeResult result = await(c.authorize({}, u"all"_s, u"auto_am"_s));
    QCOMPARE(result.ok, ok);
    QCOMPARE(result.offline, ok);
    QCOMPARE(c.state().tunnelActive, ok);
    if (ok) {
        QCOMPARE(c.state().mode, AccountMode::offline);
        QVERIFY(!c.state().connectionId);
        QCOMPARE(f.tunnel.applied.size(), 1);
        QCOMPARE(f.tunnel.applied[0].runtimeJson.toUtf8(), dumpJson(saved));
    } else {
        QCOMPARE(result.code, u"network"_s);
        QCOMPARE(result.message,
                 u"Couldn't reach the account server, and there is no valid saved permit. Check "
                 u"your internet connection."_s);
        QVERIFY(f.tunnel.applied.isEmpty());
    }
}

void AccountLeaseFlowTest::quotaCountdownStops() {
    LeaseFixture f;
    AccountController& c = f.connected(freeUser(3));
    QVERIFY(c.state().tunnelActive);
    useLanguage(AppLang::en);
    QVERIFY(!c.tick());
    QCOMPARE(c.state().user->remainingSeconds, std::optional<qint64>(2));
    QVERIFY(!c.tick());
    QCOMPARE(c.state().user->remainingSeconds, std::optional<qint64>(1));
    const std::optional<ForcedStop> stop = c.tick();
    QVERIFY(stop);
    QCOMPARE(stop->reason, u"quota_exceeded"_s);
    QCOMPARE(stop->message, u"Today's free time is used up."_s);
    QCOMPARE(c.state().user->remainingSeconds, std::optional<qint64>(0));
    QCOMPARE(c.state().unreportedSeconds, qint64(3));
    QCOMPARE(f.server.count("POST", kHeartbeat), 0);
    // The home page stops the tunnel and ends the permit, which reports the three seconds.
    await(c.stopConnection());
    const Json stopBody = f.server.requestsTo("POST", kStop).last().json();
    QCOMPARE(stopBody["unreported_seconds"].get<qint64>(), qint64(3));
    QCOMPARE(c.state().unreportedSeconds, qint64(0));
    QVERIFY(!c.tick()); // nothing while no tunnel is active
}

void AccountLeaseFlowTest::premiumCountsNothing() {
    LeaseFixture f;
    AccountController& c = f.connected(premiumUser());
    for (int i = 0; i < 29; ++i) {
        QVERIFY(!c.tick());
    }
    QCOMPARE(c.state().unreportedSeconds, qint64(0));
    QVERIFY(!c.state().user->remainingSeconds);
    QVERIFY(!f.state().contains("unreported"));
}

void AccountLeaseFlowTest::firstHeartbeatOnTheThirtiethTick() {
    LeaseFixture f;
    AccountController& c = f.connected(premiumUser());
    QCOMPARE(c.state().heartbeatInterval, 30);
    f.tunnel.telemetry.push_back(
        Json{{"traffic", {{"connections", 2}, {"bytes_up", 1000}, {"bytes_down", 5000}}}});
    for (int i = 1; i < 30; ++i) {
        QVERIFY(!f.tickAndSettle(c));
    }
    QCOMPARE(f.server.count("POST", kHeartbeat), 0);
    QVERIFY(!f.tickAndSettle(c));
    QCOMPARE(f.server.count("POST", kHeartbeat), 1);
    const Json first = heartbeatBody(f.server, 0);
    QCOMPARE(first["connection_id"].get<qint64>(), qint64(5));
    QCOMPARE(fromStd(first["proxy"]), u"auto_am"_s);
    QCOMPARE(first["bytes_up"].get<qint64>(), qint64(1000));
    QCOMPARE(first["bytes_down"].get<qint64>(), qint64(5000));
    QCOMPARE(first["lease_expires_at"].get<double>(), f.now() + 1800);
    QCOMPARE(first["client_time"].get<double>(), f.now());
    QCOMPARE(first["counted"].get<qint64>(), qint64(0));
    QVERIFY(!first.contains("report_id")); // nothing counted, nothing to report
    QVERIFY(!first.contains("unreported_seconds"));
    QCOMPARE(c.state().heartbeatCount, 1);

    // The next one, 30 ticks later, carries no traffic unless the engine wrote more.
    for (int i = 0; i < 30; ++i) {
        f.tickAndSettle(c);
    }
    QCOMPARE(f.server.count("POST", kHeartbeat), 2);
    const Json second = heartbeatBody(f.server, 1);
    QCOMPARE(second["bytes_up"].get<qint64>(), qint64(0));
    QCOMPARE(second["bytes_down"].get<qint64>(), qint64(0));
}

void AccountLeaseFlowTest::heartbeatRenewsAndUploadsEveryTenth() {
    LeaseFixture f;
    AccountController& c = f.connected(premiumUser());
    f.loseTheServer(c);
    const Json fresh = permit(f.now() + 7200, f.now() + 9000, 60);
    f.server.enqueue("POST", kHeartbeat,
                     Answer::json(200, Json{{"ok", true},
                                            {"runtime", fresh},
                                            {"unread_messages", 4},
                                            {"heartbeat_interval", 90},
                                            {"user", freeUser(100)}}));
    f.tunnel.telemetry.push_back(Json{{"proxy_reports", Json::array({{{"ip", "1.2.3.4"}, {"ok", true}}})}});
    await(c.checkPermitNow());
    QCOMPARE(f.tunnel.applied.size(), 2);
    QCOMPARE(f.tunnel.applied[1].runtimeJson.toUtf8(), dumpJson(fresh));
    QCOMPARE(dumpJson(f.state()["cache"]["runtime"]), dumpJson(fresh));
    QCOMPARE(c.state().runtime->expiresAt(), f.now() + 7200);
    QCOMPARE(c.state().heartbeatInterval, 30); // a renewal does not change the interval
    QCOMPARE(c.state().unreadMessages, 4);
    QCOMPARE(c.state().user->remainingSeconds, std::optional<qint64>(100));
    QCOMPARE(c.state().mode, AccountMode::online); // the server answered

    // The tenth good heartbeat uploads the reports gathered so far.
    for (int i = 2; i <= 9; ++i) {
        await(c.checkPermitNow());
    }
    QCOMPARE(c.state().heartbeatCount, 9);
    QCOMPARE(f.server.count("POST", "/api/telemetry"), 0);
    await(c.checkPermitNow());
    QTRY_COMPARE(f.server.count("POST", "/api/telemetry"), 1);
    const Json upload = f.server.requestsTo("POST", "/api/telemetry").last().json();
    QCOMPARE(fromStd(upload["proxy_reports"][0]["ip"]), u"1.2.3.4"_s);

    // A failed heartbeat counts nothing and changes nothing.
    f.server.enqueue("POST", kHeartbeat, Answer::json(500, refusal("server_error")));
    await(c.checkPermitNow());
    QCOMPARE(c.state().heartbeatCount, 10);
    QVERIFY(c.state().tunnelActive);
    QVERIFY(f.forcedStops.empty());

    // An unusable permit in the answer never replaces the one the engine runs on.
    f.server.enqueue("POST", kHeartbeat,
                     Answer::json(200, Json{{"ok", true}, {"runtime", {{"payload", {{"expires_at", 1}}}}}}));
    await(c.checkPermitNow());
    QCOMPARE(f.tunnel.applied.size(), 2);
    QCOMPARE(c.state().runtime->expiresAt(), f.now() + 7200);
    QCOMPARE(c.state().heartbeatCount, 11);

    // A renewal whose files cannot be written leaves the engine on its permit; the lease goes on.
    f.tunnel.applyFailure = u"disk full"_s;
    f.server.enqueue(
        "POST", kHeartbeat,
        Answer::json(200, Json{{"ok", true}, {"runtime", permit(f.now() + 9000, f.now() + 9900)}}));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"permit renewal not written: disk full"_s));
    await(c.checkPermitNow());
    QCOMPARE(c.state().heartbeatCount, 12);
    QVERIFY(c.state().tunnelActive);
    QVERIFY(!c.state().heartbeatBusy);
    QCOMPARE(f.tunnel.applied.size(), 2); // nothing new was written
}

void AccountLeaseFlowTest::leaseExpirySequence() {
    LeaseFixture f;
    AccountController& c = f.connected(premiumUser());
    f.server.script("POST", kHeartbeat, Answer::closeMidAnswer()); // no usable answer from now on
    f.clock.advanceSecs(3601);                                     // past the hard expiry
    useLanguage(AppLang::en);

    QList<int> heartbeatsAt;
    std::optional<ForcedStop> stop;
    int ticks = 0;
    while (!stop && ticks < 40) {
        const int before = f.server.count("POST", kHeartbeat);
        stop = f.tickAndSettle(c);
        if (f.server.count("POST", kHeartbeat) > before) {
            heartbeatsAt.append(ticks);
        }
        ++ticks;
    }
    QCOMPARE(heartbeatsAt, QList<int>({0, 5, 10, 15, 20, 25}));
    QCOMPARE(ticks, 31); // the stop comes on the tick after 30 overdue ticks
    QVERIFY(stop);
    QCOMPARE(stop->reason, u"lease_expired"_s);
    QCOMPARE(stop->message,
             u"Your permit expired and the server is unreachable. Check your internet connection."_s);
    QCOMPARE(c.state().overdueTicks, 0);
    QCOMPARE(c.state().mode, AccountMode::offline);
}

void AccountLeaseFlowTest::overdueHeartbeatEndsInTime() {
    // A server that takes the heartbeat and never answers would hold each request for the full
    // time limits; overdue, every heartbeat ends within its own limit, so that each 5-second
    // retry goes out.
    LeaseFixture f;
    AccountController& c = f.connected(premiumUser());
    AccountController::Timings timings = c.timings();
    timings.overdueRequestLimit = std::chrono::milliseconds(300);
    c.setTimings(timings);
    f.server.script("POST", kHeartbeat, Answer::neverAnswer());
    f.clock.advanceSecs(3601);
    QElapsedTimer took;
    for (int tick = 0; tick < 30; ++tick) {
        if (tick % 5 == 0) {
            took.start();
        }
        QVERIFY(!c.tick());
        if (tick % 5 == 4) {
            QVERIFY2(QTest::qWaitFor([&c] { return !c.state().heartbeatBusy; }, 3000),
                     "the heartbeat is still waiting");
            QVERIFY2(took.elapsed() < 300 + 2000, qPrintable(QString::number(took.elapsed())));
        }
    }
    QCOMPARE(f.server.count("POST", kHeartbeat), 6);
    QVERIFY(c.tick()); // and the tunnel stops on time
}

void AccountLeaseFlowTest::renewalDuringOverdueKeepsTheTunnel() {
    LeaseFixture f;
    AccountController& c = f.connected(premiumUser());
    f.clock.advanceSecs(3601);
    f.server.script("POST", kHeartbeat, Answer::closeMidAnswer());
    for (int i = 0; i < 12; ++i) {
        QVERIFY(!f.tickAndSettle(c));
    }
    QCOMPARE(c.state().overdueTicks, 12);
    // The third try reaches the server, which renews the permit.
    f.server.script("POST", kHeartbeat, 200,
                    Json{{"ok", true}, {"runtime", permit(f.now() + 600, f.now() + 900)}});
    for (int i = 0; i < 4; ++i) {
        QVERIFY(!f.tickAndSettle(c));
    }
    QVERIFY(c.state().runtime->hardExpiresAt() > f.now()); // no longer overdue
    QVERIFY(!f.tickAndSettle(c));
    QCOMPARE(c.state().overdueTicks, 0);
    QCOMPARE(c.state().secondsSinceHeartbeat, 1);
    QCOMPARE(f.server.count("POST", kAuthorize), 1); // no reopening: the renewal was enough

    // A renewal that is itself already expired leads to a reopening; when that permit is expired
    // too, the tunnel stops at once.
    f.clock.advanceSecs(901);
    f.server.script("POST", kHeartbeat, 200, Json{{"ok", true}});
    Json stale = f.grant();
    stale["runtime"] = permit(f.now() - 20, f.now() - 10);
    f.server.enqueue("POST", kAuthorize, Answer::json(200, stale));
    useLanguage(AppLang::en);
    QVERIFY(!f.tickAndSettle(c));
    QCOMPARE(f.server.count("POST", kAuthorize), 2);
    QVERIFY(f.server.requestsTo("POST", kAuthorize).last().json()["resume"].get<bool>());
    QCOMPARE(f.forcedStops.size(), size_t(1));
    QCOMPARE(f.forcedStops[0].reason, u"lease_expired"_s);
    QCOMPARE(f.forcedStops[0].message,
             u"Your permit could not be renewed. Check your device's clock and connect again."_s);
    QVERIFY(!c.state().tunnelActive);
}

void AccountLeaseFlowTest::mustDisconnectMaintenance() {
    LeaseFixture f;
    AccountController& c = f.connected(freeUser(500));
    for (int i = 0; i < 20; ++i) {
        c.tick();
    }
    QCOMPARE(c.state().unreportedSeconds, qint64(20));
    f.server.enqueue("POST", kHeartbeat,
                     Answer::json(200, Json{{"ok", false},
                                            {"must_disconnect", true},
                                            {"reason", "maintenance"},
                                            {"user", freeUser(480)}}));
    useLanguage(AppLang::en);
    QSignalSpy changed(&c, &AccountController::changed);
    await(c.checkPermitNow());
    QCOMPARE(f.forcedStops.size(), size_t(1));
    QCOMPARE(f.forcedStops[0].reason, u"maintenance"_s);
    QCOMPARE(f.forcedStops[0].message, u"The service is paused for maintenance."_s);
    QVERIFY(!c.state().tunnelActive);
    QVERIFY(!c.state().connectionId);
    QCOMPARE(c.state().unreportedSeconds, qint64(0)); // acknowledged with the order to disconnect
    QCOMPARE(c.state().user->remainingSeconds, std::optional<qint64>(480));
    QVERIFY(changed.count() >= 1);

    // Without a reason the stop is "refused", with the server's own text when it sent one.
    AccountController& d = f.connected(premiumUser());
    f.server.enqueue(
        "POST", kHeartbeat,
        Answer::json(200, Json{{"ok", false}, {"must_disconnect", true}, {"error", "Two devices"}}));
    useLanguage(AppLang::en);
    await(d.checkPermitNow());
    QCOMPARE(f.forcedStops.size(), size_t(2));
    QCOMPARE(f.forcedStops[1].reason, u"refused"_s);
    QCOMPARE(f.forcedStops[1].message, u"Two devices"_s);
}

void AccountLeaseFlowTest::bannedDuringHeartbeat() {
    LeaseFixture f;
    AccountController& c = f.connected(premiumUser());
    f.server.enqueue("POST", kHeartbeat, Answer::json(403, refusal("banned", "حساب مسدود است")));
    await(c.checkPermitNow());
    QCOMPARE(c.state().blockCode, u"banned"_s);
    QCOMPARE(c.state().blockMessage, u"حساب مسدود است"_s);
    QCOMPARE(f.forcedStops.size(), size_t(1));
    QCOMPARE(f.forcedStops[0].reason, u"banned"_s);
    QCOMPARE(f.forcedStops[0].message, u"حساب مسدود است"_s);
    QVERIFY(!c.state().tunnelActive);
}

void AccountLeaseFlowTest::connectionClosedResumes() {
    LeaseFixture f;
    AccountController& c = f.connected(freeUser(100));
    for (int i = 0; i < 7; ++i) {
        QVERIFY(!c.tick());
    }
    QCOMPARE(c.state().unreportedSeconds, qint64(7));
    f.server.enqueue("POST", kHeartbeat, Answer::json(409, refusal("connection_closed")));
    const Json renewed = permit(f.now() + 900, f.now() + 1200);
    f.server.enqueue("POST", kAuthorize,
                     Answer::json(200, Json{{"ok", true}, {"connection_id", 6}, {"runtime", renewed}}));
    f.loseTheServer(c);
    await(c.checkPermitNow());
    QCOMPARE(f.server.count("POST", kAuthorize), 2);
    const Json resume = f.server.requestsTo("POST", kAuthorize).last().json();
    QVERIFY(resume["resume"].get<bool>());
    QCOMPARE(fromStd(resume["mode"]), QString());
    QCOMPARE(fromStd(resume["proxy"]), u"auto_am"_s);
    QCOMPARE(resume["unreported_seconds"].get<qint64>(), qint64(7));
    QVERIFY(resume.contains("hw"));
    QVERIFY(!resume.contains("ad_nonce"));
    QCOMPARE(c.state().connectionId, std::optional<qint64>(6));
    QCOMPARE(f.tunnel.applied.last().runtimeJson.toUtf8(), dumpJson(renewed));
    QCOMPARE(c.state().mode, AccountMode::online);
    QCOMPARE(c.state().unreportedSeconds, qint64(0));
    QVERIFY(c.state().tunnelActive);
    QVERIFY(!c.state().heartbeatBusy);
}

void AccountLeaseFlowTest::reopenRefusedOrFailing() {
    LeaseFixture f;
    // A permit granted without a connection: each heartbeat reopens one.
    Json grant = f.grant(premiumUser());
    grant.erase("connection_id");
    AccountController& c = f.connected(premiumUser(), grant);
    QVERIFY(c.state().tunnelActive && !c.state().connectionId);
    // A server error, no answer or an unreadable one (mangled on the way): nothing happens, the
    // next heartbeat tries again.
    f.server.enqueue("POST", kAuthorize, Answer::json(502, refusal("bad_gateway")));
    await(c.checkPermitNow());
    f.server.enqueue("POST", kAuthorize, Answer::closeMidAnswer());
    await(c.checkPermitNow());
    f.server.enqueue("POST", kAuthorize, Answer::jsonArray());
    await(c.checkPermitNow());
    f.server.enqueue("POST", kAuthorize, Answer::html());
    await(c.checkPermitNow());
    QCOMPARE(f.server.count("POST", kAuthorize), 5);
    QVERIFY(c.state().tunnelActive);
    QVERIFY(f.forcedStops.empty());
    // A refusal stops the tunnel with the server's code and text.
    useLanguage(AppLang::en);
    f.server.enqueue("POST", kAuthorize, Answer::json(403, refusal("quota_exceeded")));
    await(c.checkPermitNow());
    QCOMPARE(f.forcedStops.size(), size_t(1));
    QCOMPARE(f.forcedStops[0].reason, u"quota_exceeded"_s);
    QCOMPARE(f.forcedStops[0].message, errorTextFor(u"quota_exceeded"));
    QVERIFY(!c.state().tunnelActive);
    QVERIFY(!c.state().heartbeatBusy);
}

void AccountLeaseFlowTest::secondsCountedDuringTheRequestStay() {
    LeaseFixture f;
    // A heartbeat every 41 seconds: 40 are counted before the first one.
    Json grant = f.grant(freeUser(1000));
    grant["heartbeat_interval"] = 41;
    AccountController& c = f.connected(freeUser(1000), grant);
    for (int i = 0; i < 40; ++i) {
        QVERIFY(!c.tick());
    }
    QCOMPARE(c.state().unreportedSeconds, qint64(40));
    QCOMPARE(f.server.count("POST", kHeartbeat), 0);
    f.server.enqueue("POST", kHeartbeat, Answer::json(200, Json{{"ok", true}}).after(400));
    QVERIFY(!c.tick()); // the 41st counted second starts the heartbeat
    QVERIFY(c.state().heartbeatBusy);
    QTRY_COMPARE(f.server.count("POST", kHeartbeat), 1);
    QCOMPARE(heartbeatBody(f.server, 0)["counted"].get<qint64>(), qint64(41));
    QCOMPARE(heartbeatBody(f.server, 0)["unreported_seconds"].get<qint64>(), qint64(41));
    const QString id = fromStd(heartbeatBody(f.server, 0)["report_id"]);
    QVERIFY(!id.isEmpty());
    QCOMPARE(fromStd(f.state()["unreported"]["id"]), id);
    c.tick();
    c.tick();
    c.tick();
    QCOMPARE(c.state().unreportedSeconds, qint64(44));
    LeaseFixture::settleHeartbeat(c);
    QCOMPARE(c.state().unreportedSeconds, qint64(3));
    // The batch is over: the 3 seconds wait for the next one, under no id yet.
    QCOMPARE(f.state()["unreported"]["seconds"].get<qint64>(), qint64(3));
    QCOMPARE(fromStd(f.state()["unreported"]["id"]), QString());
}

void AccountLeaseFlowTest::lostHeartbeatAnswerKeepsTheBatch() {
    // The server may have charged a heartbeat whose answer never came: the next one sends the same
    // batch again under the same id, grown by the seconds counted since, and only an answer that
    // was read starts a new batch.
    LeaseFixture f;
    AccountController& c = f.connected(freeUser(1000));
    for (int i = 0; i < 20; ++i) {
        QVERIFY(!c.tick());
    }
    QCOMPARE(c.state().unreportedSeconds, qint64(20));
    f.server.enqueue("POST", kHeartbeat, Answer::reset());
    await(c.checkPermitNow());
    QCOMPARE(f.server.count("POST", kHeartbeat), 1);
    const Json lost = heartbeatBody(f.server, 0);
    const QString id = fromStd(lost["report_id"]);
    QVERIFY(!id.isEmpty());
    QCOMPARE(lost["unreported_seconds"].get<qint64>(), qint64(20));
    // The id was saved with the count before it went out, so a restart resends it too.
    QCOMPARE(fromStd(f.state()["unreported"]["id"]), id);
    QCOMPARE(c.state().unreportedSeconds, qint64(20));

    for (int i = 0; i < 5; ++i) {
        c.tick();
    }
    await(c.checkPermitNow());
    const Json again = heartbeatBody(f.server, 1);
    QCOMPARE(fromStd(again["report_id"]), id);
    QCOMPARE(again["unreported_seconds"].get<qint64>(), qint64(25));
    QCOMPARE(c.state().unreportedSeconds, qint64(0));
    QVERIFY(!f.state().contains("unreported")); // the batch and its id are over

    c.tick();
    await(c.checkPermitNow());
    const Json next = heartbeatBody(f.server, 2);
    QCOMPARE(next["unreported_seconds"].get<qint64>(), qint64(1));
    QVERIFY(fromStd(next["report_id"]) != id);
}

void AccountLeaseFlowTest::heartbeatInFlightAtStop_data() {
    QTest::addColumn<int>("heartbeatAnswerMs");
    QTest::addColumn<int>("stopAnswerMs");
    QTest::addColumn<bool>("stopAnswerLost");
    QTest::newRow("heartbeat answered first") << 100 << 400 << false;
    QTest::newRow("heartbeat answered first, stop answer lost") << 100 << 400 << true;
    QTest::newRow("stop answered first") << 400 << 100 << false;
    QTest::newRow("stop answer lost first, heartbeat answered later") << 400 << 100 << true;
}

// A heartbeat is under way when the user disconnects, so the stop sends its seconds under the same
// id; whatever order the answers come in, and when the stop's is lost (the server got the stop),
// the server charges each counted second once: here, and after the next connect.
void AccountLeaseFlowTest::heartbeatInFlightAtStop() {
    QFETCH(int, heartbeatAnswerMs);
    QFETCH(int, stopAnswerMs);
    QFETCH(bool, stopAnswerLost);
    LeaseFixture f;
    AccountController& c = f.connected(freeUser(1000));
    for (int i = 0; i < 10; ++i) {
        c.tick();
    }
    f.server.enqueue("POST", kHeartbeat, Answer::json(200, Json{{"ok", true}}).after(heartbeatAnswerMs));
    QCoro::Task<void> heartbeat = c.checkPermitNow();
    QTRY_COMPARE(f.server.count("POST", kHeartbeat), 1);
    for (int i = 0; i < 3; ++i) {
        c.tick();
    }
    f.server.enqueue("POST", kStop, (stopAnswerLost ? Answer::reset() : Answer::json(200, Json{{"ok", true}})).after(stopAnswerMs));
    await(c.stopConnection());
    await(std::move(heartbeat));
    // The next connect reports what the client still holds.
    f.server.enqueue("POST", kAuthorize, Answer::json(200, f.grant(freeUser(1000))));
    QVERIFY(await(c.authorize(QString(), u"all"_s, u"auto_am"_s)).ok);
    QCOMPARE(c.state().unreportedSeconds, qint64(0));

    // What the server charged: under each id, the largest count it received (as the real one does).
    std::map<std::string, qint64> charged;
    for (const RecordedRequest& r : f.server.requests()) {
        const Json body = r.json();
        if (body.is_object() && body.contains("report_id")) {
            qint64& held = charged[body["report_id"].get<std::string>()];
            held = std::max(held, body["unreported_seconds"].get<qint64>());
        }
    }
    qint64 total = 0;
    for (const auto& [id, seconds] : charged) {
        total += seconds;
    }
    QCOMPARE(total, qint64(13));
}

void AccountLeaseFlowTest::countIsSavedEveryFifteenSeconds() {
    LeaseFixture f;
    {
        AccountController& c = f.connected(freeUser(1000));
        for (int i = 0; i < 14; ++i) {
            c.tick();
        }
        QVERIFY(!f.state().contains("unreported"));
        c.tick();
        QCOMPARE(f.state()["unreported"]["seconds"].get<qint64>(), qint64(15));
        QCOMPARE(fromStd(f.state()["unreported"]["gmail"]), u"alice"_s);
        for (int i = 0; i < 14; ++i) {
            c.tick();
        }
        QCOMPARE(c.state().unreportedSeconds, qint64(29));
        QCOMPARE(f.state()["unreported"]["seconds"].get<qint64>(), qint64(15));
    }
    // The process dies here (nothing else is written); a new controller on the same file starts
    // from the 15 saved seconds, so at most 14 are lost.
    f.controller.reset();
    f.reopenStore();
    AccountController& again = f.make();
    QCOMPARE(again.state().unreportedSeconds, qint64(15));
}

void AccountLeaseFlowTest::heartbeatWritesTheStateOncePerChange() {
    LeaseFixture f;
    AccountController& c = f.connected(freeUser(1000));
    const Json fresh = permit(f.now() + 7200, f.now() + 9000);
    f.server.script("POST", kHeartbeat, 200, Json{{"ok", true}, {"runtime", fresh}, {"user", freeUser(900)}});
    FileWrites writes(f.dir.path());
    const auto stateWrites = [&] {
        const int n = writes.count(u"app_state.json"_s);
        writes.reset();
        return n;
    };
    for (int i = 1; i < c.state().heartbeatInterval; ++i) {
        c.tick();
    }
    QCOMPARE(stateWrites(), 1); // the count at 15 seconds
    // The heartbeat's tick: 30 seconds to report under a new report id, saved once before sending.
    c.tick();
    QVERIFY(c.state().heartbeatBusy);
    QCOMPARE(stateWrites(), 1);
    QCOMPARE(f.state()["unreported"]["seconds"].get<qint64>(), qint64(30));
    const QString savedId = fromStd(f.state()["unreported"]["id"]);
    QVERIFY(!savedId.isEmpty());
    // Its answer (the seconds acknowledged, the permit renewed) is saved once.
    LeaseFixture::settleHeartbeat(c);
    QCOMPARE(fromStd(heartbeatBody(f.server, 0)["report_id"]), savedId); // the id it was sent under
    QCOMPARE(stateWrites(), 1);
    QVERIFY(!f.state().contains("unreported"));
    QCOMPARE(dumpJson(f.state()["cache"]["runtime"]), dumpJson(fresh));
    QCOMPARE(f.state()["cache"]["user"]["remaining_seconds"].get<qint64>(), qint64(900));
    // A stop saves the count first; one that did not change writes nothing, and nor does a stop
    // answer without news.
    await(c.stopConnection());
    QCOMPARE(stateWrites(), 0);
}

void AccountLeaseFlowTest::orphanedConnectionIsClosed() {
    LeaseFixture f;
    AccountController& c = f.signedIn(premiumUser());
    f.server.enqueue("POST", kAuthorize, Answer::json(200, f.grant(premiumUser(), 77)).after(300));
    auto reattach = c.reattachRunningTunnel(u"auto_eu"_s);
    QVERIFY(c.state().tunnelActive);
    QTRY_COMPARE(f.server.count("POST", kAuthorize), 1);
    await(c.stopConnection());                  // the user disconnects while the reopening is in flight
    QCOMPARE(f.server.count("POST", kStop), 0); // there was no connection id to stop yet
    await(std::move(reattach));
    QTRY_COMPARE(f.server.count("POST", kStop), 1);
    const RecordedRequest stop = f.server.requestsTo("POST", kStop).last();
    QCOMPARE(dumpJson(stop.json()), QByteArray(R"({"connection_id":77,"bytes_up":0,"bytes_down":0})"));
    QCOMPARE(stop.header("authorization"), QByteArray("Bearer tok-1"));
    QVERIFY(!c.state().tunnelActive);
    QVERIFY(!c.state().connectionId);
    QVERIFY(f.tunnel.applied.isEmpty());
}

void AccountLeaseFlowTest::lateHeartbeatForAnEarlierConnection() {
    LeaseFixture f;
    AccountController& c = f.connected(premiumUser());
    f.server.enqueue(
        "POST", kHeartbeat,
        Answer::json(200, Json{{"ok", false}, {"must_disconnect", true}, {"reason", "duplicate"}})
            .after(300));
    auto beat = c.checkPermitNow();
    QTRY_COMPARE(f.server.count("POST", kHeartbeat), 1);
    // Disconnect and connect again before the answer arrives.
    await(c.stopConnection());
    f.server.enqueue("POST", kAuthorize, Answer::json(200, f.grant(premiumUser(), 8)));
    QVERIFY(await(c.authorize({}, u"all"_s, u"auto_am"_s)).ok);
    await(std::move(beat));
    QVERIFY(f.forcedStops.empty());
    QVERIFY(c.state().tunnelActive);
    QCOMPARE(c.state().connectionId, std::optional<qint64>(8));
}

void AccountLeaseFlowTest::stopReportsTheEnd() {
    LeaseFixture f;
    AccountController& c = f.connected(freeUser(100));
    for (int i = 0; i < 4; ++i) {
        c.tick();
    }
    f.tunnel.telemetry.push_back(Json{{"traffic", {{"bytes_up", 70}, {"bytes_down", 90}}},
                                      {"domain_reports", Json::array({{{"domain", "x.ir"}, {"ok", 1}}})}});
    f.server.enqueue("POST", kStop, Answer::json(200, Json{{"ok", true}, {"user", freeUser(96)}}));
    QSignalSpy changed(&c, &AccountController::changed);
    await(c.stopConnection());
    QVERIFY(!c.state().tunnelActive && !c.state().connectionId);
    const RecordedRequest stop = f.server.requestsTo("POST", kStop).last();
    const Json body = stop.json();
    QCOMPARE(body["connection_id"].get<qint64>(), qint64(5));
    QCOMPARE(body["bytes_up"].get<qint64>(), qint64(70));
    QCOMPARE(body["bytes_down"].get<qint64>(), qint64(90));
    QCOMPARE(body["unreported_seconds"].get<qint64>(), qint64(4));
    QCOMPARE(stop.header("authorization"), QByteArray("Bearer tok-1"));
    QCOMPARE(c.state().unreportedSeconds, qint64(0));
    QCOMPARE(c.state().user->remainingSeconds, std::optional<qint64>(96));
    // The batch drained for the stop is uploaded right after it.
    QCOMPARE(f.server.count("POST", "/api/telemetry"), 1);
    QCOMPARE(
        fromStd(f.server.requestsTo("POST", "/api/telemetry").last().json()["domain_reports"][0]["domain"]),
        u"x.ir"_s);
    QVERIFY(changed.count() >= 1);

    // A second stop, or one without a tunnel, sends nothing.
    f.server.clearRequests();
    await(c.stopConnection());
    QVERIFY(f.server.requests().isEmpty());

    // A refused stop keeps the seconds for the next report.
    AccountController& d = f.connected(freeUser(100));
    d.tick();
    f.server.enqueue("POST", kStop, Answer::json(500, refusal("server_error")));
    await(d.stopConnection());
    QCOMPARE(d.state().unreportedSeconds, qint64(1));
    QCOMPARE(f.state()["unreported"]["seconds"].get<qint64>(), qint64(1));
}

void AccountLeaseFlowTest::reattachReopens() {
    LeaseFixture f;
    AccountController& c = f.signedIn(premiumUser());
    f.server.enqueue("POST", kAuthorize, Answer::json(200, f.grant(premiumUser(), 12)));
    await(c.reattachRunningTunnel(u"auto_as"_s));
    QVERIFY(c.state().tunnelActive);
    QCOMPARE(c.state().connectionId, std::optional<qint64>(12));
    QCOMPARE(c.state().proxy, u"auto_as"_s);
    const Json body = f.server.requestsTo("POST", kAuthorize).last().json();
    QVERIFY(body["resume"].get<bool>());
    QCOMPARE(fromStd(body["proxy"]), u"auto_as"_s);
    QCOMPARE(f.tunnel.applied.size(), 1);

    // Not again while a tunnel is active, and never when signed out.
    await(c.reattachRunningTunnel(u"auto_eu"_s));
    QCOMPARE(f.server.count("POST", kAuthorize), 1);
    AccountController& d = f.make();
    await(d.reattachRunningTunnel(u"auto_eu"_s));
    QVERIFY(!d.state().tunnelActive);
}

QTEST_GUILESS_MAIN(AccountLeaseFlowTest)
#include "test_account_lease_flow.moc"
