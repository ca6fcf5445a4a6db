#pragma once

#include <qcorotask.h>

#include <exception>
#include <utility>

namespace quorvia {

// Where a call was made, filled in at the caller like std::source_location::current(). Built on
// the compiler builtins because clang 14 (the fuzz build) has no std::source_location with
// libstdc++ 12.
struct CallSite {
    const char* file = "";
    const char* function = "";
    unsigned line = 0;

    static constexpr CallSite current(const char* file = __builtin_FILE(), const char* function = __builtin_FUNCTION(),
                                      unsigned line = __builtin_LINE()) noexcept {
        return CallSite{file, function, line};
    }
};

namespace detail {
// Logs the exception a fire-and-forget task ended with, naming where the task was started.
void logForgottenFailure(std::exception_ptr failure, const CallSite& where) noexcept;

template <typename T> QCoro::Task<void> watchForgotten(QCoro::Task<T> task, CallSite where) {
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
void fireAndForget(QCoro::Task<T>&& task, CallSite where = CallSite::current()) {
    auto watcher = detail::watchForgotten(std::move(task), where);
    (void)watcher;
}

} // namespace quorvia
