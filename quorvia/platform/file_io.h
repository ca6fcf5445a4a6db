#pragma once

#include <QByteArray>
#include <QString>

namespace quorvia {

enum class FilePrivacy {
    userDefault, // the user's usual file mode
    ownerOnly,   // only the user may read it (0600 files, 0700 folders on POSIX)
};

// Writes `path` + ".tmp" (created afresh with the final mode, never through a planted link),
// flushes it to the disk, renames it over `path` and, on POSIX, syncs the folder. Creates missing
// parent folders (0700 each with ownerOnly). Returns false on any failure and leaves the old file
// untouched.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, FilePrivacy privacy);

// Creates a folder and its parents; with ownerOnly every folder it creates, and the folder itself,
// gets mode 0700 on POSIX.
bool makeFolder(const QString& path, FilePrivacy privacy);

// The client's data folder at start: created owner-only when missing; on POSIX a folder left by an
// earlier version is tightened, with everything in it (folders 0700, files without any group or
// other access). Symbolic links are neither followed nor changed. False when it cannot be made.
bool makePrivateDataFolder(const QString& path);

} // namespace quorvia
