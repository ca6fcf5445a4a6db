// No system proxy setting on POSIX systems: the tunnel routes everything.
#include "tools/engine/system_proxy.h"

namespace tolva {
void pointSystemProxyAt(quint16) {}
} // namespace tolva
