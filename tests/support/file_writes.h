#pragma once
// Counts the writes that reach files of one folder, as the kernel reports them (inotify): a file
// written in place counts when it is closed after writing, an atomic write when its temporary
// file is renamed over it.

#include <QHash>
#include <QString>

namespace quorvia::testing {

class FileWrites {
public:
    // The folder must exist.
    explicit FileWrites(const QString& folder);
    ~FileWrites();
    FileWrites(const FileWrites&) = delete;
    FileWrites& operator=(const FileWrites&) = delete;

    // Writes of `name` (a file name in the folder) since the start or the last reset.
    int count(const QString& name);
    void reset();

private:
    void drain();
    int _fd = -1;
    QHash<QString, int> _counts;
};

} // namespace quorvia::testing
