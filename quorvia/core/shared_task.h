#pragma once

#include <qcorotask.h>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quorvia {

// One operation in flight shared by every caller that asks for it meanwhile: the first caller
// starts it, later callers wait for the same result instead of starting another. When it ends,
// the next call starts a new one. The operation must not throw (a throw gives T{}).
template <typename T> class SharedTask {
public:
    SharedTask() : _slot(std::make_shared<Slot>()) {}
    SharedTask(const SharedTask&) = delete;
    SharedTask& operator=(const SharedTask&) = delete;

    bool running() const { return _slot->current != nullptr; }

    // Joins the operation in flight, or starts `start()` (a function giving a QCoro::Task<T>).
    template <typename Start> QCoro::Task<T> join(Start start) {
        std::shared_ptr<Run> run = _slot->current;
        if (!run) {
            run = std::make_shared<Run>();
            _slot->current = run;
            _drive(_slot, run, start()); // not awaited; ends by itself and wakes every waiter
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
    static QCoro::Task<void> _drive(std::shared_ptr<Slot> slot, std::shared_ptr<Run> run,
                                    QCoro::Task<T> task) {
        try {
            run->result = co_await std::move(task);
        } catch (...) {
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

} // namespace quorvia
