#pragma once

#include <QObject>

#include <optional>

namespace tolva {

// Starts the local account server on 127.0.0.1:`port` with its data in the client's data folder.
// std::nullopt: it is serving and the event loop should run; otherwise the exit code.
std::optional<int> startBackendOnly(quint16 port, QObject* parent);

} // namespace tolva
