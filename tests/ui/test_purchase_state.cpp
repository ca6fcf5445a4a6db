// The purchase dialog's state against the scripted account server: creating crypto and bank
// invoices (and refusing hostile answers), the lapse rules and the countdown, silent and button
// status checks, the merge and order-id rules, confirmation, polling through the window's
// lifecycle, the transaction-id submission and gift codes.
#include "tests/ui/purchase_fixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

// Drives a PurchaseState through scripted HTTP answers and checks what comes out: its step,
// message and invoice, the request bodies the server recorded, and the links, toasts and closes
// the fixture collected. A test that uses the server scripts an answer first, then starts the call
// that asks for it; the script keeps answering until another one replaces it. Creation yields the
// invoice that status checks, lapse rules, timers and submission then work on. Each test builds
// its own fixture, so server scripts and purchase state do not carry over, but the language is
// shared and has to be reset.
const Json kTwoPlans = Json::array({plan(1, 30, 5, 0, "Monthly"), plan(2, 90, 12, 0, "Quarterly")});
// The fourth argument is the Toman price: 1200000 here is what the bank tests expect back as
// "1,200,000 Toman".
const Json kTomanPlans = Json::array({plan(1, 30, 5, 1200000, "Monthly")});

} // namespace

// Qt Test runs the private slots in declaration order. A slot with a partner ending in _data runs
// once for each row that partner adds, with a fresh fixture each time.
class PurchaseStateTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before every test function and every data row. creationFailures() ends in Persian, so
    // without this reset the English texts compared in later tests would not match.
    void init() { useLanguage(AppLang::en); }
    void createGatewayInvoice();
    void createManualInvoice();
    void createBankInvoice();
    void hostileBankAnswers_data();
    void hostileBankAnswers();
    void hostileCryptoAnswers();
    void creationFailures();
    void lapse_data();
    void lapse();
    void pendingLapsesWithinASecond();
    void buttonCheckWhileSilentOneRuns();
    void checkMessages();
    void staleAnswersAfterStartingOver();
    void confirmation();
    void lateAnswersAfterClosing();
    void pollingFollowsTheWindow();
    void submitTx();
    void redeem();
};

void PurchaseStateTest::createGatewayInvoice() {
    PurchaseFixture f(kTwoPlans, gateway(Json::array({option("TRX", "TRC20"), option("USDT", "TRC20")})));
    PurchaseState& s = *f.state;
    // Plan 2 and the second currency are picked on purpose: createManualInvoice() shows that plan
    // 1 is sent when nothing is selected, so the body below proves that the choice was used.
    s.selectPlan(2);
    s._toMethod();
    s.selectCurrency(u"USDT"_s);
    f.scriptCreate(f.cryptoInvoice());
    QSignalSpy changed(&s, &PurchaseState::changed);
    f.create();
    // The body is compared as text, so an extra key such as "method" or a different key order
    // fails as well as a wrong value.
    QCOMPARE(dumpJson(f.server.requestsTo("POST", "/api/payments/create").last().json()),
             QByteArray(R"J({"plan_id":2,"currency":"USDT"})J"));
    QCOMPARE(s._step, PurchaseStep::invoice);
    QVERIFY(!s._busy && s._message.isEmpty());
    QVERIFY(s.timersRunning());
    QCOMPARE(f.links.opened, QStringList{u"https://pay.example/ZN0001"_s}); // opened at once
    QCOMPARE(s.paymentLink(), std::optional<QString>(u"https://pay.example/ZN0001"_s));
    QCOMPARE(s.amountText(), u"5.00 USDT"_s);
    QCOMPARE(s.remaining(), u"30:00"_s);
    QVERIFY(!s.manual() && !s.lapsed());
    // The plan and method steps come before the invoice here, which gives 2. The bank flow creates
    // straight from the plan step, so createBankInvoice() expects 1.
    QCOMPARE(s.stepPosition(), 2);
    QCOMPARE(s.backText(), u"Choose another plan or currency"_s);
    QVERIFY(changed.count() >= 2); // busy, then the invoice

    s._startOver();
    QCOMPARE(s._step, PurchaseStep::plan);
    // Dropping the invoice has to stop the timers with it, since there is nothing left to poll or
    // count down.
    QVERIFY(!s._invoice && !s.timersRunning());
    QCOMPARE(s._planId, std::optional<qint64>(2)); // the choices stay
    QCOMPARE(s._currency, u"USDT"_s);
}

