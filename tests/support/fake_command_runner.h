#pragma once

#include "quorvia/platform/command_runner.h"

#include <QHash>
#include <QList>

namespace quorvia::testing {

// A CommandRunner that runs nothing: each program gets its scripted result, optionally after a
// delay, and every call is recorded. Unscripted programs count as not started.
class FakeCommandRunner : public CommandRunner {
public:
    struct Call {
        QString program;
        QStringList args;
        int timeoutMs = 0;
        QString workingDir;
    };

    // Every later call of `program` gives `result`, after `delayMs` of event-loop time.
    void script(const QString& program, CommandResult result, int delayMs = 0);
    void clear() { _scripts.clear(); }

    static CommandResult output(const QByteArray& out, int exitCode = 0);
    static CommandResult notStarted();
    static CommandResult timedOut();

    QCoro::Task<CommandResult> run(QString program, QStringList args, int timeoutMs,
                                   QString workingDir = {}) override;

    QList<Call> calls;
    int inFlight = 0;
    int maxInFlight = 0;

private:
    struct Script {
        CommandResult result;
        int delayMs = 0;
    };
    QHash<QString, Script> _scripts;
};

} // namespace quorvia::testing
