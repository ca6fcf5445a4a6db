/*
 * Creates folders and replaces files on POSIX so that a reader of the target finds either the old
 * or the new content, and private data stays with its owner. A write makes the parent folders,
 * fills a temporary file beside the target, flushes it, renames it over the target and then
 * flushes the folder. The private data folder is made first, and then the tree below it is walked
 * to drop group and other access. Failures come back as false, except that flushing the folder and
 * tightening the tree are best effort and report nothing.
 */
#include "quorvia/platform/file_io.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvia {

namespace {

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        // write() may accept fewer bytes than asked, so the loop goes on from `done` until the
        // rest is out.
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += n;
    }
    return true;
}

// The rename is recorded in the folder, so flushing the file alone would not make its new name
// durable.
void syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Creates the missing folders of `path` from the top down, each with `mode` (before the umask).
bool makeMissingFolders(const QString& path, mode_t mode) {
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList missing;
    // With only /a present, /a/b/c yields the list /a/b, /a/b/c, so each mkdir finds its parent.
    for (QString at = clean; !QFileInfo::exists(at); at = QFileInfo(at).absolutePath()) {
        missing.prepend(at);
        if (QFileInfo(at).absolutePath() == at) {
            break; // the root
        }
    }
    for (const QString& folder : std::as_const(missing)) {
        // EEXIST is accepted because another process may create the folder after the check above;
        // the final isDir() still rejects a plain file of that name.
        if (::mkdir(QFile::encodeName(folder).constData(), mode) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return QFileInfo(clean).isDir();
}

// Takes group and other access away from everything below `folder`, without following links.
void tightenBelow(const QByteArray& folder, int depth) {
    if (depth > 32) {
        return;
    }
    DIR* dir = ::opendir(folder.constData());
    if (!dir) {
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        const QByteArray child = folder + '/' + name;
        struct stat st {};
        // lstat() describes a link itself, so a link is neither a folder nor a regular file below
        // and is left alone.
        if (::lstat(child.constData(), &st) != 0 || st.st_uid != ::geteuid()) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if ((st.st_mode & 0777) != 0700) {
                ::chmod(child.constData(), 0700);
            }
            tightenBelow(child, depth + 1);
        } else if (S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
            ::chmod(child.constData(), st.st_mode & 0700);
        }
    }
    ::closedir(dir);
}

} // namespace

bool makeFolder(const QString& path, FilePrivacy privacy) {
    if (privacy == FilePrivacy::userDefault) {
        return QDir().mkpath(path);
    }
    // The chmod covers a folder that already existed with a wider mode; existing parents keep
    // theirs.
    return makeMissingFolders(path, 0700) && ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
}

bool makePrivateDataFolder(const QString& path) {
    if (!makeFolder(path, FilePrivacy::ownerOnly)) {
        return false;
    }
    tightenBelow(QFile::encodeName(QDir::cleanPath(path)), 0);
    return true;
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes, FilePrivacy privacy) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!makeMissingFolders(folder, privacy == FilePrivacy::ownerOnly ? 0700 : 0777)) {
        return false;
    }
    const QByteArray target = QFile::encodeName(path);
    // Staying in the target's folder keeps the rename within one file system, where it replaces
    // the target in one step.
    const QByteArray temp = target + ".tmp";
    // A leftover temporary file (or a link planted in its place) is removed, then created exclusively.
    ::unlink(temp.constData());
    const mode_t mode = privacy == FilePrivacy::ownerOnly ? 0600 : 0666;
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    // Owner-only is exact, whatever the umask; the rename keeps it.
    const bool modeSet = privacy != FilePrivacy::ownerOnly || ::fchmod(fd, 0600) == 0;
    const bool written = modeSet && writeAll(fd, bytes) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.constData(), target.constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    syncFolder(folder);
    return true;
}

} // namespace quorvia
