// AccountCommerce: Premium invoices, payments, gift codes, free offers, and the ad slot and ad
// event calls. Every call goes through the session wrapper and never throws.
#include "quorvia/core/account/account_commerce.h"

#include "quorvia/base/json_read.h"
#include "quorvia/core/state/l10n.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace quorvia {

using namespace json_read;

namespace {

const QString kPost = u"POST"_s;
constexpr std::chrono::milliseconds kDefaultCallTimeout = std::chrono::seconds(8);
// How long the "before_connect" slot waits for the hardware signals when the caller set no limit.
constexpr std::chrono::milliseconds kSlotSignalsWait = std::chrono::seconds(3);

} // namespace

AccountCommerce::AccountCommerce(AccountClient& client, DeviceIdentity& identity, QString appVersion,
                                 UserAnswer adoptUser)
    : _client(client), _identity(identity), _appVersion(std::move(appVersion)), _adoptUser(std::move(adoptUser)) {}

QCoro::Task<BackendResult> AccountCommerce::createInvoice(qint64 planId, QString currency, QString method) {
    Json body{{"plan_id", planId}};
    if (!currency.isEmpty()) {
        body["currency"] = toStd(currency);
    }
    if (!method.isEmpty()) {
        body["method"] = toStd(method);
    }
    co_return co_await _client.authed(kPost, u"/api/payments/create"_s, body);
}

QCoro::Task<BackendResult> AccountCommerce::invoiceStatus(QString orderId) {
    const QString path =
        u"/api/payments/status?order_id="_s + QString::fromLatin1(QUrl::toPercentEncoding(orderId));
    const BackendResult answer = co_await _client.authed(u"GET"_s, path);
    if (answer.ok()) {
        co_await _adoptUser(answer, false);
    }
    co_return answer;
}

QCoro::Task<BackendResult> AccountCommerce::submitPayment(QString orderId, QString txHash) {
    Json body = Json::object();
    body["order_id"] = toStd(orderId);
    body["tx_hash"] = toStd(txHash);
    co_return co_await _client.authed(kPost, u"/api/payments/submit"_s, body);
}

QCoro::Task<BackendResult> AccountCommerce::redeemCoupon(QString code) {
    Json body = Json::object();
    body["code"] = toStd(code);
    const BackendResult answer = co_await _client.authed(kPost, u"/api/payments/redeem-coupon"_s, body);
    if (answer.ok()) {
        co_await _adoptUser(answer, true);
    }
    co_return answer;
}

QCoro::Task<QList<FreeOffer>> AccountCommerce::freeOffers() {
    co_await _identity.identify();
    const BackendResult answer = co_await _client.authed(u"GET"_s, u"/api/free/offers"_s);
    if (!answer.ok()) {
        co_return QList<FreeOffer>();
    }
    co_return FreeOffer::listFromJson(_at(answer.data(), "offers"));
}

QCoro::Task<BackendResult> AccountCommerce::claimFree(qint64 offerId) {
    co_await _identity.identify();
    Json body{{"id", offerId}};
    const BackendResult answer = co_await _client.authed(kPost, u"/api/free/claim"_s, body);
    if (answer.ok()) {
        co_await _adoptUser(answer, true);
    }
    co_return answer;
}

QCoro::Task<BackendResult> AccountCommerce::adSlot(QString placement,
                                                     std::optional<std::chrono::milliseconds> timeout) {
    if (!timeout) {
        co_return co_await _adSlotSteps(placement, timeout);
    }
    // The whole operation (signals, a silent re-login and the request) within the caller's limit.
    // A late answer is dropped; the steps end on their own, bounded by their own limits.
    std::optional<BackendResult> answer = co_await withTimeLimit(_adSlotSteps(placement, timeout), *timeout);
    co_return answer ? std::move(*answer) : BackendResult::networkFailure();
}

QCoro::Task<BackendResult> AccountCommerce::_adSlotSteps(QString placement,
                                                           std::optional<std::chrono::milliseconds> timeout) {
    DeviceSignals found;
    if (placement == u"before_connect") {
        const auto wait = timeout ? *timeout / 2 : kSlotSignalsWait;
        const std::optional<DeviceSignals> read = co_await withTimeLimit(_identity.hardwareSignals(), wait);
        if (read) {
            found = *read;
            if (found.isEmpty() && timeout) {
                co_return BackendResult::networkFailure();
            }
        }
    }
    Json body = Json::object();
    body["placement"] = toStd(placement);
    body["lang"] = toStd(AppLocale::instance().code());
    body["app_version"] = toStd(_appVersion);
    if (!found.isEmpty()) {
        body["hw"] = hardwareJson(found);
    }
    co_return co_await _client.authed(kPost, u"/api/ads/slot"_s, body, timeout.value_or(kDefaultCallTimeout));
}

QCoro::Task<void> AccountCommerce::adEvent(QString nonce, QString event) {
    if (nonce.isEmpty()) {
        co_return;
    }
    Json body = Json::object();
    body["nonce"] = toStd(nonce);
    body["event"] = toStd(event);
    co_await _client.authed(kPost, u"/api/ads/event"_s, body); // every failure is ignored
}

QCoro::Task<void> AccountCommerce::adsDone(QString nonce) {
    if (nonce.isEmpty()) {
        co_return;
    }
    Json body = Json::object();
    body["nonce"] = toStd(nonce);
    body["kind"] = "disconnect";
    co_await _client.authed(kPost, u"/api/ads/done"_s, body); // the answer is ignored
}

} // namespace quorvia
