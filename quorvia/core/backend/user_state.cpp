/*
 * Converts a user's account record between JSON and a value struct, and does the gift arithmetic
 * on server time. Reading goes through lenient helpers, so an absent or ill-typed field takes a
 * fallback and the rest still loads. The clock skew joins both directions: fromJson measures it
 * when the record carries the server's time, toJson stores only the skew, and the next fromJson
 * takes that back, so serverNow still follows the server after a reload.
 */
#include "quorvia/core/backend/user_state.h"

#include "quorvia/core/backend/backend_client.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace quorvia {

using json_read::_at;
using json_read::_dbl;
using json_read::_int;
using json_read::_str;

namespace {

// Only a JSON boolean counts: the number 1 or the text "true" takes the fallback.
bool boolOr(const Json& value, bool fallback) {
    return value.is_boolean() ? value.get<bool>() : fallback;
}

} // namespace

UserState UserState::fromJson(const Json& json, Clock clock) {
    UserState s;
    s.clock = std::move(clock);
    const Json& gift = _at(json, "gift");
    const Json& reward = _at(json, "reward");

    s.account = _str(_at(json, "account")).trimmed();
    const Json& hasPassword = _at(json, "has_password");
    if (hasPassword.is_boolean()) {
        s.hasPassword = hasPassword.get<bool>();
    }
    s.giftHours = _int(_at(gift, "hours"));
    s.giftEndsAt = _dbl(_at(gift, "ends_at"));
    const double serverTime = _dbl(_at(json, "server_time"));
    // With server_time 1000 and a local clock at 940 the skew is 60, so serverNow gives 1010 ten
    // seconds later. toJson writes no server_time, so a cached record takes the second branch.
    s.clockSkew = serverTime > 0 ? serverTime - epochSeconds(s.clock) : _dbl(_at(json, "clock_skew"));
    const QString quota = _str(_at(json, "quota_state"));
    s.quotaState = quota.isEmpty() ? u"ok"_s : quota;
    s.resetAt = _dbl(_at(json, "reset_at"));
    s.gmail = _str(_at(json, "gmail"));
    s.isBanned = boolOr(_at(json, "is_banned"), false);
    s.banReason = _str(_at(json, "ban_reason"));
    s.isPremium = boolOr(_at(json, "is_premium"), false);
    s.premiumDaysLeft = _dbl(_at(json, "premium_days_left"));
    s.dailyFreeMinutes = _int(_at(json, "daily_free_minutes"), 30);
    s.dailyUsedSeconds = _int(_at(json, "daily_used_seconds"));
    const Json& remaining = _at(json, "remaining_seconds");
    // _int would turn an absent value into 0, which reads as no time left instead of no known
    // limit.
    if (!remaining.is_null()) {
        s.remainingSeconds = _int(remaining);
    }
    s.canConnect = boolOr(_at(json, "can_connect"), true);
    s.showAds = boolOr(_at(json, "show_ads"), false);
    // Falls back to show_ads, so that field has to be read first.
    s.adOnConnect = boolOr(_at(json, "ad_on_connect"), s.showAds);
    s.adCountdownSeconds = _int(_at(json, "ad_countdown_seconds"));
    s.showDisconnectAd = boolOr(_at(json, "show_disconnect_ad"), false);
    s.rewardEnabled = boolOr(_at(reward, "enabled"), false);
    s.rewardMinutes = _int(_at(reward, "minutes"));
    s.rewardRemainingToday = _int(_at(reward, "remaining_today"));
    return s;
}

Json UserState::toJson() const {
    Json j = Json::object();
    j["gmail"] = toStd(gmail);
    j["is_banned"] = isBanned;
    j["ban_reason"] = toStd(banReason);
    j["is_premium"] = isPremium;
    j["premium_days_left"] = premiumDaysLeft;
    j["daily_free_minutes"] = dailyFreeMinutes;
    j["daily_used_seconds"] = dailyUsedSeconds;
    j["remaining_seconds"] = remainingSeconds ? Json(*remainingSeconds) : Json();
    j["can_connect"] = canConnect;
    j["show_ads"] = showAds;
    j["ad_on_connect"] = adOnConnect;
    j["ad_countdown_seconds"] = adCountdownSeconds;
    j["show_disconnect_ad"] = showDisconnectAd;
    j["reward"] = Json{
        {"enabled", rewardEnabled}, {"minutes", rewardMinutes}, {"remaining_today", rewardRemainingToday}};
    j["quota_state"] = toStd(quotaState);
    j["reset_at"] = resetAt;
    // Without gift hours the end time is not stored either; both come back as 0.
    if (giftHours > 0) {
        j["gift"] = Json{{"hours", giftHours}, {"ends_at", giftEndsAt}};
    }
    j["clock_skew"] = clockSkew;
    if (!account.isEmpty()) {
        j["account"] = toStd(account);
    }
    if (hasPassword) {
        j["has_password"] = *hasPassword;
    }
    return j;
}

UserState UserState::_copy(const Changes& changes) const {
    UserState s = *this;
    if (changes.hasPassword) {
        s.hasPassword = changes.hasPassword;
    }
    if (changes.remainingSeconds) {
        s.remainingSeconds = *changes.remainingSeconds;
    }
    return s;
}

double UserState::serverNow() const {
    return epochSeconds(clock) + clockSkew;
}

qint64 UserState::giftDaysLeft() const {
    if (!std::isfinite(giftEndsAt) || giftEndsAt <= 0) {
        return 0;
    }
    // 90000 seconds left are 1.04 days and give 2. The negated test below also sends NaN to 0, and
    // the cap comes before the cast because converting a double beyond qint64's range is
    // undefined.
    const double days = std::ceil((giftEndsAt - serverNow()) / 86400.0);
    if (!(days > 0)) {
        return 0;
    }
    return days >= 100000 ? 100000 : static_cast<qint64>(days);
}

} // namespace quorvia
