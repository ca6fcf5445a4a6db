// The purchase dialog as the user sees it, over the scripted account server: the steps by their
// controls, the invoice views, the closing after a confirmation also from under another dialog,
// polling that follows the window, the countdown redrawn in place, and gift codes.
#include "tests/ui/purchase_fixture.h"
#include "tests/ui/ui_waits.h"
#include "quorvia/ui/purchase/purchase_parts.h"
#include "quorvia/ui/purchase/purchase_ui.h"
#include "quorvia/ui/theme/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

// The tests drive the purchase dialog through its named controls while a scripted server answers
// its requests. Each one builds a rig, opens the dialog, scripts an answer before the click that
// asks for it, and waits for the view that follows. The dialog's result arrives through a
// coroutine in a shared outcome, whose flag tells a false result from a dialog still open. Time
// comes from the rig's clock and links go to a recorder, so countdowns and opened pages can be
// checked exactly.
struct Outcome {
    bool done = false;
    bool value = false;
};

// The value is stored before the flag, so a test that waits for done reads a finished result. The
// shared pointer keeps the outcome alive for whichever of the coroutine and the test ends last.
QCoro::Task<void> collect(QCoro::Task<bool> task, std::shared_ptr<Outcome> outcome) {
    outcome->value = co_await std::move(task);
    outcome->done = true;
}

// The window, its overlay host and the account over the scripted server.
struct DialogRig : PurchaseFixture {
    DialogRig(Json plans, Json payment) : PurchaseFixture(std::move(plans), std::move(payment)) {
        buildAppTheme().apply();
        root.resize(480, 820);
        new QVBoxLayout(&root);
        host = new OverlayHost(&root);
        root.show();
        (void)QTest::qWaitForWindowExposed(&root);
        // The dialog refreshes the configuration first: the server answers with the test's own.
        server.respond("GET", "/api/public/config", [this](const RecordedRequest&) {
            // The document is read when a request comes in, not when the answer is registered:
            // rig() fills it after this constructor has run.
            return Answer::json(200, configDocument);
        });
    }
    // This body runs before the members and the base are destroyed, so the dialog closes and its
    // deferred deletions happen while the account, the links and the server it uses still exist.
    ~DialogRig() {
        host->dismissAll();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        (void)server.settle(std::chrono::milliseconds(50));
    }

    // Opens the dialog the way the window does and returns its outcome.
    std::shared_ptr<Outcome> open(PurchaseDialogOptions options = {},
                                  std::source_location where = std::source_location::current()) {
        // Replaces whatever clock the caller put in the options. Validity then follows
        // clock.advanceSecs(), while the poll and tick intervals stay as the test gave them.
        options.clock = clock.clock();
        auto outcome = std::make_shared<Outcome>();
        launch(collect(showPurchaseDialog(*host, *account, links, options), outcome), where);
        // A timeout gives just a warning, since QVERIFY cannot be used in a function that returns
        // a value. The test then fails at its next lookup, because find() returns null without a
        // dialog.
        if (!QTest::qWaitFor([this] { return dialog() != nullptr; }, 5000)) {
            qWarning("the purchase dialog did not open");
        }
        return outcome;
    }
    // Searches all overlays instead of taking the top one, so the dialog is found under another
    // one too. A closed dialog that the host still lists is skipped.
    PurchaseDialog* dialog() const {
        for (Overlay* o : host->overlays()) {
            if (auto* d = qobject_cast<PurchaseDialog*>(o); d && !d->isClosed()) {
                return d;
            }
        }
        return nullptr;
    }
    // Null means that there is no open dialog or that the current view has no such widget. Look
    // widgets up again after each step: a redraw may have replaced them.
    template <typename T = QWidget> T* find(const QString& name) const {
        PurchaseDialog* d = dialog();
        return d ? d->findChild<T*>(name) : nullptr;
    }
    // Visibility is judged relative to the dialog, so the state of the window around it does not
    // matter. False covers both a hidden widget and a missing one; tests that need it missing use
    // !find().
    bool shown(const QString& name) const {
        QWidget* w = find(name);
        return w && w->isVisibleTo(dialog());
    }
    // A failed check here leaves this helper but not the calling test, which runs on with the
    // failure recorded. The enabled check is needed because click() on a disabled button silently
    // does nothing.
    void click(const QString& name) {
        auto* button = find<QAbstractButton>(name);
        QVERIFY2(button, qPrintable(name));
        QVERIFY2(button->isEnabled(), qPrintable(name));
        button->click();
    }

