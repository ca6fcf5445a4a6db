/*
 * Appends 20 random upper-case hex digits, 80 bits from the operating system's generator, to the
 * prefix given.
 */
#include "quorvia/core/account_identity.h"

#include <QRandomGenerator>

namespace quorvia {

QString generateDeviceId(const QString& prefix) {
    static constexpr char digits[] = "0123456789ABCDEF";
    QString id = prefix;
    for (int i = 0; i < 20; ++i) {
        id += QLatin1Char(digits[QRandomGenerator::system()->bounded(16)]);
    }
    return id;
}

} // namespace quorvia
