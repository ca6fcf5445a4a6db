// The account screens against the local account server: a newcomer registers through the sign-in
// dialog, signs out, mistypes the password until the server asks for the security code, answers
// it through the dialog and is signed in again; then, with an account that has no password, the
// sign-out asks first.
#include "tests/e2e/test_account_server_client.h"

#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/state/app_store.h"
#include "quorvia/platform/data_protector.h"
#include "quorvia/ui/account/account_card.h"
#include "quorvia/ui/account/account_widgets.h"
#include "quorvia/ui/account/login_dialog.h"
#include "quorvia/ui/account/settings_dialog.h"
#include "tests/support/fake_platform.h"
#include "tests/support/fake_tunnel.h"
#include "tests/ui/account_ui_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

struct Client {
    explicit Client(servertest::Fixture& server) : _server(server) {
        bridge.found = {{u"machine_guid"_s, u"3c1d7e2a-6b4f-4a9e-9d21-5e8f0a7b6c13"_s}};
        DataProtectorOptions options;
        options.keyFileOnly = true;
        protector = createDataProtector(data.path(), options);
        await(protector->prepare());
        store = AppStore::openNow(data.file(u"app_state.json"_s));
        controller = std::make_unique<AccountController>(bridge, tunnel, *store, *protector, server.clock.clock(),
                                                         server.server->baseUrl());
    }
    // The dialogs start configuration refreshes without waiting; they end before the objects go.
    ~Client() {
        (void)QTest::qWaitFor([this] { return controller->state().configVersion >= awaitedConfigs; }, 10000);
        (void)waitQuiet([this] { return _server.server->openConnections() == 0; }, std::chrono::milliseconds(100));
    }
    int awaitedConfigs = 0;

    TempFolder data;
    std::unique_ptr<DataProtector> protector;
    std::unique_ptr<AppStore> store;
    FakeBridge bridge;
    FakeTunnel tunnel;
    std::unique_ptr<AccountController> controller;

private:
    servertest::Fixture& _server;
};

} // namespace

class AccountSignInServerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { useLanguage(AppLang::en); }
    void registerSignOutAndSignInWithTheSecurityCode();
};

