// The route verifier: answer parsing, the attempt/budget rules with a scripted fetch, and the real
// fetch against a local HTTPS server reached through a CONNECT relay.
#include "quorvia/core/tunnel/route_check.h"
#include "tests/support/test_env.h"
#include "tests/support/tls_test_server.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>
#include <qcorotimer.h>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

// Answers per URL, taken in order; the last one repeats. A missing URL never answers.
struct FetchScript {
    // An entry can also hold an empty optional, which is a single failed answer in the sequence.
    QHash<QString, QList<std::optional<RouteGeo>>> answers;
    QList<QPair<QString, std::chrono::milliseconds>> calls;
    // A URL without answers takes its whole timeout, like a service that never answers.
    bool silentTakesTimeout = false;
};

// The URL and the script are taken by value so that they outlive the sleep below.
QCoro::Task<std::optional<RouteGeo>> scriptedFetch(std::shared_ptr<FetchScript> script, QUrl url,
                                                   std::chrono::milliseconds timeout) {
    script->calls.append({url.toString(), timeout});
    // This call is already in the list, so the count starts at 1 and n - 1 is the index of its
    // answer.
    const int n = int(std::count_if(script->calls.cbegin(), script->calls.cend(),
                                    [&url](const auto& c) { return c.first == url.toString(); }));
    const auto it = script->answers.constFind(url.toString());
    // An empty list of answers is treated like a missing URL.
    if (it == script->answers.cend() || it->isEmpty()) {
        if (script->silentTakesTimeout)
            co_await QCoro::sleepFor(timeout);
        co_return std::nullopt;
    }
    // The index stops at the last entry. With the answers IR and NL, the first call gets IR and
    // the second and later calls get NL.
    co_return it->at(std::min<qsizetype>(n - 1, it->size() - 1));
}

const QString kA = u"https://a.test/"_s;
const QString kB = u"https://b.test/"_s;
const QString kC = u"https://c.test/"_s;
const QString kCheck = u"https://check.test/204"_s;

// Settings with the network replaced by the script and no pause between attempts, so tests of the
// rules take hardly any time. Tests change single fields afterwards to set up their own case.
RouteSettings scripted(std::shared_ptr<FetchScript> script) {
    RouteSettings s;
    s.tries = 8;
    s.pause = 0ms;
    s.requestCap = 6000ms;
    s.budget = 24000ms;
    s.endpoints = {QUrl(kA), QUrl(kB), QUrl(kC)};
    s.reachability = QUrl(kCheck);
    // Called once for each request, for the services and for the reachability URL alike. The
    // copied shared pointer means that the calls recorded here are the ones the test reads
    // afterwards.
    s.geoFetch = [script](QUrl url, int, std::chrono::milliseconds timeout) {
        return scriptedFetch(script, std::move(url), timeout);
    };
    return s;
}

RouteGeo geo(const QString& country, const QString& ip) {
    return RouteGeo{country, ip};
}

// The URLs in call order, repeats included, since the order and number of requests are part of
// what is checked.
QStringList calledUrls(const FetchScript& script) {
    QStringList out;
    for (const auto& c : script.calls)
        out << c.first;
    return out;
}

using Answers = QHash<QString, QList<std::optional<RouteGeo>>>;

} // namespace

// Qt Test needs the metatype to carry this type in a data column. The alias is needed because a
// comma between template arguments would split the macro's argument.
Q_DECLARE_METATYPE(Answers)
Q_DECLARE_METATYPE(quorvia::testing::TlsResponse)

class RouteCheckTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void parseGeo_data();
    void parseGeo();
    void outcomes_data();
    void outcomes();
    void cancelledBeforeFirstAttempt();
    void quickMakesOneAttempt();
    void silentServicesEndAtBudget();
    void fetchAnswers_data();
    void fetchAnswers();
    void fetchSendsCurlAgentThroughProxy();
    void fetchRefusesUntrustedCertificate();
    void fetchOfStalledServiceCostsOneSlice();
    void defaultsAreHttps();
};

