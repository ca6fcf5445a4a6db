/*
 * Turns a user state or the public configuration into finished display strings, plus a fraction
 * and a low flag for the allowance. Nothing is stored between calls: each text function builds
 * both the English and the Persian wording and lets tr() pick one. formatSeconds, premountDays and
 * _siteNum shape the numbers that the sentence builders insert. The allowance line and its
 * fraction each work out from quotaState and giftHours whether a gift is running, so a change to
 * one must be matched in the other.
 */
#include "quorvia/core/account/account_format.h"

#include "quorvia/core/state/l10n.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace quorvia {

QString _two(qint64 n) {
    const QString digits = QString::number(n);
    return digits.size() == 1 ? u"0"_s + digits : digits;
}

QString formatSeconds(qint64 seconds) {
    // Clamped before the split, because / and % keep the sign: -5 would come out as "00:-5".
    const qint64 s = std::max<qint64>(seconds, 0);
    if (s < 3600) {
        return _two(s / 60) + u':' + _two(s % 60);
    }
    // Hours are neither padded nor wrapped into days: 3725 gives "1:02:05" and 90000 gives
    // "25:00:00".
    return QString::number(s / 3600) + u':' + _two(s / 60 % 60) + u':' + _two(s % 60);
}

QString premountDays(const UserState& user) {
    // The finite check comes first so that NaN or infinity never reaches the formatting.
    const double days = std::isfinite(user.premiumDaysLeft) && user.premiumDaysLeft > 0 ? user.premiumDaysLeft : 0;
    if (days >= 10) {
        return QString::number(std::round(days), 'f', 0);
    }
    return QString::number(days, 'f', 1);
}

QString setPasswordPromptText() {
    return tr(u"Set a password so you can sign in again later"_s, u"یک رمز بسازید تا بعداً هم بتوانید وارد شوید"_s);
}

QString premiumStatusText(const UserState& user) {
    const QString days = premountDays(user);
    return user.showAds ? tr(u"Premium · "_s + days + u" days left"_s, u"ویژه · "_s + isolated(days) + u" روز مانده"_s)
                        : tr(u"Premium · "_s + days + u" days left · no ads"_s,
                             u"ویژه · "_s + isolated(days) + u" روز مانده · بدون تبلیغ"_s);
}

QString allowanceText(const UserState& user) {
    // A missing remainingSeconds reads as "00:00" here, and likewise as 0 in the fraction and the
    // low check.
    const QString left = formatSeconds(user.remainingSeconds.value_or(0));
    if (user.quotaState == u"free_off"_s) {
        return tr(u"Free use is off. Get Premium to connect."_s, u"استفادهٔ رایگان فعال نیست؛ اشتراک بگیرید."_s);
    }
    if (user.quotaState == u"gift_device"_s) {
        return tr(u"This device has already had the free gift. Get Premium to connect."_s,
                  u"این دستگاه قبلاً هدیهٔ رایگان را گرفته است؛ برای اتصال اشتراک بگیرید."_s);
    }
    if (user.quotaState == u"gift_ended"_s) {
        return tr(u"Your free gift is over. Get Premium to connect."_s,
                  u"هدیهٔ رایگان شما تمام شده است؛ برای اتصال اشتراک بگیرید."_s);
    }
    // Tested after the ended states, since giftHours may still be 1 or more in them, and before
    // device_used, so a running gift hides that message.
    if (user.giftHours >= 1) {
        const QString hours = QString::number(user.giftHours);
        QString en = u"Free gift: "_s + left + u" of "_s + hours + u" h"_s;
        QString fa = u"هدیهٔ شروع: "_s + isolated(left) + u" از "_s + isolated(hours) + u" ساعت"_s;
        if (user.giftEndsAt > 0) {
            const QString days = QString::number(user.giftDaysLeft());
            en += u" · "_s + days + u" days to use it"_s;
            fa += u" · "_s + isolated(days) + u" روز مهلت"_s;
        }
        return tr(en, fa);
    }
    if (user.quotaState == u"device_used"_s) {
        return tr(u"This device already used today's free time. It resets tomorrow."_s,
                  u"سهمیهٔ رایگان امروز این دستگاه قبلاً استفاده شده است؛ فردا دوباره پر می\u200cشود."_s);
    }
    const QString minutes = QString::number(user.dailyFreeMinutes);
    return tr(u"Free today: "_s + left + u" left of "_s + minutes + u" min"_s,
              u"رایگان امروز: "_s + isolated(left) + u" از "_s + isolated(minutes) + u" دقیقه"_s);
}

