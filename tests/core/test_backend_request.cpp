// The request layer against the scripted server: what is sent, how every kind of answer and
// misbehaviour is folded into a result, the time limits, the proxy choice and the closed connections.
#include "quorvia/core/backend/backend_client.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_env.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace quorvia;
using namespace quorvia::testing;

// Checks the HTTP client from both ends of an exchange: what a local server recorded, and the
// BackendResult that the caller gets back. The data functions fill tables of requests, answers or
// faults, and the slot of the same name scripts the server, awaits the request and compares.
// Scripting comes before the request, because a path without a script is answered with 404.
// Servers and clients are built anew in each test; the application proxy is the one process-wide
// setting changed, and the test that changes it puts it back. Declaring Answer as a metatype lets
// it travel through the QVariant-based table columns.
Q_DECLARE_METATYPE(quorvia::testing::Answer)

class BackendRequestTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs a slot with its _data function by name and runs the slot once for each row, so
    // both names must change together.
    void whatIsSent_data();
    void whatIsSent();
    void answers_data();
    void answers();
    void oneRequestIsOneExchange_data();
    void oneRequestIsOneExchange();
    void everyFaultGivesOneResult_data();
    void everyFaultGivesOneResult();
    void silentServerTimesOut_data();
    void silentServerTimesOut();
    void slowButInTimeIsFine();
    void refusedConnectionIsNetwork();
    void proxySettingsAreIgnored();
    void everyConnectionIsClosedAndNotReused();
    void parallelRequests();
    void taskOutlivesApi();
    void scriptedServerQueueAndResponder();
};

void BackendRequestTest::whatIsSent_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("withBody");
    QTest::addColumn<QString>("token");
    // The query must reach the server unchanged, although the script is looked up without it.
    QTest::newRow("GET with query, no token")
        << u"GET"_s << u"/api/public/config?platform=windows&version=5.6.10"_s << false << QString();
    QTest::newRow("GET with token") << u"GET"_s << u"/api/user/messages"_s << false << u"tok-1"_s;
    QTest::newRow("POST with body and token")
        << u"POST"_s << u"/api/tunnel/heartbeat"_s << true << u"tok-2"_s;
    // A null token stands for a caller who isn't signed in; the slot then expects no authorization
    // header at all.
    QTest::newRow("POST with body, empty token") << u"POST"_s << u"/api/auth/login"_s << true << QString();
    QTest::newRow("POST without body") << u"POST"_s << u"/api/free/claim"_s << false << u"t"_s;
}

// Sends one request per row and compares the server's record of it with the row, header by header
// and then the body.
void BackendRequestTest::whatIsSent() {
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(bool, withBody);
    QFETCH(QString, token);
    ScriptedServer server;
    QVERIFY(server.isListening());
    // Scripts are keyed by the path without its query:
    // "/api/public/config?platform=windows&version=5.6.10" is scripted as "/api/public/config".
    // The full path is compared further down.
    const QByteArray bare = path.toUtf8().split('?').first();
    server.script(method.toUtf8(), bare, 200, Json{{"ok", true}});
    HttpBackendApi api(server.url());
    // The Persian name makes the byte count differ from the character count: its 3 letters take 6
    // bytes in UTF-8, so a content-length counted in characters would be caught.
    const Json body{{"name", "نام"}, {"n", 5}};
    const BackendResult r =
        await(api.request(method, path, withBody ? std::optional<Json>(body) : std::nullopt, 8s, token));
    QVERIFY(r.ok());
    // Must hold before first() is called, which is not allowed on an empty list; QCOMPARE leaves
    // the slot when it fails.
    QCOMPARE(server.requests().size(), 1);
    const RecordedRequest& sent = server.requests().first();
    QCOMPARE(sent.method, method.toUtf8());
    QCOMPARE(sent.path, path.toUtf8());
    QCOMPARE(sent.header("accept"), QByteArray("application/json"));
    // Checks that the header is present exactly when there is a token, so an empty "Bearer "
    // header would fail too.
    QCOMPARE(sent.hasHeader("authorization"), !token.isEmpty());
    if (!token.isEmpty()) {
        QCOMPARE(sent.header("authorization"), "Bearer " + token.toUtf8());
    }
    QCOMPARE(sent.hasHeader("content-type"), withBody);
    if (withBody) {
        QCOMPARE(sent.header("content-type"), QByteArray("application/json; charset=utf-8"));
        // The announced length must equal the bytes received, not just be present.
        QCOMPARE(sent.header("content-length").toLongLong(), sent.body.size());
        QCOMPARE(sent.body, dumpJson(body));
    } else {
        QVERIFY(sent.body.isEmpty());
    }
}

