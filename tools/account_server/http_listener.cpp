#include "tools/account_server/http_listener.h"

#include "quorvia/base/http_head.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace accountserver {

namespace {

// A JSON error in the shape every API answer has, for failures found before routing.
HttpResponse transportError(int status, const char* code, const char* persian) {
    HttpResponse r;
    r.status = status;
    r.body = QByteArray(R"({"ok":false,"code":")") + code + R"(","error":")" + persian + R"("})";
    return r;
}

} // namespace

QByteArray HttpRequest::cookie(const QByteArray& name) const {
    const QList<QByteArray> parts = header("cookie").split(';');
    for (const QByteArray& part : parts) {
        const qsizetype eq = part.indexOf('=');
        if (eq > 0 && part.left(eq).trimmed() == name) {
            return part.mid(eq + 1).trimmed();
        }
    }
    return {};
}

HttpResponse HttpResponse::html(int status, const QString& page) {
    HttpResponse r;
    r.status = status;
    r.contentType = "text/html; charset=utf-8";
    r.body = page.toUtf8();
    // The pages run no script, are never framed and post only to this server.
    r.addHeader("Content-Security-Policy",
                "default-src 'none'; img-src 'self' data:; style-src 'unsafe-inline'; "
                "form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
    // same-origin, not no-referrer: under no-referrer browsers send "Origin: null" with every form
    // post, and the admin panel rightly refuses posts whose origin is not this server.
    r.addHeader("Referrer-Policy", "same-origin");
    return r;
}

HttpResponse HttpResponse::redirect(const QByteArray& location) {
    HttpResponse r;
    r.status = 303;
    r.contentType = "text/plain; charset=utf-8";
    r.addHeader("Location", location);
    return r;
}

QByteArray httpReason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 303:
        return "See Other";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 417:
        return "Expectation Failed";
    case 421:
        return "Misdirected Request";
    case 426:
        return "Upgrade Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Status";
    }
}

// One client connection. It is a child of its socket and goes with it (deleteLater), so that
// code still running for it after it was dropped never touches freed memory.
struct HttpListener::Connection : QObject {
    explicit Connection(QTcpSocket* s) : QObject(s), socket(s) {}
    enum class Stage { head, body, handling, answered };
    QTcpSocket* socket = nullptr;
    QString peer;
    qint64 acceptedMs = 0;
    Stage stage = Stage::head;
    QByteArray buffer; // the request so far; the head reader resumes where it stopped
    quorvia::http::RequestHeadReader reader;
    bool headOnly = false; // a HEAD request: the answer goes without its body
    qint64 bodyLength = 0;
    qint64 drainLeft = 0; // bytes of a refused upload still to swallow after the answer
    QTimer deadline;
};

HttpListener::HttpListener(Handler handler, QObject* parent)
    : QObject(parent), _handler(std::move(handler)), _server(new QTcpServer(this)) {
    _clock.start();
    connect(_server, &QTcpServer::newConnection, this, &HttpListener::_accept);
}

