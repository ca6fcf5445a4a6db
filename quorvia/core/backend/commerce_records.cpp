/*
 * Decodes invoices and free offers, and merges two answers about one invoice. A later answer may
 * carry fewer fields than an earlier one, so the newer invoice is decoded first and then completed
 * with fillMissingFrom, which builds a third and leaves both inputs unchanged. In a merge an empty
 * text or a number that is not positive counts as missing.
 */
#include "quorvia/core/backend/commerce_records.h"

#include "quorvia/core/backend/backend_client.h"

namespace quorvia {

using namespace json_read;

Invoice Invoice::fromJson(const Json& object) {
    Invoice i;
    i.orderId = _str(_at(object, "order_id"));
    i.status = _str(_at(object, "status"));
    i.amountUsd = _dbl(_at(object, "amount_usd"));
    i.currency = _str(_at(object, "currency"));
    i.walletHash = _str(_at(object, "wallet_hash"));
    i.cryptoAmount = _str(_at(object, "crypto_amount"));
    i.invoiceUrl = _str(_at(object, "invoice_url"));
    i.source = _str(_at(object, "source"));
    i.planName = _str(_at(object, "plan_name"));
    i.expiresAt = _dbl(_at(object, "expires_at"));
    i.method = _str(_at(object, "method"));
    i.amountToman = _int(_at(object, "amount_toman"));
    return i;
}

Invoice Invoice::fillMissingFrom(const Invoice& older) const {
    // An answer without an order id is taken to be about the older invoice. An id that differs,
    // even from an empty older one, stops the merge so that two orders never mix.
    if (orderId != older.orderId && !orderId.isEmpty()) {
        return *this;
    }
    const auto text = [](const QString& mine, const QString& theirs) {
        return mine.isEmpty() ? theirs : mine;
    };
    // Zero cannot replace a known amount: 0 now and 12.5 before gives 12.5.
    const auto positive = [](double mine, double theirs) { return mine > 0 ? mine : theirs; };
    Invoice merged;
    merged.orderId = text(orderId, older.orderId);
    // Taken even when empty, so an outdated status is never carried forward.
    merged.status = status;
    merged.amountUsd = positive(amountUsd, older.amountUsd);
    merged.currency = text(currency, older.currency);
    merged.walletHash = text(walletHash, older.walletHash);
    merged.cryptoAmount = text(cryptoAmount, older.cryptoAmount);
    merged.invoiceUrl = text(invoiceUrl, older.invoiceUrl);
    merged.source = text(source, older.source);
    merged.planName = text(planName, older.planName);
    merged.expiresAt = positive(expiresAt, older.expiresAt);
    merged.method = text(method, older.method);
    merged.amountToman = amountToman >= 1 ? amountToman : older.amountToman;
    return merged;
}

FreeOffer FreeOffer::fromJson(const Json& object) {
    FreeOffer o;
    o.id = _int(_at(object, "id"));
    o.name = _str(_at(object, "name"));
    o.description = _str(_at(object, "description"));
    o.hours = _int(_at(object, "hours"));
    const Json& claimable = _at(object, "claimable");
    // 1 or "true" leaves the offer unclaimable.
    o.claimable = claimable.is_boolean() && claimable.get<bool>();
    o.blockedMessage = _str(_at(object, "blocked_message"));
    return o;
}

QList<FreeOffer> FreeOffer::listFromJson(const Json& list) {
    QList<FreeOffer> offers;
    if (!list.is_array()) {
        return offers;
    }
    for (const Json& element : list) {
        if (element.is_object()) {
            offers.append(fromJson(element));
        }
    }
    return offers;
}

} // namespace quorvia
