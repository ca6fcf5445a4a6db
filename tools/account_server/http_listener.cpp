#include "tools/account_server/http_listener.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace accountserver {

namespace {

constexpr const char* kBufferProperty = "zentrelHttpBuffer";
constexpr const char* kDoneProperty = "zentrelHttpDone";
constexpr const char* kDrainProperty = "zentrelHttpDrain";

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
    case 409:
        return "Conflict";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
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
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

HttpListener::HttpListener(Handler handler, QObject* parent)
    : QObject(parent), _handler(std::move(handler)), _server(new QTcpServer(this)) {
    connect(_server, &QTcpServer::newConnection, this, &HttpListener::_accept);
}

HttpListener::~HttpListener() = default;

bool HttpListener::listen(const QHostAddress& address, quint16 port) {
    return _server->listen(address, port);
}

quint16 HttpListener::port() const {
    return _server->serverPort();
}

QString HttpListener::errorString() const {
    return _server->errorString();
}

void HttpListener::_accept() {
    while (QTcpSocket* socket = _server->nextPendingConnection()) {
        if (_open >= maxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++_open;
        socket->setReadBufferSize(64 * 1024); // the kernel holds back what we have not read yet
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            --_open;
            socket->deleteLater();
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _read(socket); });
        // A client that stalls (or never finishes its request) loses the connection.
        auto* idle = new QTimer(socket);
        idle->setSingleShot(true);
        connect(idle, &QTimer::timeout, socket, &QTcpSocket::abort);
        idle->start(idleTimeoutMs);
        if (socket->bytesAvailable() > 0) {
            _read(socket);
        }
    }
}

void HttpListener::_read(QTcpSocket* socket) {
    if (socket->property(kDoneProperty).toBool()) {
        qint64 drain = socket->property(kDrainProperty).toLongLong() - socket->readAll().size();
        socket->setProperty(kDrainProperty, drain);
        if (drain <= 0 && socket->bytesToWrite() == 0) {
            socket->disconnectFromHost();
        }
        return;
    }
    QByteArray buffer = socket->property(kBufferProperty).toByteArray();
    const qint64 room = maxHeaderBytes + maxBodyBytes + 4 - buffer.size();
    if (room > 0) {
        buffer += socket->read(room);
    }
    socket->setProperty(kBufferProperty, buffer);

    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        if (buffer.size() > maxHeaderBytes) {
            _finish(socket, transportError(431, "too_large", "درخواست بیش از حد بزرگ است."));
        }
        return;
    }
    if (headerEnd > maxHeaderBytes) {
        _finish(socket, transportError(431, "too_large", "درخواست بیش از حد بزرگ است."));
        return;
    }

    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
        _finish(socket, transportError(400, "bad_request", "درخواست نامعتبر است."));
        return;
    }
    HttpRequest request;
    request.method = requestLine[0];
    request.peer = socket->peerAddress();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            _finish(socket, transportError(400, "bad_request", "درخواست نامعتبر است."));
            return;
        }
        request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    if (request.headers.contains("transfer-encoding")) {
        _finish(socket, transportError(411, "bad_request", "درخواست نامعتبر است."));
        return;
    }
    qint64 length = 0;
    if (request.headers.contains("content-length")) {
        const QByteArray text = request.header("content-length");
        bool ok = !text.isEmpty() && text.size() <= 12;
        for (char c : text) {
            ok = ok && c >= '0' && c <= '9';
        }
        length = ok ? text.toLongLong(&ok) : -1;
        if (!ok || length < 0) {
            _finish(socket, transportError(400, "bad_request", "درخواست نامعتبر است."));
            return;
        }
    }
    if (length > maxBodyBytes) {
        // Answer at once, then swallow what the client still sends, so that it reads the answer
        // instead of seeing its upload cut off.
        socket->setProperty(kDrainProperty,
                            qMin<qint64>(length, 16 * 1024 * 1024) - (buffer.size() - headerEnd - 4));
        _finish(socket, transportError(413, "too_large", "درخواست بیش از حد بزرگ است."));
        return;
    }
    if (buffer.size() - (headerEnd + 4) < length) {
        return; // the rest of the body is still on its way
    }
    request.body = buffer.mid(headerEnd + 4, length);

    const QUrl url = QUrl::fromEncoded(requestLine[1], QUrl::StrictMode);
    if (!url.isValid() || !requestLine[1].startsWith('/')) {
        _finish(socket, transportError(400, "bad_request", "درخواست نامعتبر است."));
        return;
    }
    request.path = url.path(QUrl::FullyDecoded);
    request.query = QUrlQuery(url);

    HttpResponse response;
    try {
        response = _handler(request);
    } catch (...) {
        response = transportError(500, "server_error", "خطای داخلی سرور؛ کمی بعد دوباره امتحان کنید.");
    }
    _finish(socket, response);
}

void HttpListener::_finish(QTcpSocket* socket, const HttpResponse& response) {
    socket->setProperty(kDoneProperty, true);
    socket->setProperty(kBufferProperty, QVariant());
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + httpReason(response.status) +
        "\r\nContent-Type: " + response.contentType +
        "\r\nContent-Length: " + QByteArray::number(response.body.size()) +
        "\r\nConnection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
    for (const auto& [name, value] : response.headers) {
        head += name + ": " + value + "\r\n";
    }
    head += "\r\n";
    socket->write(head);
    socket->write(response.body);
    if (socket->property(kDrainProperty).toLongLong() <= 0) {
        socket->disconnectFromHost();
    } else {
        QTimer::singleShot(2000, socket, [socket] { socket->disconnectFromHost(); });
    }
}

} // namespace accountserver
