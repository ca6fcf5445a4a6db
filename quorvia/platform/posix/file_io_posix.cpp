#include "quorvia/platform/file_io.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvia {

namespace {

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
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

void syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

bool makeFolder(const QString& path, FilePrivacy privacy) {
    if (!QDir().mkpath(path)) {
        return false;
    }
    if (privacy == FilePrivacy::ownerOnly) {
        return ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
    }
    return true;
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes, FilePrivacy privacy) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        return false;
    }
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp = target + ".tmp";
    // A leftover temporary file (or a link planted in its place) is removed, then created exclusively.
    ::unlink(temp.constData());
    const mode_t mode = privacy == FilePrivacy::ownerOnly ? 0600 : 0666;
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.constData(), target.constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    syncFolder(folder);
    return true;
}

} // namespace quorvia