    Json plansJson;
    Json paymentJson;
    Json configDocument;
    QWidget root;
    OverlayHost* host = nullptr;
};

// A rig whose configuration is also what the server sends.
std::unique_ptr<DialogRig> rig(Json plans, Json payment) {
    // The rig lives on the heap because its server answer captures this, so the object must not
    // move. Plans and payment are passed as copies, as both are used again below.
    auto r = std::make_unique<DialogRig>(plans, payment);
    r->plansJson = plans;
    r->paymentJson = payment;
    r->configDocument = Json{{"ok", true}, {"plans", plans}, {"payment", payment},
                             {"support", {{"telegram", "https://t.me/zentrel_help"}}}};
    return r;
}

// Prices of 5 and 12 lie on either side of the minimum of 10 that some tests set for TRX.
// Quarterly comes to 4 per 30 days against 5 for Monthly, and is the plan expected to carry the
// best mark.
const Json kPlans = Json::array({plan(1, 30, 5, 0, "Monthly"), plan(2, 90, 12, 0, "Quarterly")});

qreal contrast(const QColor& a, const QColor& b) {
    const qreal la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A label's words as drawn in `shot` (the dialog's picture, which applies any effect of the
// tile): its background is the commonest colour in its box, its text the pixel that stands out
// most from it (the solid middle of a stroke).
struct DrawnText {
    QColor text;
    QColor background;
    qreal ratio() const { return contrast(text, background); }
};
DrawnText drawnText(const QImage& shot, QWidget* label, QWidget* dialog) {
    // Cropping to the picture keeps pixel() within range. A label wholly outside it leaves no
    // pixels, and the result is then a ratio of 1, which fails a readability check instead of
    // passing it.
    const QRect box = QRect(label->mapTo(dialog, QPoint(0, 0)), label->size()) & shot.rect();
    QHash<QRgb, int> counts;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            ++counts[shot.pixel(x, y)];
        }
    }
    QRgb background = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        // value() gives 0 for a colour that was not counted, so the first colour visited replaces
        // the starting value.
        if (it.value() > counts.value(background)) {
            background = it.key();
        }
    }
    // Text starts equal to the background, a ratio of 1, and each pixel with more contrast than
    // the best so far takes its place. Smoothed edges mix the two colours and lose to the middle
    // of a stroke.
    DrawnText drawn{QColor::fromRgb(background), QColor::fromRgb(background)};
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (contrast(QColor::fromRgb(it.key()), drawn.background) > drawn.ratio()) {
            drawn.text = QColor::fromRgb(it.key());
        }
    }
    return drawn;
}

} // namespace

class PurchaseDialogTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test, because some of them switch to Persian and would leave that language
    // to the next.
    void init() { useLanguage(AppLang::en); }
    void gatewayPath();
    void ineligibleTileStaysReadable();
    void manualWalletView();
    void confirmationUnderAnotherDialog();
    void pollingFollowsTheWindow();
    void countdownRedrawsInPlace();
    void lapsedBankInvoice();
    void giftCodeOnly();
    void persianLayout();
    void browserThatCannotStart();
};