void PurchaseStateTest::createManualInvoice() {
    PurchaseFixture f(kTwoPlans, manualWallet("TRC20"));
    PurchaseState& s = *f.state;
    // A leftover currency must not reach the request in the manual wallet flow; the body below
    // holds the plan id alone.
    s._currency = u"ignored"_s;
    Json invoice = f.manualInvoice();
    invoice["currency"] = "";
    f.scriptCreate(invoice);
    f.create();
    QCOMPARE(dumpJson(f.server.requestsTo("POST", "/api/payments/create").last().json()),
             QByteArray(R"J({"plan_id":1})J")); // the server chooses the currency
    QCOMPARE(s._step, PurchaseStep::invoice);
    QVERIFY(s.manual());
    QVERIFY(f.links.opened.isEmpty()); // nothing to open for a wallet transfer
    QVERIFY(!s.paymentLink());
    // Coin and network must both appear even though the invoice's currency field was overwritten
    // above.
    QCOMPARE(s.amountText(), u"5.00 USDT (TRC20)"_s);
}

void PurchaseStateTest::createBankInvoice() {
    PurchaseFixture f(kTomanPlans, bankOnly());
    PurchaseState& s = *f.state;
    f.scriptCreate(f.bankInvoice());
    f.create();
    // A bank request names the method and carries no currency, unlike the gateway request.
    QCOMPARE(dumpJson(f.server.requestsTo("POST", "/api/payments/create").last().json()),
             QByteArray(R"J({"plan_id":1,"method":"bank"})J"));
    QCOMPARE(s._step, PurchaseStep::invoice);
    QCOMPARE(f.links.opened, QStringList{u"https://bank.example/pay/ZN0003"_s});
    QCOMPARE(s.amountText(), u"1,200,000 Toman"_s);
    QCOMPARE(s.backText(), u"Choose another plan"_s);
    QCOMPARE(s.stepPosition(), 1);
}

