// The real account controller against the local account server, for what costs time and money:
// a permit renewed by heartbeats until the free time runs out, gift codes, free offers, an invoice
// paid on the server's own payment page, a ban from the admin panel ending the connection, and a
// support message from the admin panel read with the time it was written.
#include "tests/e2e/account_server_client_install.h"

#include "quorvia/core/backend/commerce_records.h"

#include <QRegularExpression>
#include <QUrl>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;
using servertest::Client;

namespace {

// Reads the token that the page's form would post back. The pattern needs name directly before
// value. With no match the result is empty, and the post that uses it would carry no token.
QByteArray csrfOf(const servertest::Answer& page) {
    const auto m =
        QRegularExpression(u"name=\"csrf\" value=\"([A-Za-z0-9_-]+)\""_s).match(QString::fromUtf8(page.raw));
    return m.captured(1).toLatin1();
}

} // namespace

class AccountServerWithClientTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void permitRenewedUntilFreeTimeRunsOut();
    void giftCodeOfferAndPaidInvoice();
    void banFromAdminPanelEndsConnection();
    void adminMessageArrivesWithItsDate();
};

void AccountServerWithClientTest::permitRenewedUntilFreeTimeRunsOut() {
    servertest::Fixture server;
    QVERIFY(server.server->setSetting(u"daily_free_minutes"_s, u"1"_s));
    QVERIFY(server.server->setSetting(u"heartbeat_interval_seconds"_s, u"10"_s));
    Client client(server);
    AccountController* c = client.controller.get();
    QVERIFY(await(c->registerAccount(u"yara"_s, u"s3cret-pass"_s)).ok);
    QCOMPARE(c->state().user->remainingSeconds, std::optional<qint64>(60));

    AuthorizeResult permit = await(c->authorize(QString(), u"all"_s, u"auto_am"_s));
    QVERIFY2(permit.ok, qPrintable(permit.code + u' ' + permit.message));
    QVERIFY(c->state().tunnelActive && c->state().connectionId);
    QCOMPARE(c->state().heartbeatInterval, 10);
    QCOMPARE(client.tunnel.applied.size(), 1);
    QVERIFY(c->state().runtime->hardExpiresAt() > c->state().runtime->expiresAt());

    // Ten seconds later the first heartbeat renews the permit handed to the engine; for a free
    // user it never outlasts the free time left.
    const QString firstPermit = c->state().runtime->toJsonString();
    for (int i = 0; i < 10; ++i) {
        QVERIFY(!client.second(server));
    }
    QCOMPARE(c->state().heartbeatCount, 1);
    QCOMPARE(client.tunnel.applied.size(), 2);
    QVERIFY(c->state().runtime->toJsonString() != firstPermit);
    QCOMPARE(client.tunnel.applied.last().runtimeJson, c->state().runtime->toJsonString());
    const double now = static_cast<double>(server.clock.now().toMSecsSinceEpoch()) / 1000.0;
    QVERIFY(qAbs(c->state().runtime->expiresAt() - (now + *c->state().user->remainingSeconds)) < 1.5);
    QCOMPARE(c->state().unreportedSeconds, 0); // the heartbeat's count was taken

    // The free minute ends on the client's own count, and the server agrees afterwards.
    std::optional<ForcedStop> stop;
    int seconds = 10;
    while (!stop && seconds < 120) {
        stop = client.second(server);
        ++seconds;
    }
    QVERIFY(stop);
    QCOMPARE(stop->reason, u"quota_exceeded"_s);
    QVERIFY(seconds <= 61);
    await(c->stopConnection());
    QVERIFY(!c->state().tunnelActive);
    QCOMPARE(c->state().unreportedSeconds, 0);
    AuthorizeResult again = await(c->authorize(QString(), u"all"_s, u"auto_am"_s));
    QVERIFY(!again.ok);
    QCOMPARE(again.code, u"quota_exceeded"_s);
    QVERIFY(!c->state().user->canConnect);
    QCOMPARE(c->state().user->remainingSeconds, std::optional<qint64>(0));
}

