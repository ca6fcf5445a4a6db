// The route check end to end: local HTTPS geolocation services and a 204 check URL, reached
// through the stand-in engine's HTTP proxy, with shortened attempts and budget.
#include "quorvia/core/tunnel/route_check.h"
#include "tests/support/tls_test_server.h"
#include "tests/e2e/tunnel_rig.h"
#include "tools/account_server/account_server.h"

#include <QElapsedTimer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

TlsResponse geo(const char* country, const char* ip) {
    return TlsResponse{
        200, "{\"ip\":\"" + QByteArray(ip) + "\",\"country\":\"" + QByteArray(country) + "\"}", {}, false};
}

// An answer that does arrive but is useless twice over: an error status and a body that is not
// JSON.
const TlsResponse kBroken{500, "oops", {}, false};

} // namespace

// One engine on one port serves the whole class, while each test gets a new HTTPS server from
// init(), so hit counts start from zero and routes do not carry over. A test sets its routes first
// and then builds a RouteVerifier from settings().
class RouteCheckE2eTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void firstAnswerSettles();
    void iranThenNetherlands();
    void iranUntilTheBudget();
    void onlyTheCheckUrlAnswers();
    void nothingAnswers();
    void cancelledBeforeTheFirstAttempt();
    void quickCheck();
    void localAccountServerAnswers();

private:
    // Takes the server as an argument because some tests bring one of their own instead of
    // _server.
    RouteSettings settings(const TlsTestServer& server) const;

    // Declared before _engine so that it is destroyed after it: the engine runs from the rig's
    // executable and is given a telemetry folder inside the rig.
    std::unique_ptr<EngineRig> _rig;
    std::unique_ptr<EngineProcess> _engine;
    // Picked once before the engine starts; settings() hands the same number to each check as its
    // proxy port.
    quint16 _port = 0;
    std::unique_ptr<TlsTestServer> _server;
};

void RouteCheckE2eTest::initTestCase() {
    _rig = std::make_unique<EngineRig>();
    _port = freeTcpPort();
    _engine = std::make_unique<EngineProcess>(
        _rig->engineExe(), QStringList{u"--engine"_s, u"--port=%1"_s.arg(_port), u"--dns-port=0"_s,
                                       u"--telemetry-dir="_s + _rig->file(u"telemetry"_s)});
    // Waits for the engine to say it is listening, since a check sent earlier could meet a closed
    // port and look like a route that is down. On a time-out the engine's own output becomes the
    // failure message.
    QTRY_VERIFY2_WITH_TIMEOUT(_engine->output().contains(u"listening on 127.0.0.1:"_s),
                              qPrintable(_engine->output()), 10000);
}

void RouteCheckE2eTest::cleanupTestCase() {
    // The engine goes first, while the rig's files it was started with still exist.
    _engine.reset();
    _rig.reset();
}

void RouteCheckE2eTest::init() {
    // Qt Test calls init() before each test function, so replacing the server here also drops the
    // counts and routes of the previous test.
    _server = std::make_unique<TlsTestServer>();
    _server->setRoute(u"/generate_204"_s, TlsResponse{204, {}, {}, false});
}

RouteSettings RouteCheckE2eTest::settings(const TlsTestServer& server) const {
    RouteSettings s;
    s.tries = 8;
    // The times are short enough for a test run yet ordered: a pause is shorter than a request's
    // cap, and a cap is shorter than the whole budget. Tests that measure time override them on
    // their own copy.
    s.pause = 200ms;
    s.requestCap = 1000ms;
    s.budget = 2500ms;
    s.port = _port;
    // The order matters: the tests count hits on the assumption that /geo1 is asked first and the
    // later ones only when the earlier give no usable answer.
    s.endpoints = {server.url(u"/geo1"_s), server.url(u"/geo2"_s), server.url(u"/geo3"_s),
                   server.url(u"/geo4"_s)};
    s.reachability = server.url(u"/generate_204"_s);
    // The test server's certificate comes from the test's own authority, which the system store
    // does not know, so the check is handed that authority here.
    s.extraCaCertificates = {TlsTestServer::caCertificate()};
    return s;
}

