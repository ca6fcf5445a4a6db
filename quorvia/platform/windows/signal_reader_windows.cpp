/*
 * Creates the Windows implementation behind the SignalReader interface, handing it the runner and
 * clock.
 */
#include "quorvia/platform/signal_reader.h"

namespace quorvia {

std::unique_ptr<SignalReader> createSignalReader(CommandRunner& runner, Clock clock) {
    return std::make_unique<WindowsSignalReader>(runner, std::move(clock));
}

} // namespace quorvia
