#include "tests/support/fault_proxy.h"

#include "tests/support/socket_reset.h"

#include <QTcpSocket>
#include <QTimer>

namespace quorvia::testing {

namespace {

// Limit for a buffered request, 8 MiB; a client that sends more is aborted.
constexpr qint64 kMaxBytes = 8 * 1024 * 1024;
constexpr qint64 kRepeatWindowMs = 2000;

// The length announced in a head, or -1 when there is none.
qint64 contentLength(const QByteArray& head) {
    // Splitting at the line feed leaves a carriage return on the lines, which trimmed() removes:
    // "Content-Length: 12\r" gives 12. The first such header decides, and a negative or unreadable
    // value counts as no length.
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length") {
            bool ok = false;
            const qint64 n = line.mid(colon + 1).trimmed().toLongLong(&ok);
            return ok && n >= 0 ? n : -1;
        }
    }
    return -1;
}

// The request as the server gets it: addressed to the server itself (as a reverse proxy does),
// and asking it to close the connection after its answer, so that the answer's end is plain.
QByteArray relayedRequest(const QByteArray& request, qsizetype headEnd, quint16 serverPort) {
    const QList<QByteArray> lines = request.left(headEnd).split('\n');
    QByteArray head;
    for (const QByteArray& line : lines) {
        // A line without a colon, such as the usual request line, is compared whole, because
        // left(-1) returns everything; it matches neither name and is kept.
        const QByteArray name = line.left(line.indexOf(':')).trimmed().toLower();
        if (name != "connection" && name != "host") {
            head += line + '\n';
        }
    }
    head.chop(1); // the last line had no line feed of its own
    return head + "\r\nHost: 127.0.0.1:" + QByteArray::number(serverPort) + "\r\nConnection: close\r\n\r\n" +
           request.mid(headEnd + 4);
}

