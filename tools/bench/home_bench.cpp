// zentrel-home-bench: the real home screen against a minimal Qt Widgets window, side by side.
//
//   QT_QPA_PLATFORM=offscreen zentrel-home-bench [--runs 7]       start-up to the first painted frame and peak memory of each
//                                       (fresh processes, medians), then CPU and wake-ups of the home
//                                       screen connected (timer running) and idle for 10 s each, and
//                                       the CPU of one frame of the power button's ripples
//   zentrel-home-bench --child home|minimal    one start-up (used by the above)
//
// Offscreen, with the account server on a closed loopback port and the servers measured by a
// prober that opens no socket: nothing leaves this machine. Run it from a Release build.
#include "quorvia/app/composition.h"
#include "quorvia/core/home/home_page.h"
#include "quorvia/core/servers/proxy_ping_controller.h"
#include "quorvia/platform/platform_bridge.h"
#include "quorvia/ui/home/home_screen.h"
#include "quorvia/ui/shell/main_window.h"
#include "tests/support/home_page_setup.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;
using namespace quorvia;

namespace {

class QuietBridge : public PlatformBridge {
public:
    explicit QuietBridge(QString folder) : _folder(std::move(folder)) {}
    QCoro::Task<QString> appDataDir() override { co_return _folder; }
    QCoro::Task<void> openUrl(QString) override { co_return; }
    QCoro::Task<bool> openLink(QUrl) override { co_return false; }
    QCoro::Task<DeviceSignals> deviceSignals() override { co_return DeviceSignals{}; }

private:
    QString _folder;
};

std::unique_ptr<ProxyPingController> silentPing() {
    // Each outer lambda is a plain function that returns the task of an inner coroutine. Neither
    // lambda captures anything, so a suspended task has no closure data that could dangle. Any
    // server looks reachable in 70 ms, while the handshake probe reports no timing.
    ConnectProbe connect = [](QString, int, std::chrono::milliseconds) -> QCoro::Task<std::optional<int>> {
        return []() -> QCoro::Task<std::optional<int>> { co_return 70; }();
    };
    HandshakeProbe handshake = [](QString, int, std::chrono::milliseconds) -> QCoro::Task<std::optional<ProbeTiming>> {
        return []() -> QCoro::Task<std::optional<ProbeTiming>> { co_return std::nullopt; }();
    };
    return std::make_unique<ProxyPingController>(ProxyPinger(connect, handshake));
}

int closedPort() {
    QTcpServer probe;
    // Port 0 lets the system pick a free port. The number has to be read before close(), because a
    // server that is not listening reports port 0. Connections to the closed port are refused at
    // once instead of waiting for a timeout.
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    return port;
}

long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in KiB and is a high-water mark that does not fall again, so each
    // start-up needs a fresh process to have a peak of its own.
    return usage.ru_maxrss;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Sums user and system time over all threads of the process; 1.2 s user and 0.3 s system give
    // 1.5. Only differences between two readings are used.
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Reports once, after the first paint of `widget` has been put on screen.
class FirstPaint : public QObject {
public:
    // The filter has to be installed before the widget is shown, or its first paint would go
    // unseen.
    FirstPaint(QWidget* widget, std::function<void()> done) : _done(std::move(done)) { widget->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && _done) {
            watched->removeEventFilter(this);
            // The filter sees the paint event before the widget handles it, so reporting here
            // would be too early. The zero timer runs once control is back in the event loop.
            // std::exchange empties _done, which also makes the test above fail for a later paint.
            QTimer::singleShot(0, this, std::exchange(_done, {}));
        }
        return false;
    }

private:
    std::function<void()> _done;
};

// Counts timer events and paints of the application while it runs.
class Wakeups : public QObject {
public:
    // Installed on the application object, the filter sees events for all objects of the main
    // thread, not just one widget.
    Wakeups() { qApp->installEventFilter(this); }
    ~Wakeups() override { qApp->removeEventFilter(this); }
    int timers = 0;
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Timer) {
            ++timers;
        } else if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
};

// The client's objects as main() composes them, over a temporary data folder.
struct Client {
    Client() {
        const QString folder = dir.path();
        qputenv("APPDATA", folder.toUtf8());
        qputenv("LOCALAPPDATA", folder.toUtf8());
        bridge = std::make_unique<QuietBridge>(folder);
        CompositionOptions options;
        options.bridge = bridge.get();
        options.dataDir = folder;
        options.loadLocale = true;
        options.protector.keyFileOnly = true;
        options.backendUrl = u"http://127.0.0.1:"_s + QString::number(closedPort());
        options.pingFactory = silentPing;
        options.route = [](RouteSettings& route) { route.endpoints.clear(); };
        parts = std::make_unique<Composition>(std::move(options));
        window = parts->window();
        parts->page().start();
    }
    QTemporaryDir dir;
    std::unique_ptr<QuietBridge> bridge;
    std::unique_ptr<Composition> parts;
    MainWindow* window = nullptr;
};

