#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>

namespace quorvia::testing {

// One scripted answer of TlsTestServer.
struct TlsResponse {
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // Read the request but never answer it.
    bool stall = false;
};

// What the server does with a new connection.
enum class TlsMode {
    https,          // TLS handshake with the test certificate, then scripted HTTP/1.1 answers
    stallHandshake, // accept and stay silent: the client's handshake never completes
    alert,          // answer the client's first bytes with a fatal TLS alert and close
};

// A local HTTPS server on 127.0.0.1 (ephemeral port) with a certificate signed by the test CA in
// tests/data/tls. Clients must trust caCertificate() explicitly, so certificate checking stays on.
class TlsTestServer : public QTcpServer {
    Q_OBJECT
public:
    explicit TlsTestServer(TlsMode mode = TlsMode::https, QObject* parent = nullptr);
    ~TlsTestServer() override;

    static QSslCertificate caCertificate();

    quint16 port() const { return serverPort(); }
    // https://127.0.0.1:<port><path>
    QUrl url(const QString& path = QStringLiteral("/")) const;

    // Paths without a route answer 404.
    void setRoute(const QString& path, TlsResponse response);
    // Successive requests take successive answers; the last one repeats.
    void setRoute(const QString& path, QList<TlsResponse> responses);
    int hits(const QString& path) const { return _hits.value(path); }
    int totalHits() const;
    int connections() const { return _connections; }
    // Request line and headers of the last request read.
    QByteArray lastRequestHead() const { return _lastHead; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void _serve(QSslSocket* socket);

    TlsMode _mode;
    QSslConfiguration _tls;
    QHash<QString, QList<TlsResponse>> _routes;
    QHash<QString, int> _hits;
    int _connections = 0;
    QByteArray _lastHead;
};

// A minimal HTTP CONNECT relay on 127.0.0.1 (ephemeral port) for clients that must go through a
// local proxy without the engine. Only CONNECT is served; anything else gets 405.
class ConnectRelay : public QTcpServer {
    Q_OBJECT
public:
    explicit ConnectRelay(QObject* parent = nullptr);
    ~ConnectRelay() override;
    quint16 port() const { return serverPort(); }
    // Tunnels opened so far, as "host:port".
    QStringList targets() const { return _targets; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QStringList _targets;
};

} // namespace quorvia::testing
