#pragma once

// Pure rules and texts of the home screen, kept free of widgets so that tables can test them.

#include "quorvia/core/servers/ping_result.h"
#include "quorvia/core/servers/proxy_catalog.h"

#include <QString>

#include <chrono>
#include <optional>

namespace quorvia {

// The connection timer: hours, minutes within the hour and seconds within the minute, each at
// least two digits ("01:02:03"; 100 hours give "100:00:00"). A negative duration (the clock was
// set back) reads as zero.
inline QString _formatDuration(std::chrono::seconds duration) {
    const qint64 total = std::max<qint64>(0, duration.count());
    const auto two = [](qint64 n) { return QString::number(n).rightJustified(2, u'0'); };
    return two(total / 3600) + u':' + two(total / 60 % 60) + u':' + two(total % 60);
}

// Whether the server card suggests switching to the automatic choice: the fastest server is
// another one whose median is above 0 ms, and the chosen one has no result or scores more than
// 40 points worse.
inline bool _suggestAuto(const std::optional<ProxyOption>& best, const std::optional<PingResult>& bestResult,
                         const QString& chosenId, const std::optional<PingResult>& chosenResult) {
    if (!best || best->id == chosenId || !bestResult || bestResult->ms().value_or(0) <= 0) {
        return false;
    }
    return !chosenResult || bestResult->score() + 40 < chosenResult->score();
}

} // namespace quorvia