void RouteCheckE2eTest::firstAnswerSettles() {
    // Sent in lower case on purpose: the result below must read "DE", which shows that the check
    // normalises the country.
    _server->setRoute(u"/geo1"_s, geo("de", "1.2.3.4"));
    _server->setRoute(u"/geo2"_s, geo("US", "5.6.7.8"));
    const RouteResult r = await(RouteVerifier(settings(*_server)).check());
    QCOMPARE(int(r.status), int(RouteStatus::ok));
    QCOMPARE(r.country, u"DE"_s);
    QCOMPARE(r.ip, u"1.2.3.4"_s);
    // A single hit over all routes proves that neither /geo2 nor the check URL was asked once
    // /geo1 had answered.
    QCOMPARE(_server->totalHits(), 1);
    QVERIFY(_server->lastRequestHead().toLower().contains("user-agent: curl/8.9.1"));
}

void RouteCheckE2eTest::iranThenNetherlands() {
    // A list is served one answer per request: the first attempt gets IR and the second gets NL.
    _server->setRoute(u"/geo1"_s, QList<TlsResponse>{geo("IR", "5.5.5.5"), geo("NL", "7.7.7.7")});
    const RouteResult r = await(RouteVerifier(settings(*_server)).check());
    QCOMPARE(int(r.status), int(RouteStatus::ok));
    QCOMPARE(r.country, u"NL"_s);
    QCOMPARE(r.ip, u"7.7.7.7"_s);
    // An Iranian answer ends the attempt; the next one starts again at the first service.
    QCOMPARE(_server->hits(u"/geo1"_s), 2);
    QCOMPARE(_server->hits(u"/geo2"_s), 0);
    QCOMPARE(_server->hits(u"/generate_204"_s), 0);
}

void RouteCheckE2eTest::iranUntilTheBudget() {
    _server->setRoute(u"/geo1"_s, kBroken);
    _server->setRoute(u"/geo2"_s, QList<TlsResponse>{geo("IR", "5.5.5.1"), geo("IR", "5.5.5.2")});
    RouteSettings s = settings(*_server);
    s.tries = 3;
    s.pause = 100ms;
    const RouteResult r = await(RouteVerifier(s).check());
    QCOMPARE(int(r.status), int(RouteStatus::iran));
    QCOMPARE(r.country, u"IR"_s);
    QCOMPARE(r.ip, u"5.5.5.2"_s);
    QCOMPARE(_server->hits(u"/geo2"_s), 3);
    QCOMPARE(_server->hits(u"/geo3"_s), 0);

    // With more attempts than the budget allows, the budget ends the check.
    TlsTestServer slow;
    slow.setRoute(u"/geo1"_s, geo("IR", "5.5.5.9"));
    s = settings(slow);
    // Attempts start at about 0, 700 and 1400 ms; a fourth would start near 2100 ms, past the
    // budget of 1500. That is why two or three hits are accepted, although settings() allows eight
    // tries.
    s.pause = 700ms;
    s.budget = 1500ms;
    QElapsedTimer t;
    t.start();
    const RouteResult r2 = await(RouteVerifier(s).check());
    QCOMPARE(int(r2.status), int(RouteStatus::iran));
    QCOMPARE(r2.ip, u"5.5.5.9"_s);
    QVERIFY2(slow.hits(u"/geo1"_s) >= 2 && slow.hits(u"/geo1"_s) <= 3,
             qPrintable(QString::number(slow.hits(u"/geo1"_s))));
    // All eight tries would need seven pauses of 700 ms, 4.9 s in all, so staying under 2.5 s
    // shows that the budget ended the check.
    QVERIFY2(t.elapsed() < 2500, qPrintable(QString::number(t.elapsed())));
}

void RouteCheckE2eTest::onlyTheCheckUrlAnswers() {
    // Each service fails in its own way: an error status, a 200 that is not JSON, a redirect, and
    // a body that is too long. The last one is valid JSON even with its 9000 leading spaces, so
    // only its size can get it refused.
    _server->setRoute(u"/geo1"_s, kBroken);
    _server->setRoute(u"/geo2"_s, TlsResponse{200, "<html>DE</html>", {}, false});
    _server->setRoute(u"/geo3"_s, TlsResponse{302, {}, {{"Location", "http://127.0.0.1:9/"}}, false});
    _server->setRoute(u"/geo4"_s, TlsResponse{200, QByteArray(9000, ' ') + R"({"country":"DE"})", {}, false});
    const RouteResult r = await(RouteVerifier(settings(*_server)).check());
    QCOMPARE(int(r.status), int(RouteStatus::ok));
    // The check URL shows that the route works but says nothing about where it ends, so the status
    // is ok while country and address stay empty.
    QCOMPARE(r.country, QString());
    QCOMPARE(r.ip, QString());
    QCOMPARE(_server->hits(u"/generate_204"_s), 1);
    for (const char* path : {"/geo1", "/geo2", "/geo3", "/geo4"})
        QCOMPARE(_server->hits(QString::fromLatin1(path)), 1);
}

