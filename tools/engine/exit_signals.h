#pragma once

#include <functional>

namespace tolva {

// Calls `onExit` on the event loop when the process is asked to end (SIGTERM, SIGINT).
void onExitSignal(std::function<void()> onExit);

} // namespace tolva
