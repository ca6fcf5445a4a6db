// Invoices and free offers after parseJson, and the merge of a status answer into the held
// invoice. The input is two documents cut at a NUL: the held invoice and the status answer.
#include "fuzz/fuzz_support.h"
#include "quorvia/base/json.h"
#include "quorvia/core/backend/backend_client.h"
#include "quorvia/core/backend/commerce_records.h"

using namespace quorvia;

namespace {

Invoice invoiceOf(const QByteArray& text) {
    const std::optional<Json> document = parseJson(text);
    if (!document) {
        return Invoice{};
    }
    // Either a whole answer with its "invoice" member or the invoice object itself.
    const Json& member = json_read::_at(*document, "invoice");
    return Invoice::fromJson(member.is_object() ? member : *document);
}

bool same(const Invoice& a, const Invoice& b) {
    return a.orderId == b.orderId && a.status == b.status && a.amountUsd == b.amountUsd &&
           a.currency == b.currency && a.walletHash == b.walletHash && a.cryptoAmount == b.cryptoAmount &&
           a.invoiceUrl == b.invoiceUrl && a.source == b.source && a.planName == b.planName &&
           a.expiresAt == b.expiresAt && a.method == b.method && a.amountToman == b.amountToman;
}

template <typename T> T either(const T& mine, const T& theirs, bool mineSet) {
    return mineSet ? mine : theirs;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QList<QByteArray> pieces = fuzz::parts(fuzz::bytes(data, size), 2);
    const Invoice held = invoiceOf(pieces[0]);
    const Invoice answer = invoiceOf(pieces[1]);

    FUZZ_CHECK(!(answer.completed() && answer.closed()));
    FUZZ_CHECK(answer.isBank() == (answer.source == u"bank" || answer.method == u"bank"));

    const Invoice merged = answer.fillMissingFrom(held);
    if (answer.orderId != held.orderId && !answer.orderId.isEmpty()) {
        FUZZ_CHECK(same(merged, answer));
    } else {
        FUZZ_CHECK(merged.status == answer.status);
        FUZZ_CHECK(merged.orderId == either(answer.orderId, held.orderId, !answer.orderId.isEmpty()));
        FUZZ_CHECK(merged.walletHash == either(answer.walletHash, held.walletHash, !answer.walletHash.isEmpty()));
        FUZZ_CHECK(merged.cryptoAmount ==
                   either(answer.cryptoAmount, held.cryptoAmount, !answer.cryptoAmount.isEmpty()));
        FUZZ_CHECK(merged.amountUsd == either(answer.amountUsd, held.amountUsd, answer.amountUsd > 0));
        FUZZ_CHECK(merged.expiresAt == either(answer.expiresAt, held.expiresAt, answer.expiresAt > 0));
        FUZZ_CHECK(merged.amountToman == either(answer.amountToman, held.amountToman, answer.amountToman >= 1));
        // Merging again changes nothing: what was filled in stays, the status is the answer's.
        FUZZ_CHECK(same(merged.fillMissingFrom(held), merged));
    }
    FUZZ_CHECK(same(answer.fillMissingFrom(answer), answer));

    // Offers: one per object element of "offers", in order.
    for (const QByteArray& piece : pieces) {
        const std::optional<Json> document = parseJson(piece);
        if (!document) {
            continue;
        }
        const Json& list = json_read::_at(*document, "offers");
        const QList<FreeOffer> offers = FreeOffer::listFromJson(list);
        qsizetype objects = 0;
        if (list.is_array()) {
            for (const Json& element : list) {
                if (element.is_object()) {
                    const FreeOffer& offer = offers.value(objects);
                    FUZZ_CHECK(offer.claimable == (json_read::_at(element, "claimable") == Json(true)));
                    ++objects;
                }
            }
        }
        FUZZ_CHECK(offers.size() == objects);
    }
    return 0;
}
