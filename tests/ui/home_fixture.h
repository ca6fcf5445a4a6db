#pragma once
// The real window over the real home page, with an account controller talking to a scripted
// account server on loopback and a prober that opens no socket (scripted latencies). States the
// flow would take long to reach are drawn from a chosen snapshot.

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
#include "quorvia/ui/shell/main_window.h"
#include "tests/support/fake_platform.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_env.h"
#include "tests/support/home_page_setup.h"

#include <QCoreApplication>
#include <QHash>
#include <QTest>

#include <memory>

namespace quorvia::testing {

inline void setLanguage(AppLang lang) {
    TempFolder dir;
    dir.write(QStringLiteral("s.json"), lang == AppLang::en ? R"({"lang":"en"})" : R"({"lang":"fa"})");
    AppLocale::instance().load(*AppStore::openNow(dir.file(QStringLiteral("s.json"))));
}

// Latencies by host; a host not listed never answers. No socket is opened.
inline ProxyPinger scriptedPinger(QHash<QString, int> ms) {
    ConnectProbe connect = [ms](QString host, int, std::chrono::milliseconds) -> QCoro::Task<std::optional<int>> {
        const std::optional<int> value = ms.contains(host) ? std::optional(ms.value(host)) : std::nullopt;
        return [](std::optional<int> v) -> QCoro::Task<std::optional<int>> { co_return v; }(value);
    };
    HandshakeProbe handshake = [](QString, int, std::chrono::milliseconds) -> QCoro::Task<std::optional<ProbeTiming>> {
        return []() -> QCoro::Task<std::optional<ProbeTiming>> { co_return std::nullopt; }();
    };
    return ProxyPinger(connect, handshake);
}

// Opera servers on documentation addresses: (ip, region, label).
inline QList<ProxyOption> operaServers(std::initializer_list<std::tuple<const char*, const char*, const char*>> list) {
    QList<ProxyOption> options;
    int position = 1;
    for (const auto& [ip, region, label] : list) {
        options << proxyFromServer(Json{{"ip", ip}, {"port", 443}, {"region", region}, {"label", label}}, position++);
    }
    return options;
}

// The configuration's support, channel and share links.
inline Json communityLinks() {
    return Json{{"telegram", "https://t.me/zentrel_help"},
                {"channel", "https://t.me/zentrel_news"},
                {"share_url", "https://example.org/get"}};
}

struct HomeFixture {
    // `localServer`: the account server's address is on loopback (the header offers the admin
    // panel); otherwise it has a remote address and only the requests go to the scripted server.
    explicit HomeFixture(bool localServer = true, QHash<QString, int> latencies = {}) {
        dir.write(QStringLiteral("app_state.json"), "{}");
        bridge.folder = dir.path();
        server.script("GET", "/api/public/config", 200, Json{{"ok", true}});
        CompositionOptions options;
        options.bridge = &bridge;
        options.dataDir = dir.path();
        options.protector.keyFileOnly = true;
        options.backendUrl = localServer ? server.url() : QStringLiteral("https://accounts.example.invalid");
        options.requestUrl = server.url();
        options.timings.tick = std::chrono::milliseconds(100);
        options.route = [](RouteSettings& route) { route.endpoints.clear(); };
        options.pingFactory = [latencies] { return std::make_unique<ProxyPingController>(scriptedPinger(latencies)); };
        client = await(Composition::create(std::move(options)));
        store = &client->store();
        protector = &client->protector();
        tunnel = &client->tunnel();
        account = &client->account();
        window = client->window();
        page = &client->page();
        window->resize(460, 820);
    }

    ~HomeFixture() {
        window->overlays().dismissAll();
        page->end();
        (void)QTest::qWaitFor([&] { return !page->ping() || !page->ping()->running(); }, 10000);
        (void)server.settle(std::chrono::milliseconds(50));
        client->takeDownPage();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        (void)settleBackendRequests();
    }

    // Starts the page, shows the window and waits for the account's start and the first measurement.
    bool start() {
        page->start();
        window->show();
        return QTest::qWaitForWindowExposed(window) &&
               QTest::qWaitFor([&] { return page->ping() && page->ping()->lastRun().has_value(); }, 10000);
    }

    // The account server's configuration answer is `config`, and the account has refreshed it.
    void serveConfig(Json config) {
        config["ok"] = true;
        server.script("GET", "/api/public/config", 200, config);
        await(account->refreshConfig());
    }

    // The account server's configuration answer lists these servers, and the account has
    // refreshed its configuration.
    void setServers(const QList<ProxyOption>& servers) {
        Json proxies = Json::array();
        for (const ProxyOption& o : servers) {
            proxies.push_back(Json{{"ip", toStd(o.ip.value_or(QString()))},
                                   {"port", o.port},
                                   {"region", toStd(o.region)},
                                   {"label", toStd(o.label)}});
        }
        server.script("GET", "/api/public/config", 200, Json{{"ok", true}, {"proxies", proxies}});
        await(account->refreshConfig());
        if (account->state().config.serverProxies != servers) {
            QTest::qFail("the configuration did not list the servers", __FILE__, __LINE__);
        }
    }

    // Draws `state` instead of the page's own.
    void draw(const HomeState& state) {
        drawn = state;
        if (drawn.now.isNull()) {
            drawn.now = QDateTime::currentDateTime();
        }
        screen().snapshotSource = [this] { return drawn; };
        screen().refresh();
    }

    HomeScreen& screen() { return *window->homeScreen(); }
    template <typename T> T* find(const QString& name) { return window->findChild<T*>(name); }

    TempFolder dir;
    ScriptedServer server;
    FakeBridge bridge;
    std::unique_ptr<Composition> client;
    AppStore* store = nullptr;
    DataProtector* protector = nullptr;
    WindowsTunnelController* tunnel = nullptr;
    AccountController* account = nullptr;
    MainWindow* window = nullptr;
    HomePage* page = nullptr;
    HomeState drawn;
};

} // namespace quorvia::testing
