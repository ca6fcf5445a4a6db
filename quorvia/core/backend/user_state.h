#pragma once

// The signed-in user's entitlement as the account server last described it. Immutable; changes
// make a copy.

#include "quorvia/base/clock.h"
#include "quorvia/base/json.h"

#include <QString>

#include <optional>

namespace quorvia {

struct UserState {
    QString account;
    std::optional<bool> hasPassword;           // nothing: not known
    qint64 giftHours = 0;                      // 0: no gift
    double giftEndsAt = 0;                     // server time, seconds since the epoch
    double clockSkew = 0;                      // server clock minus local clock, seconds
    QString quotaState = QStringLiteral("ok"); // "ok", "free_off", "gift_device", "gift_ended", "device_used"
    double resetAt = 0;
    QString gmail; // the older key of the account
    bool isBanned = false;
    QString banReason;
    bool isPremium = false;
    double premiumDaysLeft = 0;
    qint64 dailyFreeMinutes = 30;
    qint64 dailyUsedSeconds = 0;
    std::optional<qint64> remainingSeconds; // nothing: no limit known
    bool canConnect = true;
    bool showAds = false;
    bool adOnConnect = false;
    qint64 adCountdownSeconds = 0;
    bool showDisconnectAd = false;
    bool rewardEnabled = false;
    qint64 rewardMinutes = 0;
    qint64 rewardRemainingToday = 0;

    // The local clock, read by `serverNow` and when the skew is measured.
    Clock clock = systemClock();

    // The server's "user" object or the cache form; never fails. A positive "server_time" sets
    // the skew against `clock`, otherwise "clock_skew" is taken as stored.
    static UserState fromJson(const Json& json, Clock clock = systemClock());
    // The cache form, members in a fixed order.
    Json toJson() const;

    struct Changes {
        std::optional<bool> hasPassword;                       // nothing keeps the old value
        std::optional<std::optional<qint64>> remainingSeconds; // nullopt keeps; an empty inner value clears
    };
    UserState _copy(const Changes& changes = {}) const;
    UserState withHasPassword() const {
        return _copy({.hasPassword = true, .remainingSeconds = std::nullopt});
    }
    UserState withRemainingSeconds(std::optional<qint64> seconds) const {
        return _copy(
            {.hasPassword = std::nullopt, .remainingSeconds = std::optional<std::optional<qint64>>(seconds)});
    }

    QString accountName() const { return account.isEmpty() ? gmail : account; }
    // The local clock in seconds since the epoch plus the skew.
    double serverNow() const;
    // Whole days until the gift ends, rounded up, 0 to 100000.
    qint64 giftDaysLeft() const;
};

} // namespace quorvia
