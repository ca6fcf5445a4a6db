#pragma once
// Shared pieces of the engine and tunnel end-to-end tests: a private engine folder holding the
// real stand-ins, free ports, a small local HTTP server, socket helpers and process/fd counts.

#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>
#include <qcoroabstractsocket.h>
#include <qcoroiodevice.h>
#include <qcorotask.h>

#include <csignal>
#include <functional>
#include <memory>
#include <unistd.h>

namespace quorvia::testing {

// A base folder with engine/tolva_engine and engine/sing-box linked from the build, so that the
// leftover clean-up of one test never reaches the processes of a test running beside it.
class EngineRig {
public:
    EngineRig() {
        QDir().mkpath(engineDir());
        for (const char* name : {"tolva_engine", "sing-box"}) {
            const QString from = QStringLiteral(ZENTREL_ENGINE_DIR "/") + QString::fromLatin1(name);
            const QString to = QDir(engineDir()).filePath(QString::fromLatin1(name));
            if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
                QFile::copy(from, to);
            }
        }
    }
    QString base() const { return _dir.path(); }
    QString engineDir() const { return _dir.file(QStringLiteral("engine")); }
    QString engineExe() const { return engineDir() + QStringLiteral("/tolva_engine"); }
    QString file(const QString& name) const { return _dir.file(name); }

    // Live (not zombie) processes whose executable is in this rig's engine folder.
    QList<pid_t> processes() const {
        QList<pid_t> out;
        const QString folder = QFileInfo(engineDir()).canonicalFilePath();
        for (const QString& entry :
             QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool ok = false;
            const pid_t pid = static_cast<pid_t>(entry.toInt(&ok));
            if (!ok) {
                continue;
            }
            QString exe = QFile::symLinkTarget(QStringLiteral("/proc/") + entry + QStringLiteral("/exe"));
            exe.remove(QStringLiteral(" (deleted)"));
            if (exe.isEmpty() || QFileInfo(exe).absolutePath() != folder) {
                continue;
            }
            QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
            if (stat.open(QIODevice::ReadOnly)) {
                const QByteArray s = stat.readAll();
                const qsizetype close = s.lastIndexOf(')');
                if (close > 0 && close + 2 < s.size() && (s.at(close + 2) == 'Z' || s.at(close + 2) == 'X')) {
                    continue;
                }
            }
            out.append(pid);
        }
        return out;
    }

private:
    TempFolder _dir;
};

