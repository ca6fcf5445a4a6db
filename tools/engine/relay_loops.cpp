#include "tools/engine/relay_loops.h"

#include "tools/engine/socket_io.h"

#include <future>

namespace tolva {

// One thread with its event loop and its ProxyServer, made and ended on that thread.
class RelayLoops::Loop : public QThread {
public:
    Loop(RelayLoops& owner, quint16 port) : _owner(owner), _port(port) {}
    // Starts the thread and waits until its listener is open (or failed).
    bool open(QString* error) {
        std::future<QString> opened = _opened.get_future();
        start();
        *error = opened.get();
        return error->isEmpty();
    }

protected:
    void run() override {
        ProxyServer server(_owner._lease, _owner._stats, _owner._idleTimeoutMs, _owner._budget);
        QString error;
        const bool listening = server.listen(_port, &error, true);
        _opened.set_value(listening ? QString() : (error.isEmpty() ? QStringLiteral("failed") : error));
        if (listening) {
            exec();
        }
    }

private:
    RelayLoops& _owner;
    quint16 _port;
    std::promise<QString> _opened;
};

RelayLoops::RelayLoops(LeaseGuard& lease, Stats& stats, qint64 idleTimeoutMs, int loops)
    : _lease(lease), _stats(stats), _idleTimeoutMs(idleTimeoutMs),
      _loops(io::canSharePort() ? std::max(1, loops) : 1) {}

RelayLoops::~RelayLoops() {
    for (const auto& loop : _threads) {
        loop->quit();
    }
    for (const auto& loop : _threads) {
        loop->wait();
    }
}

bool RelayLoops::listen(quint16 port, QString* error) {
    if (_loops == 1) {
        _here = std::make_unique<ProxyServer>(_lease, _stats, _idleTimeoutMs, _budget);
        return _here->listen(port, error);
    }
    if (!io::portIsFree(QHostAddress(QHostAddress::LocalHost), port, error)) {
        return false;
    }
    for (int i = 0; i < _loops; ++i) {
        auto loop = std::make_unique<Loop>(*this, port);
        const bool opened = loop->open(error);
        _threads.push_back(std::move(loop));
        if (!opened) {
            for (const auto& started : _threads) {
                started->quit();
                started->wait();
            }
            _threads.clear();
            return false;
        }
    }
    return true;
}

} // namespace tolva
