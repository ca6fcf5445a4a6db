#include "proxy_server.h"

#include "engine.h"
#include "lease_guard.h"

#include "quorvia/base/http_head.h"

#include <QDateTime>
#include <QHostAddress>
#include <QUrl>
#include <QtEndian>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tolva {

namespace {

constexpr qint64 kBufferLimit = 256 * 1024; // per direction, in Qt's buffers
constexpr qint64 kChunk = 64 * 1024;
constexpr qsizetype kMaxHead = 64 * 1024;
constexpr int kMaxSessions = 1024;
constexpr int kHandshakeMs = 30'000;

QByteArray socksReply(char code) {
    // VER REP RSV ATYP=IPv4 BND.ADDR=0.0.0.0 BND.PORT=0
    return QByteArray("\x05", 1) + code + QByteArray("\x00\x01\x00\x00\x00\x00\x00\x00", 8);
}

QByteArray reasonOf(int status) {
    switch (status) {
    case 400:
        return "Bad Request";
    case 417:
        return "Expectation Failed";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Error";
    }
}

QByteArray httpError(const QByteArray& status, const QByteArray& text) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(text.size() + 1) + "\r\nConnection: close\r\n\r\n" + text + "\n";
}

// "host:port" or "[v6]:port".
bool splitAuthority(const QString& authority, QString& host, quint16& port) {
    QString portText;
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0 || authority.mid(close + 1, 1) != u":"_s) {
            return false;
        }
        host = authority.mid(1, close - 1);
        portText = authority.mid(close + 2);
    } else {
        const qsizetype colon = authority.lastIndexOf(u':');
        if (colon <= 0) {
            return false;
        }
        host = authority.left(colon);
        portText = authority.mid(colon + 1);
    }
    bool ok = false;
    const uint p = portText.toUInt(&ok);
    if (!ok || p == 0 || p > 65535 || host.isEmpty()) {
        return false;
    }
    port = static_cast<quint16>(p);
    return true;
}

} // namespace

ProxyServer::ProxyServer(LeaseGuard& lease, Stats& stats, QObject* parent)
    : QObject(parent), _lease(lease), _stats(stats) {
    connect(&_server, &QTcpServer::newConnection, this, &ProxyServer::accept);
}

bool ProxyServer::listen(quint16 port, QString* error) {
    if (_server.listen(QHostAddress::LocalHost, port)) {
        return true;
    }
    *error = _server.errorString();
    return false;
}

void ProxyServer::accept() {
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
        if (_sessions >= kMaxSessions) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        new ProxySession(*this, socket);
    }
}

ProxySession::ProxySession(ProxyServer& server, QTcpSocket* client)
    : QObject(&server), _server(server), _client(client) {
    ++_server._sessions;
    client->setParent(this);
    client->setReadBufferSize(kBufferLimit);
    connect(client, &QTcpSocket::readyRead, this, &ProxySession::clientData);
    connect(client, &QTcpSocket::bytesWritten, this, [this] {
        if (_stage == Stage::relaying) {
            pump(_upstream, _client, false);
        }
    });
    connect(client, &QTcpSocket::disconnected, this, [this] { sideClosed(_client); });
    _handshakeTimer.setSingleShot(true);
    connect(&_handshakeTimer, &QTimer::timeout, this, &ProxySession::finish);
    _handshakeTimer.start(kHandshakeMs);
    if (client->state() != QAbstractSocket::ConnectedState) {
        _clientClosed = true;
        finish();
    }
}

ProxySession::~ProxySession() {
    --_server._sessions;
}

void ProxySession::clientData() {
    switch (_stage) {
    case Stage::relaying:
        pump(_client, _upstream, true);
        return;
    case Stage::connecting:
        return; // kept in the socket's buffer until the destination answers
    case Stage::closing:
        _client->readAll();
        return;
    default:
        break;
    }
    _head += _client->read(kMaxHead + 1 - _head.size());
    if (_stage == Stage::first && !_head.isEmpty()) {
        _stage = _head.at(0) == '\x05' ? Stage::socksMethods : Stage::httpHead;
    }
    if (_stage == Stage::socksMethods) {
        handleSocksMethods();
    }
    if (_stage == Stage::socksRequest) {
        handleSocksRequest();
    }
    if (_stage == Stage::httpHead) {
        handleHttpHead();
    }
}

void ProxySession::handleSocksMethods() {
    if (_head.size() < 2) {
        return;
    }
    const int count = static_cast<unsigned char>(_head.at(1));
    if (_head.size() < 2 + count) {
        return;
    }
    const bool noAuth = _head.mid(2, count).contains('\x00');
    _head.remove(0, 2 + count);
    if (!noAuth) {
        _stage = Stage::closing;
        _client->write(QByteArray("\x05\xff", 2));
        _client->disconnectFromHost();
        return;
    }
    _client->write(QByteArray("\x05\x00", 2));
    _stage = Stage::socksRequest;
}

