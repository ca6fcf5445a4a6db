#include "quorvia/platform/command_runner.h"

#include <QProcess>
#include <QStandardPaths>
#include <qcoroprocess.h>

#include <memory>

namespace quorvia {

QCoro::Task<CommandResult> ProcessCommandRunner::run(QString program, QStringList args, int timeoutMs,
                                                     QString workingDir) {
    CommandResult result;
    // QProcess reports a program that cannot start only through its error signal; look it up first
    // so a missing program fails at once instead of after the whole limit.
    const QString resolved = QStandardPaths::findExecutable(systemProgramPath(program));
    if (resolved.isEmpty()) {
        co_return result;
    }
    auto process = std::make_unique<QProcess>();
    process->setProgram(resolved);
    process->setArguments(args);
    if (!workingDir.isEmpty()) {
        process->setWorkingDirectory(workingDir);
    }
    process->setStandardInputFile(QProcess::nullDevice());
    if (!co_await qCoro(*process).start(QIODevice::ReadOnly, std::chrono::milliseconds(timeoutMs))) {
        co_return result;
    }
    result.started = true;
    if (!co_await qCoro(*process).waitForFinished(std::chrono::milliseconds(timeoutMs))) {
        result.timedOut = true;
        process->kill();
        // Reap the killed child; a SIGKILLed process ends promptly.
        co_await qCoro(*process).waitForFinished(std::chrono::milliseconds(5000));
    } else {
        result.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    }
    result.output = process->readAllStandardOutput();
    result.errors = process->readAllStandardError();
    co_return result;
}

} // namespace quorvia
