// Buying Premium in the window against the local account server: a gateway invoice paid on the
// server's local payment page, a bank invoice paid the same way while the window is in the
// background, and the demo gift code. The test plays the browser with plain HTTP requests.
#include "tests/core/account_fixture.h"
#include "quorvia/app/composition.h"
#include "quorvia/core/home/home_page.h"
#include "quorvia/core/servers/proxy_ping_controller.h"
#include "quorvia/ui/account/account_card.h"
#include "quorvia/ui/purchase/purchase_ui.h"
#include "quorvia/ui/shell/main_window.h"
#include "quorvia/ui/overlay/overlay_host.h"
#include "quorvia/ui/theme/theme.h"
#include "tests/support/fake_platform.h"
#include "tests/support/loopback_pinger.h"
#include "tests/e2e/test_account_server_client.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

// The client as main() composes it, on the local account server with the demo data.
struct Shop {
    explicit Shop(servertest::Fixture& server) : server(server) {
        bridge.found = {{u"machine_guid"_s, u"3d1f0c2a-61b9-4e3e-b8c6-13d2e1f0a4b7"_s}};
        buildAppTheme().apply();
        CompositionOptions options;
        options.bridge = &bridge;
        options.dataDir = data.path();
        options.protector.keyFileOnly = true;
        options.backendUrl = server.server->baseUrl();
        options.route = [](RouteSettings& route) { route.endpoints.clear(); };
        options.pingFactory = loopbackPingController;
        client = await(Composition::create(std::move(options)));
        account = &client->account();
        window = client->window();
        page = &client->page();
        window->resize(480, 860);
        page->start();
        window->show();
        (void)QTest::qWaitForWindowExposed(window);
    }
    ~Shop() {
        window->overlays().dismissAll();
        (void)QTest::qWaitFor([this] { return !page->ping() || !page->ping()->running(); }, 10000);
        (void)waitQuiet([this] { return server.server->openConnections() == 0; }, std::chrono::milliseconds(200));
        page->end();
        client->takeDownPage();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        (void)settleBackendRequests();
    }

    PurchaseDialog* dialog() const {
        for (Overlay* o : window->overlays().overlays()) {
            if (auto* d = qobject_cast<PurchaseDialog*>(o); d && !d->isClosed()) {
                return d;
            }
        }
        return nullptr;
    }
    template <typename T = QAbstractButton> T* find(const QString& name) const {
        PurchaseDialog* d = dialog();
        return d ? d->findChild<T*>(name) : nullptr;
    }
    bool click(const QString& name) {
        auto* button = find(name);
        if (!button || !button->isEnabled()) {
            qWarning("no enabled %s", qPrintable(name));
            return false;
        }
        button->click();
        return true;
    }
    // The user's Premium action, as the home screen runs it.
    void openPurchase() {
        launch([](MainWindow* w, bool* done) -> QCoro::Task<void> {
            co_await w->openPurchase();
            *done = true;
        }(window, &purchaseEnded));
    }
    // "Later" on the after-purchase invitation.
    void laterAfterPurchase() {
        QAbstractButton* later = nullptr;
        (void)QTest::qWaitFor([&] {
            later = window->findChild<QAbstractButton*>(u"after-purchase-later"_s);
            return later && later->isVisible();
        }, 5000);
        if (later) {
            later->click();
        }
    }
    // The browser: loads the page it was sent to, then presses "Pay".
    bool payInBrowser() {
        if (bridge.opened.isEmpty()) {
            return false;
        }
        const QUrl link(bridge.opened.last());
        const servertest::Answer page = server.get(link.path());
        if (page.status != 200 || !page.raw.contains("id=\"pay\"")) {
            qWarning("payment page: %d", page.status);
            return false;
        }
        const servertest::Answer paid =
            server.send("POST", link.path(), "action=pay", "application/x-www-form-urlencoded");
        return paid.status == 200 && paid.raw.contains("class=\"ok\"");
    }

    servertest::Fixture& server;
    TempFolder data;
    FakeBridge bridge; // records the links the shop opens
    std::unique_ptr<Composition> client;
    AccountController* account = nullptr;
    MainWindow* window = nullptr;
    HomePage* page = nullptr;
    bool purchaseEnded = false;
};

} // namespace

class PurchaseLocalServerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { useLanguage(AppLang::en); }
    void gatewayInvoicePaidOnTheLocalPage();
    void bankInvoicePaidWhileAway();
    void demoGiftCode();
};

