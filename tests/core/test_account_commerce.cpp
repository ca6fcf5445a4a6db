// Invoices and free offers as decoded from the payment answers, the merge of a status answer into
// the invoice the purchase dialog already holds, and the commerce and ad calls of the controller.
#include "quorvia/core/backend/commerce_records.h"
#include "tests/core/lease_fixture.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

// The parse result is unwrapped with value() and no check, so this helper is for literals known to
// be valid JSON.
Json parse(const char* text) {
    return parseJson(QByteArray(text)).value();
}

// Used by the decoding, merge and creation tests alike, so changing a value here means changing
// what each of them expects. It is pending, with an empty method and a zero toman amount, so that
// the merge has both set and unset fields to work with.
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

// The first four tests work on plain records. The others build a LeaseFixture, get a signed-in
// controller from it, script the server's answers, await one call and then read the recorded
// requests. A scripted answer stays in force for its path until another script replaces it, so
// several calls may follow one script.
class AccountCommerceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void invoiceDecoding();
    void invoiceStates_data();
    void invoiceStates();
    void fillMissingFrom();
    void freeOffers();
    void createInvoiceBody();
    void invoiceStatusEncodesTheOrder();
    void submitPayment();
    void redeemCouponAdoptsTheUser();
    void freeOffersAndClaim();
    void adSlotBody();
    void adSlotBeforeConnectIsBounded();
    void adSlotWithoutSignals();
    void adEventsAndDone();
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

    // Each member has an unexpected type. A number becomes text for the order id ("17") and a
    // numeric text becomes a number (2.5), while an array, a null or an object gives the field's
    // empty value instead of failing the whole record.
    const Invoice odd = Invoice::fromJson(parse(
        R"({"order_id":17,"amount_usd":"2.5","amount_toman":"980000.7", "expires_at":[1],"wallet_hash":null,"status":{"x":1}})"));
    QCOMPARE(odd.orderId, u"17"_s);
    QCOMPARE(odd.amountUsd, 2.5);
    QCOMPARE(odd.amountToman, qint64(0)); // a text that is not an integer
    QCOMPARE(odd.expiresAt, 0.0);
    QVERIFY(odd.walletHash.isEmpty());
    QVERIFY(!odd.completed() && !odd.closed());

    // Null, a text, an array and a number all decode to a default invoice, so a caller may pass
    // whatever the answer held without checking its type first.
    for (const Json& notObject : {Json(), Json("x"), Json::array({1}), Json(3)}) {
        const Invoice empty = Invoice::fromJson(notObject);
        QVERIFY(empty.orderId.isEmpty() && empty.status.isEmpty() && empty.amountUsd == 0);
    }
}

// Status alone decides completed and closed, while source and method decide bank. The rows set
// status and bank fields separately so that a mix-up of the two shows.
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
    // The comparison is exact: "Completed" is treated like an unknown status, neither completed
    // nor closed.
    QTest::newRow("upper case is not completed")
        << u"Completed"_s << QString() << QString() << false << false << false;
    // Either field is enough to make a bank invoice; this row and the next set one of them each
    // and leave the other empty.
    QTest::newRow("bank method, empty source")
        << u"pending"_s << QString() << u"bank"_s << false << false << true;
    QTest::newRow("bank source") << u"pending"_s << u"bank"_s << QString() << false << false << true;
}

// The fields are set directly rather than through fromJson(), so a decoding change cannot hide or
// cause a failure here.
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

