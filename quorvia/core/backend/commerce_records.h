#pragma once

// Records decoded from the payment and free-offer answers of the account server. Decoding is
// lenient and never fails: a missing or ill-typed member takes its default.

#include "quorvia/base/json.h"

#include <QList>
#include <QString>

namespace quorvia {

// One Premium invoice, from the member "invoice" of the create, status and submit answers.
// Never changed after decoding; merging makes a new one.
struct Invoice {
    QString orderId;
    QString status;
    double amountUsd = 0;
    QString currency;
    QString walletHash;   // address to pay to
    QString cryptoAmount; // kept as text: the amount is shown exactly as the server wrote it
    QString invoiceUrl;   // payment page
    QString source;
    QString planName;
    double expiresAt = 0; // seconds since the epoch
    QString method;
    qint64 amountToman = 0;

    // Anything but an object gives the empty invoice.
    static Invoice fromJson(const Json& object);

    bool completed() const { return status == u"completed"; }
    bool closed() const { return status == u"expired" || status == u"cancelled" || status == u"refunded"; }
    bool isBank() const { return source == u"bank" || method == u"bank"; }

    // This invoice (typically decoded from a status answer) completed with what `older` knows:
    // the status always comes from this one, every other field from this one when it is set.
    // An invoice for another, non-empty order id is returned unchanged.
    Invoice fillMissingFrom(const Invoice& older) const;
};

// A free-time offer, from each object of the member "offers" of the offers answer.
struct FreeOffer {
    qint64 id = 0;
    QString name;
    QString description;
    qint64 hours = 0;
    bool claimable = false; // only the JSON boolean true counts
    QString blockedMessage; // why it cannot be claimed

    static FreeOffer fromJson(const Json& object);
    // The object elements of `list`, in order; anything else gives an empty list.
    static QList<FreeOffer> listFromJson(const Json& list);
};

} // namespace quorvia
