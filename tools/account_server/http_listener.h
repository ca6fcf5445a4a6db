#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <functional>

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

// A small HTTP/1.1 server: one request per connection ("Connection: close"), bounded header and
// body sizes checked before anything is buffered, an idle limit per connection, and bodies only
// with Content-Length (chunked uploads are refused). Handlers run on the event loop.
class HttpListener : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    explicit HttpListener(Handler handler, QObject* parent = nullptr);
    ~HttpListener() override;

    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const;
    QString errorString() const;

    qint64 maxBodyBytes = 256 * 1024;
    qint64 maxHeaderBytes = 16 * 1024;
    int idleTimeoutMs = 15000;
    int maxConnections = 128;

private:
    void _accept();
    void _read(QTcpSocket* socket);
    void _finish(QTcpSocket* socket, const HttpResponse& response);

    Handler _handler;
    QTcpServer* _server;
    int _open = 0;
};

QByteArray httpReason(int status);

} // namespace accountserver
