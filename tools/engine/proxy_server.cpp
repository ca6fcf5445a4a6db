#include "tools/engine/proxy_server.h"

#include "tools/engine/engine.h"
#include "tools/engine/lease_guard.h"

#include <QHostInfo>
#include <QSocketNotifier>
#include <QUrl>
#include <QtEndian>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tolva {

namespace {

constexpr qsizetype kMaxHead = 64 * 1024;
constexpr qint64 kHandshakeMs = 5'000; // from accepting until the request is complete
constexpr qint64 kDisplaceIdleMs = 30'000; // at the cap, a relay idle this long may give way
constexpr qint64 kConnectMs = 15'000;
constexpr qint64 kLingerMs = 5'000;
constexpr int kReservedFds = 64; // the engine's own files, pipes, DNS and telemetry

// Every read lands here first: one buffer serves all the sessions of a relay loop, and a read
// allocates nothing unless the other side cannot take the bytes at once.
thread_local char scratch[64 * 1024];

QByteArray socksReply(char code) {
    // VER REP RSV ATYP=IPv4 BND.ADDR=0.0.0.0 BND.PORT=0
    return QByteArray("\x05", 1) + code + QByteArray("\x00\x01\x00\x00\x00\x00\x00\x00", 8);
}

QByteArray reasonOf(int status) {
    switch (status) {
    case 400:
        return "Bad Request";
    case 417:
        return "Expectation Failed";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Error";
    }
}

QByteArray httpError(const QByteArray& status, const QByteArray& text) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(text.size() + 1) + "\r\nConnection: close\r\n\r\n" + text + "\n";
}

// "host:port" or "[v6]:port".
bool splitAuthority(const QString& authority, QString& host, quint16& port) {
    QString portText;
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0 || authority.mid(close + 1, 1) != u":"_s) {
            return false;
        }
        host = authority.mid(1, close - 1);
        portText = authority.mid(close + 2);
    } else {
        const qsizetype colon = authority.lastIndexOf(u':');
        if (colon <= 0) {
            return false;
        }
        host = authority.left(colon);
        portText = authority.mid(colon + 1);
    }
    bool ok = false;
    const uint p = portText.toUInt(&ok);
    if (!ok || p == 0 || p > 65535 || host.isEmpty()) {
        return false;
    }
    port = static_cast<quint16>(p);
    return true;
}

// "localhost" and the names under it, with or without the final dot, in any case.
bool isLocalName(QString host) {
    if (host.endsWith(u'.')) {
        host.chop(1);
    }
    return host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0 ||
           host.endsWith(u".localhost"_s, Qt::CaseInsensitive);
}

} // namespace

ProxyServer::Budget::Budget() {
    const int limit = io::descriptorLimit();
    cap = limit > 0 ? std::max(8, (limit - kReservedFds) / 2) : 16384;
}