// Each row pairs an answer with the status, flags, code and error text that the result must show.
// Status 0 goes with networkError; a rejected body without networkError keeps the HTTP status.
void BackendRequestTest::answers_data() {
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("networkError");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("error");
    // The two Persian texts the client itself supplies: one for a body it can't use, one for an
    // exchange that failed.
    const QString unreadable = u"پاسخ سرور خوانا نبود."_s;
    const QString noAnswer = u"ارتباط با سرور برقرار نشد."_s;
    QTest::newRow("200 ok") << Answer::json(200, {{"ok", true}}) << 200 << false << true << QString()
                            << QString();
    // Success is read from the "ok" member alone, so a 500 whose body says true still counts as
    // ok.
    QTest::newRow("500 with ok true")
        << Answer::json(500, {{"ok", true}}) << 500 << false << true << QString() << QString();
    QTest::newRow("401 body as sent")
        << Answer::json(401, {{"ok", false}, {"code", "bad_session"}, {"error", "نشست"}}) << 401 << false
        << false << u"bad_session"_s << u"نشست"_s;
    QTest::newRow("403 body as sent") << Answer::json(403, {{"ok", false}, {"code", "banned"}}) << 403
                                      << false << false << u"banned"_s << QString();
    QTest::newRow("409 body as sent") << Answer::json(409, {{"ok", false}, {"code", "username_taken"}}) << 409
                                      << false << false << u"username_taken"_s << QString();
    QTest::newRow("429 body as sent") << Answer::json(429, {{"ok", false}, {"code", "rate_limited"}}) << 429
                                      << false << false << u"rate_limited"_s << QString();
    QTest::newRow("503 body as sent") << Answer::json(503, {{"ok", false}, {"code", "maintenance"}}) << 503
                                      << false << false << u"maintenance"_s << QString();
    // Every error status Qt names differently (407 is a proxy's status to Qt) is still an answer.
    for (const int other : {400, 404, 405, 407, 410, 418, 422, 500, 501, 502, 504}) {
        // addRow formats the name like printf, so each status gets its own row name, such as "418
        // body as sent".
        QTest::addRow("%d body as sent", other)
            << Answer::json(other, {{"ok", false}, {"code", "refused"}}) << other << false << false
            << u"refused"_s << QString();
    }
    // Only a JSON boolean counts as ok. The body is still a readable object, so no bad_response
    // code is set.
    QTest::newRow("ok as text") << Answer::json(200, {{"ok", "true"}}) << 200 << false << false << QString()
                                << QString();
    // Valid JSON that is not an object gives bad_response with an empty error, whereas a body that
    // can't be parsed also carries the unreadable text.
    QTest::newRow("json array") << Answer::jsonArray() << 200 << false << false << u"bad_response"_s
                                << QString();
    QTest::newRow("json number") << Answer::raw(200, "42", "application/json") << 200 << false << false
                                 << u"bad_response"_s << QString();
    // The real status is kept beside the synthetic code, so a 502 page still shows up as 502.
    QTest::newRow("html page") << Answer::html(502) << 502 << false << false << u"bad_response"_s
                               << unreadable;
    QTest::newRow("empty body") << Answer::raw(200, {}) << 200 << false << false << u"bad_response"_s
                                << unreadable;
    QTest::newRow("invalid utf-8") << Answer::invalidUtf8() << 0 << true << false << u"network"_s << noAnswer;
    // The byte d8 opens a two-byte UTF-8 sequence, but a quote follows instead of the second byte.
    // The broken text turns a 200 into a network failure with status 0, not into bad_response.
    QTest::newRow("truncated utf-8") << Answer::raw(200, "{\"ok\":true,\"e\":\"\xd8\"}", "application/json")
                                     << 0 << true << false << u"network"_s << noAnswer;
    // 3 MiB, or 3145728 bytes, has to pass, so the cap can't be lowered to that size without
    // failing this row.
    QTest::newRow("body under the cap")
        << Answer::huge(3 * 1024 * 1024) << 200 << false << true << QString() << QString();
    // Ten bytes past the cap is enough to be refused; the status survives, but the body is
    // replaced by the bad_response shape.
    QTest::newRow("body over the cap") << Answer::huge(HttpBackendApi::kMaxBodyBytes + 10) << 200 << false
                                       << false << u"bad_response"_s << unreadable;
    // With no announced length the client can't refuse from the headers and has to notice the
    // excess while the body arrives.
    QTest::newRow("body over the cap, no length") <<
        [] {
            Answer a = Answer::huge(HttpBackendApi::kMaxBodyBytes + 10);
            a.sendLength = false;
            return a;
        }() << 200 << false << false << u"bad_response"_s
                                                  << unreadable;
    // This depth is parsed and accepted as an object. It isn't ok because the body has no true
    // "ok" member, and the code stays empty for the same reason as in the text row above.
    QTest::newRow("nested 60 deep") << Answer::deep(60) << 200 << false << false << QString() << QString();
    // Nesting this deep must come back as an ordinary bad_response rather than exhaust the stack.
    QTest::newRow("nested 100000 deep")
        << Answer::deep(100000) << 200 << false << false << u"bad_response"_s << unreadable;
    QTest::newRow("closed mid answer")
        << Answer::closeMidAnswer() << 0 << true << false << u"network"_s << noAnswer;
    // The Answer here is only a filler for the column; the slot recognises the row by its name and
    // scripts nothing.
    QTest::newRow("unscripted path") << Answer() << 404 << false << false << u"not_found"_s << QString();
}

