#pragma once

#include <QObject>

#include <functional>

namespace quorvia {

// Asks the client to end as its own Quit does (the live connection disconnected, the engine and
// sing-box stopped) when the system asks the process to terminate: SIGTERM, SIGINT and SIGHUP on
// Linux, delivered through a pipe to the event loop instead of ending the process on the spot
// and leaving its children running. Windows has no such signals for a windowed program; its
// session end reaches the window as messages. Installed once per process; `onRequest` runs on
// `context`'s thread, once for each request. Never throws.
void watchTerminationRequests(QObject* context, std::function<void()> onRequest);

} // namespace quorvia
