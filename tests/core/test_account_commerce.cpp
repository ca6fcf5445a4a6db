// Invoices and free offers as decoded from the payment answers, and the merge of a status answer
// into the invoice the purchase dialog already holds.
#include "quorvia/core/commerce_records.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace quorvia;

namespace {

Json parse(const char* text) {
    return parseJson(QByteArray(text)).value();
}

const Json kFullInvoice{{"order_id", "A-1"},
                        {"status", "pending"},
                        {"amount_usd", 4.5},
                        {"currency", "USDT"},
                        {"wallet_hash", "TQx9"},
                        {"crypto_amount", 4.512},
                        {"invoice_url", "https://pay.example/A-1"},
                        {"source", "plisio"},
                        {"plan_name", "Monthly"},
                        {"expires_at", 1800000900.5},
                        {"method", ""},
                        {"amount_toman", 0}};

} // namespace

class AccountCommerceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void invoiceDecoding();
    void invoiceStates_data();
    void invoiceStates();
    void fillMissingFrom();
    void freeOffers();
};

void AccountCommerceTest::invoiceDecoding() {
    const Invoice i = Invoice::fromJson(kFullInvoice);
    QCOMPARE(i.orderId, u"A-1"_s);
    QCOMPARE(i.amountUsd, 4.5);
    QCOMPARE(i.walletHash, u"TQx9"_s);
    QCOMPARE(i.cryptoAmount, u"4.512"_s); // a number is kept as the text the server wrote
    QCOMPARE(i.invoiceUrl, u"https://pay.example/A-1"_s);
    QCOMPARE(i.planName, u"Monthly"_s);
    QCOMPARE(i.expiresAt, 1800000900.5);

    const Invoice odd = Invoice::fromJson(parse(
        R"({"order_id":17,"amount_usd":"2.5","amount_toman":"980000.7", "expires_at":[1],"wallet_hash":null,"status":{"x":1}})"));
    QCOMPARE(odd.orderId, u"17"_s);
    QCOMPARE(odd.amountUsd, 2.5);
    QCOMPARE(odd.amountToman, qint64(0)); // a text that is not an integer
    QCOMPARE(odd.expiresAt, 0.0);
    QVERIFY(odd.walletHash.isEmpty());
    QVERIFY(!odd.completed() && !odd.closed());

    for (const Json& notObject : {Json(), Json("x"), Json::array({1}), Json(3)}) {
        const Invoice empty = Invoice::fromJson(notObject);
        QVERIFY(empty.orderId.isEmpty() && empty.status.isEmpty() && empty.amountUsd == 0);
    }
}

void AccountCommerceTest::invoiceStates_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("method");
    QTest::addColumn<bool>("completed");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<bool>("bank");
    QTest::newRow("completed") << u"completed"_s << u"plisio"_s << QString() << true << false << false;
    QTest::newRow("refunded") << u"refunded"_s << QString() << QString() << false << true << false;
    QTest::newRow("expired") << u"expired"_s << QString() << QString() << false << true << false;
    QTest::newRow("cancelled") << u"cancelled"_s << QString() << QString() << false << true << false;
    QTest::newRow("pending") << u"pending"_s << QString() << QString() << false << false << false;
    QTest::newRow("upper case is not completed")
        << u"Completed"_s << QString() << QString() << false << false << false;
    QTest::newRow("bank method, empty source")
        << u"pending"_s << QString() << u"bank"_s << false << false << true;
    QTest::newRow("bank source") << u"pending"_s << u"bank"_s << QString() << false << false << true;
}

void AccountCommerceTest::invoiceStates() {
    QFETCH(QString, status);
    QFETCH(QString, source);
    QFETCH(QString, method);
    Invoice i;
    i.status = status;
    i.source = source;
    i.method = method;
    QFETCH(bool, completed);
    QFETCH(bool, closed);
    QFETCH(bool, bank);
    QCOMPARE(i.completed(), completed);
    QCOMPARE(i.closed(), closed);
    QCOMPARE(i.isBank(), bank);
}

void AccountCommerceTest::fillMissingFrom() {
    const Invoice held = Invoice::fromJson(kFullInvoice);

    // A status answer with only the order id and the status keeps everything else.
    const Invoice merged =
        Invoice::fromJson(parse(R"({"order_id":"A-1","status":"completed","wallet_hash":""})"))
            .fillMissingFrom(held);
    QCOMPARE(merged.status, u"completed"_s);
    QCOMPARE(merged.walletHash, u"TQx9"_s);
    QCOMPARE(merged.cryptoAmount, u"4.512"_s);
    QCOMPARE(merged.invoiceUrl, held.invoiceUrl);
    QCOMPARE(merged.amountUsd, 4.5);
    QCOMPARE(merged.expiresAt, held.expiresAt);
    QCOMPARE(merged.planName, u"Monthly"_s);

    // Set fields of the newer invoice win; the status is always the newer one, even when empty.
    const Invoice newer = Invoice::fromJson(parse(
        R"({"order_id":"A-1","amount_usd":5,"amount_toman":1200000,"expires_at":1800001000,"currency":"TRX"})"));
    const Invoice both = newer.fillMissingFrom(held);
    QVERIFY(both.status.isEmpty());
    QCOMPARE(both.amountUsd, 5.0);
    QCOMPARE(both.amountToman, qint64(1200000));
    QCOMPARE(both.expiresAt, 1800001000.0);
    QCOMPARE(both.currency, u"TRX"_s);
    QCOMPARE(both.walletHash, u"TQx9"_s);

    // An answer without an order id takes the held one.
    const Invoice anonymous = Invoice::fromJson(parse(R"({"status":"expired"})")).fillMissingFrom(held);
    QCOMPARE(anonymous.orderId, u"A-1"_s);
    QVERIFY(anonymous.closed());
    QCOMPARE(anonymous.walletHash, u"TQx9"_s);

    // Another order replaces nothing and comes back as it came.
    const Invoice other = Invoice::fromJson(parse(R"({"order_id":"B-2","status":"completed"})"));
    const Invoice kept = other.fillMissingFrom(held);
    QCOMPARE(kept.orderId, u"B-2"_s);
    QVERIFY(kept.walletHash.isEmpty() && kept.invoiceUrl.isEmpty() && kept.amountUsd == 0);
}

void AccountCommerceTest::freeOffers() {
    const auto offers = FreeOffer::listFromJson(parse(
        R"(["text", {"id":3,"name":"Weekend","description":"Two hours","hours":"2","claimable":true}, {"id":"4","claimable":"true","blocked_message":"Already claimed on this device"}, 7, null])"));
    QCOMPARE(offers.size(), 2);
    QCOMPARE(offers[0].id, qint64(3));
    QCOMPARE(offers[0].name, u"Weekend"_s);
    QCOMPARE(offers[0].description, u"Two hours"_s);
    QCOMPARE(offers[0].hours, qint64(2));
    QVERIFY(offers[0].claimable);
    QCOMPARE(offers[1].id, qint64(4));
    QVERIFY(!offers[1].claimable); // only the JSON boolean counts
    QCOMPARE(offers[1].blockedMessage, u"Already claimed on this device"_s);
    QVERIFY(FreeOffer::listFromJson(parse(R"({"offers":[]})")).isEmpty());
    QVERIFY(FreeOffer::listFromJson(Json()).isEmpty());
}

QTEST_GUILESS_MAIN(AccountCommerceTest)
#include "test_account_commerce.moc"
