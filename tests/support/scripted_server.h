#pragma once

// A small HTTP/1.1 server on 127.0.0.1 (ephemeral port) that answers from a script and records
// every request, for tests of everything that talks to the account server.
//
//   ScriptedServer server;                                   // listening once constructed
//   HttpBackendApi api(server.url());                        // "http://127.0.0.1:<port>"
//   server.script("GET", "/api/user/state", 200, Json{{"ok", true}, {"user", {...}}});
//   server.enqueue("POST", "/api/tunnel/heartbeat", Answer::json(200, {{"ok", true}}));  // once
//   server.script("POST", "/api/ads/slot", Answer::neverAnswer());                        // misbehave
//   server.respond("POST", "/api/x", [](const RecordedRequest& r) { return Answer::json(...); });
//   QCOMPARE(server.requests().last().header("authorization"), "Bearer tok");
//
// Answers are chosen by method + path without its query, in this order: the next queued answer
// (`enqueue`, each used once), then the computed answer (`respond`), then the fixed answer
// (`script`). Anything else gets 404 {"ok":false,"code":"not_found"}. Every answer closes the
// connection ("Connection: close") unless `setKeepAlive(true)`, which keeps each connection open
// for further requests so a test can see whether the client closes it. Scripts may be changed
// at any time, also between requests.

#include "quorvia/base/http_head.h"
#include "quorvia/base/json.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

#include <chrono>
#include <deque>
#include <functional>

class QTcpSocket;

namespace quorvia::testing {

struct RecordedRequest {
    QByteArray method;
    QByteArray path;                      // as sent, with the query
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    QByteArray pathWithoutQuery() const;
    // The query value of `name`, percent-decoded; empty when absent.
    QString query(const QString& name) const;
    QByteArray header(const QByteArray& lowerCaseName) const { return headers.value(lowerCaseName); }
    bool hasHeader(const QByteArray& lowerCaseName) const { return headers.contains(lowerCaseName); }
    // The body as JSON; null when it is empty or not JSON.
    Json json() const;
};

// What the server does with one request.
struct Answer {
    enum class Behaviour {
        normal,      // head and body, then close
        neverAnswer, // keep the connection open and send nothing
        stallBody,   // send the head (announcing the full length) and the first half of the body, then stall
        closeMidAnswer, // send the head and the first half of the body, then close the connection
        cutInHead,      // send the first half of the head, then close the connection
        reset           // answer nothing and reset the connection (RST)
    };

    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> headers; // extra header lines
    Behaviour behaviour = Behaviour::normal;
    int delayMs = 0;        // wait this long before answering
    int bodyDelayMs = 0;    // after the head and half the body, wait this long before the rest
    bool sendLength = true; // false: no Content-Length, the body ends when the connection closes

    static Answer json(int status, const Json& body, QList<QPair<QByteArray, QByteArray>> headers = {});
    static Answer raw(int status, QByteArray body, QByteArray contentType = "text/html; charset=utf-8");
    static Answer neverAnswer();
    static Answer stallBody(int status = 200, const Json& body = Json{{"ok", true}});
    static Answer closeMidAnswer(int status = 200,
                                 const Json& body = Json{{"ok", true}, {"pad", "0123456789"}});
    static Answer cutInHead(int status = 200, const Json& body = Json{{"ok", true}});
    static Answer reset();
    // Bodies an untrusted server might send.
    static Answer html(int status = 200);
    static Answer jsonArray(int status = 200);
    static Answer invalidUtf8(int status = 200);
    static Answer huge(qint64 bytes, int status = 200); // a JSON object of about `bytes` bytes
    static Answer deep(int depth, int status = 200);    // objects nested `depth` levels

    Answer after(int ms) const {
        Answer copy = *this;
        copy.delayMs = ms;
        return copy;
    }
    Answer slowBody(int ms) const {
        Answer copy = *this;
        copy.bodyDelayMs = ms;
        return copy;
    }
};

class ScriptedServer : public QObject {
    Q_OBJECT
public:
    using Responder = std::function<Answer(const RecordedRequest&)>;

    explicit ScriptedServer(QObject* parent = nullptr);
    ~ScriptedServer() override;

    bool isListening() const { return _server.isListening(); }
    quint16 port() const { return _server.serverPort(); }
    // "http://127.0.0.1:<port>", no trailing slash.
    QString url() const;

    // The fixed answer for method + path (path without query); replaces an earlier one.
    void script(const QByteArray& method, const QByteArray& path, int status, const Json& body,
                QList<QPair<QByteArray, QByteArray>> headers = {});
    void script(const QByteArray& method, const QByteArray& path, Answer answer);
    // Answers used once each, in order, before the computed or fixed answer.
    void enqueue(const QByteArray& method, const QByteArray& path, Answer answer);
    // An answer computed from each request.
    void respond(const QByteArray& method, const QByteArray& path, Responder responder);
    // Drops every script and queue for method + path.
    void unscript(const QByteArray& method, const QByteArray& path);

    const QList<RecordedRequest>& requests() const { return _requests; }
    // Requests to method + path (without query), in arrival order.
    QList<RecordedRequest> requestsTo(const QByteArray& method, const QByteArray& path) const;
    int count(const QByteArray& method, const QByteArray& path) const;
    void clearRequests() { _requests.clear(); }
    // Connections accepted so far (also those that never sent a whole request).
    int connections() const { return _connections; }
    // Connections the client closed (or that ended) so far.
    int closedConnections() const { return _closed; }
    // No connection is open (every request has had its answer, or its client went).
    bool idle() const { return _connections == _closed; }
    // Runs the event loop until this server is idle and no client request is under way, and that
    // has held for `quiet`: the requests a screen or sign-in sent on its own have ended.
    bool settle(std::chrono::milliseconds quiet) const;
    void setKeepAlive(bool on) { _keepAlive = on; }

Q_SIGNALS:
    void requestReceived(const quorvia::testing::RecordedRequest& request);

private:
    struct Route {
        std::deque<Answer> queue;
        Responder responder;
        std::optional<Answer> fixed;
    };
    static QByteArray key(const QByteArray& method, const QByteArray& path);
    void _accept();
    void _read(QTcpSocket* socket);
    Answer _choose(const RecordedRequest& request);
    void _answer(QTcpSocket* socket, const Answer& answer, bool forceClose = false);

    struct Pending {
        QByteArray bytes;
        http::RequestHeadReader reader{{1024 * 1024, 64 * 1024, 500}};
        bool done = false;
    };

    QTcpServer _server;
    QHash<QTcpSocket*, Pending> _buffers;
    QHash<QByteArray, Route> _routes;
    QList<RecordedRequest> _requests;
    QList<QPointer<QTcpSocket>> _sockets;
    int _connections = 0;
    int _closed = 0;
    bool _keepAlive = false;
};

} // namespace quorvia::testing
