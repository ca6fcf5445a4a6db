// Without POSIX signals the engine ends when it is killed; nothing to install.
#include "tools/engine/exit_signals.h"

namespace tolva {
void onExitSignal(std::function<void()>) {}
} // namespace tolva