HttpListener::~HttpListener() {
    // Sockets go before their connection records so that no signal reaches a freed record.
    const auto connections = std::move(_connections);
    for (const auto& [socket, c] : connections) {
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
}

bool HttpListener::listen(const QHostAddress& address, quint16 port) {
    return _server->listen(address, port);
}

quint16 HttpListener::port() const {
    return _server->serverPort();
}

QString HttpListener::errorString() const {
    return _server->errorString();
}

// Where a connection counts for the per-peer cap: a client on this machine can take any
// 127.x.y.z address, so the whole loopback of each family is one peer.
QString HttpListener::_peerKey(const QHostAddress& address) {
    if (address.isLoopback()) {
        bool v4 = false;
        address.toIPv4Address(&v4);
        return v4 ? u"127.0.0.0/8"_s : u"::1"_s;
    }
    return address.toString();
}

// Room for one more connection of `peer`: when the server or the peer is full, its oldest
// connection gives way, whatever stage it is in (a slow body holds a slot as long as a slow
// head). The new connection is always let in.
bool HttpListener::_makeRoom(const QString& peer) {
    const auto evictOldest = [this](const QString* ofPeer) {
        Connection* oldest = nullptr;
        for (auto& [socket, c] : _connections) {
            if ((!ofPeer || c->peer == *ofPeer) && (!oldest || c->acceptedMs < oldest->acceptedMs)) {
                oldest = c;
            }
        }
        if (oldest) {
            _drop(oldest->socket);
        }
    };
    if (_perPeer.value(peer) >= limits.maxConnectionsPerPeer) {
        evictOldest(&peer);
    }
    if (static_cast<int>(_connections.size()) >= limits.maxConnections) {
        evictOldest(nullptr);
    }
    return limits.maxConnections > 0 && limits.maxConnectionsPerPeer > 0;
}

void HttpListener::_accept() {
    while (QTcpSocket* socket = _server->nextPendingConnection()) {
        const QString peer = _peerKey(socket->peerAddress());
        if (!_makeRoom(peer)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* connection = new Connection(socket);
        Connection& c = *connection;
        c.peer = peer;
        c.acceptedMs = _clock.elapsed();
        c.reader = quorvia::http::RequestHeadReader({limits.maxHeaderBytes, 8 * 1024, 100});
        _connections.emplace(socket, connection);
        _perPeer[peer] += 1;
        socket->setReadBufferSize(64 * 1024); // the kernel holds back what we have not read yet
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { _drop(socket); });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            const auto it = _connections.find(socket);
            if (it != _connections.end()) {
                _read(*it->second);
            }
        });
        // The head has a short deadline of its own, the whole request a longer one; bytes that
        // trickle in extend neither.
        c.deadline.setSingleShot(true);
        connect(&c.deadline, &QTimer::timeout, this, [this, socket] {
            const auto it = _connections.find(socket);
            if (it == _connections.end()) {
                return;
            }
            Connection& late = *it->second;
            if (late.stage == Connection::Stage::head) {
                _finish(late, transportError(408, "timeout", "درخواست به موقع نرسید."));
            } else if (late.stage == Connection::Stage::answered && late.drainLeft > 0) {
                late.drainLeft = 0; // enough swallowed: close after the answer
                socket->disconnectFromHost();
                late.deadline.start(limits.idleTimeoutMs);
            } else {
                _drop(socket);
            }
        });
        c.deadline.start(std::min(limits.headTimeoutMs, limits.idleTimeoutMs));
        if (socket->bytesAvailable() > 0) {
            _read(c);
        }
    }
}

void HttpListener::_drop(QTcpSocket* socket) {
    const auto it = _connections.find(socket);
    if (it == _connections.end()) {
        return;
    }
    const QString peer = it->second->peer;
    _connections.erase(it);
    if (--_perPeer[peer] <= 0) {
        _perPeer.remove(peer);
    }
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

QString HttpListener::_hostProblem(const QByteArray& host) const {
    const QByteArray port = QByteArray::number(_server->serverPort());
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
        const QByteArrayView n(name);
        if (host.size() >= n.size() && QByteArrayView(host).first(n.size()).compare(n, Qt::CaseInsensitive) == 0) {
            const QByteArrayView rest = QByteArrayView(host).sliced(n.size());
            if (rest == QByteArrayView(":" + port) || (rest.isEmpty() && port == "80")) {
                return {};
            }
        }
    }
    return u"misdirected"_s;
}

