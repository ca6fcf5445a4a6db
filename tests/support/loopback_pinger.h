#pragma once

#include "quorvia/core/servers/proxy_ping.h"
#include "quorvia/core/servers/proxy_ping_controller.h"

#include <QHostAddress>

#include <memory>

namespace quorvia::testing {

// A pinger that really probes loopback addresses and treats every other address as unreachable,
// so tests over the built-in catalogue never send a packet off this machine.
inline ProxyPinger loopbackOnlyPinger() {
    auto isLoopback = [](const QString& host) { return QHostAddress(host).isLoopback(); };
    ConnectProbe connect =
        [isLoopback](QString host, int port,
                     std::chrono::milliseconds timeout) -> QCoro::Task<std::optional<int>> {
        if (!isLoopback(host)) {
            return []() -> QCoro::Task<std::optional<int>> { co_return std::nullopt; }();
        }
        return ProxyPinger::_tcpProbe(host, port, timeout);
    };
    HandshakeProbe handshake =
        [isLoopback](QString host, int port,
                     std::chrono::milliseconds timeout) -> QCoro::Task<std::optional<ProbeTiming>> {
        if (!isLoopback(host)) {
            return []() -> QCoro::Task<std::optional<ProbeTiming>> { co_return std::nullopt; }();
        }
        return ProxyPinger::_tlsProbe(host, port, timeout);
    };
    return ProxyPinger(connect, handshake);
}

inline std::unique_ptr<ProxyPingController> loopbackPingController() {
    return std::make_unique<ProxyPingController>(loopbackOnlyPinger());
}

} // namespace quorvia::testing
