#pragma once

#include <QAbstractSocket>
#include <QObject>
#include <QString>
#include <QTimer>
#include <qcorosignal.h>
#include <qcorotask.h>
#include <qcorotimer.h>

#include <chrono>
#include <memory>

// Small awaiting aids shared by the probes and the route check.
namespace quorvia::probe_wait {

// Fires once when any of the signals hooked to fire() arrives, so one await can wait for the first
// of several outcomes (done, failed, closed).
class Latch : public QObject {
    Q_OBJECT
public:
    void fire() {
        if (_fired)
            return;
        _fired = true;
        Q_EMIT fired();
    }
    bool hasFired() const { return _fired; }
    void reset() { _fired = false; }

Q_SIGNALS:
    void fired();

private:
    bool _fired = false;
};

// Waits until the latch fires (at once when it already has); false on time-out. The latch must
// outlive the wait.
inline QCoro::Task<bool> waitLatch(Latch* latch, std::chrono::milliseconds timeout) {
    if (latch->hasFired())
        co_return true;
    const auto r = co_await qCoro(latch, &Latch::fired, timeout);
    co_return r.has_value() || latch->hasFired();
}

// Connects and waits until the connection stands, fails (refused, unreachable) or the time is up.
// Unlike waiting for `connected` alone, a refusal ends the wait at once.
inline QCoro::Task<bool> connectSocket(QAbstractSocket* socket, QString host, quint16 port,
                                       std::chrono::milliseconds timeout) {
    Latch latch;
    QObject::connect(socket, &QAbstractSocket::connected, &latch, &Latch::fire);
    QObject::connect(socket, &QAbstractSocket::errorOccurred, &latch, &Latch::fire);
    socket->connectToHost(host, port);
    if (socket->state() != QAbstractSocket::ConnectedState)
        co_await waitLatch(&latch, timeout);
    co_return socket->state() == QAbstractSocket::ConnectedState;
}

// Sleeps on a precise timer: the probe pauses are part of what the schedule measures.
inline QCoro::Task<void> preciseSleep(std::chrono::milliseconds duration) {
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

// Objects that may be inside one of their own signal emissions when a coroutine resumes are
// released through the event loop, never deleted in place.
struct DeleteLater {
    void operator()(QObject* o) const {
        if (o)
            o->deleteLater();
    }
};
template <typename T> using LaterPtr = std::unique_ptr<T, DeleteLater>;

} // namespace quorvia::probe_wait
