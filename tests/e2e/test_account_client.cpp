// The real account controller against the local account server over loopback: registration,
// refreshes, identification, password change, silent sign-in after a restart, captcha, sign-out.
#include "tests/e2e/test_account_server_client.h"

#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/state/app_store.h"
#include "quorvia/platform/data_protector.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/fake_platform.h"
#include "tests/support/fake_tunnel.h"

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

// One installation of the client: its data folder, store, protector and controller.
struct Client {
    explicit Client(const QString& serverUrl) : url(serverUrl) {
        bridge.found = {{u"machine_guid"_s, u"6f1c3f0e-9a7b-4d2b-8e3c-2b1e7d9c4a55"_s}};
        DataProtectorOptions options;
        options.keyFileOnly = true;
        protector = createDataProtector(data.path(), options);
        await(protector->prepare());
        restart();
    }
    // A new process on the same data folder.
    void restart() {
        controller.reset();
        store = AppStore::openNow(data.file(u"app_state.json"_s));
        controller = std::make_unique<AccountController>(bridge, tunnel, *store, *protector);
        const QString base = url;
        controller->setClientFactory([base](QString) { return std::make_unique<HttpBackendApi>(base); });
    }
    // The requests the controller sent on its own (identification, refreshes) have ended.
    void settle(const servertest::Fixture& server) {
        (void)waitQuiet([&] { return server.server->openConnections() == 0; }, std::chrono::milliseconds(300));
    }

    QString url;
    TempFolder data;
    std::unique_ptr<DataProtector> protector;
    std::unique_ptr<AppStore> store;
    FakeBridge bridge;
    FakeTunnel tunnel;
    // Declared last and so destroyed first, while the bridge, tunnel, store and protector handed
    // to it still exist.
    std::unique_ptr<AccountController> controller;
};

} // namespace

class AccountClientTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sessionLifecycle();
    void captchaAfterWrongPasswords();
};

void AccountClientTest::sessionLifecycle() {
    servertest::Fixture server;
    QVERIFY(server.server->port() != 0);
    // Through a relay that faults nothing and shows what the client sends.
    FaultProxy relay(server.server->port(), 1);
    relay.setRate(0);
    Client client(relay.url());
    AccountController* c = client.controller.get();

    LoginResult result = await(c->registerAccount(u"  Alice.B "_s, u"correct-horse"_s));
    QVERIFY2(result.ok, qPrintable(result.code + u' ' + result.message));
    QCOMPARE(c->state().signedInAccount, u"alice.b"_s);
    QCOMPARE(c->state().mode, AccountMode::online);
    QVERIFY(!c->deviceSecret().isEmpty());
    client.settle(server);
    QCOMPARE(relay.count("POST", "/api/device/identify"), 1);
    await(c->identifyDevice()); // identified for the account: nothing more is sent
    QCOMPARE(relay.count("POST", "/api/device/identify"), 1);
    QVERIFY(c->state().user && c->state().user->hasPassword == true);

    const QByteArray onDisk = client.data.read(u"app_state.json"_s);
    QCOMPARE(relay.bearers().size(), 1);
    QVERIFY(!onDisk.contains(relay.bearers().first()));
    QVERIFY(!onDisk.contains(c->deviceSecret().toUtf8()));

    await(c->refreshUser());
    QCOMPARE(c->state().user->accountName(), u"alice.b"_s);

    QCOMPARE(await(c->setPassword(u"wrong-current"_s, u"another-horse"_s)).code, u"bad_password"_s);
    QVERIFY(await(c->setPassword(u"correct-horse"_s, u"another-horse"_s)).ok);

    // A restart signs in silently with the protected device secret.
    const QString secret = c->deviceSecret();
    client.restart();
    c = client.controller.get();
    QCOMPARE(c->deviceSecret(), secret);
    await(c->init());
    QCOMPARE(c->state().mode, AccountMode::online);
    QVERIFY(c->hasSession());
    QVERIFY(c->state().configVersion >= 1);
    client.settle(server);

    // Sign-out ends the session on the server: the old token no longer works.
    await(c->refreshUnread());
    const QString token = QString::fromLatin1(relay.bearers().last()); // the restart's session
    await(c->signOut());
    QCOMPARE(c->state().mode, AccountMode::signedOut);
    QCOMPARE(server.get(u"/api/user/state?platform=windows&version=5.6.10"_s, token).status, 401);
    client.restart();
    c = client.controller.get();
    await(c->init());
    QCOMPARE(c->state().mode, AccountMode::signedOut);
    QCOMPARE(c->state().lastAccount, u"alice.b"_s);

    // The password sign-in works with the changed password.
    QCOMPARE(await(c->signInWithPassword(u"alice.b"_s, u"correct-horse"_s)).code, u"bad_credentials"_s);
    QVERIFY(await(c->signInWithPassword(u"Alice.B"_s, u"another-horse"_s)).ok);
    client.settle(server);
}

void AccountClientTest::captchaAfterWrongPasswords() {
    servertest::Fixture server;
    QVERIFY(server.registerUser(u"carol"_s, u"right-pass"_s).ok());
    Client client(server.url(QString()).toString(QUrl::StripTrailingSlash));
    AccountController* c = client.controller.get();

    std::optional<CaptchaChallenge> captcha;
    for (int i = 0; i < 5 && !captcha; ++i) {
        const LoginResult wrong = await(c->signInWithPassword(u"carol"_s, u"wrong-pass"_s));
        QVERIFY(!wrong.ok);
        captcha = wrong.captcha;
    }
    QVERIFY2(captcha, "the server asks for a captcha after repeated failures");
    QVERIFY(captcha->image.startsWith("\x89PNG"));

    const LoginResult fresh = await(c->refreshCaptcha(captcha->id));
    QVERIFY(fresh.ok && fresh.captcha);
    const QString digits = server.captchas.value(fresh.captcha->id);
    QVERIFY(!digits.isEmpty());
    const LoginResult solved =
        await(c->signInWithPassword(u"carol"_s, u"right-pass"_s, digits, fresh.captcha->id));
    QVERIFY2(solved.ok, qPrintable(solved.code));
    QCOMPARE(c->state().mode, AccountMode::online);
    client.settle(server);
}

QTEST_GUILESS_MAIN(AccountClientTest)
#include "test_account_client.moc"
