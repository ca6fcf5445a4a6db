// The local account server's commerce and ads: invoices with the local payment page, wallet and
// bank invoices, gift codes, free offers, ad slots, creatives and ad events.
#include "tests/e2e/test_account_server_client.h"
#include "quorvia/base/json_read.h"

#include <QImage>

using namespace servertest;
using namespace Qt::StringLiterals;

namespace {
// Posts as the payment page's own form would, with no session token. The page's HTML is returned;
// the status is stored only when the caller passes a place for it.
QByteArray formPost(Fixture& f, const QString& path, const QByteArray& form, int* status = nullptr) {
    Answer a = f.send("POST", path, form, "application/x-www-form-urlencoded");
    if (status) {
        *status = a.status;
    }
    return a.raw;
}
QString orderOf(Answer& a) {
    return text(a.json["invoice"], "order_id");
}
} // namespace

// Each test builds its own fixture with demo data, so accounts, invoices and changed settings
// never leak from one to the next. The plans, codes, offers and ads the tests name by id or text
// come from that seeding, so changing the demo data means changing the numbers here.
class AccountServerCommerceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void seededConfiguration();
    void gatewayInvoicePaidOnLocalPage();
    void invoiceRefusals_data();
    void invoiceRefusals();
    void walletInvoiceWithTransactionId();
    void bankInvoiceExpires();
    void giftCodes();
    void freeOffers();
    void adSlotsAndEvents();
};

void AccountServerCommerceTest::seededConfiguration() {
    Fixture f(true);
    Answer c = f.get(u"/api/public/config?platform=windows&version=5.6.10"_s);
    QVERIFY(c.json["plans"].size() == 3);
    QVERIFY(c.json["payment"]["mode"] == "plisio");
    QVERIFY(c.json["payment"]["available"] == true);
    QVERIFY(c.json["payment"]["currencies"] == Json::array({"USDT", "TRX"}));
    QVERIFY(c.json["proxies"].size() == 2);
    // The first demo proxy points at the server's own port, which differs from run to run, so it
    // is compared with the live value.
    QVERIFY(c.json["proxies"][0]["port"] == f.server->port());
    QVERIFY(c.json["announcements"].size() == 2);
    QVERIFY(c.json["support"]["telegram"].get<std::string>().starts_with("https://t.me/"));
}

