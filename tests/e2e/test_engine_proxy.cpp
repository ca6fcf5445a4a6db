// The connection engine as a program: SOCKS5 and HTTP proxying, telemetry, permit checks, the DNS
// forwarder, its command line and its test controls.
#include "quorvia/core/tunnel/tunnel_controller.h"
#include "tests/e2e/tunnel_rig.h"

#include <QDateTime>
#include <QNetworkDatagram>
#include <QSignalSpy>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

// Builds a permit as the engine reads it: the payload is JSON text inside a string, not a nested
// object. The soft expiry is put 60 s before the hard one, so one argument fixes both times.
QByteArray permitText(double hardExpiresAt) {
    const Json payload = {{"expires_at", hardExpiresAt - 60}, {"hard_expires_at", hardExpiresAt}};
    return dumpJson(Json{{"payload", toStd(QString::fromUtf8(dumpJson(payload)))}, {"signature", "x"}});
}

// The engine is a separate process that reads the system clock, so permits are dated from real
// time and not from a clock the test controls.
double nowSeconds() {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

} // namespace

// Each test starts its own engine, usually on a port from freeTcpPort, and waits for a line of
// output before it connects. Without that wait the first connection could arrive before the engine
// listens.
class EngineProxyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fetchesThroughEveryProxyKindAndCountsBytes();
    void largeTransfersArriveWhole();
    void clientCloseClosesTheDestination();
    void refusesWhatItCannotServe();
    void permitGatesNewConnections();
    void dnsForwarderRelaysAndYieldsATakenPort();
    void cleanExitWritesFinalTelemetry();
    void commandLineAndTestControls();
    void backendOnlyServesTheAccountServer();
};

void EngineProxyTest::fetchesThroughEveryProxyKindAndCountsBytes() {
    EngineRig rig;
    const QByteArray body(20000, 'z');
    LocalHttpServer web(body);
    const quint16 port = freeTcpPort();
    EngineProcess engine(rig.engineExe(),
                         {u"--engine"_s, u"--port=%1"_s.arg(port), u"--dns-port=0"_s,
                          u"--telemetry-dir="_s + rig.file(u"telemetry"_s), u"--telemetry-interval=0.2"_s,
                          u"--report-domains"_s, u"--app-version=5.6.10"_s});
    QVERIFY2(waitForOutput(engine, u"listening on 127.0.0.1:"_s), qPrintable(engine.output()));

    const QByteArray get = "GET /page HTTP/1.1\r\nHost: x\r\n\r\n";
    const SocksOutcome byName =
        await(socksExchange(port, QByteArray("\x05\x01\x00", 3), socksDomain("localhost", web.port()), get));
    QCOMPARE(byName.method, QByteArray("\x05\x00", 2));
    QCOMPARE(byName.reply.left(2), QByteArray("\x05\x00", 2));
    QVERIFY(byName.data.startsWith("HTTP/1.1 200 OK"));
    QVERIFY(byName.data.endsWith(body));
    QVERIFY(byName.closedByPeer); // the destination closed, so the proxy closed too

    const SocksOutcome byIpv4 =
        await(socksExchange(port, QByteArray("\x05\x02\x02\x00", 4), socksIpv4(0x7f000001, web.port()), get));
    QVERIFY(byIpv4.data.endsWith(body));
    const SocksOutcome byIpv6 =
        await(socksExchange(port, QByteArray("\x05\x01\x00", 3), socksIpv6Loopback(web.port()), get));
    if (byIpv6.reply.size() == 10 && byIpv6.reply.at(1) == 0) {
        QVERIFY(byIpv6.data.endsWith(body));
    } else {
        QCOMPARE(byIpv6.reply.left(2),
                 QByteArray("\x05\x05", 2)); // no IPv6 loopback here: refused, not dropped
    }

    const QByteArray viaConnect = await(connectExchange(port, "localhost:" + QByteArray::number(web.port())));
    QVERIFY2(viaConnect.startsWith("HTTP/1.1 200 Connection established\r\n\r\nHTTP/1.1 200 OK"),
             viaConnect.left(200));
    QVERIFY(viaConnect.endsWith(body));

    const QByteArray plain = await(httpExchange(
        port, "GET http://localhost:" + QByteArray::number(web.port()) +
                  "/plain?q=1 HTTP/1.1\r\nHost: localhost\r\nProxy-Connection: keep-alive\r\n\r\n"));
    QVERIFY(plain.startsWith("HTTP/1.1 200 OK"));
    QVERIFY(plain.endsWith(body));
    // The destination saw an origin-form request without the proxy's own headers.
    QVERIFY(web.requests.last().startsWith("GET /plain?q=1 HTTP/1.1\r\n"));
    QVERIFY(!web.requests.last().contains("Proxy-Connection"));

    // The telemetry the client drains counts those bytes and names the host.
    const int fetches = byIpv6.data.endsWith(body) ? 5 : 4;
    qint64 connections = 0, down = 0, up = 0;
    Json domains = Json::array();
    QElapsedTimer t;
    t.start();
    while (connections < fetches && t.elapsed() < 10000) {
        QTest::qWait(100);
        if (const auto merged = await(WindowsTunnelController::drainTelemetryDir(rig.file(u"telemetry"_s)))) {
            connections += (*merged)["traffic"]["connections"].get<qint64>();
            down += (*merged)["traffic"]["bytes_down"].get<qint64>();
            up += (*merged)["traffic"]["bytes_up"].get<qint64>();
            for (const Json& d : (*merged)["domain_reports"]) {
                domains.push_back(d);
            }
            QCOMPARE((*merged)["client"]["app_version"].get<std::string>(), std::string("5.6.10"));
        }
    }
    QCOMPARE(connections, qint64(fetches));
    QVERIFY2(down >= fetches * body.size() && down < fetches * (body.size() + 200), QByteArray::number(down));
    QVERIFY(up >= fetches * 20);
    bool localhostOk = false;
    for (const Json& d : domains) {
        localhostOk = localhostOk || (d["domain"] == "localhost" && d["ok"].get<int>() >= 1);
        QVERIFY(d["domain"] != "127.0.0.1"); // addresses are not host names
    }
    QVERIFY(localhostOk);
}

