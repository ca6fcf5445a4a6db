#pragma once

#include "tools/engine/proxy_server.h"

#include <QString>
#include <QThread>

#include <memory>
#include <vector>

namespace tolva {

class LeaseGuard;
struct Stats;

// The proxy port served by several relay loops, each a ProxyServer on a thread of its own with its
// own listener on the port, so that relaying uses more than one core. With one loop (or where a
// port cannot be shared) the server runs on the calling thread's loop instead.
class RelayLoops {
public:
    RelayLoops(LeaseGuard& lease, Stats& stats, qint64 idleTimeoutMs, int loops);
    ~RelayLoops(); // stops the loops; their sessions end
    bool listen(quint16 port, QString* error);
    int loops() const { return _loops; }
    int sessionCap() const { return _budget.cap; }

private:
    class Loop;
    LeaseGuard& _lease;
    Stats& _stats;
    qint64 _idleTimeoutMs;
    int _loops;
    ProxyServer::Budget _budget;
    std::unique_ptr<ProxyServer> _here; // the one loop on this thread
    std::vector<std::unique_ptr<Loop>> _threads;
};

} // namespace tolva
