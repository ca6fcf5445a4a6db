#pragma once

#include "quorvia/base/http_head.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace tolva {

class LeaseGuard;
struct Stats;

// One listener that speaks SOCKS5 (no authentication, CONNECT to IPv4, IPv6 and host names) and
// HTTP proxying (CONNECT tunnels and absolute-URI requests) on the same port, connecting directly
// to the destination.
class ProxyServer : public QObject {
    Q_OBJECT
public:
    ProxyServer(LeaseGuard& lease, Stats& stats, QObject* parent = nullptr);
    bool listen(quint16 port, QString* error);
    int sessions() const { return _sessions; }

private:
    friend class ProxySession;
    void accept();

    LeaseGuard& _lease;
    Stats& _stats;
    QTcpServer _server;
    int _sessions = 0;
    qint64 _lastRefusalNote = 0;
};

// One client connection: the handshake, then a relay with bounded buffers in both directions.
// Closes both sockets when either side closes and deletes itself when both are closed.
class ProxySession : public QObject {
    Q_OBJECT
public:
    ProxySession(ProxyServer& server, QTcpSocket* client);
    ~ProxySession() override;

private:
    enum class Stage { first, socksMethods, socksRequest, httpHead, connecting, relaying, closing };
    enum class Kind { socks, httpConnect, httpPlain };

    void clientData();
    void handleSocksMethods();
    void handleSocksRequest();
    void handleHttpHead();
    void open(Kind kind, const QString& host, quint16 port);
    void upstreamConnected();
    void upstreamFailed(QAbstractSocket::SocketError error);
    void refuseHttp(const QByteArray& status, const QByteArray& text);
    void refuse(Kind kind, const QByteArray& httpStatus, char socksCode);
    void pump(QTcpSocket* from, QTcpSocket* to, bool upward);
    void sideClosed(QTcpSocket* side);
    void finish();

    ProxyServer& _server;
    QPointer<QTcpSocket> _client;
    QPointer<QTcpSocket> _upstream;
    Stage _stage = Stage::first;
    Kind _kind = Kind::socks;
    QByteArray _head;    // handshake bytes not yet consumed
    quorvia::http::RequestHeadReader _headReader{{64 * 1024, 16 * 1024, 200}};
    QByteArray _pending; // bytes for the destination once connected (rewritten HTTP request)
    QString _host;
    bool _clientClosed = false;
    bool _upstreamClosed = false;
    bool _finished = false;
    QTimer _handshakeTimer;
};

} // namespace tolva