void RouteCheckE2eTest::nothingAnswers() {
    // Services that take the request and never answer, and a check URL that does the same.
    TlsTestServer silent;
    for (const char* path : {"/geo1", "/geo2", "/geo3", "/geo4", "/generate_204"})
        silent.setRoute(QString::fromLatin1(path), TlsResponse{200, {}, {}, true});
    RouteSettings s = settings(silent);
    s.requestCap = 800ms;
    s.budget = 2000ms;
    QElapsedTimer t;
    t.start();
    const RouteResult r = await(RouteVerifier(s).check());
    const qint64 ms = t.elapsed();
    QCOMPARE(int(r.status), int(RouteStatus::down));
    QCOMPARE(r.country, QString());
    // Three requests of 0.8 s fill the budget; the last one may start just before its end.
    QCOMPARE(silent.totalHits(), 3);
    // Requests start at about 0, 800 and 1600 ms; the next would start at 2400, after the budget
    // of 2000. The upper limit of 3200 ms is what four full requests would take.
    QVERIFY2(ms >= 2000 && ms < 3200, qPrintable(QString::number(ms)));
}

void RouteCheckE2eTest::cancelledBeforeTheFirstAttempt() {
    _server->setRoute(u"/geo1"_s, geo("DE", "1.2.3.4"));
    // The callback already asks to cancel before the first attempt. Counting connections rather
    // than hits shows that not even a handshake was begun, and the result is the same "down" as
    // for a dead route.
    const RouteResult r = await(RouteVerifier(settings(*_server)).check([] { return true; }));
    QCOMPARE(int(r.status), int(RouteStatus::down));
    QCOMPARE(_server->connections(), 0);
}

void RouteCheckE2eTest::quickCheck() {
    _server->setRoute(u"/geo1"_s, geo("IR", "5.5.5.5"));
    const RouteResult r = await(RouteVerifier(settings(*_server)).quick());
    QCOMPARE(int(r.status), int(RouteStatus::iran));
    // check() would go on asking after an Iranian answer, as the tests above show; quick() reports
    // it after one request.
    QCOMPARE(_server->hits(u"/geo1"_s), 1);
}

// The demo's geolocation answer: the local account server's /geo and /geo/204, asked through the
// engine as a development build asks them, and switched to Iran as its admin panel does.
void RouteCheckE2eTest::localAccountServerAnswers() {
    TempFolder dir;
    accountserver::AccountServer server(dir.path());
    // Port 0 lets the system choose a free port, so baseUrl() is read only after start() has
    // succeeded.
    QVERIFY2(server.start(0), qPrintable(server.errorString()));
    RouteSettings s = settings(*_server);
    // Replaces the four test endpoints with this one address and derives the check URL from it by
    // adding /204. The proxy port, times and tries from settings() remain.
    s.useGeoService(QUrl(server.baseUrl() + u"/geo"_s));
    QCOMPARE(s.endpoints, QList<QUrl>{QUrl(server.baseUrl() + u"/geo"_s)});
    QCOMPARE(s.reachability, QUrl(server.baseUrl() + u"/geo/204"_s));

    RouteResult r = await(RouteVerifier(s).check());
    QCOMPARE(int(r.status), int(RouteStatus::ok));
    QCOMPARE(r.country, u"DE"_s);
    QCOMPARE(r.ip, u"203.0.113.10"_s);
    // The check above settled on /geo and had no need of the 204 address, so that one is fetched
    // separately here.
    QVERIFY(await(RouteVerifier::realGeoFetch(s.reachability, _port, 1000ms, true)).has_value());

    // The value carries its own quotes because it is passed as JSON text: a string setting has to
    // be a JSON string.
    QVERIFY(server.setSetting(u"geo_country"_s, u"\"IR\""_s));
    QVERIFY(server.setSetting(u"geo_ip"_s, u"\"5.160.0.1\""_s));
    r = await(RouteVerifier(s).quick());
    QCOMPARE(int(r.status), int(RouteStatus::iran));
    QCOMPARE(r.ip, u"5.160.0.1"_s);

    // The answer comes through the engine: without it, nothing answers.
    s.port = freeTcpPort();
    s.budget = 1000ms;
    QCOMPARE(int(await(RouteVerifier(s).quick()).status), int(RouteStatus::down));
}

QTEST_GUILESS_MAIN(RouteCheckE2eTest)
#include "test_route_check.moc"
