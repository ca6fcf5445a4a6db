// The purchase dialog's rules without a server: the payment setups read from the configuration,
// the Best value badge and the monthly price, currency eligibility and the choice kept or
// replaced when going back, the amount and countdown texts, and the bank link check.
#include "tests/ui/purchase_fixture.h"
#include "quorvia/core/account/purchase_format.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

// Drives the purchase state object directly, with no window and no server: a test feeds in plans
// and a payment configuration, moves the steps by method call or by setting fields, and compares
// the choices and texts that come back. setups, bestValue and safeBankUrl are table tests, where
// the _data slot fills the rows and the slot of the same name runs once per row. Each test builds
// the state it needs afresh, so the app language is what could leak from one to the next, and init
// resets it.
class PurchaseRulesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each data row as well as each plain test. bestValue ends its run
    // in Persian, so without the reset its next row would compare English texts against Persian
    // ones.
    void init() { useLanguage(AppLang::en); }
    void setups_data();
    void setups();
    void bestValue_data();
    void bestValue();
    void usdAndRemaining();
    void eligibility();
    void currencyKeptOrReplaced();
    void safeBankUrl_data();
    void safeBankUrl();
    void createError();
};

// The values streamed into a row must follow the order and types of the columns, and QFETCH in
// setups() looks them up by these names.
void PurchaseRulesTest::setups_data() {
    QTest::addColumn<Json>("plans");
    QTest::addColumn<Json>("payment");
    QTest::addColumn<QStringList>("steps"); // empty: no stepper, gift codes only
    QTest::addColumn<QList<qint64>>("offered");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("firstPrice");

    // plan() takes id, days, dollar price and, optionally, a Toman price. Plan 1 has no Toman
    // price in either list, which is what drops it from the offer once bank payment applies.
    const Json usdOnly = Json::array({plan(1, 30, 5), plan(2, 90, 12)});
    const Json oneToman = Json::array({plan(1, 30, 5), plan(2, 90, 12, 1200000)});
    QTest::newRow("bank on, only USD prices: no bank, nothing else on")
        << usdOnly << bankOnly() << QStringList() << QList<qint64>{1, 2} << QString() << u"$5"_s;
    QTest::newRow("bank on, one Toman plan: only that plan, in Toman")
        << oneToman << bankOnly() << QStringList{u"Plan"_s, u"Pay"_s} << QList<qint64>{2}
        << u"Continue to bank payment"_s << u"1,200,000 Toman"_s;
    // Both ways to pay are on here. The expected steps have no "Pay with" entry and the price is
    // in Toman, so the bank is taken without asking.
    Json bankAndGateway = gateway();
    bankAndGateway["bank"] = Json{{"available", true}};
    QTest::newRow("bank wins over the gateway: no method step")
        << oneToman << bankAndGateway << QStringList{u"Plan"_s, u"Pay"_s} << QList<qint64>{2}
        << u"Continue to bank payment"_s << u"1,200,000 Toman"_s;
    QTest::newRow("gateway: a method step")
        << usdOnly << gateway() << QStringList{u"Plan"_s, u"Pay with"_s, u"Pay"_s} << QList<qint64>{1, 2}
        << u"Continue"_s << u"$5"_s;
    QTest::newRow("manual wallet: the server picks the currency")
        << usdOnly << manualWallet() << QStringList{u"Plan"_s, u"Pay"_s} << QList<qint64>{1, 2}
        << u"Create invoice"_s << u"$5"_s;
    // With the gateway off nothing can be bought, yet both plans are still expected in the list
    // with their dollar prices.
    Json gatewayOff = gateway();
    gatewayOff["available"] = false;
    QTest::newRow("crypto unavailable") << usdOnly << gatewayOff << QStringList() << QList<qint64>{1, 2}
                                        << QString() << u"$5"_s;
}

