// The local account server's pages in a real browser (headless Chromium through ChromeDriver):
// an invoice paid by clicking "Pay", the admin panel opened with the local key link and used to
// grant Premium, no console errors under the server's Content-Security-Policy, and a screenshot
// of every page.
#include "tests/e2e/account_server_client_install.h"
#include "tests/support/web_browser.h"

#include <QDir>
#include <QFile>

using namespace servertest;
using quorvia::testing::WebBrowser;

namespace {

QString screenshotDir() {
    const QString dir = QDir(QStringLiteral(ZENTREL_BIN_DIR)).absoluteFilePath(u"../screenshots/web"_s);
    QDir().mkpath(dir);
    return QDir::cleanPath(dir);
}

// Console lines that are errors or warnings; the pages run no script, so there must be none.
QStringList problems(const QStringList& messages) {
    QStringList out;
    for (const QString& m : messages) {
        if (m.startsWith(u"SEVERE"_s) || m.startsWith(u"WARNING"_s)) {
            out << m;
        }
    }
    return out;
}

} // namespace

class WebPagesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void invoicePaidByClickingPay();
    void adminGrantsPremium();

private:
    std::unique_ptr<WebBrowser> _browser;
};

void WebPagesTest::initTestCase() {
    _browser = std::make_unique<WebBrowser>();
    QVERIFY2(_browser->start(), qPrintable(_browser->lastError()));
}

void WebPagesTest::invoicePaidByClickingPay() {
    Fixture f(true);
    const QString token = f.tokenFor(u"webpay"_s);
    Answer created = f.post(u"/api/payments/create"_s, {{"plan_id", 1}, {"currency", "USDT"}}, token);
    QVERIFY2(created.ok(), created.raw.constData());
    const QUrl link(text(created.json["invoice"], "invoice_url"));
    QVERIFY(link.host() == u"127.0.0.1"_s);

    WebBrowser& b = *_browser;
    b.consoleMessages();
    QVERIFY2(b.open(link), qPrintable(b.lastError()));
    QCOMPARE(b.title(), u"Payment · پرداخت"_s);
    const auto status = b.find(u"#status"_s);
    QVERIFY(status);
    QCOMPARE(b.text(*status), u"pending"_s);
    QVERIFY(b.saveScreenshot(screenshotDir() + u"/payment-pending.png"_s));

    const auto pay = b.find(u"#pay"_s);
    QVERIFY(pay);
    QVERIFY2(b.click(*pay), qPrintable(b.lastError()));
    QTRY_VERIFY_WITH_TIMEOUT(b.pageSource().contains(u"Payment received"_s), 10000);
    QCOMPARE(b.text(*b.find(u"#status"_s)), u"completed"_s);
    QVERIFY(!b.find(u"#pay"_s)); // nothing left to pay
    QVERIFY(b.saveScreenshot(screenshotDir() + u"/payment-paid.png"_s));

    Answer after = f.get(u"/api/payments/status?order_id="_s + link.path().mid(5), token);
    QVERIFY(after.json["invoice"]["status"] == "completed");
    QVERIFY(after.json["user"]["is_premium"] == true);
    const QStringList issues = problems(b.consoleMessages());
    QVERIFY2(issues.isEmpty(), qPrintable(issues.join(u'\n')));
}

void WebPagesTest::adminGrantsPremium() {
    Fixture f(true);
    // The account is the real client's, so its card's data can be followed after the grant.
    Client client(f);
    QVERIFY(quorvia::testing::await(client.controller->registerAccount(u"webadmin"_s, u"s3cret-pass"_s)).ok);
    QVERIFY(client.controller->state().user && !client.controller->state().user->isPremium);
    QFile keyFile(QDir(f.server->backendFolder()).filePath(u"admin_local_key.txt"_s));
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    const QString key = QString::fromLatin1(keyFile.readAll().trimmed());

    WebBrowser& b = *_browser;
    b.consoleMessages();
    // A page without the key shows the login form, not the panel.
    QVERIFY(b.open(f.url(u"/admin/users"_s)));
    QVERIFY(b.currentUrl().path() == u"/admin/login"_s);
    QVERIFY(b.saveScreenshot(screenshotDir() + u"/admin-login.png"_s));

    QVERIFY(b.open(f.url(u"/admin/local-login?key="_s + key)));
    QCOMPARE(b.currentUrl().path(), u"/admin"_s);
    QVERIFY(b.saveScreenshot(screenshotDir() + u"/admin-overview.png"_s));

    QVERIFY(b.open(f.url(u"/admin/users?q=webadmin"_s)));
    const auto user = b.find(u"//a[text()='webadmin']"_s, true);
    QVERIFY2(user, qPrintable(b.lastError()));
    QVERIFY(b.saveScreenshot(screenshotDir() + u"/admin-users.png"_s));
    QVERIFY(b.click(*user));
    QTRY_VERIFY_WITH_TIMEOUT(b.currentUrl().path() == u"/admin/user"_s, 10000);
    const auto add = b.find(u"//button[text()='Add Premium']"_s, true);
    QVERIFY(add);
    QVERIFY(b.click(*add));
    QTRY_VERIFY_WITH_TIMEOUT(b.find(u"#premium"_s) && b.text(*b.find(u"#premium"_s)) != u"—"_s, 10000);
    QVERIFY(b.saveScreenshot(screenshotDir() + u"/admin-user.png"_s));

    // The client's next refresh of the user state shows the grant (what its account card draws).
    quorvia::testing::await(client.controller->refreshUser());
    QVERIFY(client.controller->state().user && client.controller->state().user->isPremium);
    QVERIFY(qAbs(client.controller->state().user->premiumDaysLeft - 30) < 0.05);

    // Every other admin page renders under the policy as sent.
    for (const char* page :
         {"/admin/invoices", "/admin/announcements", "/admin/plans", "/admin/settings", "/admin/proxies",
          "/admin/coupons", "/admin/offers", "/admin/ads", "/admin/reports"}) {
        QVERIFY(b.open(f.url(QString::fromLatin1(page))));
        QCOMPARE(b.currentUrl().path(), QString::fromLatin1(page));
        QVERIFY(b.find(u"main"_s));
        QVERIFY(
            b.saveScreenshot(screenshotDir() + u"/admin-"_s + QString::fromLatin1(page).mid(7) + u".png"_s));
    }
    const QStringList issues = problems(b.consoleMessages());
    QVERIFY2(issues.isEmpty(), qPrintable(issues.join(u'\n')));
}

// Without a browser the test says why and ends with CTest's skip code (see tests/e2e/extra.cmake).
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString reason = WebBrowser::unavailableReason();
    if (!reason.isEmpty()) {
        qInfo("browser tests skipped: %s", qPrintable(reason));
        return 77;
    }
    WebPagesTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_web_pages.moc"
