#pragma once

#include "quorvia/base/http_head.h"
#include "tools/engine/socket_io.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

class QSocketNotifier;
class QHostInfo;

namespace tolva {

class LeaseGuard;
struct Stats;
class ProxySession;

// One listener that speaks SOCKS5 (no authentication, CONNECT to IPv4, IPv6 and host names) and
// HTTP proxying (CONNECT tunnels and absolute-URI requests) on the same port, connecting directly
// to the destination.
//
// Sessions are capped from the descriptor limit (two descriptors each, some kept for the rest of
// the engine). At the cap a new client takes the place of the oldest session not relaying yet, or
// of a relay idle for a while; when every session is a relay in use it is closed at once rather
// than left waiting. A session that relays nothing in either direction for `idleTimeoutMs` is
// ended, and so is a handshake that does not finish within a few seconds. A destination that is the listener itself is refused, since it
// would nest the proxy into itself.
//
// Several of them may share the work of one port, each on its own thread and event loop: the one
// that listens keeps new clients while it has few sessions and otherwise hands them to the least
// busy of the others (setSpill, adopt); they count their sessions against one cap.
class ProxyServer : public QObject {
    Q_OBJECT
public:
    // The session count of all the servers of one port, against one cap.
    struct Budget {
        Budget(); // the cap from the descriptor limit
        // Takes one place below the cap; loops on other threads take theirs atomically, so a burst
        // spread over several loops cannot open more than the cap.
        bool reserve();
        // Another server of this port that has a session not yet relaying, which could give way to
        // a new client; null when there is none.
        ProxyServer* withWaiting(const ProxyServer* besides);
        std::atomic<int> open{0};
        int cap = 0;

    private:
        friend class ProxyServer;
        std::mutex _lock; // guards `_servers`: servers join and leave from their own threads
        std::vector<ProxyServer*> _servers;
    };

    ProxyServer(LeaseGuard& lease, Stats& stats, qint64 idleTimeoutMs, Budget& budget, QObject* parent = nullptr);
    ~ProxyServer() override;
    bool listen(quint16 port, QString* error);
    int sessions() const { return static_cast<int>(_sessions.size()); } // this server's own
    // This server's own sessions, readable from any thread.
    int load() const { return _load.load(std::memory_order_relaxed); }

    // Where an admitted client goes once this server has `keep` sessions of its own: `spill`
    // takes it (its place below the cap already reserved) and returns true, or returns false to
    // leave it here. None: every client stays here.
    using Spill = std::function<bool(io::Fd)>;
    void setSpill(int keep, Spill spill);
    // Takes a client another server admitted, its place already reserved; on this server's thread.
    void adopt(io::Fd client);
    int sessionCap() const { return _budget.cap; }

private:
    friend class ProxySession;
    void accept();
    void sweep();
    void added(ProxySession* session);
    void removed(ProxySession* session);
    bool displaceOne();
    // Opens a session for `fd` if a place is free or one of this server's waiting sessions gives
    // way; closes it otherwise. Handed over from another server's thread at the cap.
    void admit(io::Fd fd, bool mayHandOver);
    qint64 now() const { return _clock.elapsed(); } // a monotonic clock read, no system call
    bool isSelf(const QHostAddress& address, quint16 port) const;

    LeaseGuard& _lease;
    Stats& _stats;
    qint64 _idleTimeoutMs;
    Budget& _budget;
    io::Fd _listener = io::kNoFd;
    quint16 _port = 0;
    QSocketNotifier* _acceptNotifier = nullptr;
    std::vector<ProxySession*> _sessions; // each knows its index
    std::atomic<int> _load{0};           // _sessions.size(), for the other threads
    int _keep = 0;
    Spill _spill;
    std::atomic<int> _waiting{0};         // of those, the ones not relaying yet (read by other servers)
    QElapsedTimer _clock;
    QTimer _sweep;   // runs only while there are sessions
    qint64 _lastRefusalNote = -1'000'000;
    qint64 _lastCapNote = -1'000'000;
    qint64 _lastDisplaceNote = -1'000'000;
};

// One client connection: the handshake, then a relay in both directions that passes each end of
// stream on as a write shutdown of the other side and ends when both directions are done (or
// either side fails). A read goes straight into the other socket; only what that socket does not
// take at once is kept (and reading from the sender pauses until it is written).
class ProxySession : public QObject {
    Q_OBJECT
public:
    ProxySession(ProxyServer& server, io::Fd client);
    ~ProxySession() override;

private:
    friend class ProxyServer;
    enum class Stage { first, socksMethods, socksRequest, httpHead, resolving, connecting, relaying, closing };
    enum class Kind { socks, httpConnect, httpPlain };

    // One direction of the relay.
    struct Flow {
        io::Fd* from;
        io::Fd* to;
        QSocketNotifier** readable; // on `from`
        QSocketNotifier** writable; // on `to`
        std::atomic<qint64>* counter;
        QByteArray pending;   // read but not yet taken by `to`
        bool ended = false;   // `from` sent its end of stream
        bool shut = false;    // and it was passed on
    };

    void clientReadable();
    void handleSocksMethods();
    void handleSocksRequest();
    void handleHttpHead();
    void open(Kind kind, const QString& host, quint16 port);
    void resolved(const QHostInfo& info);
    void tryNextAddress();
    void upstreamWritable();
    void upstreamConnected();
    void upstreamFailed(int errorCode);
    void refuse(const QByteArray& httpStatus, const QByteArray& text, char socksCode);
    void refuseHttp(const QByteArray& status, const QByteArray& text);
    void sendToClient(const QByteArray& bytes);
    void linger();

    void pump(Flow& flow);
    void flush(Flow& flow);
    void passEnd(Flow& flow);
    void finish(bool failed = false);
    bool done() const { return _up.shut && _down.shut; }

    ProxyServer& _server;
    std::size_t _index = 0; // in the server's list
    io::Fd _client;
    io::Fd _upstream = io::kNoFd;
    QSocketNotifier* _clientRead = nullptr;
    QSocketNotifier* _clientWrite = nullptr;
    QSocketNotifier* _upstreamRead = nullptr;
    QSocketNotifier* _upstreamWrite = nullptr;
    Flow _up;   // client → destination
    Flow _down; // destination → client
    Stage _stage = Stage::first;
    Kind _kind = Kind::socks;
    QByteArray _head; // handshake bytes not yet consumed
    quorvia::http::RequestHeadReader _headReader{{64 * 1024, 16 * 1024, 200}};
    QString _host;
    quint16 _port = 0;
    QList<QHostAddress> _addresses; // still to try
    int _lastError = 0;
    qint64 _accepted = 0;     // when the client was accepted
    qint64 _since = 0;        // when the current stage began
    qint64 _lastActivity = 0; // when bytes last moved
    bool _finished = false;
};

} // namespace tolva
