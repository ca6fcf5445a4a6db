/*
 * Builds the client's objects from one set of options and wires them to each other. The public
 * constructor and create() both end in the private constructor, which receives the protector and
 * makes the store, tunnel, account controller, window and page in that order, since later objects
 * are handed references to earlier ones. A tunnel or view given in the options takes the place of
 * an owned one.
 */
#include "quorvia/app/composition.h"

#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/backend/backend_client.h"
#include "quorvia/core/state/app_store.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/core/tunnel/tunnel_controller.h"
#include "quorvia/platform/platform_bridge.h"
#include "quorvia/ui/shell/main_window.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace quorvia {

// options is copied, not moved: argument evaluation order is unspecified, so a move could empty
// dataDir before the protector reads it.
Composition::Composition(CompositionOptions options)
    : Composition(options, createDataProtector(options.dataDir, options.protector)) {}

QCoro::Task<std::unique_ptr<Composition>> Composition::create(CompositionOptions options) {
    std::unique_ptr<DataProtector> protector = createDataProtector(options.dataDir, options.protector);
    co_await protector->prepare();
    // Plain new, because make_unique cannot reach the private constructor.
    co_return std::unique_ptr<Composition>(new Composition(std::move(options), std::move(protector)));
}

Composition::Composition(CompositionOptions options, std::unique_ptr<DataProtector> protector)
    : _bridge(*options.bridge), _protector(std::move(protector)) {
    const auto step = [&options](const char* what) {
        if (options.step) {
            options.step(what);
        }
    };
    _store = AppStore::openNow(options.storePath.isEmpty() ? QDir(options.dataDir).filePath(u"app_state.json"_s)
                                                           : options.storePath);
    if (options.loadLocale) {
        AppLocale::instance().load(*_store);
    }
    if (options.tunnel) {
        _tunnel = options.tunnel;
    } else {
        _ownTunnel = WindowsTunnelController::createController();
        _tunnel = _ownTunnel.get();
    }
    _account = std::make_unique<AccountController>(
        _bridge, options.accountTunnel ? *options.accountTunnel : static_cast<TunnelControl&>(*_tunnel), *_store,
        *_protector, systemClock(), options.backendUrl.value_or(defaultBackendUrl()));
    if (!options.requestUrl.isEmpty()) {
        // The factory ignores the base it is passed, so requestUrl wins over backendUrl.
        _account->setClientFactory(
            [url = options.requestUrl](QString) { return std::make_unique<HttpBackendApi>(url); });
    }
    HomeView* view = options.view;
    if (!view) {
        _window = std::make_unique<MainWindow>(*_store, *_account, _bridge);
        view = _window.get();
        step("window made");
    }
    _page = std::make_unique<HomePage>(*_tunnel, *_account, _bridge, *_store, *view);
    _page->setTimings(options.timings);
    if (options.route) {
        RouteSettings route = _page->routeSettings();
        options.route(route);
        _page->setRouteSettings(std::move(route));
    }
    if (options.pingFactory) {
        _page->setPingFactory(std::move(options.pingFactory));
    }
    // The page needs its view at construction, so the window is made first and is given the page
    // only here.
    if (_window) {
        _window->setHomePage(*_page);
        step("home screen built");
    }
}

// The page goes first: it keeps a reference to its view, the window, which draws the account.
void Composition::takeDownPage() {
    _page.reset();
    _window.reset();
}

Composition::~Composition() {
    takeDownPage();
    // Goes after the page and window; the remaining members follow in reverse declaration order:
    // own tunnel, store, protector.
    _account.reset();
}

} // namespace quorvia
