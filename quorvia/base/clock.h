#pragma once

#include <QDateTime>

#include <functional>

namespace quorvia {

// Every wall-clock read goes through a Clock so tests can move time at will.
using Clock = std::function<QDateTime()>;

inline Clock systemClock() {
    return [] { return QDateTime::currentDateTime(); };
}

// Seconds since the Unix epoch with millisecond precision.
inline double epochSeconds(const Clock& clock) {
    return static_cast<double>(clock().toMSecsSinceEpoch()) / 1000.0;
}

// A clock a test can set and advance; copies share the same time.
class ManualClock {
public:
    explicit ManualClock(QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000))
        : _now(std::make_shared<QDateTime>(std::move(start))) {}
    Clock clock() const {
        auto now = _now;
        return [now] { return *now; };
    }
    void set(const QDateTime& t) { *_now = t; }
    void advanceMs(qint64 ms) { *_now = _now->addMSecs(ms); }
    void advanceSecs(qint64 s) { *_now = _now->addSecs(s); }
    QDateTime now() const { return *_now; }

private:
    std::shared_ptr<QDateTime> _now;
};

} // namespace quorvia