void BackendRequestTest::answers() {
    QFETCH(Answer, answer);
    QFETCH(int, status);
    QFETCH(bool, networkError);
    QFETCH(bool, ok);
    QFETCH(QString, code);
    QFETCH(QString, error);
    ScriptedServer server;
    // Tied to the row name in the data function: renaming the row there would script the filler
    // answer and lose the 404 case.
    if (QByteArray(QTest::currentDataTag()) != "unscripted path") {
        server.script("GET", "/api/x", answer);
    }
    HttpBackendApi api(server.url());
    const BackendResult r = await(api.request(u"GET"_s, u"/api/x"_s, std::nullopt, 5s));
    QCOMPARE(r.statusCode(), status);
    QCOMPARE(r.networkError(), networkError);
    QCOMPARE(r.ok(), ok);
    QCOMPARE(r.code(), code);
    QCOMPARE(r.error(), error);
    // Holds for every row, also for the array, the number and the failed exchanges, so callers can
    // look up members without checking the type first.
    QVERIFY(r.data().is_object());
}

void BackendRequestTest::oneRequestIsOneExchange_data() {
    // A connection that ends before a complete answer head is what makes an HTTP stack resend a
    // request by itself; the server may already have acted on the first one.
    QTest::addColumn<QString>("method");
    QTest::addColumn<bool>("withBody");
    QTest::addColumn<Answer>("answer");
    const QList<std::pair<const char*, Answer>> faults{{"reset", Answer::reset()},
                                                       {"cut inside the head", Answer::cutInHead()}};
    for (const auto& [name, answer] : faults) {
        QTest::addRow("POST with body, %s", name) << u"POST"_s << true << answer;
        QTest::addRow("POST without body, %s", name) << u"POST"_s << false << answer;
        // GET is included because HTTP stacks readily repeat it as a harmless method; here it must
        // go out once, like POST.
        QTest::addRow("GET, %s", name) << u"GET"_s << false << answer;
    }
}

// Sends one request into a fault, waits to see that nothing follows, then repeats it against a
// working answer through the same client.
void BackendRequestTest::oneRequestIsOneExchange() {
    QFETCH(QString, method);
    QFETCH(bool, withBody);
    QFETCH(Answer, answer);
    ScriptedServer server;
    server.script(method.toUtf8(), "/api/x", answer);
    HttpBackendApi api(server.url());
    const BackendResult r = await(
        api.request(method, u"/api/x"_s, withBody ? std::optional<Json>(Json{{"n", 1}}) : std::nullopt, 2s));
    QVERIFY(r.networkError());
    QCOMPARE(r.statusCode(), 0);
    QCOMPARE(r.code(), u"network"_s);
    QCOMPARE(r.error(), u"ارتباط با سرور برقرار نشد."_s);
    // Anything sent again by itself would have arrived by now (the time that passes is what is
    // tested: nothing may come).
    QTest::qWait(300);
    // Connections and requests are counted separately: a retry could open a second connection and
    // die before its request was recorded.
    QCOMPARE(server.connections(), 1);
    QCOMPARE(server.count(method.toUtf8(), "/api/x"), 1);
    if (withBody) {
        QCOMPARE(server.requests().first().body, dumpJson(Json{{"n", 1}}));
    }

    // The same request against a sound server is one exchange with the whole body, also a large one.
    server.script(method.toUtf8(), "/api/x", 200, Json{{"ok", true}});
    // 300 * 1024 is 307200 bytes of padding, which makes the body far larger than the small one
    // used with the fault. Rows without a body still send none.
    const Json large{{"n", 2}, {"pad", std::string(300 * 1024, 'x')}};
    QVERIFY(await(api.request(method, u"/api/x"_s, withBody ? std::optional<Json>(large) : std::nullopt, 5s)).ok());
    // Two in total: the faulted request from above and this one.
    QCOMPARE(server.count(method.toUtf8(), "/api/x"), 2);
    QCOMPARE(server.requests().last().body, withBody ? dumpJson(large) : QByteArray());
}

