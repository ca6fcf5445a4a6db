#pragma once

// core/account internal part: Premium invoices, payments, gift codes, free offers and the ad
// calls behind AccountController. Every call gives the server's answer and never throws.

#include "quorvia/core/account/account_client.h"
#include "quorvia/core/account/device_identity.h"
#include "quorvia/core/backend/commerce_records.h"

#include <QList>
#include <QString>
#include <qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace quorvia {

class AccountCommerce {
public:
    // Takes the user state of an answer that carries one; `cache`: also into the saved cache.
    using UserAnswer = std::function<QCoro::Task<void>(BackendResult answer, bool cache)>;

    AccountCommerce(AccountClient& client, DeviceIdentity& identity, QString appVersion, UserAnswer adoptUser);

    QCoro::Task<BackendResult> createInvoice(qint64 planId, QString currency, QString method);
    QCoro::Task<BackendResult> invoiceStatus(QString orderId);
    QCoro::Task<BackendResult> submitPayment(QString orderId, QString txHash);
    QCoro::Task<BackendResult> redeemCoupon(QString code);
    QCoro::Task<QList<FreeOffer>> freeOffers();
    QCoro::Task<BackendResult> claimFree(qint64 offerId);
    // With a `timeout`, the whole call (signals, silent re-login, request) ends within it.
    QCoro::Task<BackendResult> adSlot(QString placement, std::optional<std::chrono::milliseconds> timeout);
    QCoro::Task<void> adEvent(QString nonce, QString event);
    QCoro::Task<void> adsDone(QString nonce);

private:
    // The steps that adSlot bounds by its time limit.
    QCoro::Task<BackendResult> _adSlotSteps(QString placement, std::optional<std::chrono::milliseconds> timeout);

    AccountClient& _client;
    DeviceIdentity& _identity;
    QString _appVersion;
    UserAnswer _adoptUser;
};

} // namespace quorvia