QByteArray answer(int status, const QByteArray& reason, const QByteArray& type, const QByteArray& body) {
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

// Owned by _links and deleted in _accept() or the destructor. The QPointers turn null once Qt has
// deleted a socket, which is how the methods see that a side is gone.
struct FaultProxy::Link {
    QPointer<QTcpSocket> client;
    QPointer<QTcpSocket> upstream;
    QByteArray request;
    QByteArray answer;
    qsizetype exchange = -1; // index into _exchanges once the request is whole
    // Lets the outcome be settled only once, although a full-length answer, a disconnect and an
    // error can all report the end.
    bool answered = false;
};

QString FaultProxy::faultName(Fault fault) {
    switch (fault) {
    case Fault::none:
        return QStringLiteral("none");
    case Fault::cut:
        return QStringLiteral("cut");
    case Fault::drip:
        return QStringLiteral("drip");
    case Fault::hang:
        return QStringLiteral("hang");
    case Fault::reset:
        return QStringLiteral("reset");
    case Fault::serverError:
        return QStringLiteral("5xx");
    case Fault::garbage:
        return QStringLiteral("garbage");
    case Fault::wrongJson:
        return QStringLiteral("wrong JSON");
    }
    return {};
}

// One generator serves all random choices, so an equal seed repeats a run only if requests and
// drip pauses draw from it in the same order.
FaultProxy::FaultProxy(quint16 serverPort, quint32 seed, QObject* parent)
    : QObject(parent), _serverPort(serverPort), _random(seed),
      _faults({Fault::cut, Fault::drip, Fault::hang, Fault::reset, Fault::serverError, Fault::garbage,
               Fault::wrongJson}) {
    _clock.start();
    connect(&_server, &QTcpServer::newConnection, this, &FaultProxy::_accept);
    // Port 0 lets the system pick a free port, which port() and url() then report.
    _server.listen(QHostAddress::LocalHost, 0);
}

FaultProxy::~FaultProxy() {
    _server.close();
    for (Link* link : _links) {
        // The client goes first: aborting the upstream can run _answerComplete(), which then finds
        // no connected client and sends nothing. The link must outlive both calls, since that slot
        // uses it.
        if (link->client) {
            link->client->abort();
        }
        if (link->upstream) {
            link->upstream->abort();
        }
        delete link;
    }
}

QString FaultProxy::url() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

int FaultProxy::count(const QByteArray& method, const QByteArray& path) const {
    int n = 0;
    for (const Exchange& e : _exchanges) {
        n += e.method == method && e.path == path ? 1 : 0;
    }
    return n;
}

QList<QByteArray> FaultProxy::bearers() const {
    QList<QByteArray> seen;
    for (const Exchange& e : _exchanges) {
        const QByteArray head = e.request.left(e.request.indexOf("\r\n\r\n"));
        for (const QByteArray& line : head.split('\n')) {
            const QByteArray field = line.trimmed();
            static const QByteArray kName = "authorization: bearer ";
            if (field.size() > kName.size() && field.left(kName.size()).toLower() == kName) {
                const QByteArray token = field.mid(kName.size());
                if (!seen.contains(token)) {
                    seen.append(token);
                }
            }
        }
    }
    return seen;
}

int FaultProxy::repeats() const {
    int n = 0;
    for (const Exchange& e : _exchanges) {
        n += e.repeat ? 1 : 0;
    }
    return n;
}

std::map<FaultProxy::Fault, int> FaultProxy::faultCounts() const {
    std::map<Fault, int> counts;
    for (const Exchange& e : _exchanges) {
        // Intact exchanges are counted too, under Fault::none; a kind that never came up has no
        // entry.
        ++counts[e.fault];
    }
    return counts;
}

int FaultProxy::openConnections() const {
    int n = 0;
    for (const Link* link : _links) {
        // The pointer stays set between the disconnect and the deferred deletion, so the state is
        // checked as well.
        n += link->client && link->client->state() != QAbstractSocket::UnconnectedState ? 1 : 0;
    }
    return n;
}

void FaultProxy::_accept() {
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1); // each dripped piece goes out at once
        auto* link = new Link;
        link->client = socket;
        _links.append(link);
        connect(socket, &QTcpSocket::readyRead, this, [this, link] { _readRequest(link); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
    // Links whose sockets are all gone are forgotten.
    _links.removeIf([](Link* link) {
        // Either socket is enough to keep the link, because the sockets' lambdas hold its raw
        // pointer. The sweep runs only when a connection arrives.
        const bool gone = !link->client && !link->upstream;
        if (gone) {
            delete link;
        }
        return gone;
    });
}

FaultProxy::Fault FaultProxy::_drawFault() {
    // generateDouble() is at least 0 and below 1, so rate 0 gives no faults and rate 1 hits every
    // exchange, as long as there are kinds to draw.
    if (_faults.isEmpty() || _random.generateDouble() >= _rate) {
        return Fault::none;
    }
    // The kinds take turns, each round in a new seeded order, so that a few faults cover them all.
    if (_round.isEmpty()) {
        _round = _faults;
        // Fisher-Yates shuffle: bounded(i + 1) gives 0 to i, so an element may also stay put. With
        // the seven default kinds, the first seven faults are all different.
        for (qsizetype i = _round.size() - 1; i > 0; --i) {
            _round.swapItemsAt(i, static_cast<qsizetype>(_random.bounded(static_cast<quint32>(i + 1))));
        }
    }
    return _round.takeFirst();
}

void FaultProxy::_readRequest(Link* link) {
    if (!link->client) {
        return;
    }
    if (link->exchange >= 0) {
        link->client->readAll(); // one exchange per connection
        return;
    }
    link->request += link->client->readAll();
    if (link->request.size() > kMaxBytes) {
        link->client->abort();
        return;
    }
    const qsizetype headEnd = link->request.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        return;
    }
    // A missing length becomes 0, so a request without a body is whole at its blank line. With
    // headEnd at 100 and a length of 20, 124 bytes are needed.
    const qint64 length = std::max<qint64>(0, contentLength(link->request.left(headEnd)));
    if (link->request.size() < headEnd + 4 + length) {
        return;
    }
    link->request.truncate(headEnd + 4 + length);

    Exchange e;
    const QList<QByteArray> requestLine = link->request.left(link->request.indexOf("\r\n")).split(' ');
    e.method = requestLine.value(0);
    e.path = requestLine.value(1);
    if (const qsizetype q = e.path.indexOf('?'); q >= 0) {
        e.path.truncate(q);
    }
    e.request = link->request;
    e.startedMs = _clock.elapsed();
    for (const Exchange& earlier : _exchanges) {
        // Any drawn fault counts as a failure, even a drip that arrived in full. After a failure
        // begun at 1000 ms, the same bytes count as a repeat at 2999 ms but not at 3000 ms.
        const bool failed = earlier.fault != Fault::none || earlier.serverDown;
        if (failed && earlier.request == e.request && e.startedMs - earlier.startedMs < kRepeatWindowMs) {
            e.repeat = true;
        }
    }
    e.fault = _drawFault();
    // The first three kinds can strike with or without the server having seen the request, at even
    // odds. The others go through the server, and _relay() takes reachedServer back if that fails.
    switch (e.fault) {
    case Fault::reset:
    case Fault::serverError:
    case Fault::garbage:
        e.reachedServer = _random.bounded(2U) == 1;
        break;
    default:
        e.reachedServer = true;
        break;
    }
    // An index rather than a pointer, because later appends may move the list's elements.
    link->exchange = _exchanges.size();
    _exchanges.append(e);

    if (e.reachedServer) {
        _relay(link);
        return;
    }
    if (e.fault == Fault::reset) {
        resetConnection(link->client);
    } else {
        _deliver(link, _replacementAnswer(e.fault));
    }
}

void FaultProxy::_relay(Link* link) {
    auto* upstream = new QTcpSocket(this);
    link->upstream = upstream;
    const qsizetype headEnd = link->request.indexOf("\r\n\r\n");
    const QByteArray relayed = relayedRequest(link->request, headEnd, _serverPort);
    connect(upstream, &QTcpSocket::connected, upstream, [upstream, relayed] { upstream->write(relayed); });
    connect(upstream, &QTcpSocket::readyRead, this, [this, link] { _readAnswer(link); });
    // An answer without an announced length ends when the server closes, and this signal completes
    // it. After a full-length answer the call does nothing.
    connect(upstream, &QTcpSocket::disconnected, this, [this, link] { _answerComplete(link); });
    connect(upstream, &QTcpSocket::errorOccurred, this, [this, link, upstream](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError) {
            return; // the end of the answer, handled on disconnected
        }
        if (!link->answered && link->answer.isEmpty()) {
            // The server is down (or dropped the connection before answering): so is the relay.
            link->answered = true;
            Exchange& e = _exchanges[link->exchange];
            e.reachedServer = false;
            e.serverDown = error == QAbstractSocket::ConnectionRefusedError;
            if (link->client) {
                resetConnection(link->client);
            }
        } else {
            // Part of an answer had arrived before the error; it is treated as the whole answer.
            _answerComplete(link);
        }
        // A failed connection attempt emits no disconnected signal, so the socket is released here
        // too.
        upstream->deleteLater();
    });
    connect(upstream, &QTcpSocket::disconnected, upstream, &QObject::deleteLater);
    upstream->connectToHost(QHostAddress::LocalHost, _serverPort);
}