void RouteCheckTest::parseGeo_data() {
    QTest::addColumn<QString>("text");
    // Whether an object was read at all, which is separate from whether it held a country: a
    // parsed answer may leave both fields empty.
    QTest::addColumn<bool>("parsed");
    QTest::addColumn<QString>("country");
    QTest::addColumn<QString>("ip");
    QTest::newRow("country lower case")
        << u"{\"country\":\"de\",\"ip\":\"1.2.3.4\"}"_s << true << u"DE"_s << u"1.2.3.4"_s;
    // "Germany" is not a two-letter code, so the search goes on to the next key instead of giving
    // up.
    QTest::newRow("full name then iso")
        << u"{\"country\":\"Germany\",\"country_iso\":\"US\",\"ip\":\"9.9.9.9\"}"_s << true << u"US"_s
        << u"9.9.9.9"_s;
    // The code is trimmed and put in upper case: " nl " becomes NL.
    QTest::newRow("countryCode and query")
        << u"{\"query\":\"5.6.7.8\",\"countryCode\":\" nl \"}"_s << true << u"NL"_s << u"5.6.7.8"_s;
    // A null ip counts as missing, so query is used instead.
    QTest::newRow("null ip falls back to query")
        << u"{\"ip\":null,\"query\":\"5.6.7.8\",\"country_code\":\"IR\"}"_s << true << u"IR"_s
        << u"5.6.7.8"_s;
    QTest::newRow("ip wins over query")
        << u"{\"ip\":\"1.1.1.1\",\"query\":\"2.2.2.2\"}"_s << true << QString() << u"1.1.1.1"_s;
    QTest::newRow("numeric ip written as text") << u"{\"ip\":42}"_s << true << QString() << u"42"_s;
    // A code of the wrong length is dropped, but the rest of the answer is kept.
    QTest::newRow("three letters") << u"{\"country\":\"DEU\",\"ip\":\"1.2.3.4\"}"_s << true << QString()
                                   << u"1.2.3.4"_s;
    // The second character is a letter but not an ASCII one, so this is no country code although
    // it has two characters.
    QTest::newRow("non-ascii letters") << u"{\"country\":\"DÉ\"}"_s << true << QString() << QString();
    // A country that is not text is skipped like a missing one, and the next key decides.
    QTest::newRow("country not text")
        << u"{\"country\":12,\"country_code\":\"fr\"}"_s << true << u"FR"_s << QString();
    QTest::newRow("empty object") << u"{}"_s << true << QString() << QString();
    // Only an object at the top level is accepted, even if an array contains a usable one.
    QTest::newRow("array") << u"[{\"country\":\"DE\"}]"_s << false << QString() << QString();
    QTest::newRow("html") << u"<html>DE</html>"_s << false << QString() << QString();
    QTest::newRow("empty") << QString() << false << QString() << QString();
}

void RouteCheckTest::parseGeo() {
    QFETCH(QString, text);
    QFETCH(bool, parsed);
    QFETCH(QString, country);
    QFETCH(QString, ip);
    const auto g = RouteVerifier::parseGeo(text);
    QCOMPARE(g.has_value(), parsed);
    if (g) {
        QCOMPARE(g->country, country);
        QCOMPARE(g->ip, ip);
    }
}

