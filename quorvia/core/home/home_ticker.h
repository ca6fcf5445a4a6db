#pragma once

// core/home internals: the home page's one-second tick.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace quorvia {

// The tick's timer and the counts that say which periodic work is due at each tick: a refresh
// of the tunnel's state every second tick, and while the window is in the foreground the
// catalogue every 40 and the route's re-check every 60 of its ticks.
class HomeTicker {
public:
    struct Due {
        bool catalogue = false;
        bool routeCheck = false;
    };

    // Each timeout calls `fired`, from start() until stop().
    void prepare(std::chrono::milliseconds interval, QObject* context, std::function<void()> fired);
    void start() { _timer.start(); }
    // The tick stops for good (page end).
    void stop();
    bool active() const { return _timer.isActive(); }

    // Counts one tick; every second one refreshes the tunnel's state.
    void count() { ++_ticks; }
    bool refreshDue() const { return _ticks % 2 == 0; }
    // Counts the tick towards the foreground's periodic work and says what of it is due.
    Due foregroundDue();
    int ticks() const { return _ticks; }

private:
    QTimer _timer;
    QMetaObject::Connection _connection;
    int _ticks = 0;
    int _catalogueTicks = 0;
    int _routeTicks = 0;
};

} // namespace quorvia