// The call is made on the newer invoice and takes the older one as argument. An empty text or a
// zero counts as missing and is filled from the held invoice.
void AccountCommerceTest::fillMissingFrom() {
    const Invoice held = Invoice::fromJson(kFullInvoice);

    // A status answer with only the order id and the status keeps everything else.
    const Invoice merged =
        Invoice::fromJson(parse(R"({"order_id":"A-1","status":"completed","wallet_hash":""})"))
            .fillMissingFrom(held);
    QCOMPARE(merged.status, u"completed"_s);
    // The answer did send wallet_hash, but as an empty text, which must not wipe the address the
    // dialog is showing.
    QCOMPARE(merged.walletHash, u"TQx9"_s);
    QCOMPARE(merged.cryptoAmount, u"4.512"_s);
    QCOMPARE(merged.invoiceUrl, held.invoiceUrl);
    // The amount was absent, so it decoded to 0 and was then filled with the held 4.5.
    QCOMPARE(merged.amountUsd, 4.5);
    QCOMPARE(merged.expiresAt, held.expiresAt);
    QCOMPARE(merged.planName, u"Monthly"_s);

    // Set fields of the newer invoice win; the status is always the newer one, even when empty.
    const Invoice newer = Invoice::fromJson(parse(
        R"({"order_id":"A-1","amount_usd":5,"amount_toman":1200000,"expires_at":1800001000,"currency":"TRX"})"));
    const Invoice both = newer.fillMissingFrom(held);
    QVERIFY(both.status.isEmpty());
    // Both invoices have an amount here: the newer 5 wins over the held 4.5, and the newer TRX
    // over USDT. Only what the newer one lacks, such as the wallet hash, comes from the held one.
    QCOMPARE(both.amountUsd, 5.0);
    QCOMPARE(both.amountToman, qint64(1200000));
    QCOMPARE(both.expiresAt, 1800001000.0);
    QCOMPARE(both.currency, u"TRX"_s);
    QCOMPARE(both.walletHash, u"TQx9"_s);

    // An answer without an order id takes the held one.
    const Invoice anonymous = Invoice::fromJson(parse(R"({"status":"expired"})")).fillMissingFrom(held);
    // An empty order id is taken to mean the same order. It is a different, non-empty id that
    // stops the merge.
    QCOMPARE(anonymous.orderId, u"A-1"_s);
    QVERIFY(anonymous.closed());
    QCOMPARE(anonymous.walletHash, u"TQx9"_s);

    // Another order replaces nothing and comes back as it came.
    const Invoice other = Invoice::fromJson(parse(R"({"order_id":"B-2","status":"completed"})"));
    // B-2 against the held A-1: if the merge went ahead, the wallet and link of one order would be
    // shown under the id of another.
    const Invoice kept = other.fillMissingFrom(held);
    QCOMPARE(kept.orderId, u"B-2"_s);
    QVERIFY(kept.walletHash.isEmpty() && kept.invoiceUrl.isEmpty() && kept.amountUsd == 0);
}

// Of the five elements the text, the number and the null are skipped, which leaves two offers in
// the order they were sent.
void AccountCommerceTest::freeOffers() {
    const auto offers = FreeOffer::listFromJson(parse(
        R"(["text", {"id":3,"name":"Weekend","description":"Two hours","hours":"2","claimable":true}, {"id":"4","claimable":"true","blocked_message":"Already claimed on this device"}, 7, null])"));
    QCOMPARE(offers.size(), 2);
    QCOMPARE(offers[0].id, qint64(3));
    QCOMPARE(offers[0].name, u"Weekend"_s);
    QCOMPARE(offers[0].description, u"Two hours"_s);
    // Whole numbers sent as text are accepted, for hours ("2") as for the id ("4").
    QCOMPARE(offers[0].hours, qint64(2));
    QVERIFY(offers[0].claimable);
    QCOMPARE(offers[1].id, qint64(4));
    QVERIFY(!offers[1].claimable); // only the JSON boolean counts
    QCOMPARE(offers[1].blockedMessage, u"Already claimed on this device"_s);
    // The function wants the list itself. Given an object that contains "offers", or null, it
    // returns an empty list, so a caller has to pass the member and not the whole answer.
    QVERIFY(FreeOffer::listFromJson(parse(R"({"offers":[]})")).isEmpty());
    QVERIFY(FreeOffer::listFromJson(Json()).isEmpty());
}