void FaultProxy::_readAnswer(Link* link) {
    if (!link->upstream) {
        return;
    }
    link->answer += link->upstream->readAll();
    const qsizetype headEnd = link->answer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        return;
    }
    const qint64 length = contentLength(link->answer.left(headEnd));
    if (length >= 0 && link->answer.size() >= headEnd + 4 + length) {
        link->answer.truncate(headEnd + 4 + length);
        _answerComplete(link);
    }
}

void FaultProxy::_answerComplete(Link* link) {
    if (link->answered) {
        return;
    }
    // Set before disconnectFromHost(), which can emit disconnected and lead straight back here.
    link->answered = true;
    if (link->upstream) {
        link->upstream->disconnectFromHost();
    }
    if (!link->client || link->client->state() != QAbstractSocket::ConnectedState) {
        return; // the client gave up meanwhile
    }
    const QByteArray& full = link->answer;
    switch (_exchanges[link->exchange].fault) {
    case Fault::none:
        _deliver(link, full);
        break;
    case Fault::cut:
        // Sends at least one byte and holds back at least one: for 200 bytes, bounded(199) gives 0
        // to 198, so 1 to 199 bytes go out.
        if (full.size() > 1) {
            link->client->write(full.left(1 + _random.bounded(static_cast<quint32>(full.size() - 1))));
        }
        link->client->disconnectFromHost();
        break;
    case Fault::drip:
        // 240 bytes make pieces of 21: eleven full ones and a last one of 9. The added 1 keeps the
        // size above zero for answers under 12 bytes; with pieces of zero, _drip() would never
        // finish.
        _drip(link->client, full, full.size() / 12 + 1);
        break;
    case Fault::hang:
        break; // the client waits until it gives up
    case Fault::reset:
        resetConnection(link->client);
        break;
    case Fault::serverError:
    case Fault::garbage:
    case Fault::wrongJson:
        _deliver(link, _replacementAnswer(_exchanges[link->exchange].fault));
        break;
    }
}