void PurchaseDialogTest::gatewayPath() {
    auto r = rig(kPlans, gateway(Json::array({option("TRX", "TRC20", 10, "Tron"), option("USDT", "TRC20")})));
    auto outcome = r->open();
    QVERIFY(r->server.count("GET", "/api/public/config") >= 1); // refreshed first
    QVERIFY(r->shown(u"plan-1"_s) && r->shown(u"plan-2"_s));
    QVERIFY(r->find(u"plan-2"_s)->findChild<QLabel*>(u"plan-best"_s));
    QVERIFY(!r->find(u"plan-1"_s)->findChild<QLabel*>(u"plan-best"_s));
    QVERIFY(r->shown(u"gift-tile"_s) && !r->find(u"coupon-field"_s)); // collapsed
    QVERIFY(r->shown(u"purchase-support"_s));

    // The $5 plan cannot be paid in TRX (minimum $10).
    r->click(u"plan-next"_s);
    QVERIFY(r->shown(u"pay-USDT"_s));
    QVERIFY(!r->find<QAbstractButton>(u"pay-TRX"_s)->isEnabled());
    // TRX is listed first, yet the choice falls on USDT, the one currency this plan can be paid
    // in.
    QCOMPARE(r->dialog()->state()._currency, u"USDT"_s);
    r->click(u"pay-back"_s);
    r->click(u"plan-2"_s);
    r->click(u"plan-next"_s);
    // With the $12 plan the minimum of 10 is met; click() itself checks that the tile is enabled
    // again.
    r->click(u"pay-TRX"_s);
    QCOMPARE(r->dialog()->state()._currency, u"TRX"_s);

    r->scriptCreate(r->cryptoInvoice());
    r->click(u"create-invoice"_s);
    QTRY_VERIFY(r->shown(u"open-payment"_s));
    // The payment page opens by itself when the invoice arrives, before the button is pressed; the
    // press below makes it two.
    QCOMPARE(r->links.opened, QStringList{u"https://pay.example/ZN0001"_s});
    // The view shows what the server's invoice says, not what was picked: the scripted one is for
    // 5.00 USDT although TRX and the second plan were chosen.
    QCOMPARE(r->find<QLabel>(u"invoice-amount"_s)->text(), u"5.00 USDT"_s);
    QCOMPARE(r->find<QLabel>(u"invoice-validity"_s)->text(), u"Valid for 30:00"_s);
    // The address and the transaction field belong to payments sent by hand to a wallet.
    QVERIFY(!r->find(u"wallet-address"_s) && !r->find(u"tx-field"_s));
    r->click(u"open-payment"_s);
    QTRY_COMPARE(r->links.opened.size(), 2);

    r->scriptStatus(Json{{"order_id", "ZN0001"}, {"status", "pending"}});
    r->click(u"check-invoice"_s);
    QTRY_VERIFY(r->shown(u"purchase-message"_s));
    QCOMPARE(r->find<QLabel>(u"purchase-message"_s)->text(),
             u"Not confirmed yet. Payments usually confirm within a few minutes after you send them."_s);
    r->click(u"invoice-back"_s);
    QTRY_VERIFY(r->shown(u"plan-2"_s));

    r->click(u"purchase-close"_s);
    QTRY_VERIFY(outcome->done);
    // Closing the dialog without a payment gives false.
    QVERIFY(!outcome->value);
}

// A currency the plan is too small for is greyed, yet its name and its warning keep the 4.5:1 of
// readable text against the greyed tile (the whole tile faded to 75 % drew the warning at 2.4:1),
// measured on the dialog's own picture; the greyed name still stands out less than an eligible one.
void PurchaseDialogTest::ineligibleTileStaysReadable() {
    useLanguage(AppLang::fa);
    auto r = rig(kPlans, gateway(Json::array({option("TRX", "TRC20", 10, "Tron"), option("USDT", "TRC20")})));
    r->root.setLayoutDirection(Qt::RightToLeft);
    r->open();
    r->click(u"plan-1"_s);
    r->click(u"plan-next"_s);
    QVERIFY(r->shown(u"pay-TRX"_s));
    QVERIFY(!r->find(u"pay-TRX"_s)->isEnabled());
    QVERIFY(settled(r->dialog())); // the step's change drawn to its end
    PurchaseDialog* dialog = r->dialog();
    // One picture serves all the measurements, so the greyed and the eligible tile are compared in
    // the same state.
    const QImage shot = dialog->grab().toImage();
    const DrawnText eligible = drawnText(shot, r->find(u"pay-title-USDT"_s), dialog);
    for (const QString& name : {u"pay-title-TRX"_s, u"pay-subtitle-TRX"_s}) {
        const DrawnText drawn = drawnText(shot, r->find(name), dialog);
        QVERIFY2(drawn.ratio() >= 4.5, qPrintable(u"%1: %2 on %3 is %4:1"_s.arg(name, drawn.text.name(),
                                                                              drawn.background.name())
                                                      .arg(drawn.ratio(), 0, 'f', 2)));
    }
    const DrawnText greyed = drawnText(shot, r->find(u"pay-title-TRX"_s), dialog);
    QVERIFY2(greyed.background != eligible.background, qPrintable(greyed.background.name()));
    // If the eligible name has 12:1, the greyed one must stay below 9:1. Together with the floor
    // of 4.5 this needs an eligible name above 6:1.
    QVERIFY2(greyed.ratio() < eligible.ratio() * 0.75,
             qPrintable(u"greyed %1:1, eligible %2:1"_s.arg(greyed.ratio()).arg(eligible.ratio())));
}

