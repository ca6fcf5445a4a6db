#include "tests/support/scripted_server.h"

#include "quorvia/core/backend/backend_client.h"
#include "tests/support/socket_reset.h"
#include "tests/support/test_env.h"

#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace quorvia::testing {

namespace {

// The limit covers the buffered head and body together, 16,777,216 bytes; one byte more aborts the
// connection without an answer or a record.
constexpr qint64 kMaxRequestBytes = 16 * 1024 * 1024;

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 429:
        return "Too Many Requests";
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

} // namespace

QByteArray RecordedRequest::pathWithoutQuery() const {
    const qsizetype q = path.indexOf('?');
    return q < 0 ? path : path.left(q);
}

// QUrlQuery splits the part after the question mark, so for /x?name=a%20b the value is "a b"; a
// plus sign stays a plus sign.
QString RecordedRequest::query(const QString& name) const {
    const qsizetype q = path.indexOf('?');
    if (q < 0) {
        return {};
    }
    const QUrlQuery query(QString::fromUtf8(path.mid(q + 1)));
    return query.queryItemValue(name, QUrl::FullyDecoded);
}

Json RecordedRequest::json() const {
    return parseJson(body).value_or(Json());
}

Answer Answer::json(int status, const Json& body, QList<QPair<QByteArray, QByteArray>> headers) {
    Answer a;
    a.status = status;
    a.body = dumpJson(body);
    a.headers = std::move(headers);
    return a;
}

Answer Answer::raw(int status, QByteArray body, QByteArray contentType) {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    a.contentType = std::move(contentType);
    return a;
}

Answer Answer::neverAnswer() {
    Answer a;
    a.behaviour = Behaviour::neverAnswer;
    return a;
}

Answer Answer::stallBody(int status, const Json& body) {
    Answer a = json(status, body);
    a.behaviour = Behaviour::stallBody;
    return a;
}

Answer Answer::closeMidAnswer(int status, const Json& body) {
    Answer a = json(status, body);
    a.behaviour = Behaviour::closeMidAnswer;
    return a;
}

Answer Answer::cutInHead(int status, const Json& body) {
    Answer a = json(status, body);
    a.behaviour = Behaviour::cutInHead;
    return a;
}

Answer Answer::reset() {
    Answer a;
    a.behaviour = Behaviour::reset;
    return a;
}

Answer Answer::html(int status) {
    return raw(status, "<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head>"
                       "<body><h1>Bad Gateway</h1></body></html>");
}

Answer Answer::jsonArray(int status) {
    return raw(status, R"([{"ok":true},1,"two"])", "application/json");
}

// The JSON shape is right but the string is not UTF-8: 0xc3 needs a continuation byte, which 0x28
// is not, and 0xff occurs in no UTF-8 text.
Answer Answer::invalidUtf8(int status) {
    return raw(status, "{\"ok\":true,\"error\":\"\xc3\x28\xff\"}", "application/json");
}

Answer Answer::huge(qint64 bytes, int status) {
    QByteArray body = R"({"ok":true,"pad":")";
    // The opening takes 18 bytes and the closing 2, so 100 bytes need a pad of 80; a size below 20
    // gives an empty pad and a 20-byte body.
    const qint64 pad = std::max<qint64>(0, bytes - body.size() - 2);
    body.append(QByteArray(pad, 'x'));
    body.append("\"}");
    return raw(status, std::move(body), "application/json");
}

Answer Answer::deep(int depth, int status) {
    QByteArray body;
    // A level costs five bytes to open and one to close: depth 2 gives {"a":{"a":1}}, 13 bytes.
    body.reserve(depth * 6 + 8);
    for (int i = 0; i < depth; ++i) {
        body.append(R"({"a":)");
    }
    body.append("1");
    body.append(QByteArray(depth, '}'));
    return raw(status, std::move(body), "application/json");
}

ScriptedServer::ScriptedServer(QObject* parent) : QObject(parent) {
    connect(&_server, &QTcpServer::newConnection, this, &ScriptedServer::_accept);
    // Port 0 asks the system for a free port, which port() then reports.
    _server.listen(QHostAddress::LocalHost, 0);
}

