#pragma once

#include "quorvia/base/json.h"

#include <QString>

#include <optional>

namespace standin {

// The strictness a configuration asks for, recognised from the TUN inbound: an IPv6 address
// means "full"; IPv4 only with strict_route means "noIpv6Address"; otherwise "legacy".
QString strictnessOf(const quorvia::Json& config);

// Checks a configuration as sing-box 1.13 does for the fields the client writes. std::nullopt
// when it would start; otherwise the text of the FATAL line that sing-box prints.
// `socksPort` is the engine port the socks outbound must point at.
std::optional<QString> checkConfig(const quorvia::Json& config, quint16 socksPort);

} // namespace standin