void PurchaseDialogTest::manualWalletView() {
    auto r = rig(kPlans, manualWallet("TRC20"));
    r->open();
    r->scriptCreate(r->manualInvoice());
    // With a manual wallet the invoice is created straight from the first view; the gateway tests
    // go through plan-next before it.
    r->click(u"create-invoice"_s);
    QTRY_VERIFY(r->shown(u"wallet-address"_s));
    QVERIFY(r->links.opened.isEmpty());
    QCOMPARE(r->find<AddressText>(u"wallet-address"_s)->text(), u"TQx9wallet"_s);
    QCOMPARE(r->find(u"wallet-address"_s)->layoutDirection(), Qt::LeftToRight);
    QCOMPARE(r->find<QLabel>(u"network-warning"_s)->text(),
             u"Send only on the TRC20 network, otherwise the money is lost."_s);
    QCOMPARE(r->find<QLabel>(u"invoice-amount"_s)->text(), u"5.00 USDT (TRC20)"_s);
    QVERIFY(!r->find(u"open-payment"_s));
    r->click(u"wallet-copy"_s);
    QCOMPARE(QGuiApplication::clipboard()->text(), u"TQx9wallet"_s);
    QCOMPARE(r->host->noticeText(), u"Copied."_s);

    // A TxID typed into the field survives the redraws and goes out trimmed.
    auto* field = r->find<QLineEdit>(u"tx-field"_s);
    field->setFocus();
    QTest::keyClicks(field, u" ab12cd34ef56ab12 "_s);
    Json review = r->manualInvoice();
    review["status"] = "review";
    // The answer is held back by 100 ms to leave time to see the button disabled while the request
    // is on its way.
    r->server.script("POST", "/api/payments/submit", Answer::json(200, Json{{"ok", true}, {"invoice", review}}).after(100));
    r->click(u"submit-tx"_s);
    // The first half also guards the second against null: once the review view has replaced the
    // field, the button may be gone.
    QTRY_VERIFY(!r->find<QAbstractButton>(u"submit-tx"_s) || !r->find<QAbstractButton>(u"submit-tx"_s)->isEnabled());
    QTRY_VERIFY(r->shown(u"invoice-review"_s));
    QCOMPARE(dumpJson(r->server.requestsTo("POST", "/api/payments/submit").last().json()),
             QByteArray(R"({"order_id":"ZN0002","tx_hash":"ab12cd34ef56ab12"})"));
    QVERIFY(!r->find(u"tx-field"_s)); // under review there is nothing more to send
}

void PurchaseDialogTest::confirmationUnderAnotherDialog() {
    auto r = rig(kPlans, gateway());
    auto outcome = r->open();
    r->click(u"plan-next"_s);
    r->scriptCreate(r->cryptoInvoice());
    r->click(u"create-invoice"_s);
    QTRY_VERIFY(r->shown(u"check-invoice"_s));

    // Another dialog opens on top (a sign-in, an ad…), then the payment is confirmed.
    auto* other = new Overlay;
    other->makeCard();
    r->host->open(other);
    // Makes sure that the purchase dialog is really covered; otherwise the checks below would say
    // nothing about closing from underneath.
    QCOMPARE(r->host->top(), other);
    // The answer carries the user along with the completed invoice, and the account has to take
    // Premium over from it.
    r->server.script("GET", "/api/payments/status", 200,
                     Json{{"ok", true}, {"invoice", {{"order_id", "ZN0001"}, {"status", "completed"}}},
                          {"user", premiumUser()}});
    launch(r->dialog()->state()._check(true));
    QTRY_VERIFY(outcome->done);
    // A gift code that is accepted ends with true, a payment confirmed under another dialog with
    // false.
    QVERIFY(!outcome->value); // without a result: nothing follows it
    QCOMPARE(r->host->overlays(), QList<Overlay*>{other}); // removed from under it
    QCOMPARE(r->host->noticeText(), u"Payment confirmed — Premium is active."_s);
    QVERIFY(r->host->noticeVisible());
    QVERIFY(r->account->state().user->isPremium);
}