void PurchaseLocalServerTest::gatewayInvoicePaidOnTheLocalPage() {
    servertest::Fixture server(true);
    Shop shop(server);
    QVERIFY(await(shop.account->registerAccount(u"nika"_s, u"s3cret-pass"_s)).ok);
    QTRY_VERIFY_WITH_TIMEOUT(shop.page->banner().has_value(), 10000); // a free user sees the house banner
    QVERIFY(!shop.account->state().user->isPremium);
    // The account card, whose upgrade button is the purchase action.
    AccountCard card(*shop.account, AccountCard::Actions{{}, [&shop] { shop.openPurchase(); }, {}, {}});
    card.show();
    auto* premiumLine = card.findChild<QWidget*>(u"account-premium"_s);
    QVERIFY(premiumLine && !premiumLine->isVisibleTo(&card));
    card.findChild<QAbstractButton*>(u"card-upgrade"_s)->click();
    QTRY_VERIFY(shop.dialog());
    QVERIFY(shop.find(u"plan-1"_s) && shop.find(u"plan-3"_s));
    QVERIFY(shop.click(u"plan-2"_s));
    QVERIFY(shop.click(u"plan-next"_s));
    QTRY_VERIFY(shop.find(u"pay-USDT"_s));
    QVERIFY(shop.click(u"pay-USDT"_s));
    QVERIFY(shop.click(u"create-invoice"_s));
    QTRY_VERIFY(shop.find(u"check-invoice"_s));
    QCOMPARE(shop.bridge.opened.size(), 1);
    QVERIFY(shop.bridge.opened[0].startsWith(server.server->baseUrl() + u"/pay/ZN"_s));
    QCOMPARE(shop.find<QLabel>(u"invoice-amount"_s)->text(), u"12.99 USDT"_s);

    QVERIFY(shop.payInBrowser());
    QVERIFY(shop.click(u"check-invoice"_s)); // "I paid — check now"
    QTRY_VERIFY(!shop.dialog());
    QCOMPARE(shop.window->overlays().noticeText(), u"Payment confirmed — Premium is active."_s);
    QVERIFY(shop.account->state().user->isPremium);
    QTRY_VERIFY(premiumLine->isVisibleTo(&card)); // the card turns Premium
    QCOMPARE(card.findChild<QAbstractButton*>(u"card-upgrade"_s)->text(), u"Renew"_s);
    QTRY_VERIFY(!shop.page->banner()); // no more ads
    // Then the invitation to the channel of the demo server; joining opens it in the browser.
    QTRY_VERIFY(shop.window->findChild<QAbstractButton*>(u"after-purchase-join"_s));
    shop.window->findChild<QAbstractButton*>(u"after-purchase-join"_s)->click();
    QTRY_VERIFY(shop.purchaseEnded);
    QCOMPARE(shop.bridge.opened.last(), u"https://t.me/zentrel_news"_s);
}

void PurchaseLocalServerTest::bankInvoicePaidWhileAway() {
    servertest::Fixture server(true);
    QVERIFY(server.server->setSetting(u"bank_available"_s, u"true"_s));
    Shop shop(server);
    QVERIFY(await(shop.account->registerAccount(u"omid"_s, u"s3cret-pass"_s)).ok);

    shop.openPurchase();
    QTRY_VERIFY(shop.dialog());
    QCOMPARE(shop.find<QLabel>(u"plan-price-1"_s)->text(), u"290,000 Toman"_s);
    QVERIFY(!shop.find(u"plan-next"_s)); // no currency step with bank payment
    QVERIFY(shop.click(u"create-invoice"_s));
    QTRY_VERIFY(shop.find(u"open-payment"_s));
    // The local server's bank page is plain http on loopback, and that is what opens.
    QCOMPARE(shop.bridge.opened.size(), 1);
    QVERIFY(shop.bridge.opened[0].startsWith(u"http://127.0.0.1:"_s));
    QCOMPARE(shop.find<QLabel>(u"invoice-amount"_s)->text(), u"290,000 Toman"_s);

    // The user is in the browser; the window is out of sight meanwhile and does not poll.
    shop.window->showMinimized();
    QTRY_VERIFY(!shop.dialog()->state().timersRunning());
    QVERIFY(shop.payInBrowser());
    // Back in the window: checked at once, without waiting for the next poll.
    shop.window->showNormal();
    shop.window->activateWindow();
    QTRY_VERIFY_WITH_TIMEOUT(!shop.dialog(), 5000);
    QVERIFY(shop.account->state().user->isPremium);
    shop.laterAfterPurchase();
    QTRY_VERIFY(shop.purchaseEnded);
}

void PurchaseLocalServerTest::demoGiftCode() {
    useLanguage(AppLang::fa);
    servertest::Fixture server(true);
    Shop shop(server);
    QVERIFY(await(shop.account->registerAccount(u"sara"_s, u"s3cret-pass"_s)).ok);
    shop.openPurchase();
    QTRY_VERIFY(shop.dialog());
    QVERIFY(shop.click(u"gift-toggle"_s));
    QTRY_VERIFY(shop.find<QLineEdit>(u"coupon-field"_s));
    QTest::keyClicks(shop.find<QLineEdit>(u"coupon-field"_s), u"demo-7"_s);
    QVERIFY(shop.click(u"redeem-coupon"_s));
    QTRY_VERIFY(!shop.dialog());
    QCOMPARE(shop.window->overlays().noticeText(), u"اشتراک ویژه برای \u20687\u2069 روز فعال شد."_s); // the server's own words
    QVERIFY(shop.account->state().user->isPremium);
    QVERIFY(qAbs(shop.account->state().user->premiumDaysLeft - 7) < 0.05);
    shop.laterAfterPurchase();
    QTRY_VERIFY(shop.purchaseEnded);
}

QTEST_MAIN(PurchaseLocalServerTest)
#include "test_purchase_local_server.moc"