void ProxySession::handleSocksRequest() {
    if (_head.size() < 4) {
        return;
    }
    const auto byte = [this](qsizetype i) { return static_cast<unsigned char>(_head.at(i)); };
    if (byte(0) != 5) {
        finish();
        return;
    }
    qsizetype need = 0;
    switch (byte(3)) {
    case 1:
        need = 4 + 4 + 2;
        break;
    case 3:
        if (_head.size() < 5) {
            return;
        }
        need = 5 + byte(4) + 2;
        break;
    case 4:
        need = 4 + 16 + 2;
        break;
    default:
        refuse(Kind::socks, {}, '\x08');
        return;
    }
    if (_head.size() < need) {
        return;
    }
    if (byte(1) != 1) {
        refuse(Kind::socks, {}, '\x07'); // only CONNECT
        return;
    }
    QString host;
    if (byte(3) == 1) {
        host = QHostAddress(qFromBigEndian<quint32>(_head.constData() + 4)).toString();
    } else if (byte(3) == 4) {
        Q_IPV6ADDR v6;
        std::copy_n(_head.constData() + 4, 16, reinterpret_cast<char*>(v6.c));
        host = QHostAddress(v6).toString();
    } else {
        host = QString::fromUtf8(_head.mid(5, byte(4)));
    }
    const quint16 port = static_cast<quint16>((byte(need - 2) << 8) | byte(need - 1));
    _pending = _head.mid(need);
    _head.clear();
    open(Kind::socks, host, port);
}

void ProxySession::handleHttpHead() {
    using quorvia::http::HeadStatus;
    const HeadStatus status = _headReader.read(_head);
    if (status == HeadStatus::incomplete) {
        return;
    }
    if (status != HeadStatus::complete) {
        const int code = quorvia::http::statusCode(status);
        refuseHttp(QByteArray::number(code) + ' ' + reasonOf(code), _headReader.reason());
        return;
    }
    const quorvia::http::RequestHead& request = _headReader.head();
    const QByteArray rest = _head.mid(request.headBytes);
    _head.clear();
    const QString target = QString::fromUtf8(request.target);
    QString host;
    quint16 port = 0;
    if (request.method == "CONNECT") {
        if (!splitAuthority(target, host, port)) {
            refuseHttp("400 Bad Request", "CONNECT needs host:port");
            return;
        }
        _pending = rest;
        open(Kind::httpConnect, host, port);
        return;
    }
    const QUrl url(target, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"http"_s || url.host().isEmpty() || url.port(80) <= 0) {
        refuseHttp("400 Bad Request", "this is a proxy: use an absolute http:// address or CONNECT");
        return;
    }
    host = url.host();
    port = static_cast<quint16>(url.port(80));
    QByteArray origin = url.path(QUrl::FullyEncoded).toUtf8();
    if (origin.isEmpty()) {
        origin = "/";
    }
    if (url.hasQuery()) {
        origin += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    }
    // One request per connection: the destination is asked to close after its answer.
    QByteArray head = request.method + ' ' + origin + " HTTP/1." + QByteArray::number(request.minorVersion) + "\r\n";
    for (const auto& [name, value] : request.headers) {
        const QByteArray lower = name.toLower();
        if (lower == "proxy-connection" || lower == "proxy-authorization" || lower == "connection" ||
            lower == "keep-alive") {
            continue;
        }
        head += name + ": " + value + "\r\n";
    }
    if (!request.hasHeader("host")) {
        head += "Host: " + url.authority(QUrl::FullyEncoded).toUtf8() + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    _pending = head + rest;
    open(Kind::httpPlain, host, port);
}

void ProxySession::refuseHttp(const QByteArray& status, const QByteArray& text) {
    _stage = Stage::closing;
    _client->write(httpError(status, text));
    _client->disconnectFromHost();
}

void ProxySession::open(Kind kind, const QString& host, quint16 port) {
    _kind = kind;
    _host = host;
    QString why;
    if (!_server._lease.allows(&why)) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (now - _server._lastRefusalNote > 5000) {
            _server._lastRefusalNote = now;
            say(u"lease: refused a connection to "_s + host + u" ("_s + why + u")"_s);
        }
        refuse(kind, "403 Forbidden", '\x02');
        return;
    }
    _stage = Stage::connecting;
    _upstream = new QTcpSocket(this);
    _upstream->setReadBufferSize(kBufferLimit);
    connect(_upstream, &QTcpSocket::connected, this, &ProxySession::upstreamConnected);
    connect(_upstream, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (_stage == Stage::connecting) {
            upstreamFailed(error);
        }
    });
    connect(_upstream, &QTcpSocket::readyRead, this, [this] {
        if (_stage == Stage::relaying) {
            pump(_upstream, _client, false);
        }
    });
    connect(_upstream, &QTcpSocket::bytesWritten, this, [this] {
        if (_stage == Stage::relaying) {
            pump(_client, _upstream, true);
        }
    });
    connect(_upstream, &QTcpSocket::disconnected, this, [this] { sideClosed(_upstream); });
    _handshakeTimer.start(15'000); // connect time-out
    _upstream->connectToHost(host, port);
}