inline int openFdCount() {
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

inline quint16 freeTcpPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

inline quint16 freeUdpPort() {
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

// Answers every request with 200 and a fixed body, then closes the connection.
// `requests` holds each request head, `bodies` each request body.
class LocalHttpServer : public QObject {
public:
    explicit LocalHttpServer(QByteArray body) : _body(std::move(body)) {
        _server.listen(QHostAddress::Any, 0);
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = _server.nextPendingConnection()) {
                s->setParent(this);
                auto head = std::make_shared<QByteArray>();
                connect(s, &QTcpSocket::readyRead, s, [this, s, head] {
                    *head += s->readAll();
                    const qsizetype end = head->indexOf("\r\n\r\n");
                    if (end < 0 || s->property("answered").toBool()) {
                        return;
                    }
                    // Answers once the whole request body is in (closing earlier would reset it).
                    qsizetype length = 0;
                    for (const QByteArray& line : head->left(end).split('\n')) {
                        if (line.toLower().startsWith("content-length:")) {
                            length = line.mid(15).trimmed().toLongLong();
                        }
                    }
                    if (head->size() >= end + 4 + length) {
                        s->setProperty("answered", true);
                        requests.append(head->left(end));
                        bodies.append(head->mid(end + 4, length));
                        s->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                 QByteArray::number(_body.size()) + "\r\nConnection: close\r\n\r\n" + _body);
                        s->disconnectFromHost();
                    }
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return _server.serverPort(); }
    QList<QByteArray> requests;
    QList<QByteArray> bodies;

private:
    QTcpServer _server;
    QByteArray _body;
};

// Reads exactly n bytes (fewer when the peer closes or time runs out).
inline QCoro::Task<QByteArray> readExactly(QTcpSocket* socket, qsizetype n, int timeoutMs = 5000) {
    QByteArray out;
    while (out.size() < n) {
        if (socket->bytesAvailable() == 0) {
            if (socket->state() != QAbstractSocket::ConnectedState ||
                !co_await qCoro(socket).waitForReadyRead(timeoutMs)) {
                break;
            }
        }
        out += socket->read(n - out.size());
    }
    co_return out;
}

// Reads until the peer closes.
inline QCoro::Task<QByteArray> readToEnd(QTcpSocket* socket, int timeoutMs = 5000) {
    QByteArray out = socket->readAll();
    while (socket->state() == QAbstractSocket::ConnectedState) {
        if (!co_await qCoro(socket).waitForReadyRead(timeoutMs)) {
            break;
        }
        out += socket->readAll();
    }
    out += socket->readAll();
    co_return out;
}

// What a SOCKS5 exchange gave: the method reply, the connect reply and then everything after it.
struct SocksOutcome {
    QByteArray method;
    QByteArray reply;
    QByteArray data;
    bool closedByPeer = false; // the proxy closed the connection after the data
};

// SOCKS5 CONNECT through the proxy on `proxyPort` with a raw address block (ATYP + address + port).
inline QCoro::Task<SocksOutcome> socksExchange(quint16 proxyPort, QByteArray methods, QByteArray request,
                                               QByteArray payload) {
    SocksOutcome out;
    QTcpSocket socket;
    if (!co_await qCoro(socket).connectToHost(QHostAddress(QHostAddress::LocalHost), proxyPort)) {
        co_return out;
    }
    socket.write(methods);
    out.method = co_await readExactly(&socket, 2);
    if (out.method != QByteArray("\x05\x00", 2)) {
        out.data = co_await readToEnd(&socket, 2000);
        co_return out;
    }
    socket.write(request);
    out.reply = co_await readExactly(&socket, 10);
    if (out.reply.size() == 10 && out.reply.at(1) == 0) {
        socket.write(payload);
    }
    out.data = co_await readToEnd(&socket);
    out.closedByPeer = socket.state() == QAbstractSocket::UnconnectedState;
    co_return out;
}

inline QByteArray socksDomain(const QByteArray& host, quint16 port) {
    return QByteArray("\x05\x01\x00\x03", 4) + char(host.size()) + host + char(port >> 8) + char(port & 0xff);
}
inline QByteArray socksIpv4(quint32 address, quint16 port) {
    QByteArray r("\x05\x01\x00\x01", 4);
    for (int shift = 24; shift >= 0; shift -= 8) {
        r += char((address >> shift) & 0xff);
    }
    return r + char(port >> 8) + char(port & 0xff);
}
inline QByteArray socksIpv6Loopback(quint16 port) {
    return QByteArray("\x05\x01\x00\x04", 4) + QByteArray(15, '\0') + '\x01' + char(port >> 8) +
           char(port & 0xff);
}

// Writes `request` to the proxy and reads until it closes.
inline QCoro::Task<QByteArray> httpExchange(quint16 proxyPort, QByteArray request) {
    QTcpSocket socket;
    if (!co_await qCoro(socket).connectToHost(QHostAddress(QHostAddress::LocalHost), proxyPort)) {
        co_return QByteArray();
    }
    socket.write(request);
    co_return co_await readToEnd(&socket);
}

// HTTP CONNECT to host:port, then a GET through the tunnel.
inline QCoro::Task<QByteArray> connectExchange(quint16 proxyPort, QByteArray authority) {
    QTcpSocket socket;
    if (!co_await qCoro(socket).connectToHost(QHostAddress(QHostAddress::LocalHost), proxyPort)) {
        co_return QByteArray();
    }
    socket.write("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
    QByteArray head;
    while (!head.contains("\r\n\r\n") && socket.state() == QAbstractSocket::ConnectedState) {
        if (socket.bytesAvailable() == 0 && !co_await qCoro(socket).waitForReadyRead(5000)) {
            break;
        }
        head += socket.read(1);
    }
    if (!head.startsWith("HTTP/1.1 200")) {
        co_return head + socket.readAll();
    }
    socket.write("GET /through-connect HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
    co_return head + co_await readToEnd(&socket);
}

// An engine process run by a test, killed (and reaped) when the object goes.
class EngineProcess {
public:
    // `inChild` runs in the child before the engine starts (to lower its limits, for example).
    EngineProcess(const QString& exe, const QStringList& args, std::function<void()> inChild = {}) {
        if (inChild) {
            _process.setChildProcessModifier(std::move(inChild));
        }
        _process.setProgram(exe);
        _process.setArguments(args);
        _process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&_process, &QProcess::readyRead, &_process,
                         [this] { _output += QString::fromUtf8(_process.readAll()); });
        _process.start();
    }
    ~EngineProcess() {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }
    QProcess& process() { return _process; }
    const QString& output() const { return _output; }

private:
    QProcess _process;
    QString _output;
};

// Waits until `engine` has said `text` (true), or has ended or `timeoutMs` passed (false).
inline bool waitForOutput(EngineProcess& engine, const QString& text, int timeoutMs = 10000) {
    return QTest::qWaitFor([&] { return engine.output().contains(text) || engine.process().state() == QProcess::NotRunning; },
                           timeoutMs) &&
           engine.output().contains(text);
}

} // namespace quorvia::testing