void EngineProxyTest::largeTransfersArriveWhole() {
    // Far more than the relay buffers in each direction: nothing lost, reordered or stuck.
    EngineRig rig;
    QByteArray body;
    // The running numbers differ all along the 6 MiB, so a lost, repeated or swapped block changes
    // the content. A body of one repeated byte would hide a swap.
    for (int i = 0; body.size() < 6 * 1024 * 1024; ++i) {
        body += QByteArray::number(i) + ',';
    }
    LocalHttpServer web(body);
    const quint16 port = freeTcpPort();
    EngineProcess engine(rig.engineExe(), {u"--port=%1"_s.arg(port), u"--dns-port=0"_s});
    QVERIFY(waitForOutput(engine, u"listening on"_s));
    const SocksOutcome socks = await(socksExchange(
        port, QByteArray("\x05\x01\x00", 3), socksIpv4(0x7f000001, web.port()), "GET / HTTP/1.1\r\n\r\n"));
    QVERIFY(socks.data.endsWith(body));
    // The request carries the whole body up and the answer brings the same amount back, so one
    // exchange tests both directions through the HTTP path.
    const QByteArray upload = "POST http://127.0.0.1:" + QByteArray::number(web.port()) +
                              "/up HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) +
                              "\r\n\r\n" + body;
    const QByteArray plain = await(httpExchange(port, upload));
    QVERIFY(plain.endsWith(body));
    QVERIFY(web.bodies.last() == body);
    // The engine must also outlive both transfers.
    QCOMPARE(engine.process().state(), QProcess::Running);
}

