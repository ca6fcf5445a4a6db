#pragma once

#include <qcorotask.h>

#include <exception>
#include <source_location>
#include <utility>

namespace quorvia {

namespace detail {
// Logs the exception a fire-and-forget task ended with, naming where the task was started.
void logForgottenFailure(std::exception_ptr failure, const std::source_location& where) noexcept;

template <typename T> QCoro::Task<void> watchForgotten(QCoro::Task<T> task, std::source_location where) {
    try {
        co_await std::move(task);
    } catch (...) {
        logForgottenFailure(std::current_exception(), where);
    }
}
} // namespace detail

// Starts a task that nobody waits for. QCoro tasks run eagerly and outlive their Task object, so
// the task carries on by itself; an exception it ends with is logged with the function and line
// that started it instead of vanishing.
template <typename T>
void fireAndForget(QCoro::Task<T>&& task, std::source_location where = std::source_location::current()) {
    auto watcher = detail::watchForgotten(std::move(task), where);
    (void)watcher;
}

} // namespace quorvia
