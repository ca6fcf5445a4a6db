// The local admin link: recognising a loopback account server, the health check, and starting
// the real engine in backend-only mode to get a link that signs the browser in with the local key.
#include "tests/e2e/test_account_server_client.h"

#include "quorvia/core/backend/local_backend.h"
#include "quorvia/platform/local_backend_paths.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>

#include <signal.h>

using namespace servertest;
using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

// Port 0 lets the system choose an unused loopback port. The probe closes on return, so nothing is
// listening on the returned port when the caller uses it.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Answers every request with a fixed status and counts the connections.
class FixedStatusServer : public QTcpServer {
public:
    explicit FixedStatusServer(int status) : _status(status) {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting sockets, so the queue is
            // emptied here.
            while (QTcpSocket* s = nextPendingConnection()) {
                ++connections;
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    // The request is thrown away unparsed: the answer depends on _status alone.
                    // Content-Length: 0 tells the client that no body follows.
                    s->readAll();
                    s->write("HTTP/1.1 " + QByteArray::number(_status) + " X\r\nContent-Length: 0\r\n\r\n");
                    s->disconnectFromHost();
                });
                // deleteLater postpones the deletion to the event loop, because the socket is
                // still emitting its own signal at this point.
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    // Counts TCP connections. As the answer closes its socket, a health check that opens one
    // connection adds one. It is public so that a test can reset it between phases.
    int connections = 0;

private:
    int _status;
};

// Answers every request with fixed bytes and, unless told to close, keeps the connection open
// the way an HTTP/1.1 server may; counts the connections the client has closed.
class RawAnswerServer : public QTcpServer {
public:
    RawAnswerServer(QByteArray answer, bool close) : _answer(std::move(answer)), _close(close) {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    s->readAll();
                    s->write(_answer);
                    if (_close) {
                        s->disconnectFromHost();
                    }
                });
                connect(s, &QTcpSocket::disconnected, s, [this, s] {
                    ++closed;
                    s->deleteLater();
                });
            }
        });
    }
    // Its sockets go first, while the counter they report to still exists.
    ~RawAnswerServer() override { qDeleteAll(findChildren<QTcpSocket*>()); }
    int closed = 0;

private:
    QByteArray _answer;
    bool _close;
};

// Records launches instead of performing them. An entry in calls is the program path followed by
// its arguments, so index 0 is the program.
struct Starts {
    QList<QStringList> calls;
    // The returned function captures this object, so the Starts must still exist whenever the
    // backend launches something. The result is what the backend is told about the launch.
    DetachedStarter fake(bool result) {
        return [this, result](const QString& program, const QStringList& args, const QString&) {
            calls.append(QStringList{program} + args);
            return result;
        };
    }
};

} // namespace

class LocalLinkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void loopbackAndPort_data();
    void loopbackAndPort();
    void healthCheckEndsWithTheAnswer_data();
    void healthCheckEndsWithTheAnswer();
    void healthyServerNeedsNoEngine();
    void nothingAnsweringWithoutEngine();
    void unhealthyServerStartsTheEngine();
    void realEngineServesThePanel();
};

// The port column is 80 wherever the URL gives no port, even for https and for text that is not a
// URL.
void LocalLinkTest::loopbackAndPort_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("loopback");
    QTest::addColumn<int>("port");
    QTest::newRow("ipv4 with port") << u"http://127.0.0.1:8081"_s << true << 8081;
    QTest::newRow("localhost") << u"http://localhost"_s << true << 80;
    QTest::newRow("https localhost") << u"https://localhost"_s << true << 80;
    QTest::newRow("ipv6") << u"http://[::1]:9000"_s << true << 9000;
    QTest::newRow("other loopback address") << u"http://127.0.0.2:8081"_s << false << 8081;
    QTest::newRow("remote") << u"https://api.example.com"_s << false << 80;
    QTest::newRow("not a url") << u"::::"_s << false << 80;
}

void LocalLinkTest::loopbackAndPort() {
    QFETCH(QString, url);
    QFETCH(bool, loopback);
    QFETCH(int, port);
    LocalBackend b(url, {}, {});
    QCOMPARE(b.isLoopbackUrl(), loopback);
    QCOMPARE(b.enginePort(), port);
}