// Runs one start-up and leaves the event loop from the first-paint callback. Any value other than
// "home" takes the minimal branch. Both pointers live outside the branches so that the widgets
// outlast exec().
int child(const QString& what) {
    std::unique_ptr<Client> client;
    std::unique_ptr<QWidget> minimal;
    QWidget* shown = nullptr;
    if (what == u"home"_s) {
        client = std::make_unique<Client>();
        shown = client->window->homeScreen();
        new FirstPaint(shown, [] {
            std::printf("painted %ld\n", peakKiB());
            // Standard output is a pipe here and therefore buffered. Without the flush the line
            // would reach the parent at exit, and the time of tearing down would count as
            // start-up.
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
        client->window->show();
    } else {
        minimal = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(minimal.get());
        layout->addWidget(new QLabel(u"zentrel"_s));
        minimal->resize(460, 820);
        new FirstPaint(minimal.get(), [] {
            std::printf("painted %ld\n", peakKiB());
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
        minimal->show();
    }
    return QApplication::exec();
}

struct Startup {
    double ms;
    long kib;
};

Startup spawn(const QString& self, const QString& what) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The children are forced offscreen whatever the caller's environment says; the parent's own
    // platform still comes from that environment.
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"QT_LOGGING_RULES"_s, u"qt.qpa.*=false"_s);
    process.setProcessEnvironment(env);
    QElapsedTimer clock;
    // Started before the process is, so the figure includes creating the process and loading its
    // libraries.
    clock.start();
    process.start(self, {u"--child"_s, what});
    // A benchmark's own child: waiting for it is the measurement.
    process.waitForReadyRead(30000);
    const double ms = clock.nsecsElapsed() / 1e6;
    const QByteArray line = process.readAllStandardOutput().trimmed();
    process.waitForFinished(10000);
    // "painted 51200" gives 51200 KiB. Without a second word the value is empty and converts to 0.
    return Startup{ms, line.split(' ').value(1).toLong()};
}

// Takes a copy, so the caller's list keeps its order. Seven values give the fourth smallest, four
// give the third. The list must not be empty.
template <typename T> T median(QList<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void measureRunning(bool connected) {
    Client client;
    client.window->show();
    HomeScreen& screen = *client.window->homeScreen();
    if (connected) {
        // The connected look with the timer running, as the page draws it every second.
        HomeState s;
        s.connected = true;
        s.connectedSince = QDateTime::currentDateTime();
        screen.snapshotSource = [s] {
            HomeState now = s;
            now.now = QDateTime::currentDateTime();
            return now;
        };
    }
    QEventLoop settle;
    QTimer::singleShot(3000, &settle, &QEventLoop::quit); // start-up work and the first measurement
    settle.exec();
    QTimer second;
    if (connected) {
        QObject::connect(&second, &QTimer::timeout, client.window, [&] { client.window->repaint(); });
        second.start(1000);
    }
    Wakeups wakeups;
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop run;
    QTimer::singleShot(10000, &run, &QEventLoop::quit);
    run.exec();
    const double seconds = wall.nsecsElapsed() / 1e9;
    std::printf("%-28s CPU %.2f %% of one core, %.1f timer events/s, %.1f paints/s\n",
                connected ? "connected (timer running)" : "idle, disconnected", 100 * (cpuSeconds() - cpuBefore) / seconds,
                wakeups.timers / seconds, wakeups.paints / seconds);
    if (connected) {
        // What one frame of the power button's ripples costs: painted and put on screen at once.
        auto* power = client.window->findChild<QWidget*>(u"power-button"_s);
        if (!power) {
            return;
        }
        constexpr int frames = 2000;
        const double cpuFrames = cpuSeconds();
        for (int i = 0; i < frames; ++i) {
            power->repaint();
        }
        std::printf("%-28s %.1f us of CPU each (%d frames painted at once)\n", "ripple frame",
                    1e6 * (cpuSeconds() - cpuFrames) / frames, frames);
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption childOption(u"child"_s, u"home or minimal"_s, u"what"_s);
    const QCommandLineOption runsOption(u"runs"_s, u"start-ups of each"_s, u"n"_s, u"7"_s);
    parser.addOption(childOption);
    parser.addOption(runsOption);
    parser.process(app);
    if (parser.isSet(childOption)) {
        return child(parser.value(childOption));
    }
    // Text that is not a number converts to 0 and is raised to 1, which keeps the lists for
    // median() from being empty.
    const int runs = std::max(1, parser.value(runsOption).toInt());
    const QString self = QCoreApplication::applicationFilePath();
    for (const QString& what : {u"minimal"_s, u"home"_s}) {
        QList<double> ms;
        QList<long> kib;
        for (int i = 0; i < runs; ++i) {
            const Startup s = spawn(self, what);
            ms << s.ms;
            kib << s.kib;
        }
        std::printf("%-8s first painted frame %.1f ms (median of %d), peak memory %.1f MiB\n", qPrintable(what),
                    median(ms), runs, median(kib) / 1024.0);
    }
    // Each call builds and destroys its own Client, so the idle run starts from a new temporary
    // folder.
    measureRunning(true);
    measureRunning(false);
    return 0;
}
