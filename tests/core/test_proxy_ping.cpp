// The proxy prober: the attempt and stop rules with scripted probes, the TLS sample rule, and the
// real TCP and TLS probes against local listeners that answer, refuse, stall or send an alert.
#include "quorvia/core/servers/proxy_ping.h"
#include "tests/support/test_env.h"
#include "tests/support/tls_test_server.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

ProxyOption option(std::optional<QString> ip, int port, ProxyKind kind) {
    ProxyOption o;
    o.id = ip ? *ip + u':' + QString::number(port) : u"auto_eu"_s;
    o.ip = ip;
    o.port = port;
    o.kind = kind;
    o.region = u"EU"_s;
    return o;
}

// Outcomes of successive probe calls: a time, or none for a failure. Calls beyond the script fail.
struct ProbeScript {
    QList<std::optional<int>> connects;
    QList<std::optional<ProbeTiming>> handshakes;
    int connectCalls = 0;
    int handshakeCalls = 0;
    // Both kinds of probe append here, so the list shows the limit passed to each call in call
    // order.
    QList<std::chrono::milliseconds> timeouts;
};

// The script is taken by value, so the coroutine frame holds its own reference for as long as it
// runs. The counter goes up even past the end of the list, so the tests can see surplus calls.
QCoro::Task<std::optional<int>> scriptedConnect(std::shared_ptr<ProbeScript> s, std::chrono::milliseconds t) {
    s->timeouts.append(t);
    const int i = s->connectCalls++;
    co_return i < s->connects.size() ? s->connects.at(i) : std::nullopt;
}

// Two kinds of failure can be scripted. No timing means that no connection was made, while a
// timing with an empty TLS part means that the connection stood but the handshake failed.
QCoro::Task<std::optional<ProbeTiming>> scriptedHandshake(std::shared_ptr<ProbeScript> s,
                                                          std::chrono::milliseconds t) {
    s->timeouts.append(t);
    const int i = s->handshakeCalls++;
    co_return i < s->handshakes.size() ? s->handshakes.at(i) : std::nullopt;
}

// The connect probe comes first and the handshake probe second. Both lambdas share one script with
// the test, which reads the counters afterwards. Host and port are ignored, so answers depend on
// call order alone.
ProxyPinger scriptedPinger(std::shared_ptr<ProbeScript> s) {
    return ProxyPinger([s](QString, int, std::chrono::milliseconds t) { return scriptedConnect(s, t); },
                       [s](QString, int, std::chrono::milliseconds t) { return scriptedHandshake(s, t); });
}

// A listener whose accept queue is full: further SYNs are dropped, so connects hang until timeout.
class FullBacklog {
public:
    FullBacklog() {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zero initialisation leaves the port at 0, so the kernel picks a free one and getsockname
        // has to read it back.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(_fd, 0);
        socklen_t len = sizeof a;
        ::getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &len);
        _port = ntohs(a.sin_port);
        // The one connection the queue holds.
        _filler.connectToHost(QHostAddress::LocalHost, _port);
        // The kernel completes this connection without any accept call, and nothing here accepts
        // it, so it keeps its place in the queue for the life of the object. The wait matters:
        // until the filler is connected, a probe could take that place and succeed.
        QTRY_COMPARE_WITH_TIMEOUT(int(_filler.state()), int(QAbstractSocket::ConnectedState), 2000);
    }
    ~FullBacklog() { ::close(_fd); }
    int port() const { return _port; }

private:
    int _fd = -1;
    int _port = 0;
    QTcpSocket _filler;
};

// The port number is read before the local server closes on return. With no listener left, a
// connect to it is refused at once instead of hanging.
int unusedPort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

} // namespace

// These specialise a Qt template, so they have to stand at global scope and ahead of the first
// addColumn or QFETCH that uses the types.
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(QList<std::optional<int>>)
Q_DECLARE_METATYPE(std::optional<ProbeTiming>)

class ProxyPingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void stopRule_data();
    void stopRule();
    void automaticEntryFailsWithoutProbing();
    void tlsSample_data();
    void tlsSample();
    void pingTlsUsesHandshakesForOperaOnly();
    void tcpProbeOfLoopbackIsImmediate();
    void tcpProbeFailures();
    void tlsProbeOutcomes();
    void tlsProbeOfStalledPeerStopsAtLimit();
};

// "calls" is the number of probes really made and "pauses" the gaps between them, one fewer in
// each row.
void ProxyPingTest::stopRule_data() {
    QTest::addColumn<QList<std::optional<int>>>("outcomes");
    QTest::addColumn<QList<int>>("samples");
    QTest::addColumn<int>("calls");
    QTest::addColumn<int>("pauses");
    const std::optional<int> miss;
    QTest::newRow("three answers") << QList<std::optional<int>>{120, 80, 100} << QList<int>{120, 80, 100} << 3
                                   << 2;
    // The scripted 50 is never reached: two failures with no sample so far end the ping after two
    // calls and one pause.
    QTest::newRow("two misses stop early")
        << QList<std::optional<int>>{miss, miss, 50} << QList<int>{} << 2 << 1;
    QTest::newRow("miss then answer goes on")
        << QList<std::optional<int>>{miss, 90, 110} << QList<int>{90, 110} << 3 << 2;
    // Two failures in a row do not stop a ping that already has a sample, so the third call is
    // still made.
    QTest::newRow("answer then misses")
        << QList<std::optional<int>>{700, miss, miss} << QList<int>{700} << 3 << 2;
}

void ProxyPingTest::stopRule() {
    QFETCH(QList<std::optional<int>>, outcomes);
    QFETCH(QList<int>, samples);
    QFETCH(int, calls);
    QFETCH(int, pauses);
    auto script = std::make_shared<ProbeScript>();
    script->connects = outcomes;
    QElapsedTimer t;
    t.start();
    const PingResult r = await(scriptedPinger(script).pingTcp(option(u"10.0.0.1"_s, 443, ProxyKind::http)));
    // The time is read before the checks so that they don't add to it. Two pauses must give 158 to
    // 239 ms and one pause 78 to 159 ms, so a missing or an extra pause falls outside the window.
    const qint64 ms = t.elapsed();
    // Attempts is the planned number, 3 even in the row where only two calls are made.
    QCOMPARE(r.attempts, 3);
    QCOMPARE(r.samples, samples);
    QCOMPARE(script->connectCalls, calls);
    QCOMPARE(script->timeouts, QList<std::chrono::milliseconds>(calls, 2500ms));
    // 80 ms between attempts, none after the last one made.
    QVERIFY2(ms >= 80 * pauses - 2 && ms < 80 * (pauses + 1), qPrintable(QString::number(ms)));
}

void ProxyPingTest::automaticEntryFailsWithoutProbing() {
    auto script = std::make_shared<ProbeScript>();
    // These answers would succeed, so a stray connect probe would show up in the samples as well
    // as in the counter.
    script->connects = {10, 10, 10};
    const PingResult r = await(scriptedPinger(script).pingTls(option(std::nullopt, 443, ProxyKind::opera)));
    QVERIFY(r.samples.isEmpty());
    QCOMPARE(r.attempts, 3);
    QCOMPARE(script->connectCalls + script->handshakeCalls, 0);
}

