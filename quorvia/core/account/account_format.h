#pragma once

// Small pure texts of the account screens: times, Premium days, the allowance lines of the
// account card, the set-password reminder and the free-gift notice. Every text is built in the
// current language (tr) at the moment of the call.

#include "quorvia/core/backend/backend_records.h"
#include "quorvia/core/backend/user_state.h"

#include <QString>

namespace quorvia {

// n in decimal, with a leading "0" when it has a single digit.
QString _two(qint64 n);
// "mm:ss" below an hour, "h:mm:ss" from 3600 on; negative values count as 0.
QString formatSeconds(qint64 seconds);
// The Premium days left: rounded to a whole number from 10 on, one decimal below
// (9.46 → "9.5", 0.04 → "0.0"). A negative or invalid value counts as 0.
QString premountDays(const UserState& user);

// "Set a password so you can sign in again later", in the current language.
QString setPasswordPromptText();

// The account card's line for a Premium user: "Premium · 12 days left" (· no ads).
QString premiumStatusText(const UserState& user);
// The account card's allowance line for a user without Premium, the first that applies: free use
// off, gift used on this device, gift over, a running gift, today's time used on this device,
// else today's free time.
QString allowanceText(const UserState& user);
// The share of the allowance left, 0 to 1: of the gift while the card's line is the gift's
// (giftHours of 1 or more and no ended state), otherwise of today's free time (0 when the daily
// minutes are 0 or less).
double allowanceFraction(const UserState& user);
// At most 120 seconds left: the card's bar and the hero's hourglass turn red.
inline constexpr qint64 kLowRemainingSeconds = 120;
bool allowanceIsLow(const UserState& user);

// The digits of n with a thousands separator before every group of three counted from the right:
// "1,500" in English; Persian digits and U+066C in Persian.
QString _siteNum(qint64 n, bool fa);
// The free-gift notice of the create-account form, or empty when the configuration gives less
// than one hour. Hours default to 24 and days to 7.
QString giftNoticeText(const PublicConfig& config);

} // namespace quorvia