void PurchaseRulesTest::setups() {
    QFETCH(Json, plans);
    QFETCH(Json, payment);
    QFETCH(QStringList, steps);
    QFETCH(QList<qint64>, offered);
    QFETCH(QString, button);
    QFETCH(QString, firstPrice);
    PurchaseFixture f(plans, payment);
    PurchaseState& s = *f.state;

    // An empty steps column means purchasing is off. Labels and button text are then left
    // unchecked, while the offered plans and the first price are still compared below.
    QCOMPARE(s.purchaseOn(), !steps.isEmpty());
    if (s.purchaseOn()) {
        QCOMPARE(s.stepLabels(), steps);
        QCOMPARE(s.planButtonText(), button);
    }
    QList<qint64> ids;
    // Ids are collected in the order offered, so the comparison covers the order as well as the
    // selection.
    for (const Plan& p : s._plans()) {
        ids.append(p.id);
    }
    QCOMPARE(ids, offered);
    QCOMPARE(s._planId, std::optional<qint64>(offered.first())); // the first offered plan is chosen
    QCOMPARE(s.planPrice(s._plans().first()), firstPrice);
    // "Pay" is the last position, whatever the number of steps.
    s._step = PurchaseStep::invoice;
    // Positions count from zero: with Plan, Pay with, Pay the invoice step is at 2, and with Plan,
    // Pay it is at 1.
    QCOMPARE(s.stepPosition(), int(s.stepLabels().size()) - 1);
}

void PurchaseRulesTest::bestValue_data() {
    QTest::addColumn<Json>("plans");
    QTest::addColumn<Json>("payment");
    QTest::addColumn<qint64>("best"); // 0: no badge
    QTest::addColumn<QStringList>("monthly"); // per offered plan, empty without a monthly line

    // The monthly figure is price / days * 30, so $12 for 90 days gives $4. The 30-day plan has no
    // monthly line, as its price already is the monthly one.
    QTest::newRow("30 days $5, 90 days $12: the 90-day plan, about $4 a month")
        << Json::array({plan(1, 30, 5), plan(2, 90, 12)}) << gateway() << qint64(2)
        << QStringList{QString(), u"≈ $4 / month"_s};
    // $3 for 30 days is $0.10 a day against about $0.13 for the longer plan. The badge does not
    // pass to the runner-up when the cheapest plan is a 30-day one.
    QTest::newRow("cheapest per day lasts 30 days: no badge")
        << Json::array({plan(1, 30, 3), plan(2, 90, 12)}) << gateway() << qint64(0)
        << QStringList{QString(), u"≈ $4 / month"_s};
    QTest::newRow("a single plan: no badge")
        << Json::array({plan(1, 90, 12)}) << gateway() << qint64(0) << QStringList{u"≈ $4 / month"_s};
    // Both plans cost $0.165 a day, so the tie goes to the one listed first.
    QTest::newRow("equal value keeps configuration order; cents when not whole")
        << Json::array({plan(1, 60, 9.9), plan(2, 120, 19.8)}) << gateway() << qint64(1)
        << QStringList{u"≈ $4.95 / month"_s, u"≈ $4.95 / month"_s};
    // Plan 1 costs nothing and plan 2 has no days to divide by. That leaves $5 / 30 = 0.167
    // against $9 / 60 = 0.15 a day, and plan 4 wins. The free plan still gets a monthly line; the
    // one with zero days gets none.
    QTest::newRow("free or dateless plans are no candidates")
        << Json::array({plan(1, 365, 0), plan(2, 0, 1), plan(3, 30, 5), plan(4, 60, 9)}) << gateway()
        << qint64(4) << QStringList{u"≈ $0 / month"_s, QString(), QString(), u"≈ $4.50 / month"_s};
    // The comparison and the monthly line use the Toman prices: 1,300,000 / 90 * 30 = 433,333.
    QTest::newRow("bank prices in Toman")
        << Json::array({plan(1, 30, 5, 500000), plan(2, 90, 12, 1300000)}) << bankOnly() << qint64(2)
        << QStringList{QString(), u"≈ 433,333 Toman / month"_s};
}