void AccountSignInServerTest::registerSignOutAndSignInWithTheSecurityCode() {
    servertest::Fixture server;
    QVERIFY(server.server->setSetting(u"free_gift_hours"_s, u"24"_s));
    Client client(server);
    AccountController& account = *client.controller;
    await(account.init());
    Screen screen;
    auto* card = new AccountCard(account, {});
    screen.root.layout()->addWidget(card);

    auto field = [&](const QString& name) { return screen.find<QLineEdit>(name); };
    auto type = [&](const QString& name, const QString& text) {
        QLineEdit* edit = field(name);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
    };
    auto click = [&](const QString& name) {
        auto* button = screen.shown<QPushButton>(name);
        QVERIFY2(button, qPrintable(name));
        QTest::mouseClick(button, Qt::LeftButton);
    };
    auto errorText = [&] {
        auto* label = screen.shown<QLabel>(u"login-error"_s);
        return label ? label->text() : QString();
    };

    // 1. A newcomer creates an account; the dialog shows the server's gift terms.
    client.awaitedConfigs = account.state().configVersion + 2; // one refresh per sign-in dialog
    auto created = start(showLoginDialog(*screen.host, account));
    QTRY_VERIFY(screen.shown(u"login-dialog"_s));
    click(u"auth-tab-create"_s);
    QTRY_VERIFY(screen.shown(u"gift-notice"_s));
    QVERIFY(screen.find<QLabel>(u"gift-notice-text"_s)->text().contains(u"24 hours"_s));
    type(u"login-username"_s, u"newbie"_s);
    type(u"login-password"_s, u"first-pass-1"_s);
    type(u"login-password2"_s, u"first-pass-1"_s);
    QTest::keyClick(field(u"login-password2"_s), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(created->done, 15000);
    QCOMPARE(created->value, std::optional<bool>(true));
    QCOMPARE(account.state().signedInAccount, u"newbie"_s);
    QTRY_COMPARE(screen.find<ElidedLabel>(u"account-name"_s)->fullText(), u"newbie"_s);
    QVERIFY(account.state().user && account.state().user->hasPassword == true);

    // 2. Sign out with a password: no confirmation.
    auto settings = start(showAccountSettings(*screen.host, account, client.bridge, {}, {}));
    QTRY_VERIFY(screen.shown(u"settings-sign-out"_s));
    click(u"settings-sign-out"_s);
    QTRY_VERIFY_WITH_TIMEOUT(*settings, 15000);
    QCOMPARE(account.state().mode, AccountMode::signedOut);
    QTRY_VERIFY(screen.shown(u"card-sign-in"_s));

    // 3. Mistyped passwords until the server asks for the security code.
    auto again = start(showLoginDialog(*screen.host, account));
    QTRY_VERIFY(screen.shown(u"login-dialog"_s));
    QCOMPARE(field(u"login-username"_s)->text(), u"newbie"_s); // the last account
    for (int i = 0; i < 3; ++i) {
        type(u"login-password"_s, u"wrong-pass-%1"_s.arg(i));
        click(u"login-submit"_s);
        QTRY_VERIFY_WITH_TIMEOUT(field(u"login-password"_s)->isEnabled(), 15000);
        QCOMPARE(errorText(), u"The username or password is wrong."_s);
    }
    QTRY_VERIFY(screen.shown(u"login-captcha-box"_s));
    QVERIFY(!screen.find<CaptchaPicture>(u"login-captcha-image"_s)->image().isNull());
    QCOMPARE(server.captchas.size(), 1);
    // A wrong code: the server sends a new picture and the digits are asked again.
    type(u"login-password"_s, u"first-pass-1"_s);
    const QString firstId = server.captchas.keys().first();
    QString wrong = server.captchas.value(firstId);
    wrong[0] = wrong[0] == u'1' ? u'2' : u'1';
    type(u"login-captcha"_s, wrong);
    click(u"login-submit"_s);
    QTRY_COMPARE_WITH_TIMEOUT(errorText(), u"Those digits did not match. Type the digits from the new picture."_s, 15000);
    QTRY_VERIFY(field(u"login-captcha"_s)->hasFocus());
    QVERIFY(field(u"login-captcha"_s)->text().isEmpty());
    QCOMPARE(server.captchas.size(), 2);
    // The right code of the new picture signs in.
    QString newId;
    for (const QString& id : server.captchas.keys()) {
        if (id != firstId) {
            newId = id;
        }
    }
    type(u"login-captcha"_s, server.captchas.value(newId));
    QTest::keyClick(field(u"login-captcha"_s), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(again->done, 15000);
    QCOMPARE(again->value, std::optional<bool>(true));
    QCOMPARE(account.state().mode, AccountMode::online);

    // 4. An account without a password (as older accounts are): the reminder shows, and signing
    // out asks first.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"legacy"_s);
        db.setDatabaseName(server.server->backendFolder() + u"/account.sqlite"_s);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(u"UPDATE users SET pw_hash = NULL WHERE username = 'newbie'"_s));
        db.close();
    }
    QSqlDatabase::removeDatabase(u"legacy"_s);
    await(account.refreshUser());
    QVERIFY(account.state().user && account.state().user->hasPassword == false);
    QTRY_VERIFY(screen.shown(u"set-password-prompt"_s));
    auto last = start(showAccountSettings(*screen.host, account, client.bridge, {}, {}));
    QTRY_VERIFY(screen.shown(u"settings-sign-out"_s));
    click(u"settings-sign-out"_s);
    QTRY_VERIFY(screen.shown(u"signout-confirm"_s));
    click(u"signout-confirm-anyway"_s);
    QTRY_VERIFY_WITH_TIMEOUT(*last, 15000);
    QCOMPARE(account.state().mode, AccountMode::signedOut);
    QVERIFY(account.deviceSecret().isEmpty());
    QVERIFY(!client.store->map(u"device_secrets"_s).contains("newbie"));
}

QTEST_MAIN(AccountSignInServerTest)
#include "test_account_signin_server.moc"
