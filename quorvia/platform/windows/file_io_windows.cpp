#include "quorvia/platform/file_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <windows.h>

namespace quorvia {

bool makeFolder(const QString& path, FilePrivacy) {
    // The data folder under APPDATA is already private to the user.
    return QDir().mkpath(path);
}

bool makePrivateDataFolder(const QString& path) {
    // Under APPDATA the folder inherits the user's own access list.
    return QDir().mkpath(path);
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes, FilePrivacy) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return false;
    }
    const std::wstring temp = QDir::toNativeSeparators(path + u".tmp").toStdWString();
    const std::wstring target = QDir::toNativeSeparators(path).toStdWString();
    HANDLE h =
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const bool ok = WriteFile(h, bytes.constData(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == static_cast<DWORD>(bytes.size()) && FlushFileBuffers(h);
    CloseHandle(h);
    if (!ok) {
        return false;
    }
    return MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

} // namespace quorvia
