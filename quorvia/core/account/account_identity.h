#pragma once

#include <QString>

namespace quorvia {

// The installation id: `prefix` + 20 upper-case hexadecimal digits, each drawn uniformly from the
// system's cryptographically secure source.
QString generateDeviceId(const QString& prefix);

} // namespace quorvia
