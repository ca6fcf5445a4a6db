#pragma once

// The countdown of the ad layers: seconds left before an ad may be closed, measured against the
// clock at every tick so that a timer that fires late (the computer slept, the window was
// hidden) catches up at once.

#include <QDateTime>

#include <algorithm>

namespace quorvia {

class AdCountdown {
public:
    AdCountdown(qint64 seconds, QDateTime now) : _start(std::max<qint64>(0, seconds)), _left(_start), _lastTick(now) {}

    qint64 left() const { return _left; }
    bool done() const { return _left == 0; }

    // One tick of the one-second timer: the whole seconds since the last tick (at least one)
    // come off, never below 0. Returns the seconds left.
    qint64 tick(const QDateTime& now) {
        const qint64 elapsedMs = _lastTick.msecsTo(now);
        const qint64 elapsed = elapsedMs > 0 ? elapsedMs / 1000 : 0;
        _lastTick = now;
        _left = std::clamp<qint64>(_left - std::max<qint64>(1, elapsed), 0, _start);
        return _left;
    }

private:
    qint64 _start;
    qint64 _left;
    QDateTime _lastTick;
};

} // namespace quorvia
