/*
 * Tells protected values by prefix alone; a damaged blob still counts.
 */
#include "quorvia/platform/data_protector.h"

namespace quorvia {

bool isProtectedForm(const QString& text) {
    return text.startsWith(QLatin1StringView(kDpapiScheme)) || text.startsWith(QLatin1StringView(kGcmScheme));
}

} // namespace quorvia