void PurchaseRulesTest::bestValue() {
    QFETCH(Json, plans);
    QFETCH(Json, payment);
    QFETCH(qint64, best);
    QFETCH(QStringList, monthly);
    PurchaseFixture f(plans, payment);
    QCOMPARE(f.state->_bestValueId(), best ? std::optional<qint64>(best) : std::nullopt);
    QStringList lines;
    for (const Plan& p : f.state->_plans()) {
        // A plan without a monthly line adds an empty string instead of being skipped, which keeps
        // the list aligned with the plans.
        lines.append(f.state->monthlyPrice(p).value_or(QString()));
    }
    QCOMPARE(lines, monthly);
    useLanguage(AppLang::fa);
    if (const auto line = f.state->monthlyPrice(f.state->_plans().last())) {
        QVERIFY(line->endsWith(u" / ماه"_s));
    }
}

void PurchaseRulesTest::usdAndRemaining() {
    // Cents are dropped for amounts that are whole before rounding. 1999.999 is not whole, so it
    // rounds up and still shows ".00".
    const std::pair<double, QString> amounts[] = {
        {5, u"$5"_s}, {4.5, u"$4.50"_s}, {0, u"$0"_s}, {12.345, u"$12.35"_s}, {1999.999, u"$2000.00"_s}};
    for (const auto& [amount, text] : amounts) {
        QCOMPARE(_usd(amount), text);
    }

    // The clock starts a quarter second past a whole second. Counting from the truncated second
    // would turn 59.9 seconds left into 60.15 and show 01:00 instead of 00:59.
    ManualClock clock(QDateTime::fromMSecsSinceEpoch(1'800'000'000'250));
    const double now = epochSeconds(clock.clock());
    const std::pair<double, QString> rows[] = {
        {0, QString()},                 // no expiry named
        {-5, QString()},                //
        {now - 1, QString()},           // passed
        {now + 0.5, QString()},         // less than a whole second left
        {now + 59.9, u"00:59"_s},       // rounded down
        {now + 3599.99, u"59:59"_s},    //
        {now + 3600, u"1:00:00"_s},     // hours unpadded, minutes and seconds two digits
        {now + 36061, u"10:01:01"_s}};
    for (const auto& [expiresAt, text] : rows) {
        Invoice invoice;
        invoice.expiresAt = expiresAt;
        QCOMPARE(_remaining(invoice, clock.clock()), text);
    }
}

