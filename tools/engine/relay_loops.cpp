#include "tools/engine/relay_loops.h"

#include "tools/engine/socket_io.h"

#include <future>

namespace tolva {

// One thread with its event loop and a ProxyServer without a listener, made and ended on that
// thread; it relays the clients handed to it.
class RelayLoops::Loop : public QThread {
public:
    Loop(RelayLoops& owner, int number) : _owner(owner) {
        setObjectName(QStringLiteral("relay loop %1").arg(number)); // the thread's name too
    }
    // Starts the thread and waits until its server exists.
    void open() {
        std::future<ProxyServer*> made = _made.get_future();
        start();
        _server = made.get();
    }
    ProxyServer* server() const { return _server; }

protected:
    void run() override {
        ProxyServer server(_owner._lease, _owner._stats, _owner._idleTimeoutMs, _owner._budget);
        _made.set_value(&server);
        exec();
    }

private:
    RelayLoops& _owner;
    std::promise<ProxyServer*> _made;
    ProxyServer* _server = nullptr;
};

RelayLoops::RelayLoops(LeaseGuard& lease, Stats& stats, qint64 idleTimeoutMs, int loops)
    : _lease(lease), _stats(stats), _idleTimeoutMs(idleTimeoutMs),
      _loops(io::canHandOff() ? std::max(1, loops) : 1) {}

RelayLoops::~RelayLoops() {
    _here.reset(); // no new clients from here on
    for (const auto& loop : _threads) {
        loop->quit();
    }
    for (const auto& loop : _threads) {
        loop->wait();
    }
}

bool RelayLoops::listen(quint16 port, QString* error) {
    _here = std::make_unique<ProxyServer>(_lease, _stats, _idleTimeoutMs, _budget);
    if (!_here->listen(port, error)) {
        _here.reset();
        return false;
    }
    for (int i = 1; i < _loops; ++i) {
        auto loop = std::make_unique<Loop>(*this, i);
        loop->open();
        _threads.push_back(std::move(loop));
    }
    if (!_threads.empty()) {
        _here->setSpill(kKeepHere, [this](io::Fd client) { return handOff(client); });
    }
    return true;
}

bool RelayLoops::handOff(io::Fd client) {
    // The least busy loop; this one when none has fewer sessions.
    ProxyServer* target = nullptr;
    int least = _here->sessions();
    for (const auto& loop : _threads) {
        const int load = loop->server()->load();
        if (load < least) {
            least = load;
            target = loop->server();
        }
    }
    if (!target) {
        return false;
    }
    QMetaObject::invokeMethod(target, [target, client] { target->adopt(client); }, Qt::QueuedConnection);
    return true;
}

} // namespace tolva
