#pragma once

namespace quorvia {

// The window's lifecycle as the platform reports it; resumed and inactive count as foreground.
enum class AppLifecycle { resumed, inactive, hidden, paused, detached };

} // namespace quorvia
