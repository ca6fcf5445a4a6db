#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <qcorotask.h>

#include <optional>

namespace quorvia::testing {

// Runs a task to completion on a nested event loop (tests only).
template <typename T> T await(QCoro::Task<T>&& task) {
    return QCoro::waitFor(std::move(task));
}
inline void await(QCoro::Task<void>&& task) {
    QCoro::waitFor(std::move(task));
}

// A private temporary folder, removed with the object.
class TempFolder {
public:
    TempFolder();
    QString path() const { return _dir.path(); }
    QString file(const QString& name) const;
    QByteArray read(const QString& name) const;
    void write(const QString& name, const QByteArray& bytes) const;

private:
    QTemporaryDir _dir;
};

// Sets or clears an environment variable for the life of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<QByteArray> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    QByteArray _name;
    std::optional<QByteArray> _old;
};

} // namespace quorvia::testing