void PurchaseDialogTest::pollingFollowsTheWindow() {
    auto r = rig(kPlans, gateway());
    PurchaseDialogOptions options;
    // Short enough for several polls within the test; two status requests without a press of the
    // check button show that polling repeats.
    options.pollInterval = std::chrono::milliseconds(150);
    r->open(options);
    r->click(u"plan-next"_s);
    r->scriptCreate(r->cryptoInvoice());
    r->scriptStatus(Json{{"order_id", "ZN0001"}, {"status", "pending"}});
    r->click(u"create-invoice"_s);
    QTRY_VERIFY(r->statusRequests() >= 2);

    r->root.showMinimized();
    QTRY_VERIFY(!r->dialog()->state().timersRunning());
    // A check begun before the timers stopped has to finish first, so that it cannot disturb the
    // count taken next.
    QTRY_VERIFY(!r->dialog()->state()._checking());
    const int before = r->statusRequests();
    // More than three intervals of 150 ms, so a timer left running would show up as extra
    // requests.
    QTest::qWait(500); // no poll while minimised: the time that passes is what is tested
    QCOMPARE(r->statusRequests(), before);

    r->root.showNormal();
    r->root.activateWindow();
    QTRY_VERIFY(r->dialog()->state().timersRunning());
    QTRY_VERIFY(r->statusRequests() > before);
}

void PurchaseDialogTest::countdownRedrawsInPlace() {
    auto r = rig(kPlans, gateway());
    PurchaseDialogOptions options;
    // Polling is put out of the way, so that the changes below can come from the clock alone; the
    // test ends with no status request.
    options.pollInterval = std::chrono::minutes(5);
    options.tickInterval = std::chrono::milliseconds(50);
    r->open(options);
    r->click(u"plan-next"_s);
    r->scriptCreate(r->cryptoInvoice("ZN0001", "pending", 65));
    r->click(u"create-invoice"_s);
    QTRY_VERIFY(r->shown(u"invoice-validity"_s));
    // The QPointer turns null when the widget is deleted, so it shows whether the view was rebuilt
    // or just its label changed.
    QPointer<QWidget> content = r->dialog()->findChild<QScrollArea*>(u"purchase-scroll"_s)->widget();
    QCOMPARE(r->find<QLabel>(u"invoice-validity"_s)->text(), u"Valid for 01:05"_s);
    // The invoice has 65 s to run: 01:05 at first, 00:55 after these 10, and 5 s past its end
    // after the 60 that follow.
    r->clock.advanceSecs(10);
    QTRY_COMPARE(r->find<QLabel>(u"invoice-validity"_s)->text(), u"Valid for 00:55"_s);
    QVERIFY(content); // not rebuilt
    // When the time is up the lapsed view replaces it, without a server answer.
    r->clock.advanceSecs(60);
    QTRY_VERIFY(r->shown(u"invoice-expired"_s));
    QVERIFY(r->shown(u"start-over"_s));
    // The order number remains readable after the invoice has lapsed.
    QCOMPARE(r->find<QLabel>(u"invoice-order"_s)->text(), u"ZN0001"_s);
    QCOMPARE(r->statusRequests(), 0);
    r->click(u"start-over"_s);
    QTRY_VERIFY(r->shown(u"plan-1"_s));
}

void PurchaseDialogTest::lapsedBankInvoice() {
    auto r = rig(Json::array({plan(1, 30, 5, 290000, "Monthly")}), bankOnly());
    r->open();
    // The plan's Toman price, 290000, is shown with its thousands grouped.
    QCOMPARE(r->find<QLabel>(u"plan-price-1"_s)->text(), u"290,000 Toman"_s);
    QCOMPARE(r->find<QPushButton>(u"create-invoice"_s)->text(), u"Continue to bank payment"_s);
    r->scriptCreate(r->bankInvoice());
    r->click(u"create-invoice"_s);
    QTRY_VERIFY(r->shown(u"open-payment"_s));
    // The amount is the one in the bank invoice, which differs from the plan's price above.
    QCOMPARE(r->find<QLabel>(u"invoice-amount"_s)->text(), u"1,200,000 Toman"_s);
    QCOMPARE(r->find<QPushButton>(u"invoice-back"_s)->text(), u"Choose another plan"_s);
    r->scriptStatus(Json{{"order_id", "ZN0003"}, {"status", "cancelled"}});
    r->click(u"check-invoice"_s);
    QTRY_VERIFY(r->shown(u"bank-closed"_s));
    // Just the beginning is compared, as the label may go on after this sentence.
    QVERIFY(r->find<QLabel>(u"bank-closed"_s)->text().startsWith(u"This payment was cancelled or not completed."_s));
    QVERIFY(!r->find(u"open-payment"_s));
}