ScriptedServer::~ScriptedServer() {
    // Deleting the sockets here, not later as child objects, runs their destroyed handlers while
    // _buffers still exists. Those handlers leave _sockets alone, so the loop stays valid.
    for (const QPointer<QTcpSocket>& socket : std::as_const(_sockets)) {
        if (socket) {
            socket->abort();
            delete socket.data();
        }
    }
}

QString ScriptedServer::url() const {
    return u"http://127.0.0.1:"_s + QString::number(port());
}

// Paths are taken as given, so scripts must be registered without a query to match what _choose
// looks up: "get" and "/a" make "GET /a".
QByteArray ScriptedServer::key(const QByteArray& method, const QByteArray& path) {
    return method.toUpper() + ' ' + path;
}

void ScriptedServer::script(const QByteArray& method, const QByteArray& path, int status, const Json& body,
                            QList<QPair<QByteArray, QByteArray>> headers) {
    script(method, path, Answer::json(status, body, std::move(headers)));
}

// Only the fixed slot changes; queued answers and a responder for the same route stay and still
// come first.
void ScriptedServer::script(const QByteArray& method, const QByteArray& path, Answer answer) {
    _routes[key(method, path)].fixed = std::move(answer);
}

void ScriptedServer::enqueue(const QByteArray& method, const QByteArray& path, Answer answer) {
    _routes[key(method, path)].queue.push_back(std::move(answer));
}

void ScriptedServer::respond(const QByteArray& method, const QByteArray& path, Responder responder) {
    _routes[key(method, path)].responder = std::move(responder);
}

void ScriptedServer::unscript(const QByteArray& method, const QByteArray& path) {
    _routes.remove(key(method, path));
}

QList<RecordedRequest> ScriptedServer::requestsTo(const QByteArray& method, const QByteArray& path) const {
    QList<RecordedRequest> out;
    for (const RecordedRequest& r : _requests) {
        if (r.method == method.toUpper() && r.pathWithoutQuery() == path) {
            out.append(r);
        }
    }
    return out;
}

int ScriptedServer::count(const QByteArray& method, const QByteArray& path) const {
    return static_cast<int>(requestsTo(method, path).size());
}

void ScriptedServer::_accept() {
    // One newConnection signal may stand for several waiting sockets.
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
        ++_connections;
        socket->setParent(this);
        _sockets.append(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this] { ++_closed; });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The pointer serves only as a hash key here, since by the time destroyed is emitted the
        // QTcpSocket part is gone.
        connect(socket, &QObject::destroyed, this, [this, socket] { _buffers.remove(socket); });
        _buffers.insert(socket, Pending{});
        // Sockets that have been deleted leave null pointers, dropped here so that the list does
        // not grow with every past connection.
        _sockets.removeIf([](const QPointer<QTcpSocket>& s) { return s.isNull(); });
    }
}

void ScriptedServer::_read(QTcpSocket* socket) {
    Pending& pending = _buffers[socket];
    // After the one request of a closing connection, further bytes are read and thrown away.
    if (pending.done) {
        socket->readAll();
        return;
    }
    pending.bytes += socket->readAll();
    if (pending.bytes.size() > kMaxRequestBytes) {
        socket->abort();
        return;
    }
    const QByteArray& buffer = pending.bytes;
    const http::HeadStatus status = pending.reader.read(buffer);
    if (status == http::HeadStatus::incomplete) {
        return;
    }
    if (status != http::HeadStatus::complete) {
        // Not something a client under test should send: say so plainly and close.
        pending.done = true;
        _answer(socket, Answer::raw(http::statusCode(status), pending.reader.reason(), "text/plain"), true);
        return;
    }
    const http::RequestHead& head = pending.reader.head();
    RecordedRequest request;
    request.method = head.method.toUpper();
    request.path = head.target;
    for (auto it = head.headers.crbegin(); it != head.headers.crend(); ++it) { // the first one wins
        request.headers.insert(it->first.toLower(), it->second);
    }
    // A negative length counts as no body. With an 80-byte head and a length of 10, the request is
    // whole at 90 bytes; until then nothing is recorded and the next readyRead tries again.
    const qint64 length = std::max<qint64>(0, head.contentLength);
    const qsizetype bodyStart = head.headBytes;
    if (buffer.size() - bodyStart < length) {
        return;
    }
    request.body = buffer.mid(bodyStart, length);
    // Bytes past the body are the start of a following request and matter only if the connection
    // stays open.
    const QByteArray rest = buffer.mid(bodyStart + length);
    pending.done = !_keepAlive;
    pending.bytes = _keepAlive ? rest : QByteArray();
    pending.reader.reset();
    // The order matters: a responder already finds this request in requests(), and a slot that
    // changes scripts on the signal affects later requests, not this one.
    _requests.append(request);
    const Answer answer = _choose(request);
    Q_EMIT requestReceived(request);
    if (answer.delayMs > 0) {
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(answer.delayMs, this, [this, guard, answer] {
            if (guard && guard->state() == QAbstractSocket::ConnectedState) {
                _answer(guard, answer);
            }
        });
    } else {
        _answer(socket, answer);
    }
}