void PurchaseRulesTest::eligibility() {
    // option() takes the code, then optionally a network, a dollar minimum and a name. USDT is
    // given no minimum here and stays eligible for both plans.
    const Json options = Json::array({option("TRX", "TRC20", 10, "Tron"), option("USDT"),
                                      option("BTC", "", 50, "Bitcoin")});
    PurchaseFixture f(Json::array({plan(1, 30, 10), plan(2, 30, 9.99)}), gateway(options));
    PurchaseState& s = *f.state;

    // At exactly $10 the $10 minimum is met.
    s._toMethod();
    QList<MethodTile> tiles = s.methodTiles();
    QCOMPARE(tiles.size(), 3);
    QCOMPARE(tiles[0].title, u"Tron · TRC20"_s);
    QVERIFY(tiles[0].eligible && tiles[0].selected);
    QCOMPARE(tiles[0].subtitle, u"Network: TRC20"_s);
    QCOMPARE(tiles[1].title, u"USDT"_s); // the code when there is no name
    QCOMPARE(tiles[1].subtitle, u"Available for this plan"_s);
    QVERIFY(!tiles[2].eligible);
    QCOMPARE(tiles[2].subtitle, u"Needs a plan of $50 or more"_s);

    // At $9.99 it is not, and it cannot be chosen.
    s._step = PurchaseStep::plan;
    s.selectPlan(2);
    s._toMethod();
    tiles = s.methodTiles();
    QVERIFY(!tiles[0].eligible && !tiles[0].selected);
    QCOMPARE(tiles[0].subtitle, u"Needs a plan of $10 or more"_s);
    QCOMPARE(s._currency, u"USDT"_s);
    // Choosing an ineligible currency is ignored without an error, and the earlier choice stays.
    s.selectCurrency(u"TRX"_s);
    QCOMPARE(s._currency, u"USDT"_s);
    s.selectCurrency(u"BTC"_s);
    QCOMPARE(s._currency, u"USDT"_s);
    useLanguage(AppLang::fa);
    QCOMPARE(s.methodTiles()[0].subtitle, u"حداقل پرداخت \u2068$10\u2069؛ برای این پلن کافی نیست"_s);
    QCOMPARE(s.methodTiles()[0].title, u"Tron · TRC20"_s);

    // No option at all fits: nothing chosen and nothing to create.
    f.configure(Json::array({plan(2, 30, 9.99)}), gateway(Json::array({option("TRX", "", 10)})));
    // USDT was chosen before and is no longer on offer, so _toMethod has to clear the choice, not
    // just leave it as it was.
    s._step = PurchaseStep::plan;
    s._toMethod();
    QVERIFY(s._currency.isEmpty());
    QVERIFY(!s.anyEligible() && !s.createEnabled());
}

void PurchaseRulesTest::currencyKeptOrReplaced() {
    // The order matters: USDT stands before TRX. At $12 both qualify, so TRX surviving the plan
    // change shows that the choice is kept and not picked anew.
    const Json options = Json::array({option("BTC", "", 20), option("USDT"), option("TRX", "", 10)});
    PurchaseFixture f(Json::array({plan(1, 90, 25), plan(2, 30, 12), plan(3, 7, 5)}), gateway(options));
    PurchaseState& s = *f.state;
    s._toMethod();
    QCOMPARE(s._step, PurchaseStep::method);
    QCOMPARE(s._currency, u"BTC"_s); // the first eligible one
    s.selectCurrency(u"TRX"_s);
    s.back();
    QCOMPARE(s._step, PurchaseStep::plan);

    // A cheaper plan for which TRX still qualifies keeps it.
    s.selectPlan(2);
    s._toMethod();
    QCOMPARE(s._currency, u"TRX"_s);
    // One for which it does not falls back to the first eligible one (BTC needs $20 as well).
    s.back();
    s.selectPlan(3);
    // A leftover message is planted to check that moving on to the method step clears it.
    s._message = u"old"_s;
    s._toMethod();
    QCOMPARE(s._currency, u"USDT"_s);
    QVERIFY(s._message.isEmpty());
    QVERIFY(s.createEnabled());
    // Going back is refused while an invoice is being created.
    s._busy = true;
    s.back();
    QCOMPARE(s._step, PurchaseStep::method);
    s._busy = false;
}