void ProxySession::upstreamConnected() {
    _handshakeTimer.stop();
    _stage = Stage::relaying;
    _server._stats.connections += 1;
    _server._stats.domainResult(_host, true);
    if (_kind == Kind::socks) {
        _client->write(socksReply('\x00'));
    } else if (_kind == Kind::httpConnect) {
        _client->write("HTTP/1.1 200 Connection established\r\n\r\n");
    }
    if (!_pending.isEmpty()) {
        _server._stats.bytesUp += _pending.size();
        _upstream->write(_pending);
        _pending.clear();
    }
    pump(_client, _upstream, true);
    pump(_upstream, _client, false);
}

void ProxySession::upstreamFailed(QAbstractSocket::SocketError error) {
    _server._stats.domainResult(_host, false);
    char code = '\x01';
    QByteArray status = "502 Bad Gateway";
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        code = '\x05';
        break;
    case QAbstractSocket::HostNotFoundError:
        code = '\x04';
        break;
    case QAbstractSocket::NetworkError:
        code = '\x03';
        break;
    case QAbstractSocket::SocketTimeoutError:
        code = '\x04';
        status = "504 Gateway Timeout";
        break;
    default:
        break;
    }
    if (_upstream) {
        _upstream->disconnect(this);
        _upstream->abort();
        _upstream->deleteLater();
        _upstream = nullptr;
    }
    _upstreamClosed = true;
    refuse(_kind, status, code);
}

void ProxySession::refuse(Kind kind, const QByteArray& httpStatus, char socksCode) {
    _handshakeTimer.start(kHandshakeMs);
    _stage = Stage::closing;
    if (kind == Kind::socks) {
        _client->write(socksReply(socksCode));
    } else {
        _client->write(httpError(httpStatus, httpStatus == "403 Forbidden"
                                                 ? "the tunnel permit is not valid; connection refused"
                                                 : "the destination could not be reached"));
    }
    _client->disconnectFromHost();
}

void ProxySession::pump(QTcpSocket* from, QTcpSocket* to, bool upward) {
    if (!from || !to) {
        return;
    }
    if (to->state() != QAbstractSocket::ConnectedState) {
        from->readAll(); // nobody left to receive it
    }
    while (from->bytesAvailable() > 0 && to->state() == QAbstractSocket::ConnectedState &&
           to->bytesToWrite() < kBufferLimit) {
        const QByteArray chunk = from->read(std::min(kChunk, kBufferLimit - to->bytesToWrite()));
        if (chunk.isEmpty()) {
            break;
        }
        to->write(chunk);
        (upward ? _server._stats.bytesUp : _server._stats.bytesDown) += chunk.size();
    }
    // A side that closed is followed by the other once its last bytes are passed on.
    const bool fromClosed = from == _client ? _clientClosed : _upstreamClosed;
    if (fromClosed && from->bytesAvailable() == 0 && to->state() == QAbstractSocket::ConnectedState) {
        to->disconnectFromHost();
    }
}

void ProxySession::sideClosed(QTcpSocket* side) {
    if (side == _client) {
        _clientClosed = true;
        if (_stage == Stage::relaying) {
            pump(_client, _upstream, true);
        } else if (_upstream) {
            _upstream->abort();
            _upstreamClosed = true;
        }
    } else if (side == _upstream) {
        _upstreamClosed = true;
        if (_stage == Stage::relaying) {
            pump(_upstream, _client, false);
        }
    }
    const bool upstreamDone = _upstreamClosed || !_upstream;
    if (_clientClosed && upstreamDone) {
        finish();
    }
}

void ProxySession::finish() {
    if (_finished) {
        return;
    }
    _finished = true;
    _handshakeTimer.stop();
    for (QTcpSocket* s : {_client.data(), _upstream.data()}) {
        if (s) {
            s->disconnect(this);
            s->abort();
        }
    }
    deleteLater();
}

} // namespace tolva