// The handshake time becomes the sample only when it exceeds three times the connect time plus 20
// ms. For {5, 180} the limit is 35, so the sample is 180; for {60, 150} it is 200, so the connect
// time of 60 stays.
void ProxyPingTest::tlsSample_data() {
    QTest::addColumn<std::optional<ProbeTiming>>("timing");
    QTest::addColumn<std::optional<int>>("sample");
    QTest::newRow("handshake far above connect") << std::optional(ProbeTiming{5, 180}) << std::optional(180);
    QTest::newRow("handshake near connect") << std::optional(ProbeTiming{60, 150}) << std::optional(60);
    QTest::newRow("exactly 3x+20 keeps connect") << std::optional(ProbeTiming{10, 50}) << std::optional(10);
    QTest::newRow("one above 3x+20") << std::optional(ProbeTiming{10, 51}) << std::optional(51);
    // A failed handshake gives no sample at all; the connect time of 10 is not used in its place.
    QTest::newRow("handshake failed") << std::optional(ProbeTiming{10, std::nullopt}) << std::optional<int>();
    QTest::newRow("no connection") << std::optional<ProbeTiming>() << std::optional<int>();
}

void ProxyPingTest::tlsSample() {
    QFETCH(std::optional<ProbeTiming>, timing);
    QFETCH(std::optional<int>, sample);
    QCOMPARE(ProxyPinger::tlsSample(timing), sample);
}

void ProxyPingTest::pingTlsUsesHandshakesForOperaOnly() {
    // Both pings below share this script, so its counters add up over the two.
    auto script = std::make_shared<ProbeScript>();
    script->connects = {30, 31, 32};
    script->handshakes = {ProbeTiming{5, 180}, ProbeTiming{5, std::nullopt}, ProbeTiming{60, 150}};
    const ProxyPinger pinger = scriptedPinger(script);

    const PingResult socks = await(pinger.pingTls(option(u"10.0.0.2"_s, 1080, ProxyKind::socks5)));
    QCOMPARE(socks.samples, (QList<int>{30, 31, 32}));
    QCOMPARE(script->handshakeCalls, 0);

    const PingResult opera = await(pinger.pingTls(option(u"10.0.0.3"_s, 443, ProxyKind::opera)));
    // The first timing gives 180, since 180 is above 35. The second has no handshake and counts as
    // a miss, and the third gives 60, since 150 is below 200. A single miss in the middle does not
    // end the ping.
    QCOMPARE(opera.samples, (QList<int>{180, 60}));
    QCOMPARE(script->handshakeCalls, 3);
    // Still the three connects of the SOCKS5 ping: the Opera ping takes its connect times from the
    // handshake probe.
    QCOMPARE(script->connectCalls, 3);
}

void ProxyPingTest::tcpProbeOfLoopbackIsImmediate() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QByteArray received;
    int accepted = 0;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket* s = server.nextPendingConnection()) {
            ++accepted;
            connect(s, &QTcpSocket::readyRead, s, [s, &received] { received += s->readAll(); });
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    QList<int> times;
    for (int i = 0; i < 5; ++i) {
        const auto ms = await(ProxyPinger::_tcpProbe(u"127.0.0.1"_s, server.serverPort(), 2500ms));
        QVERIFY(ms.has_value());
        times.append(*ms);
    }
    // The stopwatch covers the connect alone: 0 or 1 ms on loopback. A busy machine may stretch
    // some probes, so the best of five must show it and the typical one stay close.
    std::sort(times.begin(), times.end());
    QVERIFY2(times.first() <= 1, qPrintable(QString::number(times.first())));
    QVERIFY2(times.at(2) <= 5, qPrintable(QString::number(times.at(2))));
    // The connections are closed right away, and nothing was sent before they were (what a probe
    // sent would have been read before its close).
    QTRY_VERIFY(accepted == 5 && server.findChildren<QTcpSocket*>().isEmpty());
    QCOMPARE(received, QByteArray());
}