void AccountCommerceTest::createInvoiceBody() {
    LeaseFixture f;
    AccountController& c = f.signedIn();
    const Json created{{"ok", true}, {"invoice", kFullInvoice}};
    f.server.script("POST", "/api/payments/create", 200, created);
    BackendResult answer = await(c.createInvoice(3, QString(), QString()));
    QVERIFY(answer.ok());
    // The record sits under "invoice" in the answer, next to "ok", and is decoded from there.
    QCOMPARE(Invoice::fromJson(*answer.map("invoice")).orderId, u"A-1"_s);
    // An empty currency or method is left out of the body instead of being sent as an empty text.
    // Comparing the dumped text also fixes the member order, with plan_id first.
    QCOMPARE(dumpJson(f.server.requestsTo("POST", "/api/payments/create").last().json()),
             QByteArray(R"({"plan_id":3})"));
    await(c.createInvoice(4, u"USDT"_s, u"bank"_s));
    QCOMPARE(dumpJson(f.server.requestsTo("POST", "/api/payments/create").last().json()),
             QByteArray(R"({"plan_id":4,"currency":"USDT","method":"bank"})"));
    QCOMPARE(f.server.requestsTo("POST", "/api/payments/create").last().header("authorization"),
             QByteArray("Bearer tok-1"));
    // A refusal reaches the dialog as it came.
    f.server.script("POST", "/api/payments/create", 403, refusal("payments_off"));
    answer = await(c.createInvoice(3, QString(), QString()));
    QCOMPARE(answer.code(), u"payments_off"_s);
}

// The order id is made of characters with a meaning in a URL. Unescaped, "&" would start another
// parameter and "#" would cut the rest off.
void AccountCommerceTest::invoiceStatusEncodesTheOrder() {
    LeaseFixture f;
    AccountController& c = f.signedIn(freeUser(60));
    f.server.script("GET", "/api/payments/status", 200,
                    Json{{"ok", true},
                         {"invoice", {{"order_id", "A&B 1"}, {"status", "completed"}}},
                         {"user", premiumUser()}});
    // The spy is made after the sign-in, so it counts only the signals of the status call.
    QSignalSpy changed(&c, &AccountController::changed);
    const BackendResult answer = await(c.invoiceStatus(u"A&B 1/ü?x=y#z"_s));
    QVERIFY(answer.ok());
    const RecordedRequest request = f.server.requestsTo("GET", "/api/payments/status").last();
    // The raw path shows the escaping itself: a space is %20, and "ü" becomes its two UTF-8 bytes,
    // %C3%BC. The decoded query below shows that the server gets back the text that was passed in.
    QCOMPARE(request.path, QByteArray("/api/payments/status?order_id=A%26B%201%2F%C3%BC%3Fx%3Dy%23z"));
    QCOMPARE(request.query(u"order_id"_s), u"A&B 1/ü?x=y#z"_s);
    // A status answer may carry the user. Adopting it turns the free account into Premium without
    // a separate refresh.
    QVERIFY(c.state().user->isPremium);
    QCOMPARE(changed.count(), 1);

    // A failed check keeps the user.
    f.server.script("GET", "/api/payments/status", 404,
                    Json{{"ok", false}, {"code", "invoice_not_found"}, {"user", freeUser(5)}});
    // This refusal carries a free user on purpose: the user must be taken from a successful answer
    // only, not from whichever answer contains one.
    QCOMPARE(await(c.invoiceStatus(u"A-1"_s)).code(), u"invoice_not_found"_s);
    QVERIFY(c.state().user->isPremium);
}

void AccountCommerceTest::submitPayment() {
    LeaseFixture f;
    AccountController& c = f.signedIn();
    f.server.script("POST", "/api/payments/submit", 409, refusal("tx_used"));
    const BackendResult answer = await(c.submitPayment(u"A-1"_s, u"0xabc"_s));
    QCOMPARE(answer.code(), u"tx_used"_s);
    // Both arguments are texts and easily swapped, so the body is compared whole.
    QCOMPARE(dumpJson(f.server.requestsTo("POST", "/api/payments/submit").last().json()),
             QByteArray(R"({"order_id":"A-1","tx_hash":"0xabc"})"));
}

