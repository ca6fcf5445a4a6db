// zentrel-screens: renders the real window (home screen and server picker) in chosen states to PNG
// files, offscreen, for people to look at. Not part of the product.
//
//   zentrel-screens --lang fa|en --out DIR
//
// Nothing leaves this machine: the servers are made-up documentation addresses measured by a
// scripted prober that opens no socket, and the account server is a scripted one on 127.0.0.1
// whose answers stage the account (the user, the configuration, a refused connect), except for
// the first view, which signs in to a demo account server of its own on 127.0.0.1.
#include "quorvia/app/composition.h"
#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/home/home_page.h"
#include "quorvia/core/servers/proxy_ping_controller.h"
#include "quorvia/core/state/app_store.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/core/tunnel/tunnel_controller.h"
#include "quorvia/platform/data_protector.h"
#include "quorvia/platform/platform_bridge.h"
#include "quorvia/ui/home/home_screen.h"
#include "quorvia/ui/overlay/overlay_host.h"
#include "quorvia/ui/shell/desktop_tray.h"
#include "quorvia/ui/shell/main_window.h"
#include "tools/account_server/account_server.h"
#include "tests/support/home_page_setup.h"
#include "tools/shot_support/scripted_account.h"
#include "tools/shot_support/shot_support.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>
#include <qcorotimer.h>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace quorvia;

namespace {

// Answers every platform call from memory, without touching the system. The device id is a
// constant, so it is the same on each machine and in each run.
class LocalBridge : public PlatformBridge {
public:
    explicit LocalBridge(QString folder) : _folder(std::move(folder)) {}
    QCoro::Task<QString> appDataDir() override { co_return _folder; }
    QCoro::Task<void> openUrl(QString) override { co_return; }
    QCoro::Task<bool> openLink(QUrl) override { co_return false; } // nothing is opened
    QCoro::Task<DeviceSignals> deviceSignals() override {
        co_return DeviceSignals{{u"machine_guid"_s, u"00000000-0000-4000-8000-000000000001"_s}};
    }

private:
    QString _folder;
};

// A tray that is there but shows nothing: the menu is drawn from it.
class ShotTrayIcon : public TrayIcon {
public:
    bool available() const override { return true; }
    void install(QMenu*) override {}
    void setIcon(const QIcon&, const QString&) override {}
    void notify(const QString&, const QString&) override {}
};

// The tray's four icons in a row above its menu, on the window's background.
QImage trayPicture(DesktopTray& tray) {
    QMenu& menu = *tray.menu();
    menu.ensurePolished();
    menu.adjustSize();
    const QImage drawnMenu = menu.grab().toImage();
    constexpr int icon = 32;
    constexpr int gap = 12;
    const int width = std::max(drawnMenu.width(), 4 * icon + 3 * gap) + 2 * gap;
    QImage picture(width, gap + icon + gap + drawnMenu.height() + gap, QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor(0xe9, 0xed, 0xf2));
    QPainter p(&picture);
    const bool rtl = menu.layoutDirection() == Qt::RightToLeft;
    int x = rtl ? width - gap - icon : gap;
    for (const TrayState state : {TrayState::disconnected, TrayState::connecting, TrayState::connected,
                                  TrayState::warning}) {
        p.drawPixmap(x, gap, trayIcon(state).pixmap(icon, icon));
        x += rtl ? -(icon + gap) : icon + gap;
    }
    p.drawImage(rtl ? width - gap - drawnMenu.width() : gap, gap + icon + gap, drawnMenu);
    return picture;
}

// The servers shown: documentation addresses (never reachable), with the latency each one gets.
struct Server {
    // An empty country or region means "not given", and catalogue() then leaves the key out.
    const char* ip;
    const char* country;
    const char* region;
    const char* label;
    int ms; // 0: never answers
};
constexpr Server kServers[] = {
    {"203.0.113.10", "DE", "EU", "Frankfurt", 62},  {"203.0.113.11", "NL", "EU", "Amsterdam", 71},
    {"203.0.113.12", "FR", "EU", "Paris", 118},     {"203.0.113.13", "", "EU", "اروپا ۴", 0},
    {"198.51.100.20", "US", "AM", "New York", 164}, {"198.51.100.21", "CA", "AM", "Toronto", 233},
    {"198.51.100.22", "", "AM", "آمریکا ۳", 390},   {"192.0.2.30", "JP", "AS", "Tokyo", 288},
    {"192.0.2.31", "SG", "AS", "Singapore", 0},     {"192.0.2.32", "TR", "", "Istanbul", 96},
};

// The servers as the account server's configuration lists them.
Json catalogue() {
    Json list = Json::array();
    for (const Server& s : kServers) {
        Json entry{{"ip", s.ip}, {"port", 443}, {"label", s.label}, {"kind", "opera"}};
        if (*s.country) {
            entry["country"] = s.country;
        }
        if (*s.region) {
            entry["region"] = s.region;
        }
        list.push_back(entry);
    }
    return list;
}

// The scripted account server's configuration answer: the servers and the community links.
Json configAnswer() {
    Json config = Json::object();
    config["proxies"] = catalogue();
    config["support"] = Json{{"telegram", "https://t.me/zentrel_help"},
                             {"channel", "https://t.me/zentrel_news"},
                             {"share_url", "https://example.org/get"}};
    return config;
}

std::unique_ptr<ProxyPingController> scriptedPing() {
    ConnectProbe connect = [](QString host, int, std::chrono::milliseconds) -> QCoro::Task<std::optional<int>> {
        std::optional<int> ms;
        for (const Server& s : kServers) {
            if (host == QLatin1String(s.ip) && s.ms > 0) {
                ms = s.ms;
            }
        }
        // The search is done before the coroutine starts, and the result goes in as a parameter,
        // which the coroutine frame copies. A capture would live in the temporary lambda and be
        // gone if the task resumed later.
        return [](std::optional<int> value) -> QCoro::Task<std::optional<int>> { co_return value; }(ms);
    };
    // Never yields a timing, so the figures can come from the connect probe alone.
    HandshakeProbe handshake = [](QString, int, std::chrono::milliseconds) -> QCoro::Task<std::optional<ProbeTiming>> {
        return []() -> QCoro::Task<std::optional<ProbeTiming>> { co_return std::nullopt; }();
    };
    return std::make_unique<ProxyPingController>(ProxyPinger(connect, handshake));
}

// The tall window shows the whole column; the picker is drawn in an ordinary window.
constexpr QSize kWindow(460, 820);

struct World {
    explicit World(const QString& lang) {
        folder = dir.path();
        qputenv("APPDATA", folder.toUtf8());
        qputenv("LOCALAPPDATA", folder.toUtf8());
        qputenv("XDG_DATA_HOME", folder.toUtf8());
        QFile state(QDir(folder).filePath(u"app_state.json"_s));
        state.open(QIODevice::WriteOnly);
        state.write(lang == u"en"_s ? R"({"lang":"en"})" : R"({"lang":"fa"})");
        state.close();
        bridge = std::make_unique<LocalBridge>(folder);
    }