double allowanceFraction(const UserState& user) {
    // A gift is measured against itself: against the daily minutes a full 24-hour gift showed an
    // empty bar where the service gives no daily time, and a full one until its last half hour.
    const bool giftLine = user.giftHours >= 1 && user.quotaState != u"free_off"_s &&
                          user.quotaState != u"gift_device"_s && user.quotaState != u"gift_ended"_s;
    // With a 24-hour gift the whole is 86400 seconds, so 43200 left gives 0.5; with 30 daily
    // minutes it is 1800, so 900 left gives 0.5.
    const double whole = giftLine ? double(user.giftHours) * 3600.0 : double(user.dailyFreeMinutes) * 60.0;
    if (whole <= 0) {
        return 0;
    }
    // The clamp covers a remaining time that is negative or larger than the whole.
    return std::clamp(double(user.remainingSeconds.value_or(0)) / whole, 0.0, 1.0);
}

bool allowanceIsLow(const UserState& user) {
    return user.remainingSeconds.value_or(0) <= kLowRemainingSeconds;
}

QString _siteNum(qint64 n, bool fa) {
    // The magnitude as unsigned, so that the lowest value has one too.
    const quint64 magnitude = n < 0 ? quint64(0) - quint64(n) : quint64(n);
    const QString digits = QString::number(magnitude);
    QString out;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // Counts the digits still to come: in "1234567" separators go before i = 1 (6 left) and i
        // = 4 (3 left). Without i > 0, "123456" would start with one.
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            out += fa ? QChar(0x066C) : QChar(u',');
        }
        const QChar d = digits.at(i);
        // Offsets the ASCII digit into the Persian block: '7' becomes U+06F7.
        out += fa ? QChar(char16_t(0x06F0 + (d.unicode() - u'0'))) : d;
    }
    return n < 0 ? u"-"_s + out : out;
}

namespace {

// The period within which the gift must be used, in one language.
QString giftPeriod(qint64 days, bool fa) {
    if (days == 7 || days < 1) {
        return fa ? u"یک هفته"_s : u"one week"_s;
    }
    // Only multiples of 7 from 14 up get past this, so the plural "weeks" below always fits: 10
    // gives "10 days", 14 gives "2 weeks".
    if (days % 7 != 0) {
        return _siteNum(days, fa) + (fa ? u" روز"_s : days == 1 ? u" day"_s : u" days"_s);
    }
    return _siteNum(days / 7, fa) + (fa ? u" هفته"_s : u" weeks"_s);
}

} // namespace

QString giftNoticeText(const PublicConfig& config) {
    // The defaults replace only absent values: an explicit 0 hours suppresses the notice, while 0
    // days reads as one week.
    const qint64 hours = config.freeGiftHours.value_or(24);
    const qint64 days = config.freeGiftDays.value_or(7);
    if (hours < 1) {
        return {};
    }
    const QString en = u"Free gift: each device gets "_s + _siteNum(hours, false) +
                       (hours == 1 ? u" hour"_s : u" hours"_s) +
                       u" of free connection only once, to be used within "_s + giftPeriod(days, false) +
                       u". Creating more accounts on the same device does not give a new gift; to get more "
                       u"time, buy a subscription."_s;
    const QString fa = u"هدیهٔ رایگان: هر دستگاه فقط یک بار "_s + _siteNum(hours, true) +
                       u" ساعت اتصال رایگان می\u200cگیرد که تا "_s + giftPeriod(days, true) +
                       u" فرصت استفاده دارد. ساختن حساب\u200cهای بیشتر روی همان دستگاه هدیهٔ تازه نمی\u200cدهد؛ برای "
                       u"زمان بیشتر باید اشتراک بخرید."_s;
    return tr(en, fa);
}

} // namespace quorvia
