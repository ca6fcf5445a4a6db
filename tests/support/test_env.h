#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <qcorotask.h>

#include <exception>
#include <optional>

namespace quorvia::testing {

// Runs a task to completion on a nested event loop (tests only). An exception the task ends with
// is rethrown here (QCoro::waitFor alone would keep spinning).
template <typename T> T await(QCoro::Task<T>&& task) {
    std::exception_ptr failure;
    std::optional<T> value =
        QCoro::waitFor([](QCoro::Task<T> inner, std::exception_ptr* error) -> QCoro::Task<std::optional<T>> {
            try {
                co_return co_await std::move(inner);
            } catch (...) {
                *error = std::current_exception();
            }
            co_return std::nullopt;
        }(std::move(task), &failure));
    if (failure) {
        std::rethrow_exception(failure);
    }
    return std::move(*value);
}
inline void await(QCoro::Task<void>&& task) {
    std::exception_ptr failure;
    QCoro::waitFor([](QCoro::Task<void> inner, std::exception_ptr* error) -> QCoro::Task<void> {
        try {
            co_await std::move(inner);
        } catch (...) {
            *error = std::current_exception();
        }
    }(std::move(task), &failure));
    if (failure) {
        std::rethrow_exception(failure);
    }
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