void ProxyPingTest::tcpProbeFailures() {
    QElapsedTimer t;
    t.start();
    // A refusal must end the probe early: 500 ms is far below the 2500 ms limit.
    QCOMPARE(await(ProxyPinger::_tcpProbe(u"127.0.0.1"_s, unusedPort(), 2500ms)), std::optional<int>());
    QVERIFY(t.elapsed() < 500);

    FullBacklog dropping;
    t.restart();
    QCOMPARE(await(ProxyPinger::_tcpProbe(u"127.0.0.1"_s, dropping.port(), 300ms)), std::optional<int>());
    // The lower bound lies a little under the 300 ms limit, so a timer that fires slightly early
    // still passes.
    QVERIFY2(t.elapsed() >= 270 && t.elapsed() < 800, qPrintable(QString::number(t.elapsed())));

    // The same through the pinger: two attempts that time out, no third.
    t.restart();
    // The lambda ignores the limit the pinger hands it and uses 200 ms, which makes the expected
    // time about 200 + 80 + 200 = 480 ms. The temporary pinger lives until the end of the full
    // expression, and so through the whole await.
    const PingResult r = await(ProxyPinger([](QString host, int port, std::chrono::milliseconds) {
                                   return ProxyPinger::_tcpProbe(host, port, 200ms);
                               }).pingTcp(option(u"127.0.0.1"_s, dropping.port(), ProxyKind::http)));
    QVERIFY(r.samples.isEmpty());
    QVERIFY2(t.elapsed() >= 450 && t.elapsed() < 900, qPrintable(QString::number(t.elapsed())));
}

void ProxyPingTest::tlsProbeOutcomes() {
    TlsTestServer good;
    // The first handshake in the process loads the TLS backend on both ends; measure the second.
    QVERIFY(await(ProxyPinger::_tlsProbe(u"127.0.0.1"_s, good.port(), 2500ms)).has_value());
    const auto ok = await(ProxyPinger::_tlsProbe(u"127.0.0.1"_s, good.port(), 2500ms));
    // QVERIFY returns from the test on failure, so the dereferences below are reached only with a
    // value.
    QVERIFY(ok.has_value());
    QVERIFY(ok->tlsMs.has_value());
    QVERIFY2(ok->tcpMs >= 0 && ok->tcpMs < 500, qPrintable(QString::number(ok->tcpMs)));
    QVERIFY(*ok->tlsMs < 1000);
    QCOMPARE(good.totalHits(), 0); // the handshake only, no request

    // This peer accepts the TCP connection and then sends an alert, so the timing exists but its
    // TLS part is empty. Finishing within 1000 ms shows that the alert ended the probe and not the
    // 2500 ms limit.
    TlsTestServer alerting(TlsMode::alert);
    QElapsedTimer t;
    t.start();
    const auto alert = await(ProxyPinger::_tlsProbe(u"127.0.0.1"_s, alerting.port(), 2500ms));
    QVERIFY(alert.has_value());
    QVERIFY(!alert->tlsMs.has_value());
    QVERIFY(t.elapsed() < 1000);
    // A single connection means that a failed handshake is not retried inside the probe.
    QCOMPARE(alerting.connections(), 1);

    QCOMPARE(await(ProxyPinger::_tlsProbe(u"127.0.0.1"_s, unusedPort(), 2500ms)),
             std::optional<ProbeTiming>());
}

void ProxyPingTest::tlsProbeOfStalledPeerStopsAtLimit() {
    TlsTestServer silent(TlsMode::stallHandshake);
    QElapsedTimer t;
    t.start();
    const auto stalled = await(ProxyPinger::_tlsProbe(u"127.0.0.1"_s, silent.port(), 2500ms));
    QVERIFY(stalled.has_value());
    QVERIFY(!stalled->tlsMs.has_value());
    // The probe runs at least 300 ms beyond the 2500 ms passed in, so that argument is not a cap
    // on its total time.
    QVERIFY2(t.elapsed() >= 2800 && t.elapsed() < 3500, qPrintable(QString::number(t.elapsed())));
}

// Probe and fetch failures are results, never log lines.
void ProxyPingTest::init() {
    // Qt Test drops these patterns at the end of each test function, so they are set again in
    // init, which runs before every function and data row.
    QTest::failOnWarning(QRegularExpression(u".*"_s));
}

QTEST_GUILESS_MAIN(ProxyPingTest)
#include "test_proxy_ping.moc"
