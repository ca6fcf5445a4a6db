// zentrel-promo-shots: the house-ad layer in two formats, the external-ad dialog, the home
// banner, the upsell, the after-purchase invitation and the share dialog, rendered offscreen to
// DIR/<name>-<lang>.png. The creatives, pictures and offers come from an account server of its own
// on 127.0.0.1; no link is ever opened.
//
//   zentrel-promo-shots --lang fa|en --out DIR
#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/home/ad_link.h"
#include "quorvia/core/state/app_store.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/core/tunnel/tunnel_interface.h"
#include "quorvia/platform/data_protector.h"
#include "quorvia/ui/promo/house_banner.h"
#include "quorvia/ui/promo/promo_ui.h"
#include "quorvia/ui/overlay/overlay_host.h"
#include "quorvia/ui/theme/components.h"
#include "quorvia/ui/theme/theme.h"
#include "tools/account_server/account_server.h"
#include "tools/shot_support/server_rig.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <qcorotimer.h>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace quorvia;

namespace {

using Rig = shots::ServerRig;

using shots::settle;

// The window: the paper background under the overlay host, as the home screen would be.
struct Window {
    // The overlay host is created after the background and is not added to the layout, so it lies
    // over the background and takes no room in the column.
    Window() {
        root.resize(480, 800);
        root.setLayoutDirection(AppLocale::instance().direction());
        auto* outer = new QVBoxLayout(&root);
        outer->setContentsMargins(0, 0, 0, 0);
        background = new AppBackground(false);
        outer->addWidget(background);
        column = new QVBoxLayout(background);
        column->setContentsMargins(16, 16, 16, 16);
        host = new OverlayHost(&root);
        root.show();
    }
    // Held by value, so the widgets and layouts under it, which the raw pointers below only refer
    // to, are deleted with the Window.
    QWidget root;
    AppBackground* background;
    QVBoxLayout* column;
    OverlayHost* host;
};

// Yields the house part of the parsed slot, which render() tests for emptiness. The placement is
// taken by value so that the coroutine frame keeps its own copy across the wait; the account is
// only referenced and must outlive the task.
QCoro::Task<std::optional<HouseCreative>> creativeFor(AccountController& account, QString placement) {
    const BackendResult answer = co_await account.adSlot(placement);
    co_return AdSlot::fromJson(answer.data()).house;
}

QCoro::Task<void> render(Rig& rig) {
    AccountController& account = *rig.account;
    co_await account.init();
    const LoginResult login = co_await account.registerAccount(u"sara.k"_s, u"shots-pass-1"_s);
    if (!login.ok) {
        std::fprintf(stderr, "promo-shots: no account: %s\n", qPrintable(login.message));
        ++rig.failures;
        co_return;
    }
    const QString base = account.backendUrl();
    std::optional<HouseCreative> house = co_await creativeFor(account, u"before_connect"_s);
    std::optional<HouseCreative> banner = co_await creativeFor(account, u"home_banner"_s);
    if (!house || !banner) {
        std::fprintf(stderr, "promo-shots: the server sent no house creatives\n");
        ++rig.failures;
        co_return;
    }
    const auto noEvents = [](QString) {};
    {
        Window window;
        HouseCreative full = *house;
        full.format = u"fullscreen"_s;
        (void)showHouseAd(*window.host, rig.bridge, full, base, noEvents);
        co_await settle(600);
        rig.save(window.root, u"ad-fullscreen"_s);
        window.host->dismissAll();
        co_await settle();

        (void)showHouseAd(*window.host, rig.bridge, *house, base, noEvents);
        co_await settle(600);
        rig.save(window.root, u"ad-dialog"_s);
        window.host->dismissAll();
        co_await settle();

        (void)showAdDialog(*window.host, rig.bridge, QUrl(u"https://zentrel.example/offers"_s), 5, {},
                           quorvia::tr(u"Ad before connecting"_s, u"تبلیغ قبل از برقراری اتصال"_s));
        co_await settle(300);
        rig.save(window.root, u"ad-external"_s);
        window.host->dismissAll();
        co_await settle();
    }
    {
        Window window;
        window.column->addWidget(new HouseBanner(*banner, base, {}, {}, {}));
        window.column->addStretch(1);
        window.root.resize(480, 320);
        co_await settle(600);
        rig.save(window.root, u"home-banner"_s);
    }
    {
        Window window;
        (void)showUpsell(*window.host, account, {});
        co_await settle(800);
        rig.save(window.root, u"upsell"_s);
        window.host->dismissAll();
        co_await settle();

        PublicConfig config = account.state().config;
        if (config.channelLink.isEmpty()) {
            config.channelLink = u"https://t.me/zentrel_news"_s;
        }
        if (config.shareUrl.isEmpty()) {
            config.shareUrl = u"https://zentrel.example/download"_s;
        }
        (void)showAfterPurchase(*window.host, config, {});
        co_await settle(300);
        rig.save(window.root, u"after-purchase"_s);
        window.host->dismissAll();
        co_await settle();

        (void)showShareDialog(*window.host, config, {});
        co_await settle(300);
        rig.save(window.root, u"share"_s);
        window.host->dismissAll();
        co_await settle();
    }
}

QCoro::Task<void> run(Rig* rig) {
    co_await render(*rig);
    // Ends app.exec() in main() with this code: no failures give 0, and one or several give 1.
    QCoreApplication::exit(rig->failures > 0 ? 1 : 0);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption langOption(u"lang"_s, u"fa or en"_s, u"LANG"_s, u"fa"_s);
    const QCommandLineOption outOption(u"out"_s, u"Folder for the PNG files."_s, u"DIR"_s);
    parser.addOption(langOption);
    parser.addOption(outOption);
    parser.addHelpOption();
    parser.process(app);
    if (!parser.isSet(outOption)) {
        std::fprintf(stderr, "promo-shots: --out DIR is required\n");
        return 2;
    }
    // Nothing is opened from a renderer.
    adLinkOpener() = [](PlatformBridge&, QUrl) -> QCoro::Task<bool> { co_return true; };

    Rig rig;
    rig.out = parser.value(outOption);
    rig.lang = parser.value(langOption) == u"en"_s ? u"en"_s : u"fa"_s;
    QDir().mkpath(rig.out);
    if (!rig.start("promo-shots", Json{{"device_id", "WIN-7F3K2Q9M4X1C8B5D0A6E"}},
                   [](accountserver::AccountServer& server) { server.setSeedDemoData(true); })) {
        return 1;
    }

    QTimer::singleShot(0, &app, [&rig] { shots::startRun(run(&rig)); });
    return app.exec();
}