    // The client over the made-up servers, with this account server.
    QCoro::Task<void> compose(QString backendUrl) {
        CompositionOptions o;
        o.bridge = bridge.get();
        o.dataDir = folder;
        o.loadLocale = true;
        o.protector.keyFileOnly = true;
        o.backendUrl = backendUrl;
        o.pingFactory = scriptedPing;
        o.route = [](RouteSettings& route) { route.endpoints.clear(); };
        parts = co_await Composition::create(std::move(o));
        window = parts->window();
        window->resize(kWindow);
        parts->page().start();
        window->show();
    }

    QTemporaryDir dir;
    QString folder;
    std::unique_ptr<LocalBridge> bridge;
    std::unique_ptr<Composition> parts;
    MainWindow* window = nullptr;
};

// Checks every 50 ms and returns either when done() holds or when the limit is used up, without
// telling which. With 8000 it sleeps at most 160 times; if done() already holds it does not sleep.
QCoro::Task<void> until(std::function<bool()> done, int limitMs) {
    for (int waited = 0; !done() && waited < limitMs; waited += 50) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    }
}

// Paths of written files go to standard output and failures to standard error, so the output can
// be used as a list of the pictures.
bool save(QWidget* window, const QString& file) {
    const QImage picture = window->grab().toImage();
    if (!picture.save(file, "PNG")) {
        std::fprintf(stderr, "zentrel-screens: cannot write %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    return true;
}

// The signed-in free user, as the account server describes it.
Json freeUser() {
    return Json{{"account", "sara.k"},
                {"daily_free_minutes", 30},
                {"remaining_seconds", 1500},
                {"daily_used_seconds", 300}};
}

QCoro::Task<int> render(World& w, shots::ScriptedServer& server, QString dir, QString lang) {
    co_await w.compose(server.url());
    AccountController& account = w.parts->account();
    HomePage& page = w.parts->page();
    // The account's start finds no account and no configuration yet.
    co_await shots::quiet(server);

    // A free user signs in; the configuration that follows lists the made-up servers.
    server.script("GET", "/api/public/config", 200, shots::withOk(configAnswer()));
    if (!co_await shots::signIn(account, server, u"sara.k"_s, freeUser())) {
        co_return 1;
    }
    co_await until([&] { return page.ping() && page.ping()->hasResults() && !page.ping()->running(); }, 8000);

    HomeScreen& screen = *w.window->homeScreen();
    const QDateTime now = QDateTime::currentDateTime();
    HomeState state = page.state();
    screen.snapshotSource = [&state] { return state; };

    bool ok = true;
    const auto shoot = [&](const QString& name, HomeState s) -> QCoro::Task<void> {
        state = s;
        state.now = now;
        state.selectedProxy = s.proxyAuto ? (page.ping()->best() ? page.ping()->best()->id : u"auto_eu"_s)
                                          : s.proxyManual;
        w.window->repaint();
        // The column at its full height, so that every card is in the picture.
        w.window->resize(kWindow.width(), 2400);
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
        const QWidget* last = screen.findChild<QWidget*>(u"server-card"_s);
        const int bottom = last->mapTo(w.window, QPoint(0, last->height())).y() + 48;
        w.window->resize(kWindow.width(), std::max(kWindow.height(), bottom));
        co_await QCoro::sleepFor(std::chrono::milliseconds(900)); // colour and look animations settle
        ok = save(w.window, QDir(dir).filePath(name + u"-"_s + lang + u".png"_s)) && ok;
    };

    HomeState s;
    s.proxyAuto = true;
    co_await shoot(u"home-disconnected"_s, s);
    s.busy = true;
    co_await shoot(u"home-connecting"_s, s);
    s.checkingRoute = true;
    co_await shoot(u"home-checking-route"_s, s);
    s = HomeState();
    s.connected = true;
    s.connectedSince = now.addSecs(-3723);
    s.proxyAuto = false;
    s.proxyManual = u"198.51.100.21:443"_s;
    s.mode = u"smart"_s;
    co_await shoot(u"home-connected"_s, s);
    s.routeWarning = true;
    s.mode = u"all"_s;
    co_await shoot(u"home-route-warning"_s, s);

    // The service's notices: a new version, maintenance and announcements in the configuration,
    // a connect refused for this version, and two unread messages.
    Json notices = configAnswer();
    notices["settings"] =
        Json{{"update_url_windows", "https://example.org/download"},
             {"latest_app_version_windows", "5.7.0"},
             {"maintenance_mode", true},
             {"maintenance_message", "سرور‌های اروپا امشب از ساعت ۲ تا ۳ در دسترس نیستند."}};
    notices["announcements"] = Json::array(
        {Json{{"id", 1}, {"text", "New servers in Asia are online."}, {"severity", "info"}},
         Json{{"id", 2},
              {"text", "اتصال در برخی شبکه‌های همراه کند است؛ حالت هوشمند را امتحان کنید."},
              {"severity", "warn"}},
         Json{{"id", 3}, {"text", "Payments by card work again."}, {"severity", "success"}}});
    co_await shots::serveConfig(account, server, std::move(notices));
    const QString outdated = quorvia::tr(u"This version of zentrel is no longer supported. Please update."_s,
                                         u"این نسخه از zentrel دیگر پشتیبانی نمی‌شود. لطفاً به‌روزرسانی کنید."_s);
    server.script("POST", "/api/tunnel/authorize", 403,
                  Json{{"ok", false}, {"code", "upgrade_required"}, {"error", toStd(outdated)}});
    const AuthorizeResult refused = co_await account.authorize({}, u"all"_s, {});
    server.script("GET", "/api/user/state", 200, shots::userStateAnswer(freeUser(), 2));
    co_await account.refreshUnread();
    co_await shots::quiet(server);
    if (refused.code != u"upgrade_required"_s || account.state().blockCode != refused.code ||
        account.state().unreadMessages != 2) {
        std::fprintf(stderr, "zentrel-screens: the scripted server's notices did not arrive\n");
        ok = false;
    }
    co_await shoot(u"home-announcements"_s, HomeState());
    // The plain configuration again (which lifts the version block), and no unread message.
    co_await shots::serveConfig(account, server, configAnswer());
    server.script("GET", "/api/user/state", 200, shots::userStateAnswer(freeUser()));
    co_await account.refreshUnread();
    co_await shots::quiet(server);

    // The server picker over a hand-picked server.
    s = HomeState();
    s.proxyAuto = false;
    s.proxyManual = u"203.0.113.11:443"_s;
    state = s;
    state.selectedProxy = s.proxyManual;
    w.window->resize(kWindow);
    w.window->repaint();
    co_await page.selectManualProxy(proxyById(s.proxyManual));
    w.window->overlays().hideNotice();
    (void)screen._openProxyPicker();
    co_await QCoro::sleepFor(std::chrono::milliseconds(900));
    ok = save(w.window, QDir(dir).filePath(u"picker-"_s + lang + u".png"_s)) && ok;
    w.window->overlays().dismissAll();
    co_await QCoro::sleepFor(std::chrono::milliseconds(100));

    // The tray's menu, with the icon of each state.
    ShotTrayIcon shotIcon;
    DesktopTray tray(shotIcon, *w.window, page, account, w.parts->store(), [] {});
    tray.refresh();
    const QString trayFile = QDir(dir).filePath(u"tray-menu-"_s + lang + u".png"_s);
    if (trayPicture(tray).save(trayFile, "PNG")) {
        std::printf("%s\n", qPrintable(trayFile));
    } else {
        ok = false;
    }
    co_return ok ? 0 : 1;
}

// The default window as it first shows after signing in to the demo account server: its two
// announcements, the community links and the house banner with its picture above the power button
// and its state line (home-first-view-LANG.png, the window's own size, nothing scrolled).
QCoro::Task<int> renderFirstView(QString dir, QString lang) {
    QTemporaryDir serverFolder;
    accountserver::AccountServer server(serverFolder.path());
    server.setKdfIterations(1000);
    server.setSeedDemoData(true);
    if (!server.start(0)) {
        std::fprintf(stderr, "zentrel-screens: the demo account server did not start: %s\n",
                     qPrintable(server.errorString()));
        co_return 1;
    }
    World w(lang);
    co_await w.compose(server.baseUrl());
    AccountController& account = w.parts->account();
    HomePage& page = w.parts->page();
    co_await until([&] { return account.state().config.announcements.size() >= 2; }, 8000);
    const LoginResult login = co_await account.registerAccount(u"sara.k"_s, u"shots-pass-1"_s);
    if (!login.ok) {
        std::fprintf(stderr, "zentrel-screens: no demo account: %s\n", qPrintable(login.message));
        co_return 1;
    }
    co_await until([&] { return page.banner().has_value(); }, 8000);
    // The made-up servers instead of the demo's loopback ones, so that the hero names a measured one.
    if (!server.setProxies(catalogue())) {
        std::fprintf(stderr, "zentrel-screens: the demo account server took no servers\n");
        co_return 1;
    }
    co_await account.refreshConfig();
    co_await until([&] { return page.ping() && page.ping()->hasResults() && !page.ping()->running(); }, 8000);
    w.window->overlays().hideNotice();
    co_await QCoro::sleepFor(std::chrono::milliseconds(900)); // the picture arrives, looks settle
    const bool ok = page.banner().has_value() && w.window->findChild<QWidget*>(u"house-banner"_s) &&
                    save(w.window, QDir(dir).filePath(u"home-first-view-"_s + lang + u".png"_s));
    if (!page.banner()) {
        std::fprintf(stderr, "zentrel-screens: the demo account server sent no banner\n");
    }
    w.window->overlays().dismissAll();
    page.end();
    co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    w.parts->takeDownPage();
    co_return ok ? 0 : 1;
}

QCoro::Task<void> run(World& w, shots::ScriptedServer& server, QString dir, QString lang) {
    const int rc = co_await render(w, server, dir, lang);
    // The drawn states lived in render(): the screen draws its page again, which then ends.
    w.window->homeScreen()->snapshotSource = {};
    w.window->overlays().dismissAll();
    w.parts->page().end();
    w.parts->takeDownPage();
    w.window = nullptr;
    const int first = co_await renderFirstView(dir, lang);
    QCoreApplication::exit(rc != 0 ? rc : first);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"zentrel-screens"_s);
    QCommandLineParser parser;
    const QCommandLineOption langOption(u"lang"_s, u"fa or en"_s, u"lang"_s, u"fa"_s);
    const QCommandLineOption outOption(u"out"_s, u"Folder for the PNG files"_s, u"dir"_s);
    parser.addOption(langOption);
    parser.addOption(outOption);
    parser.addHelpOption();
    parser.process(app);
    const QString lang = parser.value(langOption) == u"en"_s ? u"en"_s : u"fa"_s;
    const QString dir = parser.isSet(outOption) ? parser.value(outOption) : u"screenshots"_s;
    QDir().mkpath(dir);
    shots::ScriptedServer server;
    World world(lang);
    QTimer::singleShot(0, &app, [&] { shots::startRun(run(world, server, dir, lang)); });
    const int rc = QApplication::exec();
    if (world.parts && world.parts->window()) {
        world.parts->window()->overlays().dismissAll();
    }
    world.parts.reset();
    return rc;
}