void AccountCommerceTest::redeemCouponAdoptsTheUser() {
    LeaseFixture f;
    AccountController& c = f.signedIn(freeUser(60));
    Json premium = premiumUser();
    // A copy is changed because premiumUser() is also what other tests build on.
    premium["premium_days_left"] = 30;
    f.server.script("POST", "/api/payments/redeem-coupon", 200, Json{{"ok", true}, {"user", premium}});
    QSignalSpy changed(&c, &AccountController::changed);
    QVERIFY(await(c.redeemCoupon(u"GIFT-30"_s)).ok());
    QCOMPARE(dumpJson(f.server.requestsTo("POST", "/api/payments/redeem-coupon").last().json()),
             QByteArray(R"({"code":"GIFT-30"})"));
    QVERIFY(c.state().user->isPremium);
    QCOMPARE(changed.count(), 1);
    // The adopted user is in the store as well by the time the call returns, so a restart without
    // a network still finds Premium.
    QCOMPARE(f.state()["cache"]["user"]["is_premium"].get<bool>(), true);

    f.server.script("POST", "/api/payments/redeem-coupon", 400, refusal("coupon_used"));
    f.server.script("GET", "/api/user/state", 200, Json{{"ok", true}, {"user", freeUser(60)}});
    // The account has to be free again before the refused attempt, otherwise the last check could
    // not tell a refused coupon from one that was honoured.
    await(c.refreshUser()); // the Premium days are over
    QVERIFY(!c.state().user->isPremium);
    QCOMPARE(await(c.redeemCoupon(u"GIFT-30"_s)).code(), u"coupon_used"_s);
    QVERIFY(!c.state().user->isPremium);
}

void AccountCommerceTest::freeOffersAndClaim() {
    LeaseFixture f;
    AccountController& c = f.signedIn(freeUser(0));
    f.server.script(
        "GET", "/api/free/offers", 200,
        Json{{"ok", true}, {"offers", Json::array({"text", {{"id", 1}, {"hours", 2}}, {{"id", 2}}})}});
    const QList<FreeOffer> offers = await(c.freeOffers());
    QCOMPARE(offers.size(), 2);
    QCOMPARE(offers[0].hours, qint64(2));
    // The device was identified before the offers were asked for.
    const auto& requests = f.server.requests();
    // Counting all requests relies on signedIn() leaving none in the log.
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[0].pathWithoutQuery(), QByteArray("/api/device/identify"));
    QVERIFY(requests[0].json().contains("hw"));

    f.server.script("GET", "/api/free/offers", 503, refusal("free_unavailable"));
    // A refusal and an empty list look the same to the caller: there is no error to read from this
    // call.
    QVERIFY(await(c.freeOffers()).isEmpty());
    // Here "offers" is an object, not an array, although the answer itself is ok. It also gives an
    // empty list.
    f.server.script("GET", "/api/free/offers", 200, Json{{"ok", true}, {"offers", {{"id", 1}}}});
    QVERIFY(await(c.freeOffers()).isEmpty());

    f.server.script("POST", "/api/free/claim", 200, Json{{"ok", true}, {"user", freeUser(7200)}});
    QSignalSpy changed(&c, &AccountController::changed);
    QVERIFY(await(c.claimFree(2)).ok());
    QCOMPARE(dumpJson(f.server.requestsTo("POST", "/api/free/claim").last().json()),
             QByteArray(R"({"id":2})"));
    // Comparing with a filled optional also fails when the answer's time was not taken over at
    // all.
    QCOMPARE(c.state().user->remainingSeconds, std::optional<qint64>(7200));
    QCOMPARE(f.state()["cache"]["user"]["remaining_seconds"].get<qint64>(), qint64(7200));
    QCOMPARE(changed.count(), 1);
    // Three requests for offers and one claim were made on this controller, but the device was
    // identified before the first of them alone.
    QCOMPARE(f.server.count("POST", "/api/device/identify"), 1); // identified once per account
}

void AccountCommerceTest::adSlotBody() {
    LeaseFixture f;
    AccountController& c = f.signedIn();
    f.server.script("POST", "/api/ads/slot", 200, Json{{"ok", true}, {"required", false}});
    QVERIFY(await(c.adSlot(u"home_banner"_s)).ok());
    QCOMPARE(dumpJson(f.server.requestsTo("POST", "/api/ads/slot").last().json()),
             QByteArray(R"({"placement":"home_banner","lang":"fa","app_version":"5.6.10"})"));
    QCOMPARE(f.bridge.reads, 0); // only the connect ad needs the hardware signals
    // The language is read for each request, so the second body says "en" without a new
    // controller.
    useLanguage(AppLang::en);
    // The signals arrive well within the four seconds, so this body does carry them.
    QVERIFY(await(c.adSlot(u"before_connect"_s, std::chrono::seconds(4))).ok());
    const Json body = f.server.requestsTo("POST", "/api/ads/slot").last().json();
    QCOMPARE(fromStd(body["lang"]), u"en"_s);
    QCOMPARE(fromStd(body["hw"]["bios_uuid"]), u"4C4C4544-0044-4810-8052-B4C04F564433"_s);
}

