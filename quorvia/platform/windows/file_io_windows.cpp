#include "quorvia/platform/file_io.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include <windows.h>

using namespace Qt::StringLiterals;

namespace quorvia {

namespace {

bool writeAll(HANDLE file, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<qsizetype>(bytes.size() - done, 1 << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.constData() + done, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

// The replace is retried for a short while when the target is held: an antivirus scanner, a search
// indexer or a backup program opens a freshly written file for a moment without sharing delete.
// The writes are small and rare (the state file), so a bounded wait of 0.5 s on the event loop is
// taken over losing the write.
constexpr int kReplaceTries = 11;
constexpr DWORD kReplacePauseMs = 50;

bool heldByAnother(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

bool replaceFile(const std::wstring& temp, const std::wstring& target) {
    for (int attempt = 1;; ++attempt) {
        if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        if (attempt == kReplaceTries || !heldByAnother(GetLastError())) {
            return false;
        }
        Sleep(kReplacePauseMs);
    }
}

} // namespace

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
    const std::wstring temp = QDir::toNativeSeparators(path + u".tmp"_s).toStdWString();
    const std::wstring target = QDir::toNativeSeparators(path).toStdWString();
    // A leftover temporary file, or a link planted in its place, is removed (DeleteFileW removes a
    // link itself, never its target); then the file is created only if the name is free, so a
    // link planted in between makes the write fail instead of being followed.
    DeleteFileW(temp.c_str());
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool written = writeAll(file, bytes) && FlushFileBuffers(file);
    const bool closed = CloseHandle(file);
    if (!written || !closed || !replaceFile(temp, target)) {
        DeleteFileW(temp.c_str());
        return false;
    }
    return true;
}

} // namespace quorvia
