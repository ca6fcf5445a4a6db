#pragma once

#include "quorvia/base/fire_and_forget.h"

#include <QObject>
#include <QTimer>
#include <qcorotask.h>

#include <chrono>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quorvia {

// One operation in flight shared by every caller that asks for it meanwhile: the first caller
// starts it, later callers wait for the same result instead of starting another. When it ends,
// the next call starts a new one. The operation should not throw: a throw is logged and gives T{}.
template <typename T> class SharedTask {
public:
    SharedTask() : _slot(std::make_shared<Slot>()) {}
    SharedTask(const SharedTask&) = delete;
    SharedTask& operator=(const SharedTask&) = delete;

    bool running() const { return _slot->current != nullptr; }

    // Joins the operation in flight, or starts `start()` (a function giving a QCoro::Task<T>).
    // An exception the operation ends with is logged, naming `where`, and its waiters get T{}.
    template <typename Start> QCoro::Task<T> join(Start start, CallSite where = CallSite::current()) {
        std::shared_ptr<Run> run = _slot->current;
        if (!run) {
            run = std::make_shared<Run>();
            _slot->current = run;
            _drive(_slot, run, start(), where); // not awaited; ends by itself and wakes every waiter
        }
        // A named awaiter: g++ 12 destroys a temporary with a destructor in a co_await expression twice.
        Waiter waiter{std::move(run)};
        T result = co_await waiter;
        co_return result;
    }

    // Forgets the operation in flight: callers already waiting still get its result, the next
    // call starts a new one.
    void reset() { _slot->current.reset(); }

private:
    struct Run {
        std::optional<T> result;
        std::vector<std::coroutine_handle<>> waiters;
    };
    struct Slot {
        std::shared_ptr<Run> current;
    };
    struct Waiter {
        std::shared_ptr<Run> run;
        bool await_ready() const noexcept { return run->result.has_value(); }
        void await_suspend(std::coroutine_handle<> h) { run->waiters.push_back(h); }
        T await_resume() { return *run->result; }
    };

    // Holds the slot and the run by shared pointer, so it stays valid after the owner is gone.
    static QCoro::Task<void> _drive(std::shared_ptr<Slot> slot, std::shared_ptr<Run> run, QCoro::Task<T> task,
                                    CallSite where) {
        try {
            run->result = co_await std::move(task);
        } catch (...) {
            detail::logForgottenFailure(std::current_exception(), where);
            run->result = T{};
        }
        if (slot->current == run) {
            slot->current.reset();
        }
        auto waiters = std::exchange(run->waiters, {});
        for (auto h : waiters) {
            h.resume();
        }
    }

    std::shared_ptr<Slot> _slot;
};

namespace detail {

template <typename T> struct Race {
    std::optional<T> value;
    bool finished = false;
    bool timedOut = false;
    std::coroutine_handle<> waiter;
    // Owns the pending time-out; deleted later so a firing timer is never deleted under itself.
    QObject* context = new QObject;
    ~Race() { context->deleteLater(); }
};

template <typename T> struct RaceAwaiter {
    std::shared_ptr<Race<T>> race;
    bool await_ready() const noexcept { return race->finished || race->timedOut; }
    void await_suspend(std::coroutine_handle<> h) { race->waiter = h; }
    void await_resume() const noexcept {}
};

template <typename T> void wake(Race<T>& race) {
    if (auto h = std::exchange(race.waiter, {})) {
        h.resume();
    }
}

template <typename T, typename Inner>
QCoro::Task<void> runRace(std::shared_ptr<Race<T>> race, QCoro::Task<Inner> task) {
    try {
        if constexpr (std::is_void_v<Inner>) {
            co_await std::move(task);
            race->value = true;
        } else {
            race->value = co_await std::move(task);
        }
    } catch (...) {
    }
    race->finished = true;
    if (!race->timedOut) {
        wake(*race);
    }
}

template <typename T, typename Inner>
QCoro::Task<std::optional<T>> raceLimit(QCoro::Task<Inner> task, std::chrono::milliseconds limit) {
    auto race = std::make_shared<Race<T>>();
    QTimer::singleShot(limit, race->context, [weak = std::weak_ptr<Race<T>>(race)] {
        if (auto r = weak.lock(); r && !r->finished) {
            r->timedOut = true;
            wake(*r);
        }
    });
    runRace<T, Inner>(race, std::move(task)); // not awaited: it may outlive this wait
    RaceAwaiter<T> awaiter{race};
    co_await awaiter;
    if (race->finished && race->value) {
        co_return std::move(race->value);
    }
    co_return std::nullopt;
}

} // namespace detail

// Waits for `task` at most `limit`; nothing when it did not finish in time (or threw). A task that
// runs out of time is not cancelled: it goes on and its result is dropped, so whatever it touches
// must outlive it.
template <typename T>
QCoro::Task<std::optional<T>> withTimeLimit(QCoro::Task<T> task, std::chrono::milliseconds limit) {
    return detail::raceLimit<T, T>(std::move(task), limit);
}
// The void form: true when the task finished in time.
inline QCoro::Task<bool> withTimeLimit(QCoro::Task<void> task, std::chrono::milliseconds limit) {
    std::optional<bool> done = co_await detail::raceLimit<bool, void>(std::move(task), limit);
    co_return done.has_value();
}

} // namespace quorvia