void RouteCheckTest::outcomes_data() {
    QTest::addColumn<Answers>("answers");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("country");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QStringList>("calls");

    // A country other than IR ends the check at once; the other services are not asked.
    QTest::newRow("first answer settles")
        << Answers{{kA, {geo(u"DE"_s, u"1.2.3.4"_s)}}} << int(RouteStatus::ok) << u"DE"_s << u"1.2.3.4"_s
        << QStringList{kA};
    QTest::newRow("silent first, second answers")
        << Answers{{kB, {geo(u"US"_s, u"8.8.8.8"_s)}}} << int(RouteStatus::ok) << u"US"_s << u"8.8.8.8"_s
        << QStringList{kA, kB};
    // An IR answer ends the attempt, so the next request goes to the first service again and not
    // to the second. The NL found there then settles the check.
    QTest::newRow("IR then NL on the next attempt")
        << Answers{{kA, {geo(u"IR"_s, u"5.5.5.5"_s), geo(u"NL"_s, u"7.7.7.7"_s)}}} << int(RouteStatus::ok)
        << u"NL"_s << u"7.7.7.7"_s << QStringList{kA, kA};
    // With three attempts the last IR answer is the one reported, hence the address ending in 3.
    QTest::newRow("all IR for every attempt")
        << Answers{{kA, {geo(u"IR"_s, u"5.5.5.1"_s), geo(u"IR"_s, u"5.5.5.2"_s), geo(u"IR"_s, u"5.5.5.3"_s)}}}
        << int(RouteStatus::iran) << u"IR"_s << u"5.5.5.3"_s << QStringList{kA, kA, kA};
    // Answers without a country do not settle anything, so all three services are asked. That
    // something answered is enough for ok without the reachability URL. The address from the first
    // answer is not reported.
    QTest::newRow("answers without a country")
        << Answers{{kA, {geo({}, u"1.1.1.1"_s)}}, {kB, {geo({}, {})}}} << int(RouteStatus::ok) << QString()
        << QString() << QStringList{kA, kB, kC};
    // Each attempt passes over the first service, which names no country, and stops at the IR of
    // the second. Three attempts make six requests, and the third service is never reached.
    QTest::newRow("no country, then IR keeps asking")
        << Answers{{kA, {geo({}, u"1.1.1.1"_s)}}, {kB, {geo(u"IR"_s, u"5.5.5.5"_s)}}}
        << int(RouteStatus::iran) << u"IR"_s << u"5.5.5.5"_s << QStringList{kA, kB, kA, kB, kA, kB};
    // The reachability URL is asked only after all services stayed silent. Its answer gives ok
    // with no country and no address.
    QTest::newRow("only the check URL") << Answers{{kCheck, {RouteGeo{}}}} << int(RouteStatus::ok)
                                        << QString() << QString() << QStringList{kA, kB, kC, kCheck};
    // Each attempt makes four requests, so three attempts make twelve before the route is called
    // down.
    QTest::newRow("nothing at all") << Answers{} << int(RouteStatus::down) << QString() << QString()
                                    << QStringList{kA, kB,     kC, kCheck, kA, kB,
                                                   kC, kCheck, kA, kB,     kC, kCheck};
}

void RouteCheckTest::outcomes() {
    QFETCH(Answers, answers);
    QFETCH(int, status);
    QFETCH(QString, country);
    QFETCH(QString, ip);
    QFETCH(QStringList, calls);
    auto script = std::make_shared<FetchScript>();
    script->answers = answers;
    RouteSettings s = scripted(script);
    // Three attempts instead of eight keep the expected call lists short.
    s.tries = 3;
    const RouteResult r = await(RouteVerifier(s).check());
    QCOMPARE(int(r.status), status);
    QCOMPARE(r.country, country);
    QCOMPARE(r.ip, ip);
    QCOMPARE(calledUrls(*script), calls);
    // The first request gets the full cap; each later one what is left of the budget, capped.
    for (const auto& c : script->calls)
        QVERIFY(c.second <= 6000ms && c.second >= 800ms);
}

