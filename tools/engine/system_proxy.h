#pragma once

#include <QtGlobal>

namespace tolva {

// Windows: points the current user's system proxy (Internet Settings: ProxyServer, ProxyEnable)
// at the engine on 127.0.0.1:`port` and tells running WinINet programs, so that programs which
// follow the system proxy use the engine too. The client turns it off again at every stop.
// Elsewhere nothing. Failures are logged and otherwise ignored.
void pointSystemProxyAt(quint16 port);

} // namespace tolva
