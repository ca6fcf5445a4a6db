/*
 * Stands in for running programs: run() records the call, looks up the result stored by script()
 * and returns it, after a timer wait if one was set.
 */
#include "tests/support/fake_command_runner.h"

#include <qcorotimer.h>

#include <chrono>

namespace quorvia::testing {

// Scripting the same program again replaces its earlier result.
void FakeCommandRunner::script(const QString& program, CommandResult result, int delayMs) {
    _scripts.insert(program, Script{std::move(result), delayMs});
}

CommandResult FakeCommandRunner::output(const QByteArray& out, int exitCode) {
    CommandResult r;
    r.started = true;
    r.exitCode = exitCode;
    r.output = out;
    return r;
}

CommandResult FakeCommandRunner::notStarted() {
    return CommandResult{};
}

CommandResult FakeCommandRunner::timedOut() {
    CommandResult r;
    r.started = true;
    r.timedOut = true;
    return r;
}

QCoro::Task<CommandResult> FakeCommandRunner::run(QString program, QStringList args, int timeoutMs,
                                                  QString workingDir) {
    calls.append(Call{program, args, timeoutMs, workingDir});
    // Copied before the wait, so a later script() or clear() does not change a call already under
    // way.
    const Script script = _scripts.value(program, Script{notStarted(), 0});
    ++inFlight;
    // Keeps the peak: two calls overlapping in their delays give 2, even after both end.
    maxInFlight = std::max(maxInFlight, inFlight);
    if (script.delayMs > 0) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(script.delayMs));
    }
    --inFlight;
    co_return script.result;
}

} // namespace quorvia::testing
