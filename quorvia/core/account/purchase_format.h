#pragma once

// Amount and countdown texts of the purchase dialog, free of any widget.

#include "quorvia/base/clock.h"
#include "quorvia/core/backend/commerce_records.h"

#include <QString>

namespace quorvia {

// "$" and the amount: no decimals for a whole amount, otherwise exactly two ($5, $4.50).
QString _usd(double amount);

// What is left of an invoice's validity: "MM:SS" below an hour, otherwise "H:MM:SS" with the
// hours unpadded. Empty when the invoice names no expiry (0 or less) or it has passed.
QString _remaining(const Invoice& invoice, const Clock& clock);

} // namespace quorvia
