#include "quorvia/app/composition.h"
#include "quorvia/base/fire_and_forget.h"
#include "quorvia/app/startup_probe.h"
#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/state/app_store.h"
#include "quorvia/core/state/desktop_options.h"
#include "quorvia/platform/command_runner.h"
#include "quorvia/platform/file_io.h"
#include "quorvia/platform/login_item.h"
#include "quorvia/platform/platform_bridge.h"
#include "quorvia/platform/signal_reader.h"
#include "quorvia/platform/single_instance.h"
#include "quorvia/platform/system_events.h"
#include "quorvia/platform/termination.h"
#include "quorvia/core/home/home_page.h"
#include "quorvia/ui/shell/desktop_tray.h"
#include "quorvia/ui/shell/main_window.h"
#include "quorvia/ui/shell/window_front.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;
using namespace quorvia;

namespace {

// The long-lived objects; created once, in order, and kept until the process ends.
struct Client {
    ProcessCommandRunner runner;
    std::unique_ptr<SignalReader> signalReader;
    std::unique_ptr<RealPlatformBridge> bridge;
    std::unique_ptr<SingleInstance> instance;
    std::unique_ptr<Composition> parts; // store, protector, tunnel, account, window, page
    std::unique_ptr<SystemTrayIcon> trayIcon;
    std::unique_ptr<DesktopTray> tray; // goes before the page it watches
    std::unique_ptr<SystemEvents> events;
};

QCoro::Task<void> quitClient(Client& client);

QCoro::Task<void> startClient(Client& client) {
    client.signalReader = createSignalReader(client.runner, systemClock());
    // Links of every scheme go to the desktop's link-opening service.
    client.bridge = std::make_unique<RealPlatformBridge>(
        client.signalReader.get(), client.runner, LinkOpener{},
        [](const QUrl& url) { return QDesktopServices::openUrl(url); });
    const QString dataDir = co_await client.bridge->appDataDir();
    makePrivateDataFolder(dataDir); // also tightens a folder left by an earlier version
    // One client per user: a later start hands its arguments to the running one and ends here.
    client.instance = std::make_unique<SingleInstance>(dataDir);
    const SingleInstance::Role role = co_await client.instance->claim(QCoreApplication::arguments().mid(1));
    if (role != SingleInstance::Role::primary) {
        if (role == SingleInstance::Role::failed) {
            qWarning("zentrel is already running but does not answer; try again in a moment.");
        }
        const int code = role == SingleInstance::Role::secondary ? 0 : 1;
        QTimer::singleShot(0, qApp, [code] { QCoreApplication::exit(code); });
        co_return;
    }
    client.bridge->setLoginItem(createLoginItem(QCoreApplication::applicationFilePath()));
    // The device secrets' key is made ready by the account controller's initialisation, after the
    // first frame: asking the Secret Service can take a while.
    CompositionOptions options;
    options.bridge = client.bridge.get();
    options.dataDir = dataDir;
    options.loadLocale = true;
    options.step = startupMark;
    client.parts = std::make_unique<Composition>(std::move(options));
    syncStartAtLogin(client.parts->store(), client.bridge->loginItem());
    MainWindow& window = *client.parts->window();
    HomePage& home = client.parts->page();
    QObject::connect(client.instance.get(), &SingleInstance::activated, &window,
                     [window = &window] { bringToFront(*window); });
    home.start();
    client.trayIcon = std::make_unique<SystemTrayIcon>();
    client.tray = std::make_unique<DesktopTray>(*client.trayIcon, window, home, client.parts->account(),
                                                client.parts->store(), [&client] { fireAndForget(quitClient(client)); });
    window.setTray(client.tray.get());
    // The system's events (a bus connection and the network information backend, a plugin) are
    // not needed to draw the first frame: they are watched from then on.
    const auto watchSystem = [&client] {
        if (client.events) {
            return;
        }
        client.events = createSystemEvents();
        HomePage* home = &client.parts->page();
        QObject::connect(client.events.get(), &SystemEvents::sleeping, home, &HomePage::systemSleeping);
        QObject::connect(client.events.get(), &SystemEvents::resumed, home, &HomePage::systemResumed);
        QObject::connect(client.events.get(), &SystemEvents::networkChanged, home, &HomePage::networkChanged);
    };
    client.tray->refresh();
    installStartupProbe(window);
    // Started at login: in the tray when there is one, else minimised.
    if (QCoreApplication::arguments().contains(u"--minimized"_s)) {
        watchSystem();
        if (!client.tray->available()) {
            window.showMinimized();
        }
    } else {
        QObject::connect(&window, &MainWindow::firstFrameDrawn, &home, watchSystem, Qt::SingleShotConnection);
        window.show();
    }
    startupMark("shown");
}

QCoro::Task<void> quitClient(Client& client) {
    static bool quitting = false; // the tray's Quit and the last window's close may both ask
    if (quitting) {
        co_return;
    }
    quitting = true;
    if (client.parts) {
        co_await client.parts->page().quit();
    }
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char** argv) {
    startupMark("main");
    QApplication app(argc, argv);
    startupMark("application made");
    QApplication::setApplicationName(u"zentrel"_s);
    QApplication::setApplicationDisplayName(u"zentrel"_s);
    Client client;
    fireAndForget(startClient(client));
    // Closing the window quits the client, after the normal disconnect of a live connection.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app, [&client] { fireAndForget(quitClient(client)); });
    // `kill` or a logout ends the client the same way, so its engine and sing-box do not outlive it.
    watchTerminationRequests(&app, [&client] { fireAndForget(quitClient(client)); });
    return app.exec();
}