void PurchaseDialogTest::giftCodeOnly() {
    // An empty payment object offers no way to pay, so the plans stay hidden although the server
    // sends them, and the gift code is all that is left.
    auto r = rig(kPlans, Json::object());
    auto outcome = r->open();
    QVERIFY(r->shown(u"payments-off"_s));
    QVERIFY(!r->find(u"purchase-stepper"_s) && !r->find(u"plan-1"_s));
    QVERIFY(r->shown(u"coupon-field"_s)); // open without a click
    r->server.script("POST", "/api/payments/redeem-coupon", 400, refusal("invalid_coupon"));
    QTest::keyClicks(r->find<QLineEdit>(u"coupon-field"_s), u"WRONG-1"_s);
    r->click(u"redeem-coupon"_s);
    QTRY_VERIFY(r->shown(u"purchase-message"_s));
    QCOMPARE(r->find<QLineEdit>(u"coupon-field"_s)->text(), u"WRONG-1"_s); // kept for correcting
    // The field still holds the refused code and is sent as it stands; it is the scripted answer
    // that makes the second attempt succeed.
    r->server.script("POST", "/api/payments/redeem-coupon", 200, Json{{"ok", true}, {"user", premiumUser()}});
    r->click(u"redeem-coupon"_s);
    QTRY_VERIFY(outcome->done);
    QVERIFY(outcome->value);
    QCOMPARE(r->host->noticeText(), u"Premium is now active."_s);
}

void PurchaseDialogTest::persianLayout() {
    useLanguage(AppLang::fa);
    auto r = rig(Json::array({plan(1, 30, 5, 290000, "ماهانه")}), bankOnly());
    r->root.setLayoutDirection(Qt::RightToLeft);
    r->open();
    QCOMPARE(r->find<QLabel>(u"plan-price-1"_s)->text(), u"290,000 تومان"_s);
    QCOMPARE(r->find(u"plan-1"_s)->layoutDirection(), Qt::RightToLeft);
    r->scriptCreate(r->bankInvoice());
    r->click(u"create-invoice"_s);
    QTRY_VERIFY(r->shown(u"invoice-amount"_s));
    QCOMPARE(r->find(u"invoice-amount"_s)->layoutDirection(), Qt::RightToLeft); // Toman follows the language
    // The two invisible characters isolate the time, so the right-to-left words around it cannot
    // reorder its digits and colon.
    QCOMPARE(r->find<QLabel>(u"invoice-validity"_s)->text(), u"اعتبار فاکتور: \u206830:00\u2069"_s);
    QCOMPARE(r->find<QLabel>(u"purchase-account"_s)->layoutDirection(), Qt::LeftToRight);
}

void PurchaseDialogTest::browserThatCannotStart() {
    auto r = rig(kPlans, gateway());
    // Set before the invoice is created, because the first attempt to open the page comes with the
    // invoice and not with a press of the button.
    r->links.openFails = true;
    // Emptied so that the link found later must have been put there by the dialog.
    QGuiApplication::clipboard()->clear();
    r->open();
    r->click(u"plan-next"_s);
    r->scriptCreate(r->cryptoInvoice());
    r->click(u"create-invoice"_s);
    // The page opened with the new invoice fails: the link is copied and the user told so.
    QTRY_VERIFY(r->shown(u"open-payment"_s));
    // The recorder lists attempts, including those that fail.
    QCOMPARE(r->links.opened, QStringList{u"https://pay.example/ZN0001"_s});
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), u"https://pay.example/ZN0001"_s);
    QCOMPARE(r->host->noticeText(),
             u"The browser could not be opened. The payment link was copied; paste it into your browser."_s);
    // The button does the same, in the user's language; the dialog stays on the invoice.
    QGuiApplication::clipboard()->clear();
    useLanguage(AppLang::fa);
    // Passes the new language on to the dialog that is already open.
    r->host->languageChanged();
    r->click(u"open-payment"_s);
    QTRY_COMPARE(r->links.opened.size(), 2);
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), u"https://pay.example/ZN0001"_s);
    QCOMPARE(r->host->noticeText(), u"مرورگر باز نشد. پیوند پرداخت کپی شد؛ آن را در مرورگر بچسبانید."_s);
    QVERIFY(r->shown(u"open-payment"_s));
    // A browser that starts: no notice about copying.
    r->links.openFails = false;
    // Takes the earlier notice away, so that the last check does not meet the text of the failed
    // attempt.
    r->host->hideNotice();
    r->click(u"open-payment"_s);
    QTRY_COMPARE(r->links.opened.size(), 3);
    QVERIFY(!r->host->noticeText().contains(u"کپی"_s));
}

QTEST_MAIN(PurchaseDialogTest)
#include "test_purchase_dialog.moc"