void BackendRequestTest::everyFaultGivesOneResult_data() {
    // Through the fault proxy, each kind of fault on every request: the result is what the layer
    // makes of it, and each request is one exchange that reaches the server at most once.
    using Fault = FaultProxy::Fault;
    // The fault travels as an int, and the slot casts it back to the enum.
    QTest::addColumn<int>("fault");
    QTest::addColumn<bool>("networkError");
    QTest::addColumn<QString>("code");
    QTest::newRow("cut") << int(Fault::cut) << true << u"network"_s;
    QTest::newRow("hang") << int(Fault::hang) << true << u"network"_s;
    QTest::newRow("reset") << int(Fault::reset) << true << u"network"_s;
    QTest::newRow("garbage") << int(Fault::garbage) << true << u"network"_s;
    QTest::newRow("wrong JSON") << int(Fault::wrongJson) << false << u"bad_response"_s;
    // The one fault that only slows the answer down, so the request succeeds and the code stays
    // empty.
    QTest::newRow("drip") << int(Fault::drip) << false << QString();
}

// Client, fault proxy and scripted server stand in a chain. The slot compares what the caller saw
// with the counts taken at both the proxy and the server.
void BackendRequestTest::everyFaultGivesOneResult() {
    QFETCH(int, fault);
    QFETCH(bool, networkError);
    QFETCH(QString, code);
    ScriptedServer server;
    server.script("POST", "/api/x", 200, Json{{"ok", true}, {"pad", std::string(500, 'p')}});
    FaultProxy proxy(server.port(), 11);
    proxy.setFaults({FaultProxy::Fault(fault)});
    // A rate of 1.0 puts the fault on every exchange; the loop over the exchanges below confirms
    // it.
    proxy.setRate(1.0);
    proxy.setDripPauseMs(20);
    HttpBackendApi api(proxy.url());
    constexpr int kRequests = 6;
    for (int i = 0; i < kRequests; ++i) {
        // The number in the body differs on each turn, so the six requests are not identical to
        // one another.
        const BackendResult r = await(api.request(u"POST"_s, u"/api/x"_s, Json{{"n", i}}, 500ms));
        QCOMPARE(r.networkError(), networkError);
        QCOMPARE(r.code(), code);
        // In this table an empty code marks the only succeeding row, so it doubles as the expected
        // ok value.
        QCOMPARE(r.ok(), code.isEmpty());
    }
    QTest::qWait(200); // a request sent again by itself would have arrived by now
    QCOMPARE(proxy.count("POST", "/api/x"), kRequests);
    QCOMPARE(proxy.repeats(), 0);
    // Some faults may strike before the request is passed on. The server's count must therefore
    // match the exchanges marked as forwarded, not the six sent.
    int reached = 0;
    for (const FaultProxy::Exchange& e : proxy.exchanges()) {
        QCOMPARE(e.fault, FaultProxy::Fault(fault));
        reached += e.reachedServer ? 1 : 0;
    }
    QCOMPARE(server.count("POST", "/api/x"), reached);

    // Server errors are answers: their status comes through.
    proxy.setFaults({FaultProxy::Fault::serverError});
    const BackendResult failed = await(api.request(u"POST"_s, u"/api/x"_s, Json{{"n", 9}}, 500ms));
    // Either status is accepted, since the proxy may answer with one or the other.
    QVERIFY(failed.statusCode() == 500 || failed.statusCode() == 503);
    QVERIFY(!failed.networkError() && !failed.ok());
}

