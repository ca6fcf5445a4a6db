#pragma once

#include <QByteArray>
#include <QEventLoop>
#include <QString>
#include <QTemporaryDir>
#include <qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <type_traits>

namespace quorvia::testing {

// How long await() lets a task run before the test fails: well above any wait a test stages,
// well below CTest's time limit, so a hung task fails at its own call site.
inline constexpr std::chrono::milliseconds kAwaitDeadline{45000};

// Lets every account-server request still running come back, and what awaited it run on, before
// a teardown destroys the objects those tasks resume into. False when some were still running
// after `limit`.
bool settleBackendRequests(std::chrono::milliseconds limit = std::chrono::seconds(15));

namespace detail {
// Runs the event loop until `done` or the deadline; false when the deadline passed first.
bool spinUntil(const bool& done, QEventLoop*& loop, std::chrono::milliseconds deadline);
// Fails the test (and ends the program: the task still holds the caller's frame) naming the
// call site of the await() that hung.
[[noreturn]] void awaitHung(std::chrono::milliseconds deadline, const std::source_location& where);

template <typename T> struct AwaitState {
    bool done = false;
    QEventLoop* loop = nullptr;
    std::exception_ptr failure;
    std::optional<T> value;
};
template <> struct AwaitState<void> {
    bool done = false;
    QEventLoop* loop = nullptr;
    std::exception_ptr failure;
};

// Fails the running test at `where` with what `failure` says (with no test running, says so and
// ends the program).
void launchedTaskFailed(std::exception_ptr failure, const std::source_location& where);

template <typename T> QCoro::Task<void> watch(QCoro::Task<T> task, std::source_location where) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            (void)co_await std::move(task);
        }
    } catch (...) {
        launchedTaskFailed(std::current_exception(), where);
    }
}

template <typename T> QCoro::Task<void> runTo(QCoro::Task<T> task, std::shared_ptr<AwaitState<T>> state) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            state->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        state->failure = std::current_exception();
    }
    state->done = true;
    if (state->loop) {
        state->loop->quit();
    }
}
} // namespace detail

// Runs a task to completion on a nested event loop (tests only). An exception the task ends with
// is rethrown here; a task still running after `deadline` fails the test at this call site.
template <typename T>
T await(QCoro::Task<T>&& task, std::chrono::milliseconds deadline = kAwaitDeadline,
        std::source_location where = std::source_location::current()) {
    auto state = std::make_shared<detail::AwaitState<T>>();
    auto runner = detail::runTo(std::move(task), state);
    if (!detail::spinUntil(state->done, state->loop, deadline)) {
        detail::awaitHung(deadline, where);
    }
    if (state->failure) {
        std::rethrow_exception(state->failure);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*state->value);
    }
}

// Starts `task` without waiting for it, for a test that checks what happens while it runs and
// reads its outcome later. An exception it ends with fails the running test at this call site:
// with nobody awaiting the task it would be lost, and the test would only time out waiting for
// the outcome.
template <typename T>
void launch(QCoro::Task<T>&& task, std::source_location where = std::source_location::current()) {
    (void)detail::watch(std::move(task), where);
}

// Runs the event loop until `idle` has held without a break for `quiet` (true), or until `timeout`
// (false). For work started without waiting, whose end nothing announces: the requests a screen
// or a sign-in sends on its own, before the objects that sent them go.
bool waitQuiet(const std::function<bool()>& idle, std::chrono::milliseconds quiet,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(15000));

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
