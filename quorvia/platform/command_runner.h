#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <qcorotask.h>

namespace quorvia {

struct CommandResult {
    bool started = false;  // false: the program could not be started (missing, not executable)
    bool timedOut = false; // the time limit ran out; the child was killed and reaped
    int exitCode = -1;     // valid when started and not timed out
    QByteArray output;     // standard output
    QByteArray errors;     // standard error

    // Started, finished in time and exited with 0.
    bool ok() const { return started && !timedOut && exitCode == 0; }
    QString text() const { return QString::fromUtf8(output); }
};

// Runs a program with an argument list, never through a shell. Awaitable; never blocks the loop.
// Contract: the returned task always completes, at the latest shortly after timeoutMs; a child
// that outlives its limit is killed and reaped (no zombie). Never throws.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // workingDir empty: no working folder is set (the child inherits ours).
    virtual QCoro::Task<CommandResult> run(QString program, QStringList args, int timeoutMs,
                                           QString workingDir = {}) = 0;
};

// The real runner over QProcess. On Windows the system programs powershell, reg and rundll32
// are started by their absolute path in the system folder.
class ProcessCommandRunner : public CommandRunner {
public:
    QCoro::Task<CommandResult> run(QString program, QStringList args, int timeoutMs,
                                   QString workingDir = {}) override;
};

// The absolute path of a system program on Windows; the name unchanged elsewhere.
QString systemProgramPath(const QString& program);

} // namespace quorvia
