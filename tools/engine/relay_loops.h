#pragma once

#include "tools/engine/proxy_server.h"

#include <QString>
#include <QThread>

#include <memory>
#include <vector>

namespace tolva {

class LeaseGuard;
struct Stats;

// The proxy port served by up to `loops` relay loops. The calling thread's loop listens and keeps
// new clients itself while it has few sessions: one loop relays a handful of connections at the
// least CPU per request, since the others stay asleep. Past that, each new client goes to the
// least busy loop, the others being ProxyServers on threads of their own, so that relaying many
// connections uses more than one core. Where descriptors cannot be handed between threads there
// is the one loop.
class RelayLoops {
public:
    // Sessions the listening loop keeps before it hands new clients to the others.
    static constexpr int kKeepHere = 16;

    RelayLoops(LeaseGuard& lease, Stats& stats, qint64 idleTimeoutMs, int loops);
    ~RelayLoops(); // stops the loops; their sessions end
    bool listen(quint16 port, QString* error);
    int loops() const { return _loops; }
    int sessionCap() const { return _budget.cap; }

private:
    class Loop;
    bool handOff(io::Fd client);

    LeaseGuard& _lease;
    Stats& _stats;
    qint64 _idleTimeoutMs;
    int _loops;
    ProxyServer::Budget _budget;
    std::unique_ptr<ProxyServer> _here; // the listening loop, on this thread
    std::vector<std::unique_ptr<Loop>> _threads;
};

} // namespace tolva