void AccountServerWithClientTest::giftCodeOfferAndPaidInvoice() {
    servertest::Fixture server(true);
    Client client(server);
    AccountController* c = client.controller.get();
    QVERIFY(await(c->registerAccount(u"zane"_s, u"s3cret-pass"_s)).ok);
    await(c->refreshConfig());
    QCOMPARE(c->state().config.plans.size(), 3);

    BackendResult coupon = await(c->redeemCoupon(u"demo-7"_s));
    QVERIFY2(coupon.ok(), qPrintable(coupon.message()));
    QVERIFY(c->state().user->isPremium);
    QVERIFY(qAbs(c->state().user->premiumDaysLeft - 7) < 0.05);
    QCOMPARE(await(c->redeemCoupon(u"DEMO-7"_s)).code(), u"coupon_used"_s);

    const QList<FreeOffer> offers = await(c->freeOffers()); // identifies the device first
    QCOMPARE(offers.size(), 1);
    QVERIFY(offers[0].claimable);
    QCOMPARE(offers[0].hours, 48);
    QVERIFY(await(c->claimFree(offers[0].id)).ok());
    QVERIFY(qAbs(c->state().user->premiumDaysLeft - 9) < 0.05);
    QVERIFY(!await(c->freeOffers())[0].claimable);

    BackendResult created = await(c->createInvoice(1, u"USDT"_s, QString()));
    QVERIFY2(created.ok(), qPrintable(created.message()));
    const Invoice invoice = Invoice::fromJson(*created.map("invoice"));
    QVERIFY(invoice.invoiceUrl.startsWith(server.server->baseUrl() + u"/pay/"_s));
    QCOMPARE(invoice.status, u"pending"_s);

    // The user clicks "Pay" on the local payment page in the browser.
    servertest::Answer paid = server.send("POST", QUrl(invoice.invoiceUrl).path(), "action=pay",
                                          "application/x-www-form-urlencoded");
    QCOMPARE(paid.status, 200);
    BackendResult status = await(c->invoiceStatus(invoice.orderId));
    QVERIFY(status.ok());
    const Invoice done = Invoice::fromJson(*status.map("invoice")).fillMissingFrom(invoice);
    QVERIFY(done.completed());
    QCOMPARE(done.planName, invoice.planName);
    QVERIFY(qAbs(c->state().user->premiumDaysLeft - 39) < 0.05);
}

void AccountServerWithClientTest::banFromAdminPanelEndsConnection() {
    servertest::Fixture server;
    Client client(server);
    AccountController* c = client.controller.get();
    QVERIFY(await(c->registerAccount(u"ada.b"_s, u"s3cret-pass"_s)).ok);
    QVERIFY(await(c->authorize(QString(), u"smart"_s, u"auto_eu"_s)).ok);

    const QString key = QString::fromLatin1(server.dir.read(u"backend/admin_local_key.txt"_s).trimmed());
    QCOMPARE(server.get(u"/admin/local-login?key="_s + key).status, 303);
    servertest::Answer users = server.get(u"/admin/users?q=ada.b"_s);
    const QString id =
        QRegularExpression(u"/admin/user\\?id=(\\d+)"_s).match(QString::fromUtf8(users.raw)).captured(1);
    QVERIFY(!id.isEmpty());
    QCOMPARE(server
                 .send("POST", u"/admin/user/ban"_s,
                       "id=" + id.toLatin1() + "&reason=spam&csrf=" + csrfOf(users),
                       "application/x-www-form-urlencoded")
                 .status,
             303);

    for (int i = 0; i < c->state().heartbeatInterval && client.forced.isEmpty(); ++i) {
        client.second(server);
    }
    QCOMPARE(client.forced.size(), 1);
    QCOMPARE(client.forced[0].reason, u"banned"_s);
    QVERIFY(!c->state().tunnelActive);
    QVERIFY(c->state().user->isBanned);
    QCOMPARE(await(c->authorize(QString(), u"smart"_s, u"auto_eu"_s)).code, u"banned"_s);
    QCOMPARE(c->state().blockCode, u"banned"_s);
}

void AccountServerWithClientTest::adminMessageArrivesWithItsDate() {
    servertest::Fixture server;
    Client client(server);
    AccountController* c = client.controller.get();
    QVERIFY(await(c->registerAccount(u"ada.b"_s, u"s3cret-pass"_s)).ok);
    const QString key = QString::fromLatin1(server.dir.read(u"backend/admin_local_key.txt"_s).trimmed());
    QCOMPARE(server.get(u"/admin/local-login?key="_s + key).status, 303);
    servertest::Answer users = server.get(u"/admin/users?q=ada.b"_s);
    const QString id =
        QRegularExpression(u"/admin/user\\?id=(\\d+)"_s).match(QString::fromUtf8(users.raw)).captured(1);
    QVERIFY(!id.isEmpty());
    server.clock.advanceSecs(90);
    const QDateTime written = server.clock.now();
    QCOMPARE(server
                 .send("POST", u"/admin/user/message"_s,
                       "id=" + id.toLatin1() + "&text=" + QUrl::toPercentEncoding(u"پیام پشتیبانی"_s) +
                           "&csrf=" + csrfOf(users),
                       "application/x-www-form-urlencoded")
                 .status,
             303);
    server.clock.advanceSecs(600); // read later: the date is the one the server wrote

    await(c->refreshUnread());
    QCOMPARE(c->state().unreadMessages, 1);
    const QList<SupportMessage> messages = await(c->fetchMessages());
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages[0].text, u"پیام پشتیبانی"_s);
    QVERIFY(messages[0].at);
    QCOMPARE(messages[0].at->toSecsSinceEpoch(), written.toSecsSinceEpoch());
    QCOMPARE(c->state().unreadMessages, 0);
}

QTEST_GUILESS_MAIN(AccountServerWithClientTest)
#include "test_account_server_with_client.moc"