void RouteCheckTest::cancelledBeforeFirstAttempt() {
    auto script = std::make_shared<FetchScript>();
    script->answers = {{kA, {geo(u"DE"_s, u"1.2.3.4"_s)}}};
    // The callback is asked before the first request, so nothing is fetched and the result is
    // down.
    const RouteResult r = await(RouteVerifier(scripted(script)).check([] { return true; }));
    QCOMPARE(int(r.status), int(RouteStatus::down));
    QVERIFY(script->calls.isEmpty());

    // Cancelled after an Iranian answer: the Iranian answer stands.
    auto iran = std::make_shared<FetchScript>();
    iran->answers = {{kA, {geo(u"IR"_s, u"5.5.5.5"_s)}}};
    // The count is shared, so it stays correct even if the callback is copied. The first poll lets
    // one attempt through and the second one cancels.
    auto polls = std::make_shared<int>(0);
    const RouteResult r2 = await(RouteVerifier(scripted(iran)).check([polls] { return ++*polls > 1; }));
    QCOMPARE(int(r2.status), int(RouteStatus::iran));
    QCOMPARE(r2.ip, u"5.5.5.5"_s);
    // Without the cancel, the eight attempts would go on asking the same service.
    QCOMPARE(iran->calls.size(), 1);
}

void RouteCheckTest::quickMakesOneAttempt() {
    auto script = std::make_shared<FetchScript>();
    script->answers = {{kA, {geo(u"IR"_s, u"5.5.5.5"_s)}}};
    RouteSettings s = scripted(script);
    // A long pause is set so that the time check below would fail if quick() waited even once.
    s.pause = 2000ms;
    QElapsedTimer t;
    t.start();
    const RouteResult r = await(RouteVerifier(s).quick());
    QCOMPARE(int(r.status), int(RouteStatus::iran));
    QCOMPARE(script->calls.size(), 1);
    QVERIFY(t.elapsed() < 1000);
    // The variant changes tries, budget and pause but keeps the services. Changing it also changes
    // what quick() does to its callers.
    const RouteSettings q = s.quickVariant();
    QCOMPARE(q.tries, 1);
    QCOMPARE(q.budget, 14000ms);
    QCOMPARE(q.pause, 0ms);
    QCOMPARE(q.endpoints, s.endpoints);
}

void RouteCheckTest::silentServicesEndAtBudget() {
    // Every service takes its whole slice; the pauses count against the budget too.
    auto script = std::make_shared<FetchScript>();
    // Without this flag the silent services would return at once and the budget would never be
    // used up.
    script->silentTakesTimeout = true;
    RouteSettings s = scripted(script);
    s.endpoints = {QUrl(kA), QUrl(kB)};
    s.pause = 300ms;
    s.requestCap = 1000ms;
    s.budget = 2500ms;
    QElapsedTimer t;
    t.start();
    const RouteResult r = await(RouteVerifier(s).check());
    const qint64 ms = t.elapsed();
    QCOMPARE(int(r.status), int(RouteStatus::down));
    // a(1000) b(1000) check(slice 800, only 500 left) -> budget used: no pause, no second attempt.
    QCOMPARE(calledUrls(*script), (QStringList{kA, kB, kCheck}));
    QCOMPARE(script->calls.at(0).second, 1000ms);
    // Two slices of 1000 ms leave 500 ms of the 2500, but a slice is not cut below 800 ms. A check
    // can therefore run somewhat past its budget.
    QCOMPARE(script->calls.at(2).second, 800ms);
    // The three slices add up to 2800 ms. A second attempt would add the pause of 300 and another
    // slice of at least 800, about 3900 in all, and miss the upper bound.
    QVERIFY2(ms >= 2500 && ms < 3300, qPrintable(QString::number(ms)));
}