void BackendRequestTest::silentServerTimesOut_data() {
    QTest::addColumn<Answer>("answer");
    // One row stalls before the head and the other after it, so the limit is tested for both
    // waits.
    QTest::newRow("accepts and never answers") << Answer::neverAnswer();
    QTest::newRow("head then stalled body") << Answer::stallBody();
}

void BackendRequestTest::silentServerTimesOut() {
    QFETCH(Answer, answer);
    ScriptedServer server;
    server.script("POST", "/api/tunnel/heartbeat", answer);
    HttpBackendApi api(server.url());
    QElapsedTimer clock;
    clock.start();
    const BackendResult r = await(api.request(u"POST"_s, u"/api/tunnel/heartbeat"_s, Json{{"a", 1}}, 300ms));
    const qint64 took = clock.elapsed();
    QCOMPARE(r.code(), u"network"_s);
    QCOMPARE(r.statusCode(), 0);
    QVERIFY(r.networkError());
    // With a limit of 300 ms the accepted range runs from 250 to below 1300 ms (3 * 300 + 400).
    // The lower bound allows for a timer firing slightly early but catches a failure that didn't
    // wait.
    QVERIFY2(took >= 250 && took < 3 * 300 + 400, qPrintable(QString::number(took)));
    // A timeout must not lead to a second heartbeat.
    QCOMPARE(server.count("POST", "/api/tunnel/heartbeat"), 1);
}

void BackendRequestTest::slowButInTimeIsFine() {
    // The head and the body each come within the limit, together after it: each wait has its own.
    ScriptedServer server;
    // The head comes after 350 ms and the body takes about 350 more: each is under the 600 ms
    // limit, while the sum of 700 is over it.
    server.script("GET", "/api/x",
                  Answer::json(200, {{"ok", true}, {"pad", "0123456789"}}).after(350).slowBody(350));
    HttpBackendApi api(server.url());
    QElapsedTimer clock;
    clock.start();
    QVERIFY(await(api.request(u"GET"_s, u"/api/x"_s, std::nullopt, 600ms)).ok());
    // Proves that the whole exchange really outlasted the 600 ms limit; without it the test could
    // pass on a server that didn't delay.
    QVERIFY(clock.elapsed() >= 650);
}