void EngineProxyTest::clientCloseClosesTheDestination() {
    EngineRig rig;
    // A bare server is used so that the test holds the destination's end of the connection itself
    // and can watch its state.
    QTcpServer destination;
    QVERIFY(destination.listen(QHostAddress::LocalHost, 0));
    const quint16 port = freeTcpPort();
    EngineProcess engine(rig.engineExe(), {u"--port=%1"_s.arg(port), u"--dns-port=0"_s});
    QVERIFY(waitForOutput(engine, u"listening on"_s));
    for (const bool viaSocks : {true, false}) {
        auto client = std::make_unique<QTcpSocket>();
        client->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client->waitForConnected(5000));
        if (viaSocks) {
            // The greeting and the request go out in one write, without waiting for the method
            // reply. The engine has to keep the bytes after the greeting for the next step.
            client->write(QByteArray("\x05\x01\x00", 3) + socksIpv4(0x7f000001, destination.serverPort()));
        } else {
            client->write("CONNECT 127.0.0.1:" + QByteArray::number(destination.serverPort()) +
                          " HTTP/1.1\r\n\r\n");
        }
        QTRY_VERIFY_WITH_TIMEOUT(destination.hasPendingConnections(), 5000);
        std::unique_ptr<QTcpSocket> held(destination.nextPendingConnection());
        // For SOCKS, 12 bytes are the 2-byte method reply and the 10-byte connect reply. For
        // CONNECT, 20 is a lower bound that the status line exceeds. Waiting here makes sure that
        // the connection is accepted before any payload is sent.
        QTRY_VERIFY_WITH_TIMEOUT(client->bytesAvailable() >= (viaSocks ? 12 : 20), 5000);
        client->write("partial");
        QByteArray got;
        // The macro evaluates this expression many times. Each pass appends what has arrived, so
        // split data adds up, and a further pass after the match adds nothing.
        QTRY_COMPARE_WITH_TIMEOUT(got += held->readAll(), QByteArray("partial"), 5000);
        client->close();
        // Closing the client's side must reach the destination through the engine. Otherwise this
        // socket would stay connected until the timeout.
        QTRY_COMPARE_WITH_TIMEOUT(held->state(), QAbstractSocket::UnconnectedState, 5000);
    }
}

