#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <unordered_map>

class QTcpServer;
class QTcpSocket;

namespace accountserver {

struct HttpRequest {
    QByteArray method;
    QString path; // decoded path without the query
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    QHostAddress peer;

    QByteArray header(const QByteArray& lowerName) const { return headers.value(lowerName); }
    QString queryValue(const QString& key) const { return query.queryItemValue(key, QUrl::FullyDecoded); }
    // The value of one cookie of the Cookie header, or empty.
    QByteArray cookie(const QByteArray& name) const;
};

struct HttpResponse {
    int status = 200;
    QByteArray contentType = "application/json; charset=utf-8";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    static HttpResponse html(int status, const QString& page);
    static HttpResponse redirect(const QByteArray& location);
    void addHeader(QByteArray name, QByteArray value) { headers.append({std::move(name), std::move(value)}); }
};

struct ListenerLimits {
    qint64 maxBodyBytes = 256 * 1024;
    qint64 maxHeaderBytes = 16 * 1024;
    int headTimeoutMs = 5000;  // from accepting until the head is complete
    int idleTimeoutMs = 15000; // from accepting until the whole request is in
    // A body has the head's time again plus what its length takes at this rate (within the idle
    // deadline); slower bodies are dropped.
    int minBodyBytesPerSecond = 32 * 1024;
    int maxConnections = 128;
    int maxConnectionsPerPeer = 32; // every loopback address of a family counts as one peer
};

// A small HTTP/1.1 server: one request per connection ("Connection: close"), heads read by the
// shared strict reader (a malformed head is answered at once with its status), bounded header and
// body sizes checked before anything is buffered, and bodies only with Content-Length (chunked
// uploads are refused). Requests must name this server in Host (127.0.0.1, localhost or [::1]
// with its port), so that a web page whose name was pointed at 127.0.0.1 cannot reach it.
//
// Slow clients cannot hold the server: the head has its own short deadline from the moment of
// accepting (trickled bytes do not extend it), the body one from its length and a rate floor,
// each peer a cap on its connections (any 127.x.y.z is one peer, ::1 another), and when the
// server (or a peer) is full its oldest connection, whatever it is doing, is dropped to make room
// for the new one. A HEAD request gets the head of its answer only.
//
// Handlers run on the event loop and answer through the responder they are given, at once or
// later (the responder does nothing once the client has gone).
class HttpListener : public QObject {
    Q_OBJECT
public:
    using Responder = std::function<void(const HttpResponse&)>;
    using Handler = std::function<void(const HttpRequest&, Responder)>;

    explicit HttpListener(Handler handler, QObject* parent = nullptr);
    ~HttpListener() override;

    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const;
    QString errorString() const;
    int openConnections() const { return static_cast<int>(_connections.size()); }

    ListenerLimits limits;

private:
    struct Connection;
    void _accept();
    bool _makeRoom(const QString& peer);
    static QString _peerKey(const QHostAddress& address);
    void _read(Connection& c);
    void _request(Connection& c);
    void _finish(Connection& c, const HttpResponse& response);
    void _drop(QTcpSocket* socket);
    QString _hostProblem(const QByteArray& host) const;

    Handler _handler;
    QTcpServer* _server;
    std::unordered_map<QTcpSocket*, Connection*> _connections; // each deleted with its socket
    QHash<QString, int> _perPeer;
    QElapsedTimer _clock; // when connections were accepted
};

QByteArray httpReason(int status);

} // namespace accountserver