void FaultProxy::_deliver(Link* link, const QByteArray& bytes) {
    if (link->client) {
        link->client->write(bytes);
        // Closes only after the pending bytes are written, and so also marks the end of an answer
        // that announces no length.
        link->client->disconnectFromHost();
    }
}

void FaultProxy::_drip(QPointer<QTcpSocket> client, QByteArray rest, qsizetype piece) {
    // Checked before each piece, because the client may leave or be deleted during a pause.
    if (!client || client->state() != QAbstractSocket::ConnectedState) {
        return;
    }
    client->write(rest.left(piece));
    rest.remove(0, piece);
    if (rest.isEmpty()) {
        client->disconnectFromHost();
        return;
    }
    // The added 1 makes the maximum itself possible: 300 gives pauses of 0 to 300 ms, and 0 gives
    // none.
    const int pause = static_cast<int>(_random.bounded(static_cast<quint32>(_dripPauseMs) + 1));
    QTimer::singleShot(pause, this, [this, client, rest, piece] { _drip(client, rest, piece); });
}

QByteArray FaultProxy::_replacementAnswer(Fault fault) {
    switch (fault) {
    case Fault::serverError: {
        // Status and body are drawn separately, so either status can come with HTML or JSON; the
        // content type follows the body.
        const bool unavailable = _random.bounded(2U) == 1;
        const QByteArray body = _random.bounded(2U) == 1
                                    ? QByteArray("<html><body><h1>Server error</h1></body></html>")
                                    : QByteArray(R"({"ok":false,"code":"server_error"})");
        return answer(unavailable ? 503 : 500, unavailable ? "Service Unavailable" : "Internal Server Error",
                      body.startsWith('<') ? "text/html" : "application/json", body);
    }
    case Fault::garbage: {
        // 16 to 215 bytes.
        QByteArray bytes(16 + _random.bounded(200U), '\0');
        for (char& c : bytes) {
            c = static_cast<char>(_random.bounded(256U));
        }
        bytes[0] = '\x16'; // never the start of an HTTP status line
        return bytes;
    }
    case Fault::wrongJson: {
        // The last body breaks off inside an object, but answer() announces its actual size, so
        // the fault shows only when the JSON is parsed.
        static const QList<QByteArray> bodies{"[true]", "\"ok\"", "42", R"({"ok":true,"user":{)"};
        return answer(200, "OK", "application/json",
                      bodies.at(static_cast<qsizetype>(_random.bounded(static_cast<quint32>(bodies.size())))));
    }
    default:
        return {};
    }
}

} // namespace quorvia::testing