void AccountServerCommerceTest::gatewayInvoicePaidOnLocalPage() {
    Fixture f(true);
    const QString token = f.tokenFor(u"nina"_s);
    Answer created = f.post(u"/api/payments/create"_s, {{"plan_id", 1}, {"currency", "USDT"}}, token);
    QVERIFY2(created.ok(), created.raw.constData());
    const QString order = orderOf(created);
    QVERIFY(created.json["invoice"]["status"] == "pending");
    QVERIFY(created.json["invoice"]["amount_usd"] == 4.99);
    QVERIFY(created.json["invoice"]["crypto_amount"] == "4.99");
    const QString link = text(created.json["invoice"], "invoice_url");
    QCOMPARE(link, f.server->baseUrl() + u"/pay/"_s + order);
    QVERIFY(qAbs(created.json["invoice"]["expires_at"].get<double>() -
                 static_cast<double>(f.clock.now().toSecsSinceEpoch() + 30 * 60)) < 1);

    Answer page = f.get(u"/pay/"_s + order);
    QCOMPARE(page.status, 200);
    QVERIFY(page.header("Content-Type").startsWith("text/html"));
    QVERIFY(page.raw.contains(order.toUtf8()));
    QVERIFY(page.raw.contains("value=\"pay\""));

    Answer status = f.get(u"/api/payments/status?order_id="_s + order, token);
    QVERIFY(status.json["invoice"]["status"] == "pending");
    QVERIFY(status.json["user"]["is_premium"] == false);

    // A page elsewhere cannot pay (or cancel) through the user's browser.
    for (const QByteArray action : {"pay", "cancel"}) {
        const QByteArray body = "action=" + action;
        const QByteArray foreign = f.rawExchange(
            "POST /pay/" + order.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(f.server->port()) +
            "\r\nOrigin: https://shop.example\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        QVERIFY2(foreign.startsWith("HTTP/1.1 403"), foreign.left(60).constData());
    }
    QVERIFY(f.get(u"/api/payments/status?order_id="_s + order, token).json["invoice"]["status"] == "pending");

    const QByteArray paid = formPost(f, u"/pay/"_s + order, "action=pay");
    QVERIFY(paid.contains("Payment received"));
    status = f.get(u"/api/payments/status?order_id="_s + order, token);
    QVERIFY(status.json["invoice"]["status"] == "completed");
    QVERIFY(status.json["user"]["is_premium"] == true);
    QVERIFY(status.json["user"]["remaining_seconds"].is_null());
    QVERIFY(qAbs(status.json["user"]["premium_days_left"].get<double>() - 30) < 0.05);

    // Paying twice grants nothing more.
    formPost(f, u"/pay/"_s + order, "action=pay");
    status = f.get(u"/api/payments/status?order_id="_s + order, token);
    QVERIFY(qAbs(status.json["user"]["premium_days_left"].get<double>() - 30) < 0.05);
    QCOMPARE(f.get(u"/pay/ZNunknownorder123"_s).status, 404);
}

// Settings are a flat list of name, value, name, value. Values are written as JSON text, so the
// string "off" carries its own quotes while true and 500000 do not. An empty list leaves the demo
// settings as they are.
void AccountServerCommerceTest::invoiceRefusals_data() {
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<Json>("body");
    QTest::addColumn<QString>("code");
    QTest::newRow("no such plan") << QStringList() << Json{{"plan_id", 999}} << u"plan_not_found"_s;
    QTest::newRow("plan id as text") << QStringList() << Json{{"plan_id", "1"}} << u"bad_request"_s;
    QTest::newRow("unknown currency")
        << QStringList() << Json{{"plan_id", 1}, {"currency", "DOGE"}} << u"bad_request"_s;
    // The same plan is accepted in USDT by the gateway test, so it is the choice of coin that
    // causes this refusal.
    QTest::newRow("under the coin minimum")
        << QStringList() << Json{{"plan_id", 1}, {"currency", "TRX"}} << u"invalid_plan"_s;
    QTest::newRow("payments off") << QStringList{u"payment_mode"_s, u"\"off\""_s} << Json{{"plan_id", 1}}
                                  << u"payments_off"_s;
    QTest::newRow("bank off") << QStringList() << Json{{"plan_id", 1}, {"method", "bank"}}
                              << u"bank_unavailable"_s;
    // Bank payment has to be switched on first, or the answer would be bank_unavailable as in the
    // row above. Plan 1 costs 290000 toman, so a minimum of 500000 puts it below the limit.
    QTest::newRow("bank minimum") << QStringList{u"bank_available"_s, u"true"_s, u"bank_min_toman"_s,
                                                 u"500000"_s}
                                  << Json{{"plan_id", 1}, {"method", "bank"}} << u"below_minimum"_s;
    QTest::newRow("odd method") << QStringList() << Json{{"plan_id", 1}, {"method", "cash"}}
                                << u"bad_request"_s;
}

void AccountServerCommerceTest::invoiceRefusals() {
    QFETCH(QStringList, settings);
    QFETCH(Json, body);
    QFETCH(QString, code);
    Fixture f(true);
    // Takes two entries at a time: four entries give the pairs at 0 and 2. The bound i + 1 < size
    // keeps the value's index in range, and an empty list skips the loop.
    for (qsizetype i = 0; i + 1 < settings.size(); i += 2) {
        QVERIFY(f.server->setSetting(settings[i], settings[i + 1]));
    }
    Answer a = f.post(u"/api/payments/create"_s, body, f.tokenFor(u"oscar"_s));
    QCOMPARE(a.code(), code);
    // This refusal also names the limit, which must be the one the row has just set.
    if (code == u"below_minimum"_s) {
        QVERIFY(a.json["min_toman"] == 500000);
    }
}

// In manual mode the invoice shows a wallet address and the payer sends in a transaction id, which
// puts the invoice under review. The test then tries that id on another invoice and tries both
// invoices from another account.
void AccountServerCommerceTest::walletInvoiceWithTransactionId() {
    Fixture f(true);
    QVERIFY(f.server->setSetting(u"payment_mode"_s, u"\"manual\""_s));
    QVERIFY(f.server->setSetting(u"wallet_address"_s, u"\"TXYZwalletAddress0001\""_s));
    const QString token = f.tokenFor(u"paula"_s);
    Answer inv = f.post(u"/api/payments/create"_s, {{"plan_id", 2}}, token);
    QVERIFY2(inv.ok(), inv.raw.constData());
    QVERIFY(inv.json["invoice"]["wallet_hash"] == "TXYZwalletAddress0001");
    QVERIFY(inv.json["invoice"]["invoice_url"] == "");
    QVERIFY(inv.json["invoice"]["source"] == "manual");
    QCOMPARE(f.get(u"/pay/"_s + orderOf(inv)).status, 404); // no gateway page for a wallet transfer
    const QString order = orderOf(inv);
    // The token is a parameter so that the same call can be made as the owner or as a stranger.
    auto submit = [&](const QString& o, const char* tx, const QString& t) {
        return f.post(u"/api/payments/submit"_s, {{"order_id", quorvia::toStd(o)}, {"tx_hash", tx}}, t);
    };
    // Two ways for an id to be malformed: too short, and long enough but with characters that do
    // not belong in one.
    QCOMPARE(submit(order, "short", token).code(), u"invalid_tx"_s);
    QCOMPARE(submit(order, "abc'; DELETE FROM invoices; --", token).code(), u"invalid_tx"_s);
    Answer review = submit(order, "a1b2c3d4e5f6a7b8c9d0e1f2", token);
    QVERIFY2(review.ok(), review.raw.constData());
    QVERIFY(review.json["invoice"]["status"] == "review");
    QVERIFY(submit(order, "a1b2c3d4e5f6a7b8c9d0e1f2", token).ok()); // the same again is fine

    Answer second = f.post(u"/api/payments/create"_s, {{"plan_id", 1}}, token);
    // A transaction id belongs to one invoice: sending it again for the first is accepted, but the
    // same account cannot use it for a second.
    QCOMPARE(submit(orderOf(second), "a1b2c3d4e5f6a7b8c9d0e1f2", token).code(), u"tx_used"_s);
    // Another account cannot see or submit this invoice.
    const QString other = f.tokenFor(u"paula.two"_s, u"WIN-OTHER2"_s);
    QCOMPARE(f.get(u"/api/payments/status?order_id="_s + order, other).code(), u"invoice_not_found"_s);
    // The id here has not been used before, so the refusal comes from who is asking and not from
    // tx_used.
    QCOMPARE(submit(orderOf(second), "ffffeeeeddddccccbbbb", other).code(), u"invoice_not_found"_s);
    // The query decodes to a quote followed by an SQL statement. It must be treated as an order id
    // that matches nothing; the next check reads the first invoice again to show the table is
    // still there.
    QCOMPARE(f.get(u"/api/payments/status?order_id=%27%3B%20DROP%20TABLE%20invoices"_s, token).code(),
             u"invoice_not_found"_s);
    QVERIFY(f.get(u"/api/payments/status?order_id="_s + order, token).ok());
}

void AccountServerCommerceTest::bankInvoiceExpires() {
    Fixture f(true);
    QVERIFY(f.server->setSetting(u"bank_available"_s, u"true"_s));
    const QString token = f.tokenFor(u"quinn"_s);
    Answer inv = f.post(u"/api/payments/create"_s, {{"plan_id", 1}, {"method", "bank"}}, token);
    QVERIFY2(inv.ok(), inv.raw.constData());
    QVERIFY(inv.json["invoice"]["method"] == "bank");
    QVERIFY(inv.json["invoice"]["source"] == "bank");
    QVERIFY(inv.json["invoice"]["amount_toman"] == 290000);
    const QString order = orderOf(inv);
    // One minute past the 30 minutes an invoice lives.
    f.clock.advanceSecs(31 * 60);
    Answer status = f.get(u"/api/payments/status?order_id="_s + order, token);
    QVERIFY(status.json["invoice"]["status"] == "expired");
    // What the page answers is not checked. What matters is that a late payment neither revives
    // the invoice nor grants premium.
    formPost(f, u"/pay/"_s + order, "action=pay");
    status = f.get(u"/api/payments/status?order_id="_s + order, token);
    QVERIFY(status.json["invoice"]["status"] == "expired");
    QVERIFY(status.json["user"]["is_premium"] == false);
}

void AccountServerCommerceTest::giftCodes() {
    Fixture f(true);
    const QString token = f.tokenFor(u"rosa"_s);
    // The spaces and lower case are deliberate: the code must still match DEMO-7, which the next
    // request then finds used.
    Answer ok = f.post(u"/api/payments/redeem-coupon"_s, {{"code", " demo-7 "}}, token);
    QVERIFY2(ok.ok(), ok.raw.constData());
    QVERIFY(ok.json["user"]["is_premium"] == true);
    QVERIFY(qAbs(ok.json["user"]["premium_days_left"].get<double>() - 7) < 0.05);
    QVERIFY(!ok.str("message").isEmpty());
    QCOMPARE(f.post(u"/api/payments/redeem-coupon"_s, {{"code", "DEMO-7"}}, token).code(), u"coupon_used"_s);
    QCOMPARE(f.post(u"/api/payments/redeem-coupon"_s, {{"code", "NOPE-1"}}, token).code(),
             u"invalid_coupon"_s);
    QCOMPARE(f.post(u"/api/payments/redeem-coupon"_s, {{"code", 7}}, token).code(), u"bad_request"_s);
    // Four attempts were made above, so these bring the total to twelve. Their answers are ignored
    // because the limit may start at any of them. The last request sends a used code and must get
    // rate_limited, not coupon_used, so the limit comes before the look at the code.
    for (int i = 0; i < 8; ++i) {
        f.post(u"/api/payments/redeem-coupon"_s, {{"code", "NOPE-1"}}, token);
    }
    QCOMPARE(f.post(u"/api/payments/redeem-coupon"_s, {{"code", "DEMO-7"}}, token).code(), u"rate_limited"_s);
}

// A free offer can be claimed once per account and once per machine. The first account shows the
// need to identify the device and then the account rule; a second account with the same hardware
// shows the machine rule.
void AccountServerCommerceTest::freeOffers() {
    Fixture f(true);
    const QString token = f.tokenFor(u"sam"_s, u"WIN-SAM1"_s);
    Answer before = f.get(u"/api/free/offers"_s, token);
    QVERIFY(before.json["offers"].size() == 1);
    QVERIFY(before.json["offers"][0]["claimable"] == false); // the device is not identified yet
    QCOMPARE(f.post(u"/api/free/claim"_s, {{"id", 1}}, token).code(), u"device_unverified"_s);

    // Both accounts send this same value. Their device ids differ, so it is the hardware that ties
    // them together.
    const Json hw = {{"hw", {{"machine_guid", "6f1c2a9e-4b7d-4e11-9a3c-55d0e2b7a901"}}}};
    QVERIFY(f.post(u"/api/device/identify"_s, hw, token).ok());
    Answer offers = f.get(u"/api/free/offers"_s, token);
    QVERIFY(offers.json["offers"][0]["claimable"] == true);
    QVERIFY(offers.json["offers"][0]["hours"] == 48);
    Answer claimed = f.post(u"/api/free/claim"_s, {{"id", 1}}, token);
    QVERIFY2(claimed.ok(), claimed.raw.constData());
    QVERIFY(claimed.json["user"]["is_premium"] == true);
    // The offer's 48 hours come out as 2 premium days.
    QVERIFY(qAbs(claimed.json["user"]["premium_days_left"].get<double>() - 2) < 0.05);
    QCOMPARE(f.post(u"/api/free/claim"_s, {{"id", 1}}, token).code(), u"free_used_account"_s);
    QCOMPARE(f.post(u"/api/free/claim"_s, {{"id", 99}}, token).code(), u"free_unavailable"_s);

    // The same machine under another installation and account.
    const QString other = f.tokenFor(u"sam.two"_s, u"WIN-SAM2"_s);
    // Identifying a known machine still succeeds for a new account; only the offer is withheld.
    QVERIFY(f.post(u"/api/device/identify"_s, hw, other).ok());
    Answer blocked = f.get(u"/api/free/offers"_s, other);
    QVERIFY(blocked.json["offers"][0]["claimable"] == false);
    QVERIFY(!text(blocked.json["offers"][0], "blocked_message").isEmpty());
    QCOMPARE(f.post(u"/api/free/claim"_s, {{"id", 1}}, other).code(), u"free_used_device"_s);
}

void AccountServerCommerceTest::adSlotsAndEvents() {
    Fixture f(true);
    const QString token = f.tokenFor(u"tara"_s);
    Answer slot = f.post(u"/api/ads/slot"_s,
                         {{"placement", "before_connect"}, {"lang", "fa"}, {"app_version", "5.6.10"}}, token);
    QVERIFY2(slot.ok(), slot.raw.constData());
    QVERIFY(slot.json["required"] == true);
    const QString nonce = slot.str("nonce");
    QVERIFY(nonce.size() >= 16);
    QVERIFY(slot.json["house"]["id"] == 1);
    QVERIFY(slot.json["house"]["countdown"] == 5);
    QVERIFY(quorvia::json_read::_hasArabicScript(text(slot.json["house"], "title")));
    // The same creative for a client in English carries its English texts; the banner too.
    Answer english = f.post(u"/api/ads/slot"_s, {{"placement", "before_connect"}, {"lang", "en"}}, token);
    QCOMPARE(text(english.json["house"], "title"), u"Free internet, always"_s);
    QCOMPARE(text(english.json["house"], "cta_text"), u"Our channel"_s);
    QVERIFY(!quorvia::json_read::_hasArabicScript(text(english.json["house"], "body")));
    Answer banner = f.post(u"/api/ads/slot"_s, {{"placement", "home_banner"}, {"lang", "en"}}, token);
    QCOMPARE(text(banner.json["house"], "title"), u"zentrel Premium"_s);
    const QString image = text(slot.json["house"], "image");
    QVERIFY(image.startsWith(u"/"_s));
    Answer picture = f.get(image);
    QCOMPARE(picture.status, 200);
    QCOMPARE(picture.header("Content-Type"), QByteArray("image/png"));
    QVERIFY(!QImage::fromData(picture.raw, "PNG").isNull());
    QCOMPARE(f.get(u"/ads/creative/99.png"_s).status, 404);
    QCOMPARE(f.get(u"/ads/creative/..%2F..%2Faccount.sqlite"_s).status, 404);

    for (const char* event : {"shown", "click", "close"}) {
        QVERIFY(
            f.post(u"/api/ads/event"_s, {{"nonce", quorvia::toStd(nonce)}, {"event", event}}, token).ok());
    }
    QCOMPARE(
        f.post(u"/api/ads/event"_s, {{"nonce", quorvia::toStd(nonce)}, {"event", "explode"}}, token).code(),
        u"bad_request"_s);
    QCOMPARE(f.post(u"/api/ads/event"_s, {{"nonce", "unknown"}, {"event", "shown"}}, token).code(),
             u"invalid_nonce"_s);
    QVERIFY(
        f.post(u"/api/ads/done"_s, {{"nonce", quorvia::toStd(nonce)}, {"kind", "disconnect"}}, token).ok());
    QCOMPARE(f.post(u"/api/ads/slot"_s, {{"placement", "sidebar"}}, token).code(), u"bad_request"_s);
    Answer off = f.post(u"/api/ads/slot"_s, {{"placement", "after_connect"}}, token);
    QVERIFY(off.json["required"] == false);

    // With the ad required, a permit needs a fresh nonce of this user; each nonce counts once.
    QVERIFY(f.server->setSetting(u"ad_required_before_connect"_s, u"true"_s));
    const Json base = {{"app_version", "5.6.10"}, {"proxy", "auto_am"}, {"mode", "all"}};
    Json withNonce = base;
    withNonce["ad_nonce"] = quorvia::toStd(nonce);
    QVERIFY(f.post(u"/api/tunnel/authorize"_s, withNonce, token).ok());
    QCOMPARE(f.post(u"/api/tunnel/authorize"_s, withNonce, token).code(), u"ad_required"_s);
    const QString strangerNonce =
        f.post(u"/api/ads/slot"_s, {{"placement", "before_connect"}}, f.tokenFor(u"tara.two"_s, u"WIN-T2"_s))
            .str("nonce");
    withNonce["ad_nonce"] = quorvia::toStd(strangerNonce);
    QCOMPARE(f.post(u"/api/tunnel/authorize"_s, withNonce, token).code(), u"ad_required"_s);

    // Premium users see no ads.
    QVERIFY(f.post(u"/api/payments/redeem-coupon"_s, {{"code", "DEMO-7"}}, token).ok());
    QVERIFY(f.post(u"/api/ads/slot"_s, {{"placement", "before_connect"}}, token).json["required"] == false);
    QVERIFY(f.post(u"/api/tunnel/authorize"_s, base, token).ok());
}

QTEST_GUILESS_MAIN(AccountServerCommerceTest)
#include "test_account_server_commerce.moc"
