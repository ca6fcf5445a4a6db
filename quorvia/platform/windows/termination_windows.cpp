#include "quorvia/platform/termination.h"

namespace quorvia {

// A windowed Windows program gets no termination signals: a session end or a close from the task
// manager arrives as window messages, which the window's own close path handles.
void watchTerminationRequests(QObject*, std::function<void()>) {}

} // namespace quorvia
