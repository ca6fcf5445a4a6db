#pragma once

#include <QList>

#include <optional>

namespace quorvia {

// How good a measured latency is. The order is significant: screens index colours by it and
// count lit signal bars from it.
enum class PingQuality { excellent, good, fair, poor, failed };

// The outcome of probing one proxy: up to `attempts` round-trip times in milliseconds, one per
// successful attempt, in the order they were taken. Everything else is derived from them.
struct PingResult {
    static constexpr int kAttempts = 3;
    // Score of a result without samples: sorts after every measured one.
    static constexpr int kNoSampleScore = 1 << 30;
    // Penalty per attempt that gave no sample.
    static constexpr int kMissPenalty = 450;

    int attempts = kAttempts;
    QList<int> samples;

    bool hasSamples() const { return !samples.isEmpty(); }
    // The lower median of the samples; none without samples.
    std::optional<int> ms() const;
    // Largest minus smallest sample; 0 with fewer than two samples.
    int jitter() const;
    // Lower is better: median plus jitter plus a penalty per failed attempt.
    int score() const;
    PingQuality quality() const;

    friend bool operator==(const PingResult&, const PingResult&) = default;
};

} // namespace quorvia
