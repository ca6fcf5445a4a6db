/*
 * Returns the program name unchanged, which leaves finding the executable to whoever starts it.
 */
#include "quorvia/platform/command_runner.h"

namespace quorvia {

QString systemProgramPath(const QString& program) {
    return program;
}

} // namespace quorvia
