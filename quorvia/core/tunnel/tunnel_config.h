#pragma once

#include "quorvia/base/json.h"
#include "quorvia/base/version.h"

#include <QString>

#include <optional>

namespace quorvia {

// How strict the sing-box TUN configuration is, tried in this order.
enum class TunnelSafety {
    full,          // IPv4 and IPv6 addresses, strict route
    noIpv6Address, // IPv4 only, strict route
    legacy,        // IPv4 only, no strict route
};

inline constexpr TunnelSafety kTunnelSafetyLevels[] = {TunnelSafety::full, TunnelSafety::noIpv6Address,
                                                       TunnelSafety::legacy};

// The member's name as written in the code ("full", "noIpv6Address", "legacy").
QString tunnelSafetyName(TunnelSafety safety);

// True for a plain dotted IPv4 address that can serve as the physical network's DNS server: not
// 0.x, 127.x, multicast or above, and not in the tunnel's own 172.18.0.0/24.
bool usableLocalDns(const QString& address);

// The sing-box configuration that sends the PC's traffic into the engine. `dns` is the physical
// network's DNS server (used only when usableLocalDns accepts it). `enginePort` is the engine's
// SOCKS5 port. Keys and lists are in a fixed order; encode it with dumpJson.
Json windowsTunnelConfig(const std::optional<QString>& dns, TunnelSafety safety,
                         quint16 enginePort = kEnginePort);

} // namespace quorvia
