#pragma once

// The client's version and the engine's fixed local ports, written once for every layer and tool.

#include <QStringView>
#include <QtGlobal>

namespace quorvia {

// The version the client reports to the account server and to the engine. CMake reads the
// project version from this line.
inline constexpr QStringView kAppVersion = u"5.6.10";

// The engine's local proxy port (SOCKS5 and HTTP CONNECT) and its DNS forwarder's UDP port.
inline constexpr quint16 kEnginePort = 8899;
inline constexpr quint16 kEngineDnsPort = 18053;

} // namespace quorvia