bool ProxyServer::Budget::reserve() {
    int n = open.load(std::memory_order_relaxed);
    while (n < cap) {
        if (open.compare_exchange_weak(n, n + 1, std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

ProxyServer* ProxyServer::Budget::withWaiting(const ProxyServer* besides) {
    const std::lock_guard<std::mutex> hold(_lock);
    for (ProxyServer* s : _servers) {
        if (s != besides && s->_waiting.load(std::memory_order_relaxed) > 0) {
            return s;
        }
    }
    return nullptr;
}

ProxyServer::ProxyServer(LeaseGuard& lease, Stats& stats, qint64 idleTimeoutMs, Budget& budget, QObject* parent)
    : QObject(parent), _lease(lease), _stats(stats), _idleTimeoutMs(std::max<qint64>(1, idleTimeoutMs)),
      _budget(budget) {
    _clock.start();
    {
        const std::lock_guard<std::mutex> hold(_budget._lock);
        _budget._servers.push_back(this);
    }
    _sweep.setInterval(static_cast<int>(std::clamp<qint64>(_idleTimeoutMs / 4, 20, 1000)));
    connect(&_sweep, &QTimer::timeout, this, &ProxyServer::sweep);
}

ProxyServer::~ProxyServer() {
    {
        const std::lock_guard<std::mutex> hold(_budget._lock);
        std::erase(_budget._servers, this);
    }
    while (!_sessions.empty()) {
        _sessions.back()->finish();
    }
    if (_acceptNotifier) {
        _acceptNotifier->setEnabled(false);
    }
    io::close(_listener);
}

bool ProxyServer::listen(quint16 port, QString* error) {
    _listener = io::listenTcp(QHostAddress(QHostAddress::LocalHost), port, error);
    if (_listener == io::kNoFd) {
        return false;
    }
    _port = port;
    _acceptNotifier = new QSocketNotifier(_listener, QSocketNotifier::Read, this);
    connect(_acceptNotifier, &QSocketNotifier::activated, this, &ProxyServer::accept);
    return true;
}

void ProxyServer::accept() {
    for (int round = 0; round < 64; ++round) {
        bool exhausted = false;
        const io::Fd fd = io::accept(_listener, &exhausted);
        if (fd == io::kNoFd) {
            if (exhausted && now() - _lastCapNote > 5000) {
                _lastCapNote = now();
                complain(u"relay: out of descriptors; a new client was refused"_s);
            }
            return;
        }
        admit(fd, true);
    }
}

void ProxyServer::admit(io::Fd fd, bool mayHandOver) {
    // At the cap, a waiting or idle session of this server gives way and its place is taken at once.
    if (_budget.reserve() || (displaceOne() && _budget.reserve())) {
        if (_spill && sessions() >= _keep && _spill(fd)) {
            return;
        }
        new ProxySession(*this, fd);
        return;
    }
    // Silent clients that another loop holds must not keep this one out: that loop takes the
    // client and lets its oldest waiting session give way.
    if (ProxyServer* other = mayHandOver ? _budget.withWaiting(this) : nullptr) {
        QMetaObject::invokeMethod(other, [other, fd] { other->admit(fd, false); }, Qt::QueuedConnection);
        return;
    }
    // Refused at once, so the client sees it instead of waiting in the backlog.
    io::close(fd);
    if (now() - _lastCapNote > 5000) {
        _lastCapNote = now();
        say(u"relay: %1 sessions open, the most allowed; new clients are refused"_s.arg(_budget.open.load()));
    }
}

// At the cap, the session that gives way to a new client: the oldest one that is not relaying
// yet (a silent or slow client, or one still refused), else the relay idle the longest if it has
// been idle a while. False when every session is a relay in use.
void ProxyServer::setSpill(int keep, Spill spill) {
    _keep = keep;
    _spill = std::move(spill);
}

void ProxyServer::adopt(io::Fd client) {
    new ProxySession(*this, client);
}

bool ProxyServer::displaceOne() {
    const qint64 t = now();
    ProxySession* oldestWaiting = nullptr;
    ProxySession* idlest = nullptr;
    for (ProxySession* s : _sessions) {
        if (s->_stage != ProxySession::Stage::relaying) {
            if (!oldestWaiting || s->_accepted < oldestWaiting->_accepted) {
                oldestWaiting = s;
            }
        } else if (t - s->_lastActivity >= kDisplaceIdleMs &&
                   (!idlest || s->_lastActivity < idlest->_lastActivity)) {
            idlest = s;
        }
    }
    ProxySession* victim = oldestWaiting ? oldestWaiting : idlest;
    if (!victim) {
        return false;
    }
    if (t - _lastDisplaceNote > 5000) {
        _lastDisplaceNote = t;
        say(u"relay: %1 sessions open, the most allowed; the oldest waiting or idle one makes room"_s.arg(
            _budget.open.load()));
    }
    victim->finish(true);
    return true;
}

void ProxyServer::added(ProxySession* session) {
    session->_index = _sessions.size();
    _sessions.push_back(session); // its place in the budget was reserved when it was accepted
    _load.store(static_cast<int>(_sessions.size()), std::memory_order_relaxed);
    _waiting.fetch_add(1, std::memory_order_relaxed);
    if (!_sweep.isActive()) {
        _sweep.start();
    }
}

void ProxyServer::removed(ProxySession* session) {
    if (session->_stage != ProxySession::Stage::relaying) {
        _waiting.fetch_sub(1, std::memory_order_relaxed);
    }
    ProxySession* last = _sessions.back();
    _sessions[session->_index] = last;
    last->_index = session->_index;
    _sessions.pop_back();
    _load.store(static_cast<int>(_sessions.size()), std::memory_order_relaxed);
    _budget.open.fetch_sub(1, std::memory_order_relaxed);
    if (_sessions.empty()) {
        _sweep.stop();
    }
}

void ProxyServer::sweep() {
    const qint64 t = now();
    // From the end, since ending a session moves the last one into its place.
    for (std::size_t i = _sessions.size(); i-- > 0;) {
        if (i >= _sessions.size()) {
            continue;
        }
        ProxySession* s = _sessions[i];
        switch (s->_stage) {
        case ProxySession::Stage::relaying:
            if (t - s->_lastActivity > _idleTimeoutMs) {
                s->finish();
            }
            break;
        case ProxySession::Stage::resolving:
        case ProxySession::Stage::connecting:
            if (t - s->_since > kConnectMs) {
                s->upstreamFailed(-1);
            }
            break;
        case ProxySession::Stage::closing:
            if (t - s->_since > kLingerMs) {
                s->finish();
            }
            break;
        default:
            if (t - s->_since > kHandshakeMs) {
                s->finish();
            }
            break;
        }
    }
}

bool ProxyServer::isSelf(const QHostAddress& address, quint16 port) const {
    if (port != _port) {
        return false;
    }
    bool v4 = false;
    const quint32 ip = address.toIPv4Address(&v4); // v4-mapped IPv6 included
    // Connecting to 0.0.0.0 reaches this host's loopback as well.
    return v4 ? (ip == 0x7f000001 || ip == 0) : address == QHostAddress(QHostAddress::AnyIPv6);
}

ProxySession::ProxySession(ProxyServer& server, io::Fd client)
    : QObject(&server), _server(server), _client(client),
      _up{&_client, &_upstream, &_clientRead, &_upstreamWrite, &server._stats.bytesUp, {}},
      _down{&_upstream, &_client, &_upstreamRead, &_clientWrite, &server._stats.bytesDown, {}} {
    _server.added(this);
    _accepted = _since = _lastActivity = _server.now();
    _clientRead = new QSocketNotifier(_client, QSocketNotifier::Read, this);
    connect(_clientRead, &QSocketNotifier::activated, this, &ProxySession::clientReadable);
}

ProxySession::~ProxySession() {
    if (!_finished) {
        finish();
    }
}

void ProxySession::clientReadable() {
    switch (_stage) {
    case Stage::relaying:
        pump(_up);
        return;
    case Stage::closing: {
        const io::Result r = io::read(_client, scratch, sizeof scratch);
        if (r.kind == io::Result::end || r.kind == io::Result::failed) {
            finish();
        }
        return;
    }
    case Stage::resolving:
    case Stage::connecting:
        _clientRead->setEnabled(false); // kept in the kernel until the destination answers
        return;
    default:
        break;
    }
    const io::Result r = io::read(_client, scratch, std::min<qsizetype>(sizeof scratch, kMaxHead + 1 - _head.size()));
    if (r.kind == io::Result::again) {
        return;
    }
    if (r.kind != io::Result::data) {
        finish(r.kind == io::Result::failed);
        return;
    }
    _head.append(scratch, r.bytes);
    if (_stage == Stage::first) {
        _stage = _head.at(0) == '\x05' ? Stage::socksMethods : Stage::httpHead;
    }
    if (_stage == Stage::socksMethods) {
        handleSocksMethods();
    }
    if (_stage == Stage::socksRequest) {
        handleSocksRequest();
    }
    if (_stage == Stage::httpHead) {
        handleHttpHead();
    }
}

void ProxySession::handleSocksMethods() {
    if (_head.size() < 2) {
        return;
    }
    const int count = static_cast<unsigned char>(_head.at(1));
    if (_head.size() < 2 + count) {
        return;
    }
    const bool noAuth = _head.mid(2, count).contains('\x00');
    _head.remove(0, 2 + count);
    if (!noAuth) {
        _stage = Stage::closing;
        _since = _server.now();
        sendToClient(QByteArray("\x05\xff", 2));
        return;
    }
    sendToClient(QByteArray("\x05\x00", 2));
    _stage = Stage::socksRequest;
}

void ProxySession::handleSocksRequest() {
    if (_head.size() < 4) {
        return;
    }
    const auto byte = [this](qsizetype i) { return static_cast<unsigned char>(_head.at(i)); };
    if (byte(0) != 5) {
        finish();
        return;
    }
    qsizetype need = 0;
    switch (byte(3)) {
    case 1:
        need = 4 + 4 + 2;
        break;
    case 3:
        if (_head.size() < 5) {
            return;
        }
        need = 5 + byte(4) + 2;
        break;
    case 4:
        need = 4 + 16 + 2;
        break;
    default:
        refuse({}, {}, '\x08');
        return;
    }
    if (_head.size() < need) {
        return;
    }
    if (byte(1) != 1) {
        refuse({}, {}, '\x07'); // only CONNECT
        return;
    }
    QString host;
    if (byte(3) == 1) {
        host = QHostAddress(qFromBigEndian<quint32>(_head.constData() + 4)).toString();
    } else if (byte(3) == 4) {
        Q_IPV6ADDR v6;
        std::copy_n(_head.constData() + 4, 16, reinterpret_cast<char*>(v6.c));
        host = QHostAddress(v6).toString();
    } else {
        host = QString::fromUtf8(_head.mid(5, byte(4)));
    }
    const quint16 port = static_cast<quint16>((byte(need - 2) << 8) | byte(need - 1));
    _up.pending = _head.mid(need);
    _head.clear();
    open(Kind::socks, host, port);
}

void ProxySession::handleHttpHead() {
    using quorvia::http::HeadStatus;
    const HeadStatus status = _headReader.read(_head);
    if (status == HeadStatus::incomplete) {
        return;
    }
    if (status != HeadStatus::complete) {
        const int code = quorvia::http::statusCode(status);
        refuseHttp(QByteArray::number(code) + ' ' + reasonOf(code), _headReader.reason());
        return;
    }
    const quorvia::http::RequestHead& request = _headReader.head();
    const QByteArray rest = _head.mid(request.headBytes);
    _head.clear();
    const QString target = QString::fromUtf8(request.target);
    QString host;
    quint16 port = 0;
    if (request.method == "CONNECT") {
        if (!splitAuthority(target, host, port)) {
            refuseHttp("400 Bad Request", "CONNECT needs host:port");
            return;
        }
        _up.pending = rest;
        open(Kind::httpConnect, host, port);
        return;
    }
    const QUrl url(target, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"http"_s || url.host().isEmpty() || url.port(80) <= 0) {
        refuseHttp("400 Bad Request", "this is a proxy: use an absolute http:// address or CONNECT");
        return;
    }
    host = url.host();
    port = static_cast<quint16>(url.port(80));
    QByteArray origin = url.path(QUrl::FullyEncoded).toUtf8();
    if (origin.isEmpty()) {
        origin = "/";
    }
    if (url.hasQuery()) {
        origin += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    }
    // One request per connection: the destination is asked to close after its answer.
    QByteArray head = request.method + ' ' + origin + " HTTP/1." + QByteArray::number(request.minorVersion) + "\r\n";
    for (const auto& [name, value] : request.headers) {
        const QByteArray lower = name.toLower();
        if (lower == "proxy-connection" || lower == "proxy-authorization" || lower == "connection" ||
            lower == "keep-alive") {
            continue;
        }
        head += name + ": " + value + "\r\n";
    }
    if (!request.hasHeader("host")) {
        head += "Host: " + url.authority(QUrl::FullyEncoded).toUtf8() + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    _up.pending = head + rest;
    open(Kind::httpPlain, host, port);
}

void ProxySession::refuseHttp(const QByteArray& status, const QByteArray& text) {
    _kind = Kind::httpPlain;
    refuse(status, text, '\x01');
}

void ProxySession::open(Kind kind, const QString& host, quint16 port) {
    _kind = kind;
    _host = host;
    _port = port;
    QString why;
    if (!_server._lease.allows(&why)) {
        const qint64 t = _server.now();
        if (t - _server._lastRefusalNote > 5000) {
            _server._lastRefusalNote = t;
            say(u"lease: refused a connection to "_s + host + u" ("_s + why + u")"_s);
        }
        refuse("403 Forbidden", "the tunnel permit is not valid; connection refused", '\x02');
        return;
    }
    _stage = Stage::resolving;
    _since = _server.now();
    _clientRead->setEnabled(false);
    const QHostAddress literal(host);
    if (!literal.isNull()) {
        _addresses = {literal};
        tryNextAddress();
        return;
    }
    if (isLocalName(host)) { // answered here: a name of this machine never goes to a resolver
        _addresses = {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)};
        tryNextAddress();
        return;
    }
    QHostInfo::lookupHost(host, this, &ProxySession::resolved);
}

void ProxySession::resolved(const QHostInfo& info) {
    if (_finished || _stage != Stage::resolving) {
        return;
    }
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        _server._stats.domainResult(_host, false);
        refuse("502 Bad Gateway", "the destination could not be found", '\x04');
        return;
    }
    _addresses = info.addresses();
    tryNextAddress();
}

void ProxySession::tryNextAddress() {
    for (const QHostAddress& a : std::as_const(_addresses)) {
        if (_server.isSelf(a, _port)) {
            refuse("403 Forbidden", "the proxy does not connect to itself", '\x02');
            return;
        }
    }
    while (!_addresses.isEmpty()) {
        const QHostAddress address = _addresses.takeFirst();
        bool connected = false;
        int error = 0;
        const io::Fd fd = io::connectStart(address, _port, &connected, &error);
        if (fd == io::kNoFd) {
            _lastError = error;
            continue;
        }
        _upstream = fd;
        _stage = Stage::connecting;
        _upstreamWrite = new QSocketNotifier(_upstream, QSocketNotifier::Write, this);
        connect(_upstreamWrite, &QSocketNotifier::activated, this, &ProxySession::upstreamWritable);
        if (connected) {
            upstreamConnected();
        }
        return;
    }
    upstreamFailed(_lastError);
}

void ProxySession::upstreamWritable() {
    if (_stage == Stage::relaying) {
        flush(_up);
        return;
    }
    if (_stage != Stage::connecting) {
        _upstreamWrite->setEnabled(false);
        return;
    }
    const int error = io::connectResult(_upstream);
    if (error == 0) {
        upstreamConnected();
        return;
    }
    // This address did not answer: the next one, if any.
    _lastError = error;
    _upstreamWrite->setEnabled(false);
    _upstreamWrite->deleteLater();
    _upstreamWrite = nullptr;
    io::close(_upstream);
    _upstream = io::kNoFd;
    if (_addresses.isEmpty()) {
        upstreamFailed(error);
    } else {
        tryNextAddress();
    }
}

void ProxySession::upstreamConnected() {
    _stage = Stage::relaying;
    _server._waiting.fetch_sub(1, std::memory_order_relaxed);
    _addresses.clear();
    _lastActivity = _server.now();
    _server._stats.connections += 1;
    _server._stats.domainResult(_host, true);
    if (_kind == Kind::socks) {
        sendToClient(socksReply('\x00'));
    } else if (_kind == Kind::httpConnect) {
        sendToClient("HTTP/1.1 200 Connection established\r\n\r\n");
    }
    _upstreamRead = new QSocketNotifier(_upstream, QSocketNotifier::Read, this);
    connect(_upstreamRead, &QSocketNotifier::activated, this, [this] { pump(_down); });
    _upstreamRead->setEnabled(_down.pending.isEmpty());
    _upstreamWrite->setEnabled(false);
    if (!_up.pending.isEmpty()) {
        *_up.counter += _up.pending.size();
        flush(_up);
    } else {
        _clientRead->setEnabled(true);
    }
}

void ProxySession::upstreamFailed(int errorCode) {
    _server._stats.domainResult(_host, false);
    char code = '\x01';
    QByteArray status = "502 Bad Gateway";
    switch (errorCode < 0 ? io::Failure::timedOut : io::classify(errorCode)) {
    case io::Failure::refused:
        code = '\x05';
        break;
    case io::Failure::hostUnreachable:
        code = '\x04';
        break;
    case io::Failure::networkUnreachable:
        code = '\x03';
        break;
    case io::Failure::timedOut:
        code = '\x04';
        status = "504 Gateway Timeout";
        break;
    case io::Failure::other:
        break;
    }
    refuse(status, "the destination could not be reached", code);
}

// The answer that ends a handshake: the reply, then an orderly close once it is out.
void ProxySession::refuse(const QByteArray& httpStatus, const QByteArray& text, char socksCode) {
    if (_upstreamWrite) {
        _upstreamWrite->setEnabled(false);
    }
    if (_upstreamRead) {
        _upstreamRead->setEnabled(false);
    }
    io::close(_upstream);
    _upstream = io::kNoFd;
    _addresses.clear();
    _stage = Stage::closing;
    _since = _server.now();
    _down.pending.clear();
    if (_kind == Kind::socks) {
        sendToClient(socksReply(socksCode));
    } else {
        sendToClient(httpError(httpStatus, text));
    }
}

// Writes handshake bytes to the client; what it does not take now goes out before any relayed byte.
void ProxySession::sendToClient(const QByteArray& bytes) {
    if (_down.pending.isEmpty()) {
        const io::Result w = io::write(_client, bytes.constData(), bytes.size());
        if (w.kind == io::Result::failed) {
            finish(true);
            return;
        }
        const qsizetype written = w.kind == io::Result::data ? w.bytes : 0;
        if (written < bytes.size()) {
            _down.pending = bytes.mid(written);
        }
    } else {
        _down.pending += bytes;
    }
    if (!_down.pending.isEmpty()) {
        if (!_clientWrite) {
            _clientWrite = new QSocketNotifier(_client, QSocketNotifier::Write, this);
            connect(_clientWrite, &QSocketNotifier::activated, this, [this] { flush(_down); });
        }
        _clientWrite->setEnabled(true);
    } else if (_stage == Stage::closing) {
        linger();
    }
}

// After a refusal: no more bytes for the client; what it still sends is read and dropped until it
// closes (closing at once could reset the connection before it has read the answer).
void ProxySession::linger() {
    io::shutdownWrite(_client);
    _clientRead->setEnabled(true);
}

void ProxySession::pump(Flow& flow) {
    for (int round = 0; round < 4 && flow.pending.isEmpty(); ++round) {
        const io::Result r = io::read(*flow.from, scratch, sizeof scratch);
        if (r.kind == io::Result::again) {
            return;
        }
        if (r.kind == io::Result::failed) {
            finish(true);
            return;
        }
        if (r.kind == io::Result::end) {
            flow.ended = true;
            (*flow.readable)->setEnabled(false);
            passEnd(flow);
            return;
        }
        _lastActivity = _server.now();
        *flow.counter += r.bytes;
        const io::Result w = io::write(*flow.to, scratch, r.bytes);
        if (w.kind == io::Result::failed) {
            finish(true);
            return;
        }
        const qsizetype written = w.kind == io::Result::data ? w.bytes : 0;
        if (written < r.bytes) {
            // The other side is full: keep the rest, stop reading until it is written.
            flow.pending.append(scratch + written, r.bytes - written);
            (*flow.readable)->setEnabled(false);
            QSocketNotifier*& writer = *flow.writable;
            if (!writer) {
                writer = new QSocketNotifier(*flow.to, QSocketNotifier::Write, this);
                connect(writer, &QSocketNotifier::activated, this,
                        [this, &flow] { flush(flow); });
            }
            writer->setEnabled(true);
            return;
        }
        if (r.bytes < qsizetype(sizeof scratch)) {
            return; // read what was there; the notifier says when more comes
        }
    }
}

void ProxySession::flush(Flow& flow) {
    if (flow.pending.isEmpty()) {
        if (*flow.writable) {
            (*flow.writable)->setEnabled(false);
        }
    } else {
        const io::Result w = io::write(*flow.to, flow.pending.constData(), flow.pending.size());
        if (w.kind == io::Result::failed) {
            finish(true);
            return;
        }
        if (w.kind == io::Result::data) {
            _lastActivity = _server.now();
            flow.pending.remove(0, w.bytes);
        }
        if (!flow.pending.isEmpty()) {
            (*flow.writable)->setEnabled(true);
            return;
        }
        (*flow.writable)->setEnabled(false);
    }
    if (_stage == Stage::closing) {
        linger();
        return;
    }
    if (_stage != Stage::relaying) {
        return; // a handshake reply went out; the handshake goes on
    }
    if (flow.ended) {
        passEnd(flow);
    } else if (*flow.readable) {
        (*flow.readable)->setEnabled(true);
    }
}

// One side ended its stream: once its last bytes are out, the other side hears the end too.
void ProxySession::passEnd(Flow& flow) {
    if (!flow.pending.isEmpty() || flow.shut) {
        return;
    }
    io::shutdownWrite(*flow.to);
    flow.shut = true;
    if (done()) {
        finish();
    }
}

void ProxySession::finish(bool failed) {
    if (_finished) {
        return;
    }
    _finished = true;
    _server.removed(this);
    for (QSocketNotifier* n : {_clientRead, _clientWrite, _upstreamRead, _upstreamWrite}) {
        if (n) {
            n->setEnabled(false);
        }
    }
    // A side that failed is reset on the other end too, so that neither sees a clean end.
    io::close(_client, failed);
    io::close(_upstream, failed);
    _client = _upstream = io::kNoFd;
    deleteLater();
}

} // namespace tolva
