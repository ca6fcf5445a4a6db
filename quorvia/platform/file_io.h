#pragma once

#include <QByteArray>
#include <QString>

namespace quorvia {

enum class FilePrivacy {
    userDefault, // the user's usual file mode
    ownerOnly,   // only the user may read it (0600 files, 0700 folders on POSIX)
};

// Writes `path` + ".tmp" (created afresh, never through a planted link), flushes it to the
// disk, renames it over `path` and, on POSIX, syncs the folder. Creates missing parent folders.
// Returns false on any failure and leaves the old file untouched.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, FilePrivacy privacy);

// Creates a folder and its parents; with ownerOnly the folder itself gets mode 0700 on POSIX.
bool makeFolder(const QString& path, FilePrivacy privacy);

} // namespace quorvia