void RouteCheckTest::fetchAnswers_data() {
    QTest::addColumn<TlsResponse>("response");
    QTest::addColumn<bool>("reachability");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QString>("country");

    const QByteArray de = R"({"ip":"1.2.3.4","country":"DE"})";
    QTest::newRow("json 200") << TlsResponse{200, de, {}, false} << false << true << u"DE"_s;
    QTest::newRow("not json") << TlsResponse{200, "<html>DE</html>", {}, false} << false << false
                              << QString();
    // The body is valid on purpose, so only the status can be the reason to refuse it.
    QTest::newRow("status 500") << TlsResponse{500, de, {}, false} << false << false << QString();
    QByteArray atCap = R"({"ip":"1.2.3.4","country":"DE","pad":")";
    // The filler leaves room for the two closing characters, which brings the body to exactly
    // 8192.
    atCap += QByteArray(8192 - atCap.size() - 2, 'x') + "\"}";
    QTest::newRow("exactly 8192 characters")
        << TlsResponse{200, atCap, {}, false} << false << true << u"DE"_s;
    QByteArray overCap = atCap;
    // The extra space lands inside the ip text, so the JSON stays valid and only the length of
    // 8193 can cause the refusal.
    overCap.insert(10, ' ');
    QTest::newRow("8193 characters") << TlsResponse{200, overCap, {}, false} << false << false << QString();
    // Leading spaces are allowed in JSON, so this would parse if the whole body were read and
    // accepted.
    QTest::newRow("huge body") << TlsResponse{200, QByteArray(2'000'000, ' ') + de, {}, false} << false
                               << false << QString();
    // Characters are counted, not bytes: 5000 two-byte letters are 10000 bytes but under the cap.
    QByteArray persian =
        R"({"ip":"1.2.3.4","country":"DE","city":")" + QString(5000, QChar(0x0641)).toUtf8() + "\"}";
    QTest::newRow("multi-byte under cap") << TlsResponse{200, persian, {}, false} << false << true << u"DE"_s;
    // A step down from HTTPS to HTTP is not followed, and the redirect itself is no answer.
    QTest::newRow("redirect to http") << TlsResponse{302, {}, {{"Location", "http://127.0.0.1:1/geo"}}, false}
                                      << false << false << QString();
    QTest::newRow("check 204") << TlsResponse{204, {}, {}, false} << true << true << QString();
    // For the reachability URL the status alone decides: "ok" is not JSON, yet it counts as an
    // answer and leaves the country empty.
    QTest::newRow("check 200") << TlsResponse{200, "ok", {}, false} << true << true << QString();
    QTest::newRow("check 404") << TlsResponse{404, {}, {}, false} << true << false << QString();
}

void RouteCheckTest::fetchAnswers() {
    QFETCH(TlsResponse, response);
    QFETCH(bool, reachability);
    QFETCH(bool, answered);
    QFETCH(QString, country);
    ConnectRelay relay;
    TlsTestServer server;
    server.setRoute(u"/geo"_s, response);
    // The test server's CA is passed in for this call; without it the handshake is refused, as
    // fetchRefusesUntrustedCertificate shows.
    const auto g = await(RouteVerifier::realGeoFetch(server.url(u"/geo"_s), relay.port(), 3000ms,
                                                     reachability, {TlsTestServer::caCertificate()}));
    QCOMPARE(g.has_value(), answered);
    if (g)
        QCOMPARE(g->country, country);
    // Refused answers are not asked for again within a fetch.
    QCOMPARE(server.hits(u"/geo"_s), 1);
    // Exactly one tunnel to the test server shows that the request went through the relay, and in
    // the redirect row that no second target was contacted.
    QCOMPARE(relay.targets(), QStringList{u"127.0.0.1:%1"_s.arg(server.port())});
}

void RouteCheckTest::fetchSendsCurlAgentThroughProxy() {
    // An HTTPS redirect is followed, and the final answer counts.
    ConnectRelay relay;
    TlsTestServer server;
    server.setRoute(u"/old"_s,
                    TlsResponse{301, {}, {{"Location", server.url(u"/geo"_s).toEncoded()}}, false});
    server.setRoute(u"/geo"_s, TlsResponse{200, R"({"query":"9.8.7.6","countryCode":"fi"})", {}, false});
    const auto g = await(RouteVerifier::realGeoFetch(server.url(u"/old"_s), relay.port(), 3000ms, false,
                                                     {TlsTestServer::caCertificate()}));
    QVERIFY(g.has_value());
    QCOMPARE(g->country, u"FI"_s);
    QCOMPARE(g->ip, u"9.8.7.6"_s);
    QCOMPARE(server.hits(u"/old"_s), 1);
    // The last request seen by the server is the one after the redirect, so the agent is checked
    // on the followed request.
    QVERIFY(server.lastRequestHead().startsWith("GET /geo HTTP/1.1\r\n"));
    // Header names are not case sensitive, so the whole head is put in lower case before the
    // search.
    QVERIFY(server.lastRequestHead().toLower().contains("\r\nuser-agent: curl/8.9.1"));
    QVERIFY(!relay.targets().isEmpty());
}