void LocalLinkTest::healthCheckEndsWithTheAnswer_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("close");
    QTest::addColumn<bool>("healthy");
    QTest::addColumn<bool>("complete"); // false: the check must give up at its limit
    const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    QTest::newRow("keep-alive 200, sized body")
        << ok + "Content-Length: 15\r\n\r\n{\"status\":\"ok\"}" << false << true << true;
    QTest::newRow("keep-alive 503") << QByteArray("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 5\r\n\r\nbusy\n")
                                    << false << false << true;
    QTest::newRow("keep-alive 200, chunked")
        << ok + "Transfer-Encoding: chunked\r\n\r\n4\r\n{\"st\r\nb;x=1\r\natus\":\"ok\"}\r\n0\r\n\r\n" << false
        << true << true;
    QTest::newRow("interim 100, then 200")
        << "HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: 2\r\n\r\n{}" << false << true << true;
    QTest::newRow("200 ended by close") << ok + "\r\n{\"status\":\"ok\"}" << true << true << true;
    QTest::newRow("200 cut short by close") << ok + "Content-Length: 50\r\n\r\n{}" << true << false << true;
    QTest::newRow("keep-alive 200, body never complete")
        << ok + "Content-Length: 50\r\n\r\n{}" << false << false << false;
    QTest::newRow("keep-alive, head never complete") << ok << false << false << false;
}

void LocalLinkTest::healthCheckEndsWithTheAnswer() {
    QFETCH(QByteArray, answer);
    QFETCH(bool, close);
    QFETCH(bool, healthy);
    QFETCH(bool, complete);
    RawAnswerServer server(answer, close);
    LocalBackend b(u"http://127.0.0.1:%1"_s.arg(server.serverPort()), {}, {});
    b.requestLimit = b.receiveLimit = std::chrono::milliseconds(1000);
    QElapsedTimer t;
    t.start();
    QCOMPARE(await(b._healthy()), healthy);
    const qint64 ms = t.elapsed();
    if (complete) {
        QVERIFY2(ms < 300, qPrintable(u"%1 ms"_s.arg(ms))); // not held by a connection left open
    } else {
        QVERIFY2(ms >= 900 && ms < 1700, qPrintable(u"%1 ms"_s.arg(ms)));
    }
    QTRY_COMPARE_WITH_TIMEOUT(server.closed, 1, 500); // the client closes its end at once
}

void LocalLinkTest::healthyServerNeedsNoEngine() {
    Fixture f;
    Starts starts;
    // There is no file at the engine path, so the link can come only from the server that the
    // fixture already runs.
    LocalBackend b(f.server->baseUrl(), u"/nonexistent/tolva_engine"_s, f.server->backendFolder());
    b.startDetached = starts.fake(true);
    QVERIFY(await(b._healthy()));
    // The server writes this key file itself. It is trimmed here because the link must carry the
    // bare key.
    const QString key = QString::fromLatin1(f.dir.read(u"backend/admin_local_key.txt"_s).trimmed());
    QCOMPARE(await(b.localAdminLink()), f.server->baseUrl() + u"/admin/local-login?key="_s + key);
    QVERIFY(starts.calls.isEmpty());
}

void LocalLinkTest::nothingAnsweringWithoutEngine() {
    // The empty folder holds neither an engine nor a key file, so the link falls back to the plain
    // /admin page.
    TempFolder empty;
    Starts starts;
    const QString base = u"http://127.0.0.1:%1"_s.arg(freePort());
    LocalBackend b(base, empty.file(u"engine/tolva_engine"_s), empty.path());
    b.startDetached = starts.fake(true);
    QElapsedTimer t;
    t.start();
    QCOMPARE(await(b.localAdminLink()), base + u"/admin"_s);
    QVERIFY(starts.calls.isEmpty()); // there is no engine file to start
    QVERIFY(t.elapsed() < 1500);     // one failed check, no polling
}

