// The home page's tick: its timer and which periodic work is due.
#include "quorvia/core/home/home_ticker.h"

namespace quorvia {

void HomeTicker::prepare(std::chrono::milliseconds interval, QObject* context, std::function<void()> fired) {
    _timer.setInterval(interval);
    QObject::disconnect(_connection);
    _connection = QObject::connect(&_timer, &QTimer::timeout, context, std::move(fired));
}

void HomeTicker::stop() {
    _timer.stop();
    QObject::disconnect(_connection);
}

HomeTicker::Due HomeTicker::foregroundDue() {
    Due due;
    ++_catalogueTicks;
    due.catalogue = _catalogueTicks % 40 == 0;
    ++_routeTicks;
    due.routeCheck = _routeTicks % 60 == 0;
    return due;
}

} // namespace quorvia
