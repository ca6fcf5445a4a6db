// The application root follows the language: title, texts and direction, rebuilt on a switch.
#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/state/app_store.h"
#include "quorvia/core/home/home_page.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/core/servers/proxy_ping_controller.h"
#include "quorvia/core/tunnel/tunnel_controller.h"
#include "quorvia/platform/command_runner.h"
#include "quorvia/platform/data_protector.h"
#include "quorvia/platform/platform_bridge.h"
#include "quorvia/ui/shell/app_root.h"
#include "support/loopback_pinger.h"
#include "support/scripted_server.h"
#include "support/test_env.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

// The long-lived objects of a client over a scripted account server, none of them reaching
// beyond loopback.
struct Client {
    // The default is an empty object, so a client built without a state has no saved language; the
    // switch test relies on that to begin right to left.
    explicit Client(const QByteArray& state = "{}") {
        dir.write(u"app_state.json"_s, state);
        store = AppStore::openNow(dir.file(u"app_state.json"_s));
        // The locale is loaded before the root is built, so the first texts already come out in
        // the saved language.
        AppLocale::instance().load(*store);
        DataProtectorOptions options;
        options.keyFileOnly = true;
        protector = createDataProtector(dir.path(), options);
        await(protector->prepare());
        tunnel = WindowsTunnelController::createController();
        account = std::make_unique<AccountController>(bridge, *tunnel, *store, *protector, systemClock(),
                                                      server.url());
        server.script("GET", "/api/public/config", 200, Json{{"ok", true}});
        // The config answer is scripted before this point, so it is in place for a request made
        // while the root is being built. The hook swaps in the loopback pinger and empties the
        // endpoint list before the home page measures anything.
        root = std::make_unique<QuorviaApp>(*store, *tunnel, *account, bridge, [](HomePage& home) {
            home.pingFactory = loopbackPingController;
            home.routeSettings.endpoints.clear();
        });
    }
    ~Client() {
        // Let the first measurement finish so that no probe outlives the objects it reports to.
        (void)QTest::qWaitFor([&] { return !root->homePage().ping() || !root->homePage().ping()->running(); },
                              10000);
        // The root goes first and the event loop then runs for 100 ms, while the store, tunnel and
        // account it was given are still alive for any work left in the queue.
        root.reset();
        QTest::qWait(100);
    }

    // Declaration order matters: members are destroyed in reverse, so the folder, server, runner
    // and bridge outlive the objects built on them.
    TempFolder dir;
    ScriptedServer server;
    ProcessCommandRunner runner;
    RealPlatformBridge bridge{nullptr, runner, [](QString) -> QCoro::Task<void> { co_return; }};
    std::unique_ptr<AppStore> store;
    std::unique_ptr<DataProtector> protector;
    std::unique_ptr<WindowsTunnelController> tunnel;
    std::unique_ptr<AccountController> account;
    std::unique_ptr<QuorviaApp> root;
};

} // namespace

class AppRootTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void savedEnglishStartsLeftToRight();
    void languageSwitchRebuildsAndFlips();
};

void AppRootTest::savedEnglishStartsLeftToRight() {
    Client client(R"({"lang":"en"})");
    QCOMPARE(client.root->windowTitle(), u"zentrel"_s);
    QCOMPARE(client.root->layoutDirection(), Qt::LeftToRight);
    QCOMPARE(QApplication::layoutDirection(), Qt::LeftToRight);
    // AppLocale outlives the client, so the language is set back to Persian here while the store
    // is still open.
    await(AppLocale::instance().set(AppLang::fa, *client.store));
}

void AppRootTest::languageSwitchRebuildsAndFlips() {
    Client client;
    QuorviaApp& root = *client.root;
    root.show();
    QCOMPARE(root.layoutDirection(), Qt::RightToLeft);
    auto* tagline = root.findChild<QLabel*>(u"home-tagline"_s);
    QVERIFY(tagline);
    QCOMPARE(tagline->text(), u"یک دکمه، اتصال کل رایانه."_s);
    QTRY_VERIFY(root.findChild<QLabel*>(u"home-status"_s));
    QCOMPARE(root.findChild<QLabel*>(u"home-status"_s)->text(), u"قطع"_s);

    auto* language = root.findChild<QPushButton*>(u"header-language"_s);
    QVERIFY(language);
    QTest::mouseClick(language, Qt::LeftButton);
    // Checked without waiting: the click itself must switch the language and the direction.
    QCOMPARE(AppLocale::instance().lang(), AppLang::en);
    QCOMPARE(root.layoutDirection(), Qt::LeftToRight);
    // Waits for exactly one tagline, so that the lookup below cannot pick up a label left from
    // before the rebuild.
    QTRY_COMPARE(root.findChildren<QLabel*>(u"home-tagline"_s).size(), 1);
    QCOMPARE(root.findChild<QLabel*>(u"home-tagline"_s)->text(), u"One button connects the whole PC."_s);
    QCOMPARE(root.findChild<QLabel*>(u"home-status"_s)->text(), u"Disconnected"_s);
    // The choice must also reach the state file, not just the locale in memory.
    QVERIFY(parseJson(client.dir.read(u"app_state.json"_s)).value_or(Json())["lang"] == Json("en"));

    // The button is looked up again because the rebuild may have destroyed the one behind
    // `language`.
    QTest::mouseClick(root.findChild<QPushButton*>(u"header-language"_s), Qt::LeftButton);
    QCOMPARE(root.layoutDirection(), Qt::RightToLeft);
    QVERIFY(parseJson(client.dir.read(u"app_state.json"_s)).value_or(Json())["lang"] == Json("fa"));
}

QTEST_MAIN(AppRootTest)
#include "test_app_root.moc"
