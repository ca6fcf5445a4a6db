/*
 * Derives a median, a spread, a sortable score and a quality grade from the round-trip samples of
 * one probed proxy. score() and quality() both start from ms() and take its empty result as a
 * failed probe. Nothing is cached, so each call works from the current samples.
 */
#include "quorvia/core/servers/ping_result.h"

#include <algorithm>

namespace quorvia {

std::optional<int> PingResult::ms() const {
    if (samples.isEmpty()) {
        return std::nullopt;
    }
    QList<int> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    // With an even count the faster middle sample wins: 80 and 200 give index (2 - 1) / 2 = 0, so
    // 80.
    return sorted.at((sorted.size() - 1) / 2);
}

int PingResult::jitter() const {
    if (samples.size() < 2) {
        return 0;
    }
    const auto [low, high] = std::minmax_element(samples.cbegin(), samples.cend());
    return *high - *low;
}

int PingResult::score() const {
    const std::optional<int> median = ms();
    if (!median) {
        return kNoSampleScore;
    }
    const int missed = std::max(0, attempts - int(samples.size()));
    // Samples 100 and 120 out of three attempts score 100 + 20 + 450 = 570.
    return *median + jitter() + kMissPenalty * missed;
}

PingQuality PingResult::quality() const {
    const std::optional<int> median = ms();
    if (!median) {
        return PingQuality::failed;
    }
    PingQuality q = *median < 150   ? PingQuality::excellent
                    : *median < 300 ? PingQuality::good
                    : *median < 600 ? PingQuality::fair
                                    : PingQuality::poor;
    // A result that missed attempts is not trusted to be better than fair.
    if (samples.size() < attempts && (q == PingQuality::excellent || q == PingQuality::good)) {
        q = PingQuality::fair;
    }
    return q;
}

} // namespace quorvia