// Every row is sent with HTTP 200, so the refusal has to come from examining the body and not from
// the status code.
void PurchaseStateTest::hostileBankAnswers_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("no invoice") << QByteArray(R"J({"ok":true})J");
    QTest::newRow("invoice is a text") << QByteArray(R"J({"ok":true,"invoice":"ZN1"})J");
    QTest::newRow("missing link") << QByteArray(R"J({"ok":true,"invoice":{"order_id":"ZN1","source":"bank"}})J");
    // The link is a list holding a good address: a value of the wrong type has to be refused like
    // a missing one, not unpacked.
    QTest::newRow("link of the wrong type")
        << QByteArray(R"J({"ok":true,"invoice":{"order_id":"ZN1","source":"bank","invoice_url":["https://b.example"]}})J");
    QTest::newRow("javascript link")
        << QByteArray(R"J({"ok":true,"invoice":{"order_id":"ZN1","source":"bank","invoice_url":"javascript:alert(1)"}})J");
    // What stands before the @ is a user name, so this link leads to evil.example although it
    // begins with the bank's host name.
    QTest::newRow("user information")
        << QByteArray(R"J({"ok":true,"invoice":{"order_id":"ZN1","source":"bank","invoice_url":"https://bank.example@evil.example/p"}})J");
    QTest::newRow("http to a real host")
        << QByteArray(R"J({"ok":true,"invoice":{"order_id":"ZN1","source":"bank","invoice_url":"http://bank.example/p"}})J");
    // The link itself is acceptable here; the row fails because the source is not "bank".
    QTest::newRow("not a bank invoice")
        << QByteArray(R"J({"ok":true,"invoice":{"order_id":"ZN1","source":"plisio","invoice_url":"https://pay.example/p"}})J");
}

// All rows must end alike: one general message, still on the plan step, no invoice, no timers and
// nothing opened. A crypto invoice with a bad link is treated differently, see
// hostileCryptoAnswers().
void PurchaseStateTest::hostileBankAnswers() {
    QFETCH(QByteArray, answer);
    PurchaseFixture f(kTomanPlans, bankOnly());
    PurchaseState& s = *f.state;
    f.server.script("POST", "/api/payments/create", Answer::raw(200, answer, "application/json"));
    f.create();
    QCOMPARE(s._message, u"The bank payment page could not be prepared. Please try again."_s);
    QCOMPARE(s._step, PurchaseStep::plan);
    QVERIFY(!s._invoice && !s._busy && !s.timersRunning());
    QVERIFY(f.links.opened.isEmpty());
}

void PurchaseStateTest::hostileCryptoAnswers() {
    PurchaseFixture f(kTwoPlans, gateway());
    PurchaseState& s = *f.state;
    s._toMethod();
    // A link that is not a plain web link is never opened nor offered.
    for (const char* link : {"javascript:alert(1)", "https://pay.example@evil.example/x", "httpx://pay.example/x"}) {
        Json invoice = f.cryptoInvoice();
        invoice["invoice_url"] = link;
        f.scriptCreate(invoice);
        f.create();
        // Unlike a bank invoice, a crypto invoice with an unusable link is kept and shown; it just
        // has no payment link.
        QCOMPARE(s._step, PurchaseStep::invoice);
        QVERIFY2(!s.paymentLink(), link);
        s._startOver();
        // _startOver() goes back to the plan step, so the method step must be entered again before
        // the next creation. The last round also leaves the state there for the check after the
        // loop.
        s._toMethod();
    }
    // The list of opened links grows over the whole fixture, so one check here covers all three
    // rounds.
    QVERIFY(f.links.opened.isEmpty());
    // An invoice without an order id could never be checked: refused, nothing opened.
    f.server.script("POST", "/api/payments/create",
                    Answer::raw(200, R"({"ok":true,"invoice":{"order_id":"","amount_usd":"x","invoice_url":"https://pay.example/x"}})",
                                "application/json"));
    f.create();
    // A refused answer leaves the step where creation began, which is the method step entered at
    // the end of the loop.
    QCOMPARE(s._step, PurchaseStep::method);
    QCOMPARE(s._message, u"The server sent an unreadable answer."_s);
    QVERIFY(f.links.opened.isEmpty());
}

void PurchaseStateTest::creationFailures() {
    PurchaseFixture f(kTomanPlans, bankOnly());
    PurchaseState& s = *f.state;
    // The minimum arrives as the text "1500000", not as a number, and must still be read and
    // grouped as 1,500,000 in the message.
    f.server.script("POST", "/api/payments/create", 400,
                    Json{{"ok", false}, {"code", "below_minimum"}, {"min_toman", "1500000"}});
    f.create();
    QCOMPARE(s._message, u"The minimum for bank payment is 1,500,000 Toman. Choose a bigger plan."_s);
    QCOMPARE(s._step, PurchaseStep::plan);
    f.server.script("POST", "/api/payments/create", 403, refusal("bank_unavailable", "درگاه بانکی در دسترس نیست."));
    useLanguage(AppLang::fa);
    f.create();
    // With the Persian interface the server's own Persian sentence is shown. redeem() covers the
    // English side, where such a text is replaced.
    QCOMPARE(s._message, u"درگاه بانکی در دسترس نیست."_s);
    // While one creation runs, a second is refused.
    f.server.script("POST", "/api/payments/create",
                    Answer::json(200, Json{{"ok", true}, {"invoice", f.bankInvoice()}}).after(200));
    // Started but not awaited: the coroutine runs up to its request, and the 200 ms delay of the
    // answer keeps it busy during the checks that follow.
    auto first = s._create();
    QVERIFY(s._busy);
    QCOMPARE(s.planButtonText(), u"در حال ساخت…"_s);
    QVERIFY(!s.planButtonEnabled());
    await(s._create());
    await(std::move(first));
    // Two failed creations plus the first of this pair make 3; a second request from the
    // overlapping call would make it 4.
    QCOMPARE(f.server.count("POST", "/api/payments/create"), 3);
    QCOMPARE(s._step, PurchaseStep::invoice);
}

// The rules the rows pin down: a pending invoice lapses once its expiry has passed, and one
// without an expiry stays live; review outlasts its expiry; closing statuses such as refunded,
// expired or cancelled lapse even with time left. For bank invoices the note depends on the
// status, while a refunded crypto invoice gets the general expiry text.
void PurchaseStateTest::lapse_data() {
    QTest::addColumn<bool>("bank");
    QTest::addColumn<QString>("status");
    QTest::addColumn<double>("expiresIn"); // seconds from now; 0: no expiry named
    QTest::addColumn<bool>("lapsed");
    QTest::addColumn<QString>("note");

    const QString expired =
        u"This invoice has expired. If you already paid, contact support with the invoice number; otherwise start again."_s;
    QTest::newRow("crypto pending, time left") << false << u"pending"_s << 60.0 << false << QString();
    QTest::newRow("crypto pending, time up") << false << u"pending"_s << -1.0 << true << expired;
    QTest::newRow("crypto pending, no expiry") << false << u"pending"_s << 0.0 << false << QString();
    QTest::newRow("crypto review, time up") << false << u"review"_s << -1.0 << false << QString();
    QTest::newRow("crypto other status, time up") << false << u"confirming"_s << -1.0 << false << QString();
    QTest::newRow("crypto refunded") << false << u"refunded"_s << 60.0 << true << expired;
    QTest::newRow("bank pending, time up") << true << u"pending"_s << -1.0 << true << expired;
    QTest::newRow("bank expired, time left") << true << u"expired"_s << 60.0 << true << expired;
    QTest::newRow("bank cancelled") << true << u"cancelled"_s << 60.0 << true
                                    << u"This payment was cancelled or not completed. If money was taken from "
                                       u"your account, contact support with the invoice number; otherwise start again."_s;
    QTest::newRow("bank refunded") << true << u"refunded"_s << 60.0 << true << u"This payment was refunded."_s;
    QTest::newRow("bank review, time up") << true << u"review"_s << -1.0 << false << QString();
}

// Puts the invoice straight into the state, without a creation, so the result depends on status,
// source, expiry and the fixture's clock alone.
void PurchaseStateTest::lapse() {
    QFETCH(bool, bank);
    QFETCH(QString, status);
    QFETCH(double, expiresIn);
    QFETCH(bool, lapsed);
    QFETCH(QString, note);
    PurchaseFixture f(kTomanPlans, bank ? bankOnly() : gateway());
    Json invoice = bank ? f.bankInvoice() : f.cryptoInvoice();
    invoice["status"] = toStd(status);
    // 0 is a marker and is passed on as "no expiry", not as "now". Other values are offsets: -1.0
    // becomes one second before the fixture's present, 60.0 a minute after it.
    invoice["expires_at"] = expiresIn == 0 ? 0.0 : f.now() + expiresIn;
    f.state->_invoice = Invoice::fromJson(invoice);
    QCOMPARE(f.state->lapsed(), lapsed);
    // The note is compared for lapsed rows only; the QString() in the live rows is a filler.
    if (lapsed) {
        QCOMPARE(f.state->lapsedNote(), note);
    }
}

void PurchaseStateTest::pendingLapsesWithinASecond() {
    PurchaseFixture f(kTwoPlans, gateway());
    PurchaseState& s = *f.state;
    // Set before create(), because creation starts the timers with the interval in force at that
    // moment.
    s.pollInterval = std::chrono::minutes(5); // no status answer can help here
    s._toMethod();
    f.scriptCreate(f.cryptoInvoice("ZN0001", "pending", 2));
    f.create();
    QCOMPARE(s.remaining(), u"00:02"_s);
    QSignalSpy changed(&s, &PurchaseState::changed);
    // Moves the fixture's clock and not real time: the invoice had 2 s left, so after 2.5 s it is
    // half a second past its expiry. The real wait below is just for the next tick.
    f.clock.advanceMs(2500);
    QVERIFY(changed.wait(1500)); // the one-second redraw
    QVERIFY(s.lapsed());
    QVERIFY(s.remaining().isEmpty());
    // No status request went out, so the lapse was worked out locally from the expiry.
    QCOMPARE(f.statusRequests(), 0);

    // The same for an invoice under review: it stays live.
    s._startOver();
    s._toMethod();
    f.scriptCreate(f.cryptoInvoice("ZN0009", "review", 2));
    f.create();
    f.clock.advanceMs(2500);
    // Waits for a redraw after the clock has moved, so that lapsed() is read when the expiry has
    // already passed.
    QVERIFY(changed.wait(1500));
    QVERIFY(!s.lapsed());
}

void PurchaseStateTest::buttonCheckWhileSilentOneRuns() {
    PurchaseFixture f(kTwoPlans, gateway());
    PurchaseState& s = *f.state;
    s.pollInterval = std::chrono::minutes(5);
    s._toMethod();
    f.scriptCreate(f.cryptoInvoice());
    f.create();
    // The 300 ms delay keeps the first check open long enough for the other two to overlap with
    // it.
    f.scriptStatus(Json{{"order_id", "ZN0001"}, {"status", "pending"}}, 300);

    auto silent = s._check(true);
    QVERIFY(s._checking());
    auto again = s._check(true); // silent checks do not pile up
    QTRY_COMPARE(f.statusRequests(), 1);
    auto button = s._check(false); // the button always asks
    QTRY_COMPARE(f.statusRequests(), 2);
    await(std::move(silent));
    // The silent check has finished and the button's has not. A plain flag cleared by whichever
    // answer comes first would fail here, so running checks have to be tracked separately.
    QVERIFY(s._checking()); // the button's request is still out
    await(std::move(button));
    await(std::move(again));
    QVERIFY(!s._checking());
    // Three calls, two requests: the second silent check ended without asking the server.
    QCOMPARE(f.statusRequests(), 2);
    QCOMPARE(s._message, u"Not confirmed yet. Payments usually confirm within a few minutes after you send them."_s);
}

void PurchaseStateTest::checkMessages() {
    PurchaseFixture f(kTomanPlans, bankOnly());
    PurchaseState& s = *f.state;
    f.scriptCreate(f.bankInvoice());
    f.create();

    // A status answer with only the order id and the status keeps amounts, link and expiry.
    f.scriptStatus(Json{{"order_id", "ZN0003"}, {"status", "pending"}, {"invoice_url", ""}});
    await(s._check(true));
    QVERIFY(s._message.isEmpty()); // silent
    QCOMPARE(s._invoice->amountToman, qint64(1200000));
    QCOMPARE(s.paymentLink(), std::optional<QString>(u"https://bank.example/pay/ZN0003"_s));
    // Without an argument _check() acts as the button does and reports its result. The bank
    // wording differs from the crypto wording in buttonCheckWhileSilentOneRuns().
    await(s._check());
    QCOMPARE(s._message, u"Not confirmed yet. If you have just paid, wait a few seconds and check again."_s);

    f.scriptStatus(Json{{"order_id", "ZN0003"}, {"status", "review"}});
    await(s._check());
    QCOMPARE(s._message, u"Your payment was recorded and is waiting for approval."_s);
    f.scriptStatus(Json{{"order_id", "ZN0003"}, {"status", "cancelled"}});
    await(s._check());
    // The earlier review message must go, because a cancelled bank invoice has its own text in
    // lapsedNote().
    QVERIFY(s._message.isEmpty());
    QVERIFY(s.lapsed());

    // Failures: quiet when silent, the answer's text from the button.
    f.server.script("GET", "/api/payments/status", 404, refusal("invoice_not_found"));
    // A marker text tells "left alone" from "cleared": a silent failure must not touch a message
    // that is already showing.
    s._message = u"kept"_s;
    await(s._check(true));
    QCOMPARE(s._message, u"kept"_s);
    await(s._check());
    QCOMPARE(s._message, BackendResult(404, refusal("invoice_not_found"), false).message());
    QVERIFY(s._invoice); // the invoice is not dropped on a failed check
}

void PurchaseStateTest::staleAnswersAfterStartingOver() {
    PurchaseFixture f(kTwoPlans, gateway());
    PurchaseState& s = *f.state;
    s.pollInterval = std::chrono::minutes(5);
    s._toMethod();
    f.scriptCreate(f.cryptoInvoice("ZNold0001"));
    f.create();

    // The answer for the old invoice, without an order id, arrives after a new one was made.
    f.scriptStatus(Json{{"status", "expired"}}, 300);
    auto late = s._check();
    // The request must have reached the server before starting over; otherwise the check would not
    // be one that is overtaken by the new invoice.
    QTRY_COMPARE(f.statusRequests(), 1);
    s._startOver();
    s._toMethod();
    f.scriptCreate(f.cryptoInvoice("ZNnew0002"));
    f.create();
    await(std::move(late));
    QCOMPARE(s._invoice->orderId, u"ZNnew0002"_s);
    // The late "expired" names no order, so comparing ids in the answer cannot reject it. It has
    // to be dropped because the invoice it was asked for is no longer the current one.
    QCOMPARE(s._invoice->status, u"pending"_s);
    QVERIFY(s._message.isEmpty());

    // One that names another order replaces nothing either.
    f.scriptStatus(Json{{"order_id", "ZNother03"}, {"status", "pending"}, {"wallet_hash", "X"}});
    // This check was asked for the current invoice, so here it is the foreign order id in the
    // answer that must stop the merge, wallet hash included.
    await(s._check());
    QCOMPARE(s._invoice->orderId, u"ZNnew0002"_s);
    QVERIFY(s._invoice->walletHash.isEmpty());
}

void PurchaseStateTest::confirmation() {
    PurchaseFixture f(kTwoPlans, gateway());
    PurchaseState& s = *f.state;
    s._toMethod();
    f.scriptCreate(f.cryptoInvoice());
    f.create();
    // Scripted directly because the answer needs a "user" next to the invoice; that user is what
    // turns the account Premium below.
    f.server.script("GET", "/api/payments/status", 200,
                    Json{{"ok", true},
                         {"invoice", {{"order_id", "ZN0001"}, {"status", "completed"}}},
                         {"user", premiumUser()}});
    await(s._check(true)); // a silent check confirms as well
    QCOMPARE(f.closes, 1);
    QCOMPARE(f.closedWith, std::optional<bool>(true));
    QCOMPARE(f.toasts, QStringList{u"Payment confirmed — Premium is active."_s});
    QVERIFY(s._done && !s.timersRunning());
    QVERIFY(f.account->state().user && f.account->state().user->isPremium); // the card turns Premium
    // Nothing runs after the confirmation.
    await(s._check());
    // Returning to the window normally triggers a check at once, as pollingFollowsTheWindow()
    // shows. After confirmation it must not, so the count stays at the 1 request that confirmed.
    s.didChangeAppLifecycleState(AppLifecycle::resumed);
    QCOMPARE(f.statusRequests(), 1);
    QCOMPARE(f.closes, 1);
}

void PurchaseStateTest::lateAnswersAfterClosing() {
    PurchaseFixture f(kTwoPlans, gateway());
    PurchaseState& s = *f.state;
    s._toMethod();
    f.server.script("POST", "/api/payments/create",
                    Answer::json(200, Json{{"ok", true}, {"invoice", f.cryptoInvoice()}}).after(200));
    auto creating = s._create();
    // dispose() comes while the creation is waiting. When the answer arrives the coroutine still
    // resumes, and it must then store no invoice, start no timers and open no link.
    s.dispose(); // "Close" while the server works
    await(std::move(creating));
    QVERIFY(!s._invoice && !s.timersRunning());
    QVERIFY(f.links.opened.isEmpty());

    // The state may even be gone when the answer comes.
    f.server.script("POST", "/api/payments/redeem-coupon",
                    Answer::json(200, Json{{"ok", true}, {"user", premiumUser()}}).after(200));
    // Replacing the state destroys the old one, so the reference s above dangles from here on and
    // must not be used again. The new state is built by hand, which is why onClose is set again on
    // the next line.
    f.state = std::make_unique<PurchaseState>(*f.account, f.links, f.clock.clock());
    f.state->onClose = [&f](bool) { ++f.closes; };
    auto redeeming = f.state->_redeem();
    f.state.reset();
    await(std::move(redeeming));
    QCOMPARE(f.closes, 0);
}

void PurchaseStateTest::pollingFollowsTheWindow() {
    PurchaseFixture f(kTwoPlans, gateway());
    PurchaseState& s = *f.state;
    // Short intervals make polls and redraws show up quickly. They are set before create(), which
    // starts the timers.
    s.pollInterval = std::chrono::milliseconds(100);
    s.tickInterval = std::chrono::milliseconds(50);
    s._toMethod();
    f.scriptCreate(f.cryptoInvoice());
    f.scriptStatus(Json{{"order_id", "ZN0001"}, {"status", "pending"}});
    f.create();
    QTRY_VERIFY_WITH_TIMEOUT(f.statusRequests() >= 2, 5000); // polled

    s.didChangeAppLifecycleState(AppLifecycle::inactive); // still in view
    QVERIFY(s.timersRunning());
    s.didChangeAppLifecycleState(AppLifecycle::hidden);
    QVERIFY(!s.timersRunning());
    // Hiding stops the timers but not a check already under way. Its answer has to be in before
    // the spy and the baseline count are taken, or it could disturb them.
    QTRY_VERIFY(!s._checking());
    QSignalSpy changed(&s, &PurchaseState::changed);
    const int before = f.statusRequests();
    // 400 ms would have room for about 4 polls at 100 ms and 8 redraws at 50 ms, so unchanged
    // counts mean both have stopped.
    QTest::qWait(400); // the time that passes is what is tested
    QCOMPARE(f.statusRequests(), before); // neither polls nor redraws while hidden
    QCOMPARE(changed.count(), 0);

    s.pollInterval = std::chrono::minutes(5); // so that only the check on return can ask
    s.didChangeAppLifecycleState(AppLifecycle::resumed);
    QVERIFY(s.timersRunning());
    // The check on return starts within the lifecycle call itself, not at the next poll, which is
    // now five minutes away.
    QVERIFY(s._checking());
    QTRY_COMPARE(f.statusRequests(), before + 1);
    QVERIFY(changed.count() >= 1);

    s.didChangeAppLifecycleState(AppLifecycle::paused);
    QVERIFY(!s.timersRunning());
    s._startOver();
    s.didChangeAppLifecycleState(AppLifecycle::resumed); // no invoice: nothing to watch
    QVERIFY(!s.timersRunning());
}

void PurchaseStateTest::submitTx() {
    PurchaseFixture f(kTwoPlans, manualWallet());
    PurchaseState& s = *f.state;
    f.scriptCreate(f.manualInvoice());
    f.create();
    // The surrounding spaces must be gone from tx_hash in the request below.
    s._txId = u"  ab12cd34ef56ab12  "_s;
    Json review = f.manualInvoice();
    review["status"] = "review";
    f.server.script("POST", "/api/payments/submit", 200, Json{{"ok", true}, {"invoice", review}});
    await(s._submitTx());
    QCOMPARE(dumpJson(f.server.requestsTo("POST", "/api/payments/submit").last().json()),
             QByteArray(R"J({"order_id":"ZN0002","tx_hash":"ab12cd34ef56ab12"})J"));
    // The status comes from the invoice in the submit answer; no status check is needed to see it.
    QCOMPARE(s._invoice->status, u"review"_s);
    QCOMPARE(s._message, u"Transaction ID saved. Premium turns on once it is approved."_s);
    QVERIFY(!s._busy);

    f.server.script("POST", "/api/payments/submit", 400, refusal("tx_used"));
    await(s._submitTx());
    QCOMPARE(s._message, BackendResult(400, refusal("tx_used"), false).message());
    // A refused submission changes the message and leaves the invoice as the earlier, accepted one
    // set it.
    QCOMPARE(s._invoice->status, u"review"_s);
}

void PurchaseStateTest::redeem() {
    // Gift codes must work although purchaseOn() is false, since redeeming needs no payment
    // method.
    PurchaseFixture f(kTwoPlans, Json::object()); // payments off: only gift codes
    PurchaseState& s = *f.state;
    QVERIFY(!s.purchaseOn());

    f.server.script("POST", "/api/payments/redeem-coupon", 400, refusal("invalid_coupon", "کد هدیه نامعتبر است."));
    s._coupon = u"  demo-7 "_s;
    await(s._redeem());
    QCOMPARE(dumpJson(f.server.requestsTo("POST", "/api/payments/redeem-coupon").last().json()),
             QByteArray(R"J({"code":"demo-7"})J")); // trimmed, letter case kept
    // The expected text is built from the code alone, without the Persian sentence the server
    // sent, so equality shows that the English interface uses its own wording.
    QCOMPARE(s._message, BackendResult(400, refusal("invalid_coupon"), false).message());
    QVERIFY(!s._busy);
    QCOMPARE(f.closes, 0);

    struct Row {
        AppLang lang;
        Json answer;
        QString notice;
    };
    // In Persian the server's message is shown if there is one, else a fixed sentence. In English
    // the Persian message is not shown, and the length is taken from "days": 7 gives "7 days", 1
    // gives "1 day", and without the field no length is named.
    const Row rows[] = {
        {AppLang::fa, Json{{"ok", true}, {"message", "اشتراک ویژه برای ۷ روز فعال شد."}, {"user", premiumUser()}},
         u"اشتراک ویژه برای ۷ روز فعال شد."_s},
        {AppLang::fa, Json{{"ok", true}, {"user", premiumUser()}}, u"اشتراک ویژه فعال شد."_s},
        {AppLang::en, Json{{"ok", true}, {"message", "اشتراک ویژه فعال شد."}, {"user", premiumUser()}},
         u"Premium is now active."_s},
        // The days the server names are told in English too, as its Persian message tells them.
        {AppLang::en, Json{{"ok", true}, {"message", "اشتراک ویژه برای ۷ روز فعال شد."}, {"days", 7}, {"user", premiumUser()}},
         u"Premium is now active for 7 days."_s},
        {AppLang::en, Json{{"ok", true}, {"days", 1}, {"user", premiumUser()}}, u"Premium is now active for 1 day."_s},
    };
    for (const Row& row : rows) {
        useLanguage(row.lang);
        // Each row needs its own fixture because a successful redemption closes the dialog;
        // reusing one would mix the toasts and closes of several rows.
        PurchaseFixture g(kTwoPlans, gateway());
        g.server.script("POST", "/api/payments/redeem-coupon", 200, row.answer);
        g.state->_coupon = u"DEMO-7"_s;
        await(g.state->_redeem());
        QCOMPARE(g.closedWith, std::optional<bool>(true));
        QCOMPARE(g.toasts, QStringList{row.notice});
        QVERIFY(g.account->state().user->isPremium);
    }
}

// Runs on QCoreApplication, so the code under test must not create widgets. The include below is
// needed because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(PurchaseStateTest)
#include "test_purchase_state.moc"