Answer ScriptedServer::_choose(const RecordedRequest& request) {
    const auto it = _routes.find(key(request.method, request.pathWithoutQuery()));
    if (it != _routes.end()) {
        if (!it->queue.empty()) {
            Answer next = std::move(it->queue.front());
            it->queue.pop_front();
            return next;
        }
        if (it->responder) {
            // Copied: the responder may change the scripts.
            const Responder responder = it->responder;
            return responder(request);
        }
        if (it->fixed) {
            return *it->fixed;
        }
    }
    return Answer::json(404, Json{{"ok", false}, {"code", "not_found"}});
}

void ScriptedServer::_answer(QTcpSocket* socket, const Answer& answer, bool forceClose) {
    if (answer.behaviour == Answer::Behaviour::neverAnswer) {
        return;
    }
    if (answer.behaviour == Answer::Behaviour::reset) {
        resetConnection(socket);
        return;
    }
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
    bool hasType = false;
    bool hasLength = false;
    // Extra headers come first so that a caller's own type or length suppresses the default line,
    // which lets a script announce a length other than the body's.
    for (const auto& [name, value] : answer.headers) {
        hasType = hasType || name.compare("content-type", Qt::CaseInsensitive) == 0;
        hasLength = hasLength || name.compare("content-length", Qt::CaseInsensitive) == 0;
        head += name + ": " + value + "\r\n";
    }
    if (!hasType) {
        head += "Content-Type: " + answer.contentType + "\r\n";
    }
    if (!hasLength && answer.sendLength) {
        head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    }
    // Without a length the client can tell the end of the body only by the close, so sendLength
    // false closes even under keep-alive.
    const bool close = forceClose || !_keepAlive || !answer.sendLength || answer.behaviour != Answer::Behaviour::normal;
    head += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    if (answer.behaviour == Answer::Behaviour::cutInHead) {
        socket->write(head.left(head.size() / 2));
        // disconnectFromHost waits for pending writes, so the client still gets the half head.
        socket->disconnectFromHost();
        return;
    }
    socket->write(head);
    switch (answer.behaviour) {
    case Answer::Behaviour::normal:
        if (answer.bodyDelayMs > 0) {
            // An 11-byte body goes out as 5 bytes now and 6 later; flush pushes the first part out
            // before the wait.
            const qsizetype half = answer.body.size() / 2;
            socket->write(answer.body.left(half));
            socket->flush();
            QPointer<QTcpSocket> guard(socket);
            QTimer::singleShot(answer.bodyDelayMs, this, [guard, rest = answer.body.mid(half), close] {
                if (guard && guard->state() == QAbstractSocket::ConnectedState) {
                    guard->write(rest);
                    if (close) {
                        guard->disconnectFromHost();
                    }
                }
            });
            break;
        }
        socket->write(answer.body);
        if (close) {
            socket->disconnectFromHost();
        }
        break;
    // The default length line announces the full body and nothing here closes the socket, so the
    // client is left waiting for the rest.
    case Answer::Behaviour::stallBody:
        socket->write(answer.body.left(answer.body.size() / 2));
        socket->flush();
        break;
    case Answer::Behaviour::closeMidAnswer:
        socket->write(answer.body.left(answer.body.size() / 2));
        socket->disconnectFromHost();
        break;
    case Answer::Behaviour::neverAnswer:
    case Answer::Behaviour::cutInHead:
    case Answer::Behaviour::reset:
        break;
    }
}

bool ScriptedServer::settle(std::chrono::milliseconds quiet) const {
    return waitQuiet([this] { return idle() && HttpBackendApi::requestsInFlight() == 0; }, quiet);
}

} // namespace quorvia::testing