void PurchaseRulesTest::safeBankUrl_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("safe"); // empty: refused

    // The server column decides whether plain http is acceptable: it takes a loopback server
    // together with a loopback link. https links are accepted with a remote server.
    const QString remote = u"https://api.zentrel.example"_s;
    const QString local = u"http://127.0.0.1:8787"_s;
    QTest::newRow("https") << remote << u"  https://bank.example/pay?id=7  "_s << u"https://bank.example/pay?id=7"_s;
    QTest::newRow("upper-case scheme is normalised")
        << remote << u"HTTPS://Bank.Example/pay"_s << u"https://bank.example/pay"_s;
    QTest::newRow("http to a real host") << remote << u"http://bank.example/pay"_s << QString();
    QTest::newRow("http to a real host from the local server")
        << local << u"http://bank.example/pay"_s << QString();
    QTest::newRow("http loopback link from a real server")
        << remote << u"http://127.0.0.1:8787/pay/ZN1"_s << QString();
    QTest::newRow("http loopback link from the local server")
        << local << u"http://127.0.0.1:8787/pay/ZN1"_s << u"http://127.0.0.1:8787/pay/ZN1"_s;
    // The two loopback spellings differ, localhost and [::1], so the hosts need not match as text.
    QTest::newRow("localhost from the local server")
        << u"http://localhost:8787"_s << u"http://[::1]:8787/pay/ZN1"_s << u"http://[::1]:8787/pay/ZN1"_s;
    // The part before the @ is user information and the real host is evil.example, although the
    // link reads as if it led to the bank.
    QTest::newRow("user information") << remote << u"https://bank.example@evil.example/pay"_s << QString();
    QTest::newRow("user information on loopback")
        << local << u"http://u:p@127.0.0.1:8787/pay"_s << QString();
    QTest::newRow("javascript") << remote << u"javascript:alert(1)"_s << QString();
    QTest::newRow("no host") << remote << u"https:///pay"_s << QString();
    // Spaces around a link are trimmed, as in the first row, but one inside it makes the link
    // refused.
    QTest::newRow("inner space") << remote << u"https://bank.example/a b"_s << QString();
    QTest::newRow("empty") << remote << QString() << QString();
    QTest::newRow("other scheme") << remote << u"ftp://bank.example/pay"_s << QString();
}

void PurchaseRulesTest::safeBankUrl() {
    QFETCH(QString, server);
    QFETCH(QString, link);
    QFETCH(QString, safe);
    AccountFixture f;
    AccountController account(f.bridge, f.tunnel, *f.store, *f.protector, f.clock.clock(), server);
    RecordingBridge links;
    PurchaseState s(account, links, f.clock.clock());
    // A refused link must give no value at all; an empty string would fail the comparison.
    QCOMPARE(s._safeBankUrl(link), safe.isEmpty() ? std::nullopt : std::optional<QString>(safe));
}

void PurchaseRulesTest::createError() {
    const auto answer = [](Json body) { return BackendResult(400, std::move(body), false); };
    QCOMPARE(PurchaseState::_createError(answer({{"ok", false}, {"code", "below_minimum"}, {"min_toman", 500000}})),
             u"The minimum for bank payment is 500,000 Toman. Choose a bigger plan."_s);
    // A fractional minimum is cut down to whole Toman, so 75000.9 reads 75,000 and not 75,001.
    QCOMPARE(PurchaseState::_createError(answer({{"ok", false}, {"code", "below_minimum"}, {"min_toman", 75000.9}})),
             u"The minimum for bank payment is 75,000 Toman. Choose a bigger plan."_s);
    // A minimum that does not read as a positive amount gives the answer's own text.
    const BackendResult unreadable = answer({{"ok", false}, {"code", "below_minimum"}, {"min_toman", "lots"}});
    // The expected text is taken from the answer itself, so the test holds whatever its wording
    // is.
    QCOMPARE(PurchaseState::_createError(unreadable), unreadable.message());
    QCOMPARE(PurchaseState::_createError(answer({{"ok", false}, {"code", "payments_off"}})),
             answer({{"ok", false}, {"code", "payments_off"}}).message());
    useLanguage(AppLang::fa);
    // A minimum sent as a numeric string is accepted too, unlike "lots" above.
    QCOMPARE(PurchaseState::_createError(answer({{"ok", false}, {"code", "below_minimum"}, {"min_toman", "250000"}})),
             u"حداقل مبلغ پرداخت با درگاه بانکی \u2068250,000 تومان\u2069 است؛ پلن بزرگ\u200cتری انتخاب کنید."_s);
}

// This variant starts a QCoreApplication without the GUI, so tests added here cannot create
// widgets.
QTEST_GUILESS_MAIN(PurchaseRulesTest)
#include "test_purchase_rules.moc"