void RouteCheckTest::fetchRefusesUntrustedCertificate() {
    ConnectRelay relay;
    TlsTestServer server;
    server.setRoute(u"/geo"_s, TlsResponse{200, R"({"country":"DE"})", {}, false});
    // No extra CA is given here, so the test server's certificate has no known issuer.
    const auto g = await(RouteVerifier::realGeoFetch(server.url(u"/geo"_s), relay.port(), 3000ms));
    QVERIFY(!g.has_value());
    // The handshake fails before any HTTP is sent, so the server never sees the request.
    QCOMPARE(server.hits(u"/geo"_s), 0);
}

void RouteCheckTest::fetchOfStalledServiceCostsOneSlice() {
    ConnectRelay relay;
    TlsTestServer stalled;
    // The last field makes the server hold back its answer after the request has arrived, while
    // the second server below already stalls in the handshake. The same time limit has to cover
    // both.
    stalled.setRoute(u"/geo"_s, TlsResponse{200, {}, {}, true});
    TlsTestServer silent(TlsMode::stallHandshake);
    for (const QUrl& url : {stalled.url(u"/geo"_s), silent.url(u"/geo"_s)}) {
        QElapsedTimer t;
        t.start();
        const auto g = await(
            RouteVerifier::realGeoFetch(url, relay.port(), 900ms, false, {TlsTestServer::caCertificate()}));
        QVERIFY(!g.has_value());
        // The lower bound leaves 50 ms for timer inaccuracy. The upper one is less than two slices
        // of 900 ms, so a hidden second try would fail the test.
        QVERIFY2(t.elapsed() >= 850 && t.elapsed() < 1500, qPrintable(QString::number(t.elapsed())));
    }
    QCOMPARE(stalled.hits(u"/geo"_s), 1);

    // No proxy listening at all: no answer, at once.
    QTcpServer closed;
    // Port 0 lets the system pick a free port. Closing the socket then leaves a port number where
    // nothing is listening.
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const int deadPort = closed.serverPort();
    closed.close();
    QElapsedTimer t;
    t.start();
    QVERIFY(!await(RouteVerifier::realGeoFetch(stalled.url(u"/geo"_s), deadPort, 3000ms)).has_value());
    // A refused connection has to end the fetch itself, long before its limit of 3000 ms.
    QVERIFY(t.elapsed() < 1000);
}

void RouteCheckTest::defaultsAreHttps() {
    const RouteVerifier v;
    // Adding or removing a default service means changing this number too.
    QCOMPARE(v.settings().endpoints.size(), 4);
    for (const QUrl& u : v.settings().endpoints)
        QCOMPARE(u.scheme(), u"https"_s);
    QCOMPARE(v.settings().reachability.scheme(), u"https"_s);
    QCOMPARE(v.settings().port, 8899);
    // The scripted settings above use the same number of attempts and the same budget as these
    // defaults.
    QCOMPARE(v.settings().tries, 8);
    QCOMPARE(v.settings().budget, 24000ms);
}

// Probe and fetch failures are results, never log lines. Qt itself may warn once when a reply that
// is already failing is aborted; that line is Qt's own, not ours.
void RouteCheckTest::init() {
    // The pattern matches each warning that does not begin with the quoted Qt text, and a match
    // fails the test. The setting lasts only for the current test function, so it is made in init,
    // which runs before each one.
    QTest::failOnWarning(QRegularExpression(u"^(?!QNetworkReplyImplPrivate::error: Internal problem).*"_s));
}

// The local servers, sockets and timers need an event loop, which the core application provides
// without a GUI.
QTEST_GUILESS_MAIN(RouteCheckTest)
#include "test_route_check.moc"