void BackendRequestTest::refusedConnectionIsNetwork() {
    quint16 port = 0;
    {
        // Listening on port 0 makes the system pick a free port. The probe closes at the end of
        // the block, which leaves a port number where nothing listens.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    HttpBackendApi api(u"http://127.0.0.1:"_s + QString::number(port));
    const BackendResult r = await(api.request(u"GET"_s, u"/api/x"_s, std::nullopt, 2s));
    QVERIFY(r.networkError());
    QCOMPARE(r.code(), u"network"_s);

    // A base address that can't be used must also end as a network failure in the result, not as
    // an exception.
    HttpBackendApi bad(u"not a url at all"_s);
    QVERIFY(await(bad.request(u"GET"_s, u"/x"_s)).networkError());
}

void BackendRequestTest::proxySettingsAreIgnored() {
    // Qt never proxies loopback, so aim at a name that only a proxy could reach: going direct
    // must fail at the name lookup, and the proxy must see nothing.
    ScriptedServer proxy;
    // A client that uses an HTTP proxy puts the whole URL in the request line, so the responder is
    // keyed by it. Had the proxy been used, the request would have succeeded and the checks below
    // would fail.
    proxy.respond("GET", "http://zentrel-test.invalid/api/x", [](const RecordedRequest&) {
        return Answer::json(200, {{"ok", true}});
    });
    const QByteArray proxyUrl = proxy.url().toUtf8();
    ScopedEnv httpProxy("http_proxy", proxyUrl);
    ScopedEnv allProxy("all_proxy", proxyUrl);
    // Applies to the whole process, on top of the two environment variables.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, proxy.port()));
    HttpBackendApi api(u"http://zentrel-test.invalid"_s);
    const BackendResult r = await(api.request(u"GET"_s, u"/api/x"_s, std::nullopt, 3s));
    // Reset before the checks, because a failing QCOMPARE returns at once and would leave the
    // proxy set for the tests that follow.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
    QCOMPARE(proxy.connections(), 0);
    QVERIFY(r.networkError());
}

void BackendRequestTest::everyConnectionIsClosedAndNotReused() {
    ScriptedServer server;
    // The server is willing to keep the connection open, so the close has to come from the client.
    server.setKeepAlive(true);
    server.script("GET", "/api/x", 200, Json{{"ok", true}});
    HttpBackendApi api(server.url());
    QVERIFY(await(api.request(u"GET"_s, u"/api/x"_s)).ok());
    // The close may reach the server a little after the result reaches the caller, so it is polled
    // for up to 2 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(server.closedConnections(), 1, 2000);
    QVERIFY(await(api.request(u"GET"_s, u"/api/x"_s)).ok());
    // A second connection shows that the first one was not taken up again.
    QCOMPARE(server.connections(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(server.closedConnections(), 2, 2000);

    // Also after a failure.
    server.script("GET", "/api/stall", Answer::neverAnswer());
    // A request that timed out must not leave its connection open either.
    QVERIFY(await(api.request(u"GET"_s, u"/api/stall"_s, std::nullopt, 200ms)).networkError());
    QTRY_COMPARE_WITH_TIMEOUT(server.closedConnections(), 3, 2000);
}

void BackendRequestTest::parallelRequests() {
    ScriptedServer server;
    server.respond("POST", "/api/echo", [](const RecordedRequest& r) {
        // Echoes the number it was sent, or -1 if there was none. The 50 ms delay keeps the six
        // requests open at the same time.
        return Answer::json(200, {{"ok", true}, {"n", r.json().value("n", -1)}}).after(50);
    });
    HttpBackendApi api(server.url());
    std::vector<QCoro::Task<BackendResult>> tasks;
    for (int i = 0; i < 6; ++i) {
        // A QCoro task starts running when it is created, so all six requests are under way before
        // the first await.
        tasks.push_back(api.request(u"POST"_s, u"/api/echo"_s, Json{{"n", i}}));
    }
    for (int i = 0; i < 6; ++i) {
        const BackendResult r = await(std::move(tasks[i]));
        QVERIFY(r.ok());
        // Each task must get the answer to its own request; swapped answers would show up as a
        // different number.
        QCOMPARE(json_read::_int(json_read::_at(r.data(), "n")), qint64(i));
    }
}

void BackendRequestTest::taskOutlivesApi() {
    ScriptedServer server;
    server.script("GET", "/api/x", Answer::json(200, {{"ok", true}}).after(100));
    auto api = std::make_unique<HttpBackendApi>(server.url());
    QCoro::Task<BackendResult> task = api->request(u"GET"_s, u"/api/x"_s);
    // The client is destroyed while its answer is still 100 ms away. The running request may
    // therefore not depend on the object that started it.
    api.reset();
    QVERIFY(await(std::move(task)).ok());
}

// Checks the test server itself, since the other tests rely on its order of precedence: queued
// answers first, then the standing script.
void BackendRequestTest::scriptedServerQueueAndResponder() {
    ScriptedServer server;
    server.script("GET", "/api/s", 200, Json{{"ok", true}, {"n", "fixed"}});
    server.enqueue("GET", "/api/s", Answer::json(200, {{"ok", true}, {"n", "first"}}));
    server.enqueue("GET", "/api/s", Answer::json(500, {{"ok", false}, {"n", "second"}}));
    HttpBackendApi api(server.url());
    // Fetches a path and returns the "n" member as text, which tells the scripted answers apart.
    auto n = [&](const QString& path) {
        return json_read::_str(json_read::_at(await(api.request(u"GET"_s, path)).data(), "n"));
    };
    // The query doesn't keep the path from matching, and the queue is used up in the order it was
    // filled: first, second, then the fixed answer again.
    QCOMPARE(n(u"/api/s?q=1"_s), u"first"_s);
    QCOMPARE(n(u"/api/s"_s), u"second"_s);
    QCOMPARE(n(u"/api/s"_s), u"fixed"_s);
    server.respond("GET", "/api/s", [](const RecordedRequest& r) {
        return Answer::json(200, {{"n", toStd(r.query(u"who"_s))}});
    });
    // The responder replaces the script and sees the query decoded: %D8%B9, %D9%84 and %DB%8C are
    // the three letters of the name.
    QCOMPARE(n(u"/api/s?who=%D8%B9%D9%84%DB%8C"_s), u"علی"_s);
    QCOMPARE(server.count("GET", "/api/s"), 4);
    QCOMPARE(server.requests().first().path, QByteArray("/api/s?q=1"));
    // Without a script the path falls back to the server's own not_found answer.
    server.unscript("GET", "/api/s");
    QCOMPARE(await(api.request(u"GET"_s, u"/api/s"_s)).code(), u"not_found"_s);
}

QTEST_GUILESS_MAIN(BackendRequestTest)
#include "test_backend_request.moc"
