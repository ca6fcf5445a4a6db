#include "tests/support/file_writes.h"

#include <QFile>

#include <sys/inotify.h>
#include <unistd.h>

namespace quorvia::testing {

FileWrites::FileWrites(const QString& folder) {
    _fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (_fd < 0 || ::inotify_add_watch(_fd, QFile::encodeName(folder).constData(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        qFatal("cannot watch %s", qPrintable(folder));
    }
}

FileWrites::~FileWrites() {
    if (_fd >= 0) {
        ::close(_fd);
    }
}

void FileWrites::drain() {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        // The descriptor is non-blocking, so an empty queue makes read fail at once and ends the
        // loop.
        const ssize_t n = ::read(_fd, buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0) {
                ++_counts[QFile::decodeName(event->name)];
            }
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
}

int FileWrites::count(const QString& name) {
    drain();
    return _counts.value(name);
}

void FileWrites::reset() {
    // Events still queued belong to the time before the reset.
    drain();
    _counts.clear();
}

} // namespace quorvia::testing