void AccountCommerceTest::adSlotBeforeConnectIsBounded() {
    LeaseFixture f;
    AccountController& c = f.signedIn();
    f.bridge.delayMs = 1500; // slower than half the limit
    f.server.script("POST", "/api/ads/slot", Answer::neverAnswer());
    QElapsedTimer timer;
    timer.start();
    // With a limit of 800 ms the signals get 400 ms. The read takes 1500 ms, so the request leaves
    // at about 400 ms without them and then waits for an answer until the 800 ms are used up.
    const BackendResult answer = await(c.adSlot(u"before_connect"_s, std::chrono::milliseconds(800)));
    const qint64 took = timer.elapsed();
    QVERIFY(answer.networkError());
    // The lower bound shows that the request got the rest of the limit; the upper one stays below
    // the 1500 ms of the read, so a call that waited for the signals would fail here.
    QVERIFY2(took >= 750 && took < 1300, qPrintable(QString::number(took)));
    // The request went out after half the limit, without the signals that were still being read.
    QCOMPARE(f.server.count("POST", "/api/ads/slot"), 1);
    QVERIFY(!f.server.requestsTo("POST", "/api/ads/slot").last().json().contains("hw"));
    // The late signal read and the abandoned request end before the controller goes.
    QVERIFY(waitQuiet([&] { return f.bridge.readsRunning == 0 && f.server.idle(); },
                      std::chrono::milliseconds(100)));
}

// This differs from a slow read: here the read ends in time but finds nothing, and the outcome
// depends on whether a limit was given.
void AccountCommerceTest::adSlotWithoutSignals() {
    LeaseFixture f;
    AccountController& c = f.signedIn();
    f.bridge.found.clear();
    f.server.script("POST", "/api/ads/slot", 200, Json{{"ok", true}});
    // With a limit, unreadable signals end the call at once without a request...
    BackendResult answer = await(c.adSlot(u"before_connect"_s, std::chrono::seconds(2)));
    // The caller sees the same network error as after a timeout, so it needs no separate case for
    // this.
    QVERIFY(answer.networkError());
    QCOMPARE(f.server.count("POST", "/api/ads/slot"), 0);
    // ...without one, the request goes without them.
    answer = await(c.adSlot(u"before_connect"_s));
    QVERIFY(answer.ok());
    QVERIFY(!f.server.requestsTo("POST", "/api/ads/slot").last().json().contains("hw"));
}

void AccountCommerceTest::adEventsAndDone() {
    LeaseFixture f;
    AccountController& c = f.signedIn();
    // An empty nonce names no ad, so both calls return without sending anything.
    await(c.adEvent(QString(), u"shown"_s));
    await(c.adsDone(QString()));
    QVERIFY(f.server.requests().isEmpty());

    // The body is HTML rather than JSON, so neither the status nor the unreadable answer may
    // disturb the caller.
    f.server.script("POST", "/api/ads/event", Answer::html(500)); // failures are swallowed
    f.server.script("POST", "/api/ads/done", 200, Json{{"ok", true}});
    await(c.adEvent(u"n-1"_s, u"click"_s));
    await(c.adsDone(u"n-1"_s));
    QCOMPARE(dumpJson(f.server.requestsTo("POST", "/api/ads/event").last().json()),
             QByteArray(R"({"nonce":"n-1","event":"click"})"));
    // The kind is added by the controller; the caller passes just the nonce.
    QCOMPARE(dumpJson(f.server.requestsTo("POST", "/api/ads/done").last().json()),
             QByteArray(R"({"nonce":"n-1","kind":"disconnect"})"));
}

// The test class is declared in this source file, so its moc output is included below; without it
// the meta-object would not link. The guiless main runs the tests under a QCoreApplication, whose
// event loop the network calls need.
QTEST_GUILESS_MAIN(AccountCommerceTest)
#include "test_account_commerce.moc"
