#pragma once

#include "quorvia/core/state/l10n.h"

namespace quorvia::testing {

// A newcomer's whole way through the client, clicking the real controls of the real window:
// the first start in `first`, an account made through the sign-in dialog after failed sign-ins
// brought the security code, the gift, a first connection with the ad before it, the switch to
// the other language while connected, a server picked by hand while connected, the free time
// running out, a free offer, Premium bought on the local payment page, a problem report with
// the log, a password set, and two sign-outs (the second without a password, confirmed).
// Fails the running Qt test at the first step that goes wrong; saves a screenshot per step.
void runJourney(AppLang first);

} // namespace quorvia::testing
