// zentrel-account-shots: the account card in its three looks and the account dialogs, rendered
// offscreen to DIR/<name>-<lang>.png. Everything it talks to is on 127.0.0.1: the signed-out card
// and the sign-in dialog talk to a local account server of its own; the signed-in looks come from a
// second account that signs in at a scripted server answering with the user state each look needs.
//
//   zentrel-account-shots --lang fa|en --out DIR
#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/state/app_store.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/core/tunnel/tunnel_interface.h"
#include "quorvia/platform/data_protector.h"
#include "quorvia/ui/account/account_card.h"
#include "quorvia/ui/account/login_dialog.h"
#include "quorvia/ui/account/password_dialog.h"
#include "quorvia/ui/account/settings_dialog.h"
#include "quorvia/ui/overlay/overlay_host.h"
#include "quorvia/ui/theme/components.h"
#include "quorvia/ui/theme/theme.h"
#include "tools/account_server/account_server.h"
#include "tools/shot_support/scripted_account.h"
#include "tools/shot_support/server_rig.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QVBoxLayout>
#include <qcorotimer.h>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace quorvia;

namespace {

using Rig = shots::ServerRig;

using shots::settle;

// The signed-in account: its own state file beside the rig's (the same device), a scripted
// server serving the local server's configuration, and the user state each look needs.
struct SignedIn {
    shots::ScriptedServer server;
    std::unique_ptr<AppStore> store;
    std::unique_ptr<AccountController> account;

    bool open(Rig& rig) {
        const QString path = QDir(rig.dir.path()).filePath(u"signed_in_state.json"_s);
        QFile file(path);
        if (!server.isListening() || !file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "account-shots: no scripted account server\n");
            return false;
        }
        file.write(dumpJson(Json{{"device_id", toStd(rig.account->deviceId())}, {"lang", toStd(rig.lang)}}));
        file.close();
        store = AppStore::openNow(path);
        account = std::make_unique<AccountController>(rig.bridge, rig.tunnel, *store, *rig.protector,
                                                      systemClock(), server.url());
        return true;
    }
};

// The window: the paper background with the account card at the top, and the overlay host.
struct Window {
    // The widgets made here with new end up as children of root through the layouts or the
    // constructor, so they are deleted with the Window. The raw pointers below are only for
    // access.
    explicit Window(AccountController& account) {
        root.resize(440, 760);
        root.setLayoutDirection(AppLocale::instance().direction());
        auto* outer = new QVBoxLayout(&root);
        outer->setContentsMargins(0, 0, 0, 0);
        background = new AppBackground(false);
        outer->addWidget(background);
        auto* column = new QVBoxLayout(background);
        column->setContentsMargins(16, 16, 16, 16);
        card = new AccountCard(account, {});
        column->addWidget(card);
        column->addStretch(1);
        // Created after the background, so it stacks above that sibling and its dialogs cover the
        // card.
        host = new OverlayHost(&root);
        root.show();
    }
    QWidget root;
    AppBackground* background;
    AccountCard* card;
    OverlayHost* host;
};

QCoro::Task<void> cardShot(Rig& rig, AccountController& account, const QString& name) {
    QWidget frame;
    frame.setLayoutDirection(AppLocale::instance().direction());
    auto* outer = new QVBoxLayout(&frame);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* background = new AppBackground(false);
    outer->addWidget(background);
    auto* column = new QVBoxLayout(background);
    column->setContentsMargins(16, 16, 20, 20);
    column->addWidget(new AccountCard(account, {}));
    frame.resize(440, 200);
    frame.show();
    co_await settle();
    // As tall as the card needs at this width.
    frame.resize(440, frame.hasHeightForWidth() ? frame.heightForWidth(440) : frame.sizeHint().height());
    co_await settle();
    rig.save(frame, name);
}