void LocalLinkTest::unhealthyServerStartsTheEngine() {
    FixedStatusServer unhealthy(503);
    TempFolder folder;
    // The content is never run, since the starter is a fake. The file just has to exist, because a
    // missing engine file suppresses the launch.
    folder.write(u"engine/tolva_engine"_s, "#!/bin/sh\n");
    Starts starts;
    const QString base = u"http://127.0.0.1:%1"_s.arg(unhealthy.serverPort());
    LocalBackend b(base, folder.file(u"engine/tolva_engine"_s), folder.path());
    b.startDetached = starts.fake(true);
    // Four tries 20 ms apart keep the polling short, while the count still differs from the single
    // first check.
    b.healthTries = 4;
    b.healthPause = std::chrono::milliseconds(20);
    // The server does answer, but with 503: an answer alone is not health.
    QVERIFY(!await(b._healthy()));
    // The direct check above already opened a connection. Resetting leaves the count to
    // localAdminLink.
    unhealthy.connections = 0;
    QCOMPARE(await(b.localAdminLink()), base + u"/admin"_s);
    QCOMPARE(starts.calls.size(), 1);
    // mid(1) drops the program path and compares the arguments alone. The port passed on is the
    // one from the URL.
    QCOMPARE(starts.calls[0].mid(1),
             QStringList({u"--backend-only"_s, u"--port=%1"_s.arg(unhealthy.serverPort())}));
    QCOMPARE(unhealthy.connections, 1 + 4); // the first check, then every try

    // A key file is used once it exists, trimmed, whatever the health.
    folder.write(u"admin_local_key.txt"_s, "  the-key-123 \n");
    starts.calls.clear();
    b.startDetached = starts.fake(false); // a start that fails changes nothing but the waiting
    QCOMPARE(await(b.localAdminLink()), base + u"/admin/local-login?key=the-key-123"_s);
    QCOMPARE(starts.calls.size(), 1);
}

void LocalLinkTest::realEngineServesThePanel() {
    const QString engine = QDir(QStringLiteral(ZENTREL_ENGINE_DIR)).filePath(u"tolva_engine"_s);
    if (!QFileInfo(engine).isExecutable()) {
        QSKIP("the engine is not built");
    }
    TempFolder appData;
    // This must come before localAdminKeyFolder() and before the launch: the engine inherits the
    // environment when it starts, and both sides have to arrive at the same key folder.
    ScopedEnv env("APPDATA", appData.path().toUtf8());
    const quint16 port = freePort();
    const QString base = u"http://127.0.0.1:%1"_s.arg(port);
    LocalBackend b(base, engine, localAdminKeyFolder());
    QCOMPARE(localAdminKeyFolder(), QDir(appData.path()).filePath(u"Quorvia/backend"_s));
    qint64 pid = 0;
    // startDetached writes the process id into pid. A detached process outlives the call and is
    // not tied to a Qt object, so the test has to stop it by this id.
    b.startDetached = [&pid](const QString& program, const QStringList& args, const QString& workDir) {
        return QProcess::startDetached(program, args, workDir, &pid);
    };
    QElapsedTimer t;
    t.start();
    const QString link = await(b.localAdminLink());
    const qint64 startMs = t.elapsed();
    // A failure returns here, before the guard exists. That matters because kill with id 0 would
    // signal the test's own process group.
    QVERIFY(pid > 0);
    // The guard copies pid and runs on every later return, including one from a failed check, so
    // the engine is not left running.
    auto stopEngine = qScopeGuard([pid] { ::kill(static_cast<pid_t>(pid), SIGTERM); });
    qInfo("backend-only engine answered after %lld ms", static_cast<long long>(startMs));

    const QString key = QString::fromLatin1(appData.read(u"Quorvia/backend/admin_local_key.txt"_s).trimmed());
    QVERIFY(key.size() >= 32);
    QCOMPARE(link, base + u"/admin/local-login?key="_s + key);

    // The link signs the browser in; a second call finds the server healthy and starts nothing.
    QNetworkAccessManager nam;
    nam.setProxy(QNetworkProxy::NoProxy);
    // Following the redirect would hide the 303 and its cookie behind the answer of the target
    // page.
    nam.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(link)));
    QSignalSpy done(reply, &QNetworkReply::finished);
    QVERIFY(done.wait(5000));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 303);
    QVERIFY(reply->rawHeader("Set-Cookie").contains("HttpOnly"));
    reply->deleteLater();
    // Another launch would store a different id in pid, so an unchanged value shows that none took
    // place.
    const qint64 first = pid;
    QCOMPARE(await(b.localAdminLink()), link);
    QCOMPARE(pid, first);

    // The seeded demo configuration is there.
    reply = nam.get(QNetworkRequest(QUrl(base + u"/api/public/config?platform=windows&version=5.6.10"_s)));
    QSignalSpy configDone(reply, &QNetworkReply::finished);
    QVERIFY(configDone.wait(5000));
    const auto config = quorvia::parseJson(reply->readAll());
    reply->deleteLater();
    // The parse result is optional, so it is tested before it is dereferenced.
    QVERIFY(config && (*config)["plans"].size() == 3);
}

QTEST_GUILESS_MAIN(LocalLinkTest)
#include "test_account_server_local_link.moc"
