/*
 * Resolves powershell, reg and rundll32 to full paths under the system directory, so that
 * launching them does not depend on the search path; other names come back unchanged.
 */
#include "quorvia/platform/command_runner.h"

#include <QDir>

#include <windows.h>

using namespace Qt::StringLiterals;

namespace quorvia {

QString systemProgramPath(const QString& program) {
    wchar_t buffer[MAX_PATH];
    const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
    // The call returns 0 on failure and the required size when the buffer is too small; the bare
    // name is used in both cases.
    if (n == 0 || n >= MAX_PATH) {
        return program;
    }
    const QString system = QString::fromWCharArray(buffer, static_cast<int>(n));
    const QString name = program.toLower();
    if (name == u"powershell"_s || name == u"powershell.exe"_s) {
        return QDir(system).filePath(u"WindowsPowerShell/v1.0/powershell.exe"_s);
    }
    if (name == u"reg"_s || name == u"reg.exe"_s || name == u"rundll32"_s || name == u"rundll32.exe"_s) {
        return QDir(system).filePath(name.endsWith(u".exe"_s) ? name : name + u".exe"_s);
    }
    return program;
}

} // namespace quorvia
