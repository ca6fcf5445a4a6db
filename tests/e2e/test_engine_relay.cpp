// The engine's relay as a program: half-closed connections in both directions, idle relays ended
// after the idle time, the session cap from the descriptor limit (refusing, never hanging, and
// never held by silent clients), no connection from the proxy to itself, and its other relay
// loops used only under many clients.
#include "tests/e2e/tunnel_rig.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>

using namespace Qt::StringLiterals;
using namespace quorvia::testing;

namespace {

// Blocking loopback sockets: the engine is another process, so the test may wait on them.
class Raw {
public:
    explicit Raw(int fd = -1) : _fd(fd) {}
    Raw(Raw&& o) noexcept : _fd(std::exchange(o._fd, -1)) {}
    Raw& operator=(Raw&& o) noexcept {
        std::swap(_fd, o._fd);
        return *this;
    }
    ~Raw() {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    int fd() const { return _fd; }

    static Raw connectTo(quint16 port) {
        Raw r(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(r._fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            return Raw();
        }
        return r;
    }
    bool send(const QByteArray& bytes) const {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(_fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            done += n;
        }
        return true;
    }
    void shutWrite() const { ::shutdown(_fd, SHUT_WR); }
    // The peer has closed or reset the connection (checked without waiting or consuming a byte).
    bool peerEnded() const {
        char c;
        const ssize_t n = ::recv(_fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    // Up to `n` bytes, or fewer when the peer ends or `timeoutMs` passes without a byte.
    QByteArray receive(qsizetype n, int timeoutMs = 5000, bool* ended = nullptr) const {
        QByteArray out;
        char buf[65536];
        while (out.size() < n) {
            pollfd p{_fd, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0) {
                break;
            }
            const ssize_t got = ::recv(_fd, buf, size_t(std::min<qsizetype>(sizeof buf, n - out.size())), 0);
            if (got <= 0) {
                if (ended) {
                    *ended = true;
                }
                break;
            }
            out.append(buf, got);
        }
        return out;
    }
    QByteArray receiveToEnd(int timeoutMs = 5000, bool* ended = nullptr) const {
        return receive(1 << 30, timeoutMs, ended);
    }

private:
    int _fd;
};

class RawListener {
public:
    RawListener() : _fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(_fd.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(_fd.fd(), 256);
        socklen_t len = sizeof a;
        ::getsockname(_fd.fd(), reinterpret_cast<sockaddr*>(&a), &len);
        _port = ntohs(a.sin_port);
    }
    quint16 port() const { return _port; }
    Raw accept(int timeoutMs = 5000) const {
        pollfd p{_fd.fd(), POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) {
            return Raw();
        }
        return Raw(::accept4(_fd.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    }

private:
    Raw _fd;
    quint16 _port = 0;
};

QByteArray pattern(qsizetype n, char seed) {
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i) {
        b[i] = char(seed + i % 61);
    }
    return b;
}

QByteArray socksConnect(quint16 port) {
    return QByteArray("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11) + char(port >> 8) + char(port & 0xff);
}

// A relay to `destination` through the engine on `proxyPort`, by SOCKS5 or HTTP CONNECT, ready
// to carry bytes; an invalid Raw when the engine did not set it up.
Raw relayTo(quint16 proxyPort, quint16 destination, bool viaSocks) {
    Raw c = Raw::connectTo(proxyPort);
    if (c.fd() < 0) {
        return c;
    }
    if (viaSocks) {
        c.send(socksConnect(destination));
        if (c.receive(12) != QByteArray("\x05\x00\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12)) {
            return Raw();
        }
    } else {
        c.send("CONNECT 127.0.0.1:" + QByteArray::number(destination) + " HTTP/1.1\r\nHost: x\r\n\r\n");
        const QByteArray expected = "HTTP/1.1 200 Connection established\r\n\r\n";
        if (c.receive(expected.size()) != expected) {
            return Raw();
        }
    }
    return c;
}

} // namespace

class EngineRelayTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void halfCloseKeepsTheOtherDirection_data();
    void halfCloseKeepsTheOtherDirection();
    void idleRelaysEndActiveOnesStay();
    void sessionCapRefusesInsteadOfHanging();
    void silentClientsCannotFillTheCap();
    void refusesToConnectToItself();
    void fewClientsStayOnOneLoopManySpread();
};

void EngineRelayTest::halfCloseKeepsTheOtherDirection_data() {
    QTest::addColumn<bool>("viaSocks");
    QTest::addColumn<bool>("clientEndsFirst");
    QTest::newRow("socks, client sends and shuts down") << true << true;
    QTest::newRow("connect, client sends and shuts down") << false << true;
    QTest::newRow("socks, destination ends first") << true << false;
    QTest::newRow("connect, destination ends first") << false << false;
}

// Far more than the socket buffers each way, so bytes are still in flight when the FIN comes.
void EngineRelayTest::halfCloseKeepsTheOtherDirection() {
    QFETCH(bool, viaSocks);
    QFETCH(bool, clientEndsFirst);
    EngineRig rig;
    const quint16 port = freeTcpPort();
    EngineProcess engine(rig.engineExe(), {u"--port=%1"_s.arg(port), u"--dns-port=0"_s});
    QVERIFY(waitForOutput(engine, u"listening on"_s));
    RawListener destination;
    const QByteArray request = pattern(3 * 1024 * 1024, 'a');
    const QByteArray answer = pattern(5 * 1024 * 1024, 'A');
    QByteArray received;
    bool destinationSawEnd = false;
    std::thread server([&] {
        Raw s = destination.accept();
        if (clientEndsFirst) {
            // Reads the whole request (up to the client's FIN), then answers and closes.
            received = s.receiveToEnd(10000, &destinationSawEnd);
            s.send(answer);
        } else {
            // Answers first and ends its side, then still takes what the client sends.
            s.send(answer);
            s.shutWrite();
            received = s.receiveToEnd(10000, &destinationSawEnd);
        }
    });
    Raw client = relayTo(port, destination.port(), viaSocks);
    QVERIFY(client.fd() >= 0);
    bool clientSawEnd = false;
    QByteArray got;
    if (clientEndsFirst) {
        QVERIFY(client.send(request));
        client.shutWrite();
        got = client.receiveToEnd(10000, &clientSawEnd);
    } else {
        got = client.receiveToEnd(10000, &clientSawEnd); // the destination's end arrives...
        QVERIFY(client.send(request));                   // ...and the client may still send
        client.shutWrite();
    }
    server.join();
    QVERIFY(clientSawEnd && destinationSawEnd);
    QCOMPARE(got.size(), answer.size());
    QVERIFY(got == answer);
    QCOMPARE(received.size(), request.size());
    QVERIFY(received == request);
    // With both directions done the session is gone: its client socket is closed.
    bool closed = false;
    client.receiveToEnd(3000, &closed);
    QVERIFY(closed);
    QCOMPARE(engine.process().state(), QProcess::Running);
}

void EngineRelayTest::idleRelaysEndActiveOnesStay() {
    EngineRig rig;
    const quint16 port = freeTcpPort();
    // 0.02 minutes: 1.2 s without a byte ends a relay.
    EngineProcess engine(rig.engineExe(), {u"--port=%1"_s.arg(port), u"--dns-port=0"_s, u"--relay-idle-minutes=0.02"_s});
    QVERIFY(waitForOutput(engine, u"idle ones end after 1.2 s"_s));
    RawListener destination;
    Raw idle = relayTo(port, destination.port(), true);
    QElapsedTimer sinceIdle; // the idle relay's last byte
    sinceIdle.start();
    Raw idleFar = destination.accept();
    Raw busy = relayTo(port, destination.port(), false);
    Raw busyFar = destination.accept();
    QVERIFY(idle.fd() >= 0 && busy.fd() >= 0 && idleFar.fd() >= 0 && busyFar.fd() >= 0);
    QElapsedTimer t;
    t.start();
    bool idleEnded = false;
    // The busy relay passes a byte every 300 ms and stays; the idle one ends.
    while (t.elapsed() < 3000 || (!idleEnded && t.elapsed() < 10000)) {
        QVERIFY(busy.send("x"));
        QCOMPARE(busyFar.receive(1, 3000), QByteArray("x"));
        if (!idleEnded) {
            pollfd p{idle.fd(), POLLIN, 0};
            if (::poll(&p, 1, 0) == 1) {
                idle.receive(1, 0, &idleEnded);
                QVERIFY(idleEnded);
                QVERIFY2(sinceIdle.elapsed() >= 1100, QByteArray::number(sinceIdle.elapsed()).constData());
            }
        }
        QTest::qWait(300); // the busy relay's pace, under its idle limit: the time is what is tested
    }
    QVERIFY(idleEnded);
    bool farEnded = false;
    idleFar.receive(1, 2000, &farEnded); // the destination's side was closed too
    QVERIFY(farEnded);
    QVERIFY(busy.send("y"));
    QCOMPARE(busyFar.receive(1, 2000), QByteArray("y"));
}

// Under a small descriptor limit the engine caps its sessions below it: past the cap a client
// is closed at once, and once a session ends a new client is served again.
void EngineRelayTest::sessionCapRefusesInsteadOfHanging() {
    EngineRig rig;
    const quint16 port = freeTcpPort();
    EngineProcess engine(rig.engineExe(), {u"--port=%1"_s.arg(port), u"--dns-port=0"_s}, [] {
        const rlimit small{120, 120};
        ::setrlimit(RLIMIT_NOFILE, &small);
    });
    QVERIFY2(waitForOutput(engine, u"idle ones end"_s), qPrintable(engine.output()));
    const QRegularExpressionMatch m =
        QRegularExpression(u"at most (\\d+) sessions"_s).match(engine.output());
    QVERIFY(m.hasMatch());
    const int cap = m.captured(1).toInt();
    QVERIFY2(cap >= 8 && cap <= 60, qPrintable(engine.output())); // two descriptors a session, some kept

    RawListener destination;
    std::vector<Raw> relays;
    std::vector<Raw> far;
    for (int i = 0; i < cap; ++i) {
        relays.push_back(relayTo(port, destination.port(), i % 2 == 0));
        QVERIFY2(relays.back().fd() >= 0, qPrintable(u"relay %1 of %2"_s.arg(i).arg(cap)));
        far.push_back(destination.accept());
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        Raw extra = Raw::connectTo(port);
        QVERIFY(extra.fd() >= 0);
        extra.send(socksConnect(destination.port()));
        QElapsedTimer t;
        t.start();
        bool ended = false;
        const QByteArray reply = extra.receiveToEnd(8000, &ended);
        QVERIFY2(ended && reply.isEmpty(), reply.toHex().constData()); // closed, not left hanging
        QVERIFY(t.elapsed() < 5000);
    }
    // The existing relays still work; one ends, and a new client gets its place.
    QVERIFY(relays.front().send("ping"));
    QCOMPARE(far.front().receive(4), QByteArray("ping"));
    relays.pop_back();
    far.pop_back();
    Raw again;
    QElapsedTimer wait;
    wait.start();
    while (again.fd() < 0 && wait.elapsed() < 5000) { // the engine sees both ends close first
        QTest::qWait(100);
        again = relayTo(port, destination.port(), false);
    }
    QVERIFY(again.fd() >= 0);
    Raw againFar = destination.accept();
    QVERIFY(again.send("pong"));
    QCOMPARE(againFar.receive(4), QByteArray("pong"));
    QVERIFY(engine.output().contains(u"new clients are refused"_s));
    QCOMPARE(engine.process().state(), QProcess::Running);
}

// Connections that never finish their handshake, more than the cap and always coming back, do
// not keep a new client out: it takes the place of the oldest of them, every time, at once. A name
// of this machine (with the final dot too) is answered by the engine, not by a resolver.
void EngineRelayTest::silentClientsCannotFillTheCap() {
    EngineRig rig;
    const quint16 port = freeTcpPort();
    EngineProcess engine(rig.engineExe(), {u"--port=%1"_s.arg(port), u"--dns-port=0"_s}, [] {
        const rlimit small{120, 120};
        ::setrlimit(RLIMIT_NOFILE, &small);
    });
    QVERIFY2(waitForOutput(engine, u"idle ones end"_s), qPrintable(engine.output()));
    const QRegularExpressionMatch m = QRegularExpression(u"at most (\\d+) sessions"_s).match(engine.output());
    QVERIFY(m.hasMatch());
    const int cap = m.captured(1).toInt();
    RawListener destination;
    std::vector<Raw> silent;
    for (int round = 0; round < 6; ++round) {
        silent.clear(); // the holders come back
        for (int i = 0; i < 2 * cap; ++i) {
            silent.push_back(Raw::connectTo(port));
            if (i % 2) {
                silent.back().send("\x05"); // a handshake begun and never finished
            }
        }
        // The engine has taken them all once it has made room `cap` times: as many as came beyond the cap.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return std::count_if(silent.begin(), silent.end(), [](const Raw& r) { return r.peerEnded(); }) >=
                                cap;
                     },
                     10000),
                 qPrintable(u"round %1, cap %2"_s.arg(round).arg(cap)));
        QElapsedTimer t;
        t.start();
        const bool viaSocks = round % 2 == 0;
        Raw client = viaSocks ? Raw::connectTo(port) : relayTo(port, destination.port(), false);
        if (viaSocks) {
            client.send(QByteArray("\x05\x01\x00\x05\x01\x00\x03\x0aLocalHost.", 18) +
                        char(destination.port() >> 8) + char(destination.port() & 0xff));
            if (client.receive(12) != QByteArray("\x05\x00\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12)) {
                client = Raw();
            }
        }
        QVERIFY2(client.fd() >= 0, qPrintable(u"round %1, cap %2"_s.arg(round).arg(cap)));
        // Well under the 5 s handshake limit: the newcomer did not wait for a silent one to time out.
        QVERIFY2(t.elapsed() < 2500, QByteArray::number(t.elapsed()).constData());
        Raw far = destination.accept();
        QVERIFY(client.send("ping"));
        QCOMPARE(far.receive(4), QByteArray("ping"));
    }
    QCOMPARE(engine.process().state(), QProcess::Running);
}

// A request for the engine's own address would nest the proxy into itself, again and again.
void EngineRelayTest::refusesToConnectToItself() {
    EngineRig rig;
    const quint16 port = freeTcpPort();
    EngineProcess engine(rig.engineExe(), {u"--port=%1"_s.arg(port), u"--dns-port=0"_s});
    QVERIFY(waitForOutput(engine, u"listening on"_s));
    const QByteArray self = QByteArray::number(port);
    for (const QByteArray& authority : {"127.0.0.1:" + self, "localhost:" + self, "0.0.0.0:" + self}) {
        Raw c = Raw::connectTo(port);
        c.send("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
        const QByteArray answer = c.receiveToEnd();
        QVERIFY2(answer.startsWith("HTTP/1.1 403"), (authority + ": " + answer.left(60)).constData());
    }
    Raw socks = Raw::connectTo(port);
    socks.send(socksConnect(port));
    QCOMPARE(socks.receiveToEnd().left(4), QByteArray("\x05\x00\x05\x02", 4));
    const QByteArray plain = [&] {
        Raw c = Raw::connectTo(port);
        c.send("GET http://127.0.0.1:" + self + "/ HTTP/1.1\r\nHost: 127.0.0.1:" + self + "\r\n\r\n");
        return c.receiveToEnd();
    }();
    QVERIFY(plain.startsWith("HTTP/1.1 403"));
    QCOMPARE(engine.process().state(), QProcess::Running);
}

namespace {

// The voluntary context switches (each a wake-up) of each of the engine's other relay loops,
// found by their thread names.
QList<qint64> otherLoopWakeups(qint64 pid) {
    QList<qint64> wakeups;
    const QString tasks = u"/proc/%1/task"_s.arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + u'/' + tid + u"/comm"_s);
        if (!comm.open(QIODevice::ReadOnly) || !comm.readAll().startsWith("relay loop")) {
            continue;
        }
        QFile status(tasks + u'/' + tid + u"/status"_s);
        status.open(QIODevice::ReadOnly);
        const QRegularExpressionMatch m =
            QRegularExpression(u"^voluntary_ctxt_switches:\\s*(\\d+)"_s, QRegularExpression::MultilineOption)
                .match(QString::fromLatin1(status.readAll()));
        wakeups << (m.hasMatch() ? m.captured(1).toLongLong() : -1);
    }
    return wakeups;
}

// `count` relays open at once through the engine, each carrying its own bytes both ways.
void relayAtOnce(quint16 proxyPort, RawListener& destination, int count) {
    std::vector<Raw> clients, far;
    for (int i = 0; i < count; ++i) {
        clients.push_back(relayTo(proxyPort, destination.port(), i % 2 == 0));
        QVERIFY2(clients.back().fd() >= 0, qPrintable(u"relay %1 of %2"_s.arg(i).arg(count)));
        far.push_back(destination.accept());
        QVERIFY(far.back().fd() >= 0);
    }
    for (int i = 0; i < count; ++i) {
        const QByteArray up = pattern(20000 + i, char('a' + i % 20)), down = pattern(30000 + i, char('A' + i % 20));
        QVERIFY(clients[size_t(i)].send(up));
        QVERIFY(far[size_t(i)].receive(up.size()) == up);
        QVERIFY(far[size_t(i)].send(down));
        QVERIFY(clients[size_t(i)].receive(down.size()) == down);
    }
}

} // namespace

// A few clients at a time are all relayed by the listening loop, so the other loops never wake;
// many at once are spread over the loops and every relay still carries its bytes both ways.
void EngineRelayTest::fewClientsStayOnOneLoopManySpread() {
    EngineRig rig;
    const quint16 port = freeTcpPort();
    EngineProcess engine(rig.engineExe(), {u"--port=%1"_s.arg(port), u"--dns-port=0"_s, u"--relay-loops=3"_s});
    QVERIFY(waitForOutput(engine, u"listening on"_s));
    const qint64 pid = engine.process().processId();
    RawListener destination;
    // The loops have gone to sleep once their counts stay still.
    QList<qint64> before = otherLoopWakeups(pid);
    QVERIFY(QTest::qWaitFor(
        [&] {
            QTest::qWait(100); // still for 100 ms: the time that passes is what is tested
            const QList<qint64> now = otherLoopWakeups(pid);
            return std::exchange(before, now) == now;
        },
        5000));
    QCOMPARE(before.size(), 2);
    for (int round = 0; round < 30; ++round) {
        relayAtOnce(port, destination, 4);
        if (QTest::currentTestFailed()) {
            return;
        }
    }
    const QList<qint64> few = otherLoopWakeups(pid);
    QCOMPARE(few, before);
    relayAtOnce(port, destination, 60);
    if (QTest::currentTestFailed()) {
        return;
    }
    const QList<qint64> many = otherLoopWakeups(pid);
    for (int i = 0; i < many.size(); ++i) {
        QVERIFY2(many[i] > few[i] + 5, qPrintable(u"loop %1: %2 then %3 wake-ups"_s.arg(i).arg(few[i]).arg(many[i])));
    }
    QCOMPARE(engine.process().state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(EngineRelayTest)
#include "test_engine_relay.moc"