void HttpListener::_read(Connection& c) {
    QTcpSocket* socket = c.socket;
    if (c.stage == Connection::Stage::answered || c.stage == Connection::Stage::handling) {
        char sink[4096];
        qint64 n = 0;
        while ((n = socket->read(sink, sizeof sink)) > 0) {
            c.drainLeft -= n;
        }
        if (c.stage == Connection::Stage::answered && c.drainLeft <= 0 && socket->bytesToWrite() == 0) {
            socket->disconnectFromHost();
        }
        return;
    }
    // Read what fits into the connection's own buffer, without a copy per read.
    const qint64 room = limits.maxHeaderBytes + limits.maxBodyBytes + 4 - c.buffer.size();
    const qint64 available = socket->bytesAvailable();
    if (room > 0 && available > 0) {
        const qsizetype old = c.buffer.size();
        const qint64 want = std::min(room, available);
        c.buffer.resize(old + want);
        const qint64 got = socket->read(c.buffer.data() + old, want);
        c.buffer.resize(old + std::max<qint64>(0, got));
    }

    if (c.stage == Connection::Stage::head) {
        using quorvia::http::HeadStatus;
        const HeadStatus status = c.reader.read(c.buffer);
        if (status == HeadStatus::incomplete) {
            return;
        }
        if (status != HeadStatus::complete) {
            const int code = quorvia::http::statusCode(status);
            _finish(c, code == 431 ? transportError(431, "too_large", "درخواست بیش از حد بزرگ است.")
                                   : transportError(code, "bad_request", "درخواست نامعتبر است."));
            return;
        }
        const quorvia::http::RequestHead& head = c.reader.head();
        if (head.minorVersion == 1 && !head.hasHeader("host")) {
            _finish(c, transportError(400, "bad_request", "درخواست نامعتبر است."));
            return;
        }
        if (head.hasHeader("host") && !_hostProblem(head.host()).isEmpty()) {
            _finish(c, transportError(421, "misdirected", "این درخواست برای این سرور نیست."));
            return;
        }
        if (!head.transferEncoding.isEmpty()) {
            _finish(c, transportError(411, "bad_request", "درخواست نامعتبر است."));
            return;
        }
        c.bodyLength = std::max<qint64>(0, head.contentLength);
        if (c.bodyLength > limits.maxBodyBytes) {
            // Answer at once, then swallow what the client still sends, so that it reads the
            // answer instead of seeing its upload cut off.
            c.drainLeft = std::min<qint64>(c.bodyLength, 16 * 1024 * 1024) - (c.buffer.size() - head.headBytes);
            _finish(c, transportError(413, "too_large", "درخواست بیش از حد بزرگ است."));
            return;
        }
        c.stage = Connection::Stage::body;
        if (head.expectContinue && c.buffer.size() - head.headBytes < c.bodyLength) {
            socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
        // The body gets the head's time again plus its length at the rate floor, never more
        // than the whole request's deadline leaves.
        const qint64 floor = std::max(1, limits.minBodyBytesPerSecond);
        const qint64 bodyMs = limits.headTimeoutMs + c.bodyLength * 1000 / floor;
        const qint64 leftMs = limits.idleTimeoutMs - (_clock.elapsed() - c.acceptedMs);
        c.deadline.start(static_cast<int>(std::clamp<qint64>(std::min(bodyMs, leftMs), 0, std::numeric_limits<int>::max())));
    }
    if (c.stage == Connection::Stage::body) {
        if (c.buffer.size() - c.reader.head().headBytes < c.bodyLength) {
            return; // the rest of the body is still on its way
        }
        _request(c);
    }
}

void HttpListener::_request(Connection& c) {
    const quorvia::http::RequestHead& head = c.reader.head();
    const QUrl url = QUrl::fromEncoded(head.target, QUrl::StrictMode);
    if (!url.isValid() || !head.target.startsWith('/')) {
        _finish(c, transportError(400, "bad_request", "درخواست نامعتبر است."));
        return;
    }
    HttpRequest request;
    request.method = head.method;
    c.headOnly = head.method == "HEAD";
    request.peer = c.socket->peerAddress();
    for (auto it = head.headers.crbegin(); it != head.headers.crend(); ++it) { // the first one wins
        request.headers.insert(it->first.toLower(), it->second);
    }
    request.body = c.buffer.mid(head.headBytes, c.bodyLength);
    request.path = url.path(QUrl::FullyDecoded);
    request.query = QUrlQuery(url);
    c.stage = Connection::Stage::handling;
    c.deadline.stop();
    c.buffer = QByteArray();

    QPointer<HttpListener> self(this);
    QPointer<QTcpSocket> socket(c.socket);
    Responder respond = [self, socket](const HttpResponse& response) {
        if (!self || !socket) {
            return; // the client left meanwhile
        }
        const auto it = self->_connections.find(socket.data());
        if (it != self->_connections.end() && it->second->stage == Connection::Stage::handling) {
            self->_finish(*it->second, response);
        }
    };
    try {
        _handler(request, respond);
    } catch (...) {
        respond(transportError(500, "server_error", "خطای داخلی سرور؛ کمی بعد دوباره امتحان کنید."));
    }
}

void HttpListener::_finish(Connection& c, const HttpResponse& response) {
    c.stage = Connection::Stage::answered;
    c.buffer = QByteArray();
    QTcpSocket* socket = c.socket;
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + httpReason(response.status) +
        "\r\nContent-Type: " + response.contentType +
        "\r\nContent-Length: " + QByteArray::number(response.body.size()) +
        "\r\nConnection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
    for (const auto& [name, value] : response.headers) {
        head += name + ": " + value + "\r\n";
    }
    head += "\r\n";
    socket->write(c.headOnly ? head : head + response.body);
    // Into the kernel now: a client that half-closes after its request makes the socket close
    // as soon as its end is read, and what is still queued here would be lost.
    socket->flush();
    if (c.drainLeft <= 0) {
        socket->disconnectFromHost();
        c.deadline.start(limits.idleTimeoutMs); // a client that never reads the answer is let go
    } else {
        // The client gets a moment to stop sending and read the answer.
        c.deadline.start(2000);
    }
}

} // namespace accountserver
