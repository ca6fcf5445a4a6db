/*
 * Turns an amount into dollar text and an invoice's expiry into a countdown, with unusable numbers
 * shown as zero or as nothing.
 */
#include "quorvia/core/account/purchase_format.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace quorvia {

QString _usd(double amount) {
    if (!std::isfinite(amount)) {
        amount = 0;
    }
    // Tested before rounding, so 4.999 counts as fractional and prints as $5.00.
    const bool whole = amount == std::floor(amount);
    return u"$"_s + QString::number(amount, 'f', whole ? 0 : 2);
}

QString _remaining(const Invoice& invoice, const Clock& clock) {
    if (!(invoice.expiresAt > 0)) {
        return {};
    }
    const double left = std::floor(invoice.expiresAt - epochSeconds(clock));
    if (!(left > 0)) {
        return {};
    }
    // An absurd expiry far in the future still prints as a number of hours.
    const qint64 seconds = left > 1e15 ? qint64(1e15) : qint64(left);
    // 3725 seconds give 1 hour, minute 62 % 60 = 2 and second 5: "1:02:05".
    const qint64 hours = seconds / 3600;
    const QString minSec = u"%1:%2"_s.arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
                               .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return hours > 0 ? QString::number(hours) + u':' + minSec : minSec;
}

} // namespace quorvia
