#pragma once

// The client's long-lived objects, built once and in order: the state store, the secrets'
// protector, the tunnel controller, the account controller, the window and the home page.
// main(), the test fixtures, the screen renderers and the benchmarks all build the client here;
// only the options differ. The objects go in the reverse order: the page before the window (it
// keeps a reference to its view), the window before the account it draws, and so on down.
//
// Without a window (options.view given) nothing of the widgets is made: the page talks to that
// view, and the composition can be used where no QApplication runs.

#include "quorvia/core/home/home_page.h"
#include "quorvia/platform/data_protector.h"

#include <qcorotask.h>

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quorvia {

class AccountController;
class AppStore;
class HomeView;
class MainWindow;
class PlatformBridge;
class ProxyPingController;
struct RouteSettings;
class TunnelControl;
class WindowsTunnelController;

struct CompositionOptions {
    // The platform bridge (the real one, or a test's fake); borrowed, outlives the composition.
    PlatformBridge* bridge = nullptr;
    // The data folder: the protector's key file, and the state file unless storePath names one.
    QString dataDir;
    QString storePath; // empty: <dataDir>/app_state.json
    // Loads the interface language from the store before the window is built.
    bool loadLocale = false;
    DataProtectorOptions protector;
    // A tunnel controller made elsewhere (a test rig's, a benchmark's timed one); borrowed, outlives
    // the composition. None: the platform's own, made and owned here.
    WindowsTunnelController* tunnel = nullptr;
    // What the account controller drives of the tunnel; none: the tunnel controller itself.
    TunnelControl* accountTunnel = nullptr;
    // The account server's base; unset: the built-in one.
    std::optional<QString> backendUrl;
    // Non-empty: every request goes to this address, whatever base the account controller picks
    // (tests: the scripted server behind a remote-looking backendUrl).
    QString requestUrl;
    // The page's view. None: the client's window is made and is the view.
    HomeView* view = nullptr;
    // The page's settings, read by its start.
    HomePage::Timings timings;
    std::function<void(RouteSettings&)> route; // adjusts the route check (local services, shorter waits)
    HomePage::PingFactory pingFactory; // none: real probes
    // Told each step of the build as it is done ("window made", "home screen built").
    std::function<void(const char* step)> step;
};

class Composition {
public:
    // Builds everything at once; the protector's key is made ready later, by the account
    // controller's initialisation after the first frame (asking the Secret Service can take a
    // while), and the account reads its stored secrets then.
    explicit Composition(CompositionOptions options);
    // Makes the protector's key ready first, so that the account controller reads the stored
    // secrets while it is built (tests, renderers, benchmarks).
    static QCoro::Task<std::unique_ptr<Composition>> create(CompositionOptions options);
    ~Composition();

    // Takes down the home page, then the window; the account controller and what lies below it
    // stay until the composition goes (tests let the requests still under way finish between).
    // page() and window() are unusable afterwards.
    void takeDownPage();

    Composition(const Composition&) = delete;
    Composition& operator=(const Composition&) = delete;

    PlatformBridge& bridge() const { return _bridge; }
    AppStore& store() const { return *_store; }
    DataProtector& protector() const { return *_protector; }
    WindowsTunnelController& tunnel() const { return *_tunnel; }
    AccountController& account() const { return *_account; }
    // The client's window; null when the page was given a view of its own.
    MainWindow* window() const { return _window.get(); }
    HomePage& page() const { return *_page; }

private:
    Composition(CompositionOptions options, std::unique_ptr<DataProtector> protector);

    PlatformBridge& _bridge;
    std::unique_ptr<DataProtector> _protector;
    std::unique_ptr<AppStore> _store;
    std::unique_ptr<WindowsTunnelController> _ownTunnel;
    WindowsTunnelController* _tunnel = nullptr;
    std::unique_ptr<AccountController> _account;
    std::unique_ptr<MainWindow> _window;
    std::unique_ptr<HomePage> _page;
};

} // namespace quorvia
