/*
 * Runs two loopback servers for network tests. One answers HTTPS requests from lists of responses
 * per path, or spoils the TLS handshake in its other modes; the other is a CONNECT proxy that
 * relays bytes to the requested target. Both listen on a system-chosen port once constructed and
 * take over each raw descriptor in incomingConnection. Per-connection state lives in the lambdas
 * attached to the socket, which deletes itself on disconnect. Everything runs from the event loop,
 * so a test that blocks their thread also stops the servers.
 */
#include "tests/support/tls_test_server.h"

#include <QFile>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace quorvia::testing {

namespace {

// A file that cannot be opened ends the process, so callers need no error path.
QByteArray readFixture(const QString& name) {
    QFile f(QStringLiteral(ZENTREL_TEST_DATA_DIR "/tls/") + name);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing TLS fixture %s", qPrintable(name));
    return f.readAll();
}

// Unlisted codes share one generic phrase: 500 gives the status line "HTTP/1.1 500 Status".
QByteArray reasonOf(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

} // namespace

TlsTestServer::TlsTestServer(TlsMode mode, QObject* parent) : QTcpServer(parent), _mode(mode) {
    _tls = QSslConfiguration::defaultConfiguration();
    _tls.setLocalCertificate(QSslCertificate(readFixture(u"server.crt"_s), QSsl::Pem));
    _tls.setPrivateKey(QSslKey(readFixture(u"server.key"_s), QSsl::Ec, QSsl::Pem));
    // Clients are not asked for a certificate.
    _tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    if (!listen(QHostAddress::LocalHost, 0))
        qFatal("TlsTestServer: cannot listen");
}

TlsTestServer::~TlsTestServer() {
    close();
    // Open connections are children and end with the server.
}

QSslCertificate TlsTestServer::caCertificate() {
    return QSslCertificate(readFixture(u"ca.crt"_s), QSsl::Pem);
}

// The scheme is https in every mode, and the host is an IP address, so a client that checks names
// needs a certificate valid for 127.0.0.1.
QUrl TlsTestServer::url(const QString& path) const {
    QUrl u;
    u.setScheme(u"https"_s);
    u.setHost(u"127.0.0.1"_s);
    u.setPort(serverPort());
    u.setPath(path);
    return u;
}

// Stored as a one-item list, which makes this response repeat for every hit.
void TlsTestServer::setRoute(const QString& path, TlsResponse response) {
    _routes.insert(path, {std::move(response)});
}

// The nth hit on the path takes the nth response and the last one repeats; an empty list gives the
// 404. Hit counts are kept when a route is replaced: after two hits, a new list starts at its
// third item.
void TlsTestServer::setRoute(const QString& path, QList<TlsResponse> responses) {
    _routes.insert(path, std::move(responses));
}

int TlsTestServer::totalHits() const {
    int n = 0;
    for (int h : _hits)
        n += h;
    return n;
}

void TlsTestServer::incomingConnection(qintptr descriptor) {
    // Counted before the handshake, so connections that never complete TLS are included.
    ++_connections;
    if (_mode == TlsMode::https) {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setSslConfiguration(_tls);
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        // The request handler is attached before encryption starts, so no decrypted data can
        // arrive unobserved.
        _serve(socket);
        // The handshake starts on the next turn of the event loop, so that a client in this same
        // process sees its connect complete without waiting for the server's TLS set-up.
        QTimer::singleShot(0, socket, [socket] { socket->startServerEncryption(); });
        return;
    }
    // The remaining modes never set up TLS, so a plain socket is enough.
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    if (_mode == TlsMode::stallHandshake) {
        // Swallows whatever the client sends and never replies, leaving the client to its own
        // timeout.
        connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        return;
    }
    // A fatal handshake_failure alert record (TLS 1.2 framing), sent once the client hello arrives.
    connect(socket, &QTcpSocket::readyRead, socket, [socket] {
        socket->readAll();
        socket->write(QByteArray::fromHex("150303000202"
                                          "28"));
        // Closes only after pending writes have gone out, so the alert is sent first.
        socket->disconnectFromHost();
    });
}

void TlsTestServer::_serve(QSslSocket* socket) {
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
        buffer->append(socket->readAll());
        // The limit is tested before the search for the end of the head, so 70000 buffered bytes
        // abort the connection even if they hold a complete head.
        if (buffer->size() > 65536) {
            socket->abort();
            return;
        }
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // Answering starts at the blank line; a request body is not waited for. The saved head
        // leaves out the final blank line.
        _lastHead = buffer->left(end);
        const QByteArray line = buffer->left(buffer->indexOf("\r\n"));
        buffer->clear();
        const QList<QByteArray> parts = line.split(' ');
        // The path is used as sent, query included: "/a?x=1" does not match a route set for "/a".
        // A request line without a second part counts under the empty path.
        const QString path = parts.size() >= 2 ? QString::fromLatin1(parts.at(1)) : QString();
        _hits[path] += 1;
        const auto it = _routes.constFind(path);
        // The count already includes this request, so n starts at 1. With two responses, hits 1, 2
        // and 3 pick indexes 0, 1 and 1.
        const int n = _hits.value(path);
        const TlsResponse response = it != _routes.cend() && !it->isEmpty()
                                         ? it->at(std::min<qsizetype>(n - 1, it->size() - 1))
                                         : TlsResponse{404, "no route", {}, false};
        // The hit and the head are already recorded, so a test can see the request arrive while
        // the connection stays open unanswered.
        if (response.stall)
            return;
        QByteArray head =
            "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonOf(response.status) + "\r\n";
        for (const auto& [name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        // A 204 response carries no body, so both the length header and the body are left out.
        if (response.status != 204)
            head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        socket->write(head);
        if (response.status != 204)
            socket->write(response.body);
        socket->disconnectFromHost();
    });
}

ConnectRelay::ConnectRelay(QObject* parent) : QTcpServer(parent) {
    if (!listen(QHostAddress::LocalHost, 0))
        qFatal("ConnectRelay: cannot listen");
}

ConnectRelay::~ConnectRelay() {
    close();
}

void ConnectRelay::incomingConnection(qintptr descriptor) {
    auto* client = new QTcpSocket(this);
    if (!client->setSocketDescriptor(descriptor)) {
        delete client;
        return;
    }
    // Owned by the client socket, so deleting the client also ends the upstream side.
    auto* upstream = new QTcpSocket(client);
    // Holds the CONNECT request at first, then any tunnel bytes that arrive before the upstream
    // connection is up.
    auto head = std::make_shared<QByteArray>();
    auto tunnel = std::make_shared<bool>(false);
    connect(client, &QTcpSocket::disconnected, client, [client, upstream] {
        upstream->disconnectFromHost();
        client->deleteLater();
    });
    connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
    // A failed connection attempt emits no disconnected signal, so this is what closes the client
    // then; it gets no HTTP reply.
    connect(upstream, &QTcpSocket::errorOccurred, client, [client] { client->disconnectFromHost(); });
    connect(upstream, &QTcpSocket::readyRead, client,
            [client, upstream] { client->write(upstream->readAll()); });
    connect(upstream, &QTcpSocket::connected, client, [client, upstream, head] {
        // The 200 must be written before any relayed bytes, and it waits until the target has
        // accepted the connection.
        client->write("HTTP/1.1 200 Connection established\r\n\r\n");
        if (!head->isEmpty())
            upstream->write(*head);
        head->clear();
    });
    connect(client, &QTcpSocket::readyRead, client, [this, client, upstream, head, tunnel] {
        if (*tunnel) {
            if (upstream->state() == QAbstractSocket::ConnectedState)
                upstream->write(client->readAll());
            else
                head->append(client->readAll());
            return;
        }
        head->append(client->readAll());
        const qsizetype end = head->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // The request line has to be read before `head` is cut down to what follows the blank
        // line. For "CONNECT h:443 HTTP/1.1", a blank line and "AB", only "AB" remains, to be
        // forwarded on connect.
        const QList<QByteArray> parts = head->left(head->indexOf("\r\n")).split(' ');
        *head = head->mid(end + 4);
        if (parts.size() < 2 || parts.at(0) != "CONNECT") {
            client->write("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
            client->disconnectFromHost();
            return;
        }
        const QString target = QString::fromLatin1(parts.at(1));
        const qsizetype colon = target.lastIndexOf(u':');
        // Recorded before connecting, so targets that turn out to be unreachable are listed too.
        _targets.append(target);
        *tunnel = true;
        upstream->connectToHost(target.left(colon), target.mid(colon + 1).toUShort());
    });
}

} // namespace quorvia::testing