QCoro::Task<void> render(Rig& rig, SignedIn& in) {
    AccountController& account = *rig.account;
    co_await account.init();
    // No device secret for the last account: the start leaves it signed out.
    if (account.state().mode != AccountMode::signedOut) {
        std::fprintf(stderr, "account-shots: the account did not start signed out\n");
        ++rig.failures;
    }
    co_await cardShot(rig, account, u"account-card-signed-out"_s);

    // Signed in at the scripted server, with the local server's configuration and one user
    // state after another.
    in.server.script("GET", "/api/public/config", 200, account.state().configJson);
    AccountController& signedIn = *in.account;
    Json user{{"remaining_seconds", 1140}, {"daily_free_minutes", 30}, {"has_password", false}};
    if (!co_await shots::signIn(signedIn, in.server, u"sara.k"_s, user)) {
        ++rig.failures;
    }
    co_await cardShot(rig, signedIn, u"account-card-free"_s);
    user = Json{
        {"is_premium", true}, {"premium_days_left", 23.6}, {"show_ads", false}, {"has_password", true}};
    co_await shots::serveUser(signedIn, in.server, shots::userStateAnswer(user));
    co_await cardShot(rig, signedIn, u"account-card-premium"_s);

    {
        Window window(account);
        auto* login = new LoginDialog(account);
        window.host->open(login);
        co_await settle(250);
        rig.save(window.root, u"signin-login"_s);

        // Three wrong passwords: the server asks for the security code.
        login->state().setPassword(u"not-the-password"_s);
        for (int i = 0; i < 3; ++i) {
            co_await login->state()._submit();
        }
        co_await settle(250);
        if (!login->state().captchaShown()) {
            std::fprintf(stderr, "account-shots: the server sent no security code\n");
            ++rig.failures;
        }
        rig.save(window.root, u"signin-register-captcha"_s);

        login->state()._setMode(true);
        if (auto* name = login->findChild<QLineEdit*>(u"login-username"_s)) {
            name->setText(u"newcomer"_s);
            login->state().setName(name->text());
        }
        co_await settle(200);
        rig.save(window.root, u"signin-register"_s);
        window.host->dismissAll();
        co_await settle();
    }

    user = Json{{"remaining_seconds", 1140}, {"has_password", false}};
    co_await shots::serveUser(signedIn, in.server, shots::userStateAnswer(user));
    {
        Window window(signedIn);
        window.host->open(new PasswordDialog(signedIn));
        co_await settle(250);
        rig.save(window.root, u"password-set"_s);
        window.host->dismissAll();
        co_await settle();

        window.host->open(new SettingsDialog(*window.host, signedIn, rig.bridge, {}, {}));
        co_await settle(250);
        rig.save(window.root, u"settings-signed-in"_s);
        window.host->dismissAll();
        co_await settle();

        const auto written = [](int month, int day, int hour, int minute) {
            return std::optional(QDateTime(QDate(2027, month, day), QTime(hour, minute), QTimeZone::utc()));
        };
        window.host->open(new MessagesDialog(
            {SupportMessage{u"سلام! اشتراک ویژهٔ شما فعال شد. اگر مشکلی در اتصال دارید همین‌جا بنویسید."_s,
                            written(1, 1, 9, 30)},
             SupportMessage{u"Hello! We restored the free time you lost during yesterday's outage."_s,
                            written(3, 21, 18, 5)}}));
        co_await settle(250);
        rig.save(window.root, u"messages"_s);
        window.host->dismissAll();
        co_await settle();

        auto* report = new ReportDialog(*window.host, signedIn, u"[12:00:01] engine ready"_s);
        window.host->open(report);
        co_await settle(100);
        if (auto* text = report->findChild<QPlainTextEdit*>(u"report-text"_s)) {
            text->setPlainText(quorvia::tr(
                u"The connection drops every few minutes on the Auto server."_s,
                u"اتصال روی سرور خودکار هر چند دقیقه قطع می‌شود."_s));
        }
        co_await settle(200);
        rig.save(window.root, u"report"_s);
        window.host->dismissAll();
        co_await settle();
    }
}

QCoro::Task<void> run(Rig* rig, SignedIn* in) {
    co_await render(*rig, *in);
    QCoreApplication::exit(rig->failures > 0 ? 1 : 0);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The pictures come one window after another, with server answers awaited in between; the
    // renderer ends when it has drawn them all.
    QApplication::setQuitOnLastWindowClosed(false);
    QCommandLineParser parser;
    const QCommandLineOption langOption(u"lang"_s, u"fa or en"_s, u"LANG"_s, u"fa"_s);
    const QCommandLineOption outOption(u"out"_s, u"Folder for the PNG files."_s, u"DIR"_s);
    parser.addOption(langOption);
    parser.addOption(outOption);
    parser.addHelpOption();
    parser.process(app);
    if (!parser.isSet(outOption)) {
        std::fprintf(stderr, "account-shots: --out DIR is required\n");
        return 2;
    }

    Rig rig;
    rig.out = parser.value(outOption);
    rig.lang = parser.value(langOption) == u"en"_s ? u"en"_s : u"fa"_s;
    QDir().mkpath(rig.out);
    if (!rig.start("account-shots",
                   Json{{"device_id", "WIN-7F3K2Q9M4X1C8B5D0A6E"}, {"last_account", "sara.k"}},
                   [](accountserver::AccountServer&) {})) {
        return 1;
    }
    rig.server->setSetting(u"free_gift_hours"_s, u"24"_s);
    rig.server->setSetting(u"free_gift_days"_s, u"7"_s);
    rig.server->setSetting(u"support_telegram"_s, u"\"https://t.me/+ZentrelHelp01\""_s);

    SignedIn signedIn;
    if (!signedIn.open(rig)) {
        return 1;
    }

    QTimer::singleShot(0, &app, [&rig, &signedIn] { shots::startRun(run(&rig, &signedIn)); });
    return app.exec();
}