void EngineProxyTest::refusesWhatItCannotServe() {
    EngineRig rig;
    const quint16 port = freeTcpPort();
    // Nothing listens on this port, so connecting to it fails.
    const quint16 closed = freeTcpPort();
    EngineProcess engine(rig.engineExe(), {u"--port=%1"_s.arg(port), u"--dns-port=0"_s});
    QVERIFY(waitForOutput(engine, u"listening on"_s));

    const SocksOutcome authOnly = await(socksExchange(port, QByteArray("\x05\x01\x02", 3), {}, {}));
    // The client offers just method 2, and 0xff is the SOCKS answer that no offered method is
    // acceptable.
    QCOMPARE(authOnly.method, QByteArray("\x05\xff", 2));
    QByteArray bind = socksIpv4(0x7f000001, closed);
    // Byte 1 of a SOCKS request is the command. Changing it from 1 (connect) to 2 (bind) leaves a
    // well-formed request that must get reply 7, command not supported.
    bind[1] = '\x02';
    const SocksOutcome notConnect = await(socksExchange(port, QByteArray("\x05\x01\x00", 3), bind, {}));
    QCOMPARE(notConnect.reply.left(2), QByteArray("\x05\x07", 2));
    const SocksOutcome refused =
        await(socksExchange(port, QByteArray("\x05\x01\x00", 3), socksIpv4(0x7f000001, closed), {}));
    // Reply 5 is connection refused. The HTTP side reports the same failure as 502 below.
    QCOMPARE(refused.reply.left(2), QByteArray("\x05\x05", 2));

    // This is a request for a web server, not a proxy: it names no destination in its first line.
    // The next case lacks a port. Both get 400.
    QVERIFY(await(httpExchange(port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n")).startsWith("HTTP/1.1 400"));
    QVERIFY(await(httpExchange(port, "CONNECT nohost HTTP/1.1\r\n\r\n")).startsWith("HTTP/1.1 400"));
    QVERIFY(
        await(connectExchange(port, "127.0.0.1:" + QByteArray::number(closed))).startsWith("HTTP/1.1 502"));
    // 70000 bytes without a line end exceed what the engine keeps for a request head, so it
    // answers and does not go on collecting.
    QVERIFY(await(httpExchange(port, QByteArray(70000, 'A'))).startsWith("HTTP/1.1 431"));
    // None of these refusals may end the process, as it serves other connections too.
    QCOMPARE(engine.process().state(), QProcess::Running);
}

void EngineProxyTest::permitGatesNewConnections() {
    EngineRig rig;
    LocalHttpServer web("ok");
    const quint16 port = freeTcpPort();
    const QString runtime = rig.file(u"runtime/runtime.json"_s);
    const QString device = rig.file(u"runtime/device.json"_s);
    // Only the folder exists at the start, so the engine comes up in the state where the permit
    // file is missing.
    QDir().mkpath(rig.file(u"runtime"_s));
    EngineProcess engine(rig.engineExe(), {u"--engine"_s, u"--port=%1"_s.arg(port), u"--dns-port=0"_s,
                                           u"--runtime-config="_s + runtime, u"--device-file="_s + device,
                                           u"--require-lease"_s});
    QVERIFY(waitForOutput(engine, u"listening on"_s));
    QVERIFY(engine.output().contains(u"lease: the permit file is missing; new connections are refused"_s));
    const QByteArray get = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    // Each call opens a new connection, because the permit is checked for new connections. The
    // result is the version and reply code: 05 00 lets it through, 05 02 means not allowed.
    const auto socksReply = [&] {
        return await(socksExchange(port, QByteArray("\x05\x01\x00", 3), socksDomain("localhost", web.port()),
                                   get))
            .reply.left(2);
    };
    QCOMPARE(socksReply(), QByteArray("\x05\x02", 2));
    // The same refusal must hold on the HTTP path, where it shows as 403.
    QVERIFY(await(httpExchange(port, "GET http://localhost:" + QByteArray::number(web.port()) +
                                         "/ HTTP/1.1\r\nHost: localhost\r\n\r\n"))
                .startsWith("HTTP/1.1 403"));
    QVERIFY(engine.output().contains(u"lease: refused a connection to localhost"_s));

    // The client renews the files by renaming; the engine notices and lets connections through.
    await(WindowsTunnelController::_writeAtomic(device, R"({"device_id":"d","device_secret":"s"})"));
    await(WindowsTunnelController::_writeAtomic(runtime, permitText(nowSeconds() + 600)));
    // The engine picks up the new file with some delay, so the test waits for its message before
    // connecting.
    QTRY_VERIFY_WITH_TIMEOUT(engine.output().contains(u"proxying new connections"_s), 5000);
    QCOMPARE(socksReply(), QByteArray("\x05\x00", 2));

    // Just past its hard expiry the permit still serves while the client renews it (the client
    // stops the tunnel itself 31 s after the expiry); well past that, and malformed: refused.
    await(WindowsTunnelController::_writeAtomic(runtime, permitText(nowSeconds() - 20)));
    QTRY_VERIFY_WITH_TIMEOUT(engine.output().contains(u" while it is renewed"_s), 5000);
    QCOMPARE(socksReply(), QByteArray("\x05\x00", 2));
    // 20 s past the hard expiry is still served and 34 s is not, so the limit of the grace lies
    // between the two.
    await(WindowsTunnelController::_writeAtomic(runtime, permitText(nowSeconds() - 34)));
    // The check is repeated with new connections, since the first ones can still meet the old
    // permit.
    QTRY_COMPARE_WITH_TIMEOUT(socksReply(), QByteArray("\x05\x02", 2), 5000);
    // A valid permit is put back first. Without it, the refusal expected for the malformed file
    // could be left over from the expired one.
    await(WindowsTunnelController::_writeAtomic(runtime, permitText(nowSeconds() + 600)));
    QTRY_COMPARE_WITH_TIMEOUT(socksReply(), QByteArray("\x05\x00", 2), 5000);
    // The payload is an object here, not a string with JSON text. Its expiry is far in the future,
    // yet the permit is refused, so an unreadable permit never counts as a valid one.
    await(WindowsTunnelController::_writeAtomic(runtime, R"({"payload":{"hard_expires_at":1e12}})"));
    QTRY_COMPARE_WITH_TIMEOUT(socksReply(), QByteArray("\x05\x02", 2), 5000);
    QVERIFY(engine.output().contains(u"the permit has no readable hard expiry"_s));
}

void EngineProxyTest::dnsForwarderRelaysAndYieldsATakenPort() {
    EngineRig rig;
    QUdpSocket upstream;
    QVERIFY(upstream.bind(QHostAddress::LocalHost, 0));
    connect(&upstream, &QUdpSocket::readyRead, &upstream, [&upstream] {
        while (upstream.hasPendingDatagrams()) {
            const QNetworkDatagram q = upstream.receiveDatagram();
            upstream.writeDatagram(q.makeReply(q.data() + "-answered"));
        }
    });
    ScopedEnv resolver("TOLVA_ENGINE_DNS_UPSTREAM", u"127.0.0.1:%1"_s.arg(upstream.localPort()).toUtf8());
    const quint16 dnsPort = freeUdpPort();
    EngineProcess engine(rig.engineExe(),
                         {u"--port=%1"_s.arg(freeTcpPort()), u"--dns-port=%1"_s.arg(dnsPort)});
    QVERIFY(waitForOutput(engine, u"DNS forwarder on udp 127.0.0.1:%1"_s.arg(dnsPort)));
    QUdpSocket client;
    const QByteArray query(
        "\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x03www\x02ir\x00\x00\x01\x00\x01", 24);
    client.writeDatagram(query, QHostAddress::LocalHost, dnsPort);
    QTRY_VERIFY_WITH_TIMEOUT(client.hasPendingDatagrams(), 5000);
    QCOMPARE(client.receiveDatagram().data(), query + "-answered");

    // The DNS port taken by someone else: said on the output; the proxy still serves.
    QUdpSocket squatter;
    QVERIFY(squatter.bind(QHostAddress::LocalHost, 0));
    const quint16 proxyPort = freeTcpPort();
    EngineProcess second(rig.engineExe(),
                         {u"--port=%1"_s.arg(proxyPort), u"--dns-port=%1"_s.arg(squatter.localPort())});
    QVERIFY(
        waitForOutput(second, u"DNS forwarder unavailable on udp 127.0.0.1:%1"_s.arg(squatter.localPort())));
    QVERIFY(second.output().contains(u"listening on 127.0.0.1:%1"_s.arg(proxyPort)));
    QTcpSocket proxyClient;
    proxyClient.connectToHost(QHostAddress::LocalHost, proxyPort);
    QVERIFY(proxyClient.waitForConnected(5000));
    QCOMPARE(second.process().state(), QProcess::Running);
}

void EngineProxyTest::cleanExitWritesFinalTelemetry() {
    EngineRig rig;
    LocalHttpServer web("hello");
    const quint16 port = freeTcpPort();
    // With an interval of an hour no periodic report falls within the test, so the file found
    // below can come only from the exit.
    EngineProcess engine(rig.engineExe(),
                         {u"--port=%1"_s.arg(port), u"--dns-port=0"_s,
                          u"--telemetry-dir="_s + rig.file(u"telemetry"_s), u"--telemetry-interval=3600"_s});
    QVERIFY(waitForOutput(engine, u"listening on"_s));
    await(socksExchange(port, QByteArray("\x05\x01\x00", 3), socksIpv4(0x7f000001, web.port()),
                        "GET / HTTP/1.1\r\n\r\n"));
    ::kill(static_cast<pid_t>(engine.process().processId()), SIGTERM);
    QVERIFY(engine.process().waitForFinished(5000));
    // Exit code 0 shows that the engine handles the signal and finishes in order. A process ended
    // by the signal itself would not exit this way.
    QCOMPARE(engine.process().exitCode(), 0);
    const QStringList files = QDir(rig.file(u"telemetry"_s)).entryList(QDir::Files);
    // Exactly one file, with its final name: no temporary file may be left beside it.
    QCOMPARE(files.size(), 1);
    QVERIFY(files[0].startsWith(u"t_"_s) && files[0].endsWith(u".json"_s));
    const auto merged = await(WindowsTunnelController::drainTelemetryDir(rig.file(u"telemetry"_s)));
    QVERIFY(merged.has_value());
    QCOMPARE((*merged)["traffic"]["connections"].get<int>(), 1);
    // This engine runs without --report-domains, so the connection is counted but no host is
    // named.
    QVERIFY(!(*merged).contains("domain_reports") || (*merged)["domain_reports"].empty());
}

void EngineProxyTest::commandLineAndTestControls() {
    EngineRig rig;
    for (const QString& bad : {u"--port=abc"_s, u"--port="_s, u"--port=70000"_s, u"--port"_s, u"--prot=9000"_s,
                               u"--backend-only=1"_s, u"-x"_s, u"--relay-loops=0"_s}) {
        EngineProcess engine(rig.engineExe(), {u"--engine"_s, bad});
        QVERIFY(engine.process().waitForFinished(10000));
        QCOMPARE(engine.process().exitCode(), 2);
        const QString why = bad.startsWith(u"--port"_s)          ? u"invalid --port value"_s
                            : bad.startsWith(u"--relay-loops"_s) ? u"invalid --relay-loops value"_s
                                                                 : u"unknown option"_s;
        QVERIFY2(engine.output().contains(why) && engine.output().contains(u"usage: tolva_engine"_s),
                 qPrintable(engine.output()));
        QVERIFY(!engine.output().contains(u"listening on"_s));
    }
    {
        EngineProcess engine(rig.engineExe(), {u"--help"_s});
        QVERIFY(engine.process().waitForFinished(10000));
        QCOMPARE(engine.process().exitCode(), 0);
        QVERIFY(engine.output().startsWith(u"usage: tolva_engine"_s));
    }
    {
        ScopedEnv failure("TOLVA_ENGINE_TEST_START_FAILURE", QByteArray("no route to the proxy"));
        ScopedEnv exitAfter("TOLVA_ENGINE_TEST_EXIT_AFTER_MS", QByteArray("300"));
        ScopedEnv exitCode("TOLVA_ENGINE_TEST_EXIT_CODE", QByteArray("7"));
        const quint16 port = freeTcpPort();
        EngineProcess engine(rig.engineExe(), {u"--port=%1"_s.arg(port)});
        QVERIFY(engine.process().waitForFinished(10000));
        QCOMPARE(engine.process().exitCode(), 7);
        QVERIFY(engine.output().contains(u"خطا در شروع تونل: no route to the proxy"_s));
        QVERIFY(!engine.output().contains(u"listening on"_s));
    }
    {
        ScopedEnv delay("TOLVA_ENGINE_TEST_READY_DELAY_MS", QByteArray("500"));
        const quint16 port = freeTcpPort();
        QElapsedTimer t;
        t.start();
        EngineProcess engine(rig.engineExe(), {u"--port=%1"_s.arg(port), u"--dns-port=0"_s});
        QVERIFY(waitForOutput(engine, u"listening on"_s));
        QVERIFY(t.elapsed() >= 500);
    }
    {
        // A port in use is a start failure the user can read.
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::LocalHost, 0));
        EngineProcess engine(rig.engineExe(), {u"--port=%1"_s.arg(squatter.serverPort()), u"--dns-port=0"_s});
        QVERIFY(engine.process().waitForFinished(10000));
        QCOMPARE(engine.process().exitCode(), 1);
        QVERIFY(engine.output().contains(u"خطا در شروع تونل"_s));
    }
    {
        // So is one held by another engine, although its relay loops share their port.
        const quint16 port = freeTcpPort();
        EngineProcess first(rig.engineExe(), {u"--port=%1"_s.arg(port), u"--dns-port=0"_s, u"--relay-loops=3"_s});
        QVERIFY(waitForOutput(first, u"listening on"_s));
        QVERIFY2(first.output().contains(u"3 event loop(s)"_s), qPrintable(first.output()));
        EngineProcess second(rig.engineExe(), {u"--port=%1"_s.arg(port), u"--dns-port=0"_s, u"--relay-loops=3"_s});
        QVERIFY(second.process().waitForFinished(10000));
        QCOMPARE(second.process().exitCode(), 1);
        QCOMPARE(first.process().state(), QProcess::Running);
    }
}

void EngineProxyTest::backendOnlyServesTheAccountServer() {
    EngineRig rig;
    ScopedEnv appdata("APPDATA", rig.file(u"appdata"_s).toUtf8());
    const quint16 port = freeTcpPort();
    EngineProcess engine(rig.engineExe(), {u"--backend-only"_s, u"--port=%1"_s.arg(port)});
    (void)waitForOutput(engine, u"backend-only"_s, 20000);
    if (engine.output().contains(u"not built into this engine"_s)) {
        QVERIFY(engine.process().waitForFinished(5000));
        QCOMPARE(engine.process().exitCode(), 2);
        QSKIP("this build has no account server library");
    }
    QVERIFY2(engine.output().contains(u"account server on http://127.0.0.1:%1"_s.arg(port)),
             qPrintable(engine.output()));
    const QByteArray answer =
        await(httpExchange(port, "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                                     "\r\nConnection: close\r\n\r\n"));
    QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.left(200));
    QVERIFY(QFileInfo(rig.file(u"appdata/Quorvia/backend"_s)).isDir());

    // The same port again: the second server cannot start and says why.
    EngineProcess second(rig.engineExe(), {u"--backend-only"_s, u"--port=%1"_s.arg(port)});
    QVERIFY(second.process().waitForFinished(20000));
    QCOMPARE(second.process().exitCode(), 1);
    QVERIFY(second.output().contains(u"could not start on 127.0.0.1:%1"_s.arg(port)));
}

QTEST_GUILESS_MAIN(EngineProxyTest)
#include "test_engine_proxy.moc"
