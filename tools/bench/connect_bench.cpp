// zentrel-connect-bench: the connect flow's own overhead. The wall time from the press of the
// power button to the page's "Connected" state, less the waits the flow must make: the stated
// pauses (300 ms after the leftover clean-up, 800 ms after the connected message), the engine's
// readiness on its port, sing-box's 1500 ms survival wait and the route check's round trips.
//
//   zentrel-connect-bench [--runs 7] [--premium] [--mode all|smart|direct] [--timeline]
//
// With --runs 0 it makes the first connect only (the optimised build's valgrind test does).
//
// The real HomePage, AccountController and WindowsTunnelController with the production timings,
// against the local account server (the engine in --backend-only mode, its own process, with its
// demo data), the engine and sing-box stand-ins, and a local HTTPS geolocation service (a child
// process of this benchmark) for the route check. The user is a newcomer registered at the start
// (a free user who is shown the house ad before connecting; --premium redeems the demo gift code
// first). Everything runs in a private network namespace with only loopback: the benchmark re-runs
// itself under `unshare --net` and refuses to start otherwise. The first connect of the process is
// shown apart; the figures are medians over --runs connects after it. Run it from a Release build.
//
// Phases are taken from what the flow already shows: the tunnel controller's log lines and status
// signal, the page's state as the view is asked to repaint it, and the calls the controllers make
// through their OS and tunnel interfaces (wrapped here with time stamps).
#include "tools/bench/bench_stats.h"
#include "tools/bench/isolation.h"
#include "quorvia/app/composition.h"
#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/home/home_page.h"
#include "quorvia/core/home/home_view.h"
#include "quorvia/core/servers/proxy_catalog.h"
#include "quorvia/core/servers/proxy_ping_controller.h"
#include "quorvia/core/state/app_store.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/core/tunnel/tunnel_controller.h"
#include "quorvia/platform/command_runner.h"
#include "quorvia/platform/data_protector.h"
#include "quorvia/platform/platform_bridge.h"
#include "quorvia/platform/signal_reader.h"
#include "quorvia/platform/tunnel_os.h"
#include "tests/support/loopback_pinger.h"
#include "tests/support/tls_test_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <qcorotask.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>

using namespace Qt::StringLiterals;
using namespace quorvia;

namespace {

// Named instants of one connect, in milliseconds since the press.
class Timeline {
public:
    void begin() {
        _marks.clear();
        _clock.start();
        _on = true;
    }
    void end() { _on = false; }
    void mark(const QString& name) {
        if (_on) {
            _marks.push_back({name, _clock.nsecsElapsed() / 1e6});
            if (onMark) {
                onMark();
            }
        }
    }
    // The first mark at or after `after` whose name contains `name`.
    std::optional<double> first(const QString& name, double after = 0) const {
        for (const auto& [n, at] : _marks) {
            if (at >= after && n.contains(name)) {
                return at;
            }
        }
        return std::nullopt;
    }
    bool has(const QString& name) const { return first(name).has_value(); }
    QString dump() const {
        QString out;
        for (const auto& [n, at] : _marks) {
            out += u"  %1  %2\n"_s.arg(at, 8, 'f', 1).arg(n);
        }
        return out;
    }
    std::function<void()> onMark;

private:
    QElapsedTimer _clock;
    bool _on = false;
    std::vector<std::pair<QString, double>> _marks;
};

// The tunnel controller's OS side with time stamps around the calls the start makes.
class TimedTunnelOs : public TunnelOs {
public:
    TimedTunnelOs(std::shared_ptr<TunnelOs> inner, Timeline& timeline)
        : _inner(std::move(inner)), _t(timeline) {}
    QCoro::Task<void> killStaleProcesses(QString engineFolder) override {
        _t.mark(u"clean-up begins"_s);
        co_await _inner->killStaleProcesses(engineFolder);
        _t.mark(u"clean-up ends"_s);
    }
    QCoro::Task<void> disableSystemProxyIfOurs(quint16 port) override {
        co_await _inner->disableSystemProxyIfOurs(port);
    }
    QCoro::Task<QStringList> physicalDnsCandidates() override {
        _t.mark(u"dns lookup begins"_s);
        QStringList found = co_await _inner->physicalDnsCandidates();
        _t.mark(u"dns lookup ends"_s);
        co_return found;
    }
    QString configFolder(const QString& dataDir) const override { return _inner->configFolder(dataDir); }
    // The tunnel controller asks for an executable's path just before it launches it (and once
    // before the clean-up, to see that both exist).
    QString executableName(const QString& stem) const override {
        _t.mark(u"path of "_s + stem);
        return _inner->executableName(stem);
    }
    QString dataFallbackBase() const override { return _inner->dataFallbackBase(); }

private:
    std::shared_ptr<TunnelOs> _inner;
    Timeline& _t;
};

// The account controller's view of the tunnel controller, with time stamps around the permit files.
class TimedTunnelControl : public TunnelControl {
public:
    TimedTunnelControl(WindowsTunnelController& real, Timeline& timeline) : _real(real), _t(timeline) {}
    QCoro::Task<void> applyRuntime(QString deviceId, QString deviceSecret, QString runtimeJson) override {
        _real.reportDomains = reportDomains;
        _t.mark(u"permit files begin"_s);
        co_await _real.applyRuntime(deviceId, deviceSecret, runtimeJson);
        _t.mark(u"permit files end"_s);
    }
    QCoro::Task<void> clearRuntime() override { co_await _real.clearRuntime(); }
    QCoro::Task<std::optional<Json>> drainTelemetry() override { co_return co_await _real.drainTelemetry(); }
    bool status() const override { return _real.status(); }
    QCoro::Task<void> stop() override { co_await _real.stop(); }

private:
    WindowsTunnelController& _real;
    Timeline& _t;
};

// The screen: closes every ad at once (the user's watching is not the flow's time), refuses the
// other dialogs and marks the page's state changes as it is asked to repaint.
class BenchView : public HomeView {
public:
    explicit BenchView(Timeline& timeline) : _t(timeline) {}
    HomePage* page = nullptr;
    QStringList messages;

    void showMessage(const QString& text) override {
        messages.append(text);
        _t.mark(u"message: "_s + text);
    }
    QCoro::Task<bool> showLoginDialog() override { co_return false; }
    QCoro::Task<void> openUpsell() override {
        _t.mark(u"upsell"_s);
        co_return;
    }
    QCoro::Task<void> openPurchase() override {
        _t.mark(u"purchase"_s);
        co_return;
    }
    QCoro::Task<bool> showHouseAd(HouseCreative, std::function<void(QString)> onEvent) override {
        _t.mark(u"house ad shown and closed"_s);
        onEvent(u"shown"_s);
        onEvent(u"close"_s);
        co_return true;
    }
    QCoro::Task<bool> showAdDialog(std::optional<QUrl>, int, QString, std::function<void()>) override {
        _t.mark(u"ad dialog shown and closed"_s);
        co_return true;
    }
    bool homeIsTopmost() const override { return true; }
    bool pageShown() const override { return true; }
    void repaint() override {
        if (!page) {
            return;
        }
        const bool checking = page->checkingRoute();
        const bool settled = page->connected() && !page->busy();
        const bool idle = !page->busy() && !page->connected();
        if (checking != _checking) {
            _t.mark(checking ? u"route check begins"_s : u"route check ends"_s);
        }
        if (settled && !_settled) {
            _t.mark(u"connected"_s);
        }
        if (idle && !_idle) {
            _t.mark(u"disconnected"_s);
        }
        _checking = checking;
        _settled = settled;
        _idle = idle;
    }

private:
    Timeline& _t;
    bool _checking = false;
    bool _settled = false;
    bool _idle = true;
};

// Runs the event loop until `done` holds (checked at every mark and every 50 ms) or time runs out.
bool spinUntil(Timeline& timeline, const std::function<bool()>& done, int timeoutMs) {
    if (done()) {
        return true;
    }
    QEventLoop loop;
    QTimer poll;
    QTimer limit;
    const auto check = [&] {
        if (done()) {
            loop.quit();
        }
    };
    timeline.onMark = [&] { QTimer::singleShot(0, &loop, check); };
    QObject::connect(&poll, &QTimer::timeout, &loop, check);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(50);
    limit.setSingleShot(true);
    limit.start(timeoutMs);
    loop.exec();
    timeline.onMark = nullptr;
    return done();
}

void idleFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

template <typename T> T waitTask(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

double cpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

using bench::median;

QString loadAverage() {
    QFile f(u"/proc/loadavg"_s);
    if (!f.open(QIODevice::ReadOnly)) {
        return u"?"_s;
    }
    return QString::fromUtf8(f.readAll()).section(u' ', 0, 2);
}

// One phase of a connect: the time between two marks, of which `mandatory` is a wait the flow
// must make. A stated pause counts its stated length: a timer that fires late adds overhead, one
// that fires early takes some away.
struct Phase {
    QString name;
    double ms = 0;
    double mandatory = 0;
    double overhead() const { return ms - mandatory; }
};

struct PhaseRule {
    QString name;
    QString to; // the mark that ends it (the previous phase's end begins it)
    enum { none, stated, measured } wait;
    double statedMs = 0;
};

// Cuts one connect's timeline into phases; empty when a mark is missing.
std::optional<std::vector<Phase>> phasesOf(const Timeline& t, const std::vector<PhaseRule>& rules) {
    std::vector<Phase> out;
    double from = 0;
    for (const PhaseRule& rule : rules) {
        const std::optional<double> to = t.first(rule.to, from);
        if (!to) {
            std::fprintf(stderr, "connect-bench: no mark \"%s\" after %.1f ms\n", qPrintable(rule.to), from);
            return std::nullopt;
        }
        Phase p{rule.name, *to - from, 0};
        if (rule.wait == PhaseRule::measured) {
            p.mandatory = p.ms;
        } else if (rule.wait == PhaseRule::stated) {
            p.mandatory = rule.statedMs;
        }
        out.push_back(p);
        from = *to;
    }
    return out;
}

// The local HTTPS geolocation service, as a child process: it answers every address with a
// German exit (and the check URL with 204), and prints its port.
int geoServer() {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    testing::TlsTestServer server;
    server.setRoute(u"/geo"_s, testing::TlsResponse{200, R"({"ip":"203.0.113.9","country":"DE"})", {}});
    server.setRoute(u"/204"_s, testing::TlsResponse{204, {}, {}});
    std::printf("%u\n", unsigned(server.port()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

struct Options {
    int runs = 7;
    bool premium = false;
    bool timeline = false;
    QString mode = u"all"_s;
};

class Bench {
public:
    explicit Bench(Options o) : _o(std::move(o)) {}

    int run() {
        if (!_dir.isValid() || !startServices()) {
            return 1;
        }
        if (!startClient() || !signIn()) {
            return 1;
        }
        std::printf(
            "connect-bench: %s user, mode \"%s\", %d runs after a first one; load average %s on %d cores\n",
            _o.premium ? "a Premium" : "a free", qPrintable(_o.mode), _o.runs, qPrintable(loadAverage()),
            QThread::idealThreadCount());
        std::vector<std::vector<Phase>> runs;
        std::vector<double> cpu;
        for (int i = 0; i <= _o.runs; ++i) {
            double cpuUsed = 0;
            const std::optional<std::vector<Phase>> phases = connectOnce(cpuUsed);
            if (!phases) {
                return 1;
            }
            double total = 0, mandatory = 0;
            for (const Phase& p : *phases) {
                total += p.ms;
                mandatory += p.mandatory;
            }
            std::printf(
                "%s total %7.1f ms, mandatory waits %7.1f ms, overhead %6.1f ms, client CPU %5.1f ms\n",
                i == 0 ? "first connect (not counted):"
                       : qPrintable(u"run %1:"_s.arg(i, 2).leftJustified(28)),
                total, mandatory, total - mandatory, cpuUsed);
            if (_o.timeline) {
                std::printf("%s", qPrintable(_t.dump()));
            }
            if (i > 0) {
                runs.push_back(*phases);
                cpu.push_back(cpuUsed);
            }
            if (!disconnectOnce()) {
                return 1;
            }
        }
        if (!runs.empty()) {
            report(runs, cpu);
        }
        // Background work of the page (the measurement after the last disconnect) ends first.
        _page->end();
        spinUntil(
            _t, [&] { return !_page->ping() || !_page->ping()->running(); }, 10000);
        idleFor(200);
        for (QProcess* service : {&_geo, &_server}) {
            service->terminate();
            service->waitForFinished(5000);
        }
        return 0;
    }

private:
    bool startServices() {
        const QString base = _dir.path();
        QDir().mkpath(base + u"/run"_s);
        QFile::setPermissions(base + u"/run"_s,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("APPDATA", (base + u"/appdata"_s).toUtf8());
        qunsetenv("LOCALAPPDATA");
        qputenv("XDG_RUNTIME_DIR", (base + u"/run"_s).toUtf8());
        qunsetenv("SINGBOX_STANDIN_SOCKS_PORT");

        // The client's engine folder, private to this run (the leftover clean-up looks only there).
        QDir().mkpath(base + u"/client/engine"_s);
        for (const QString& name : {u"tolva_engine"_s, u"sing-box"_s}) {
            const QString from = QStringLiteral(ZENTREL_ENGINE_DIR "/") + name;
            const QString to = base + u"/client/engine/"_s + name;
            if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0 &&
                !QFile::copy(from, to)) {
                std::fprintf(stderr, "connect-bench: cannot place %s in the engine folder\n",
                             qPrintable(from));
                return false;
            }
        }

        // The account server: the engine of the build folder in its backend-only mode, data apart.
        _serverPort = freePort();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"APPDATA"_s, base + u"/server"_s);
        _server.setProcessEnvironment(env);
        _server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _server.start(QStringLiteral(ZENTREL_ENGINE_DIR "/tolva_engine"),
                      {u"--backend-only"_s, u"--port=%1"_s.arg(_serverPort)});
        _serverUrl = u"http://127.0.0.1:%1"_s.arg(_serverPort);
        HttpBackendApi api(_serverUrl);
        bool healthy = false;
        for (int i = 0; i < 200 && !healthy && _server.state() != QProcess::NotRunning; ++i) {
            healthy = waitTask(api.request(u"GET"_s, u"/healthz"_s, std::nullopt, std::chrono::seconds(1)))
                          .statusCode() == 200;
            if (!healthy) {
                idleFor(50);
            }
        }
        if (!healthy) {
            std::fprintf(stderr, "connect-bench: the local account server did not answer on %s\n",
                         qPrintable(_serverUrl));
            return false;
        }

        // The geolocation service in a process of its own, like a service across the network.
        _geo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _geo.start(QCoreApplication::applicationFilePath(), {u"--geo-server"_s});
        if (!_geo.waitForReadyRead(10000)) {
            std::fprintf(stderr, "connect-bench: the geolocation service did not start\n");
            return false;
        }
        _geoPort = quint16(_geo.readLine().trimmed().toUInt());
        return _geoPort != 0;
    }

    bool startClient() {
        const QString dataDir = dataFolderFromEnvironment(QString());
        QDir().mkpath(dataDir);
        QFile state(dataDir + u"/app_state.json"_s);
        state.open(QIODevice::WriteOnly);
        state.write(R"({"lang":"en"})");
        state.close();

        _signals = createSignalReader(_runner, systemClock());
        _bridge = std::make_unique<RealPlatformBridge>(_signals.get(), _runner);
        _tunnel =
            std::make_unique<WindowsTunnelController>(std::make_shared<TimedTunnelOs>(createTunnelOs(), _t));
        _tunnel->baseDirOverride = _dir.path() + u"/client"_s;
        QObject::connect(_tunnel.get(), &WindowsTunnelController::logged,
                         [this](const QString& line) { _t.mark(u"log: "_s + line); });
        QObject::connect(_tunnel.get(), &WindowsTunnelController::changed,
                         [this] { _t.mark(_tunnel->status() ? u"tunnel up"_s : u"tunnel down"_s); });
        _control = std::make_unique<TimedTunnelControl>(*_tunnel, _t);
        _view = std::make_unique<BenchView>(_t);

        CompositionOptions options;
        options.bridge = _bridge.get();
        options.dataDir = dataDir;
        options.loadLocale = true;
        options.protector.keyFileOnly = true;
        options.tunnel = _tunnel.get();
        options.accountTunnel = _control.get();
        options.backendUrl = _serverUrl;
        options.view = _view.get();
        options.pingFactory = testing::loopbackPingController;
        options.route = [this](RouteSettings& route) {
            route.port = _tunnel->enginePort;
            QUrl geo(u"https://127.0.0.1/geo"_s);
            geo.setPort(_geoPort);
            QUrl check(u"https://127.0.0.1/204"_s);
            check.setPort(_geoPort);
            route.endpoints = {geo};
            route.reachability = check;
            route.extraCaCertificates = {testing::TlsTestServer::caCertificate()};
        };
        _parts = waitTask(Composition::create(std::move(options)));
        _account = &_parts->account();
        _page = &_parts->page();
        _view->page = _page;
        _page->start();
        _page->firstFrameDrawn();
        return true;
    }

    bool signIn() {
        const LoginResult created = waitTask(_account->registerAccount(u"bench7"_s, u"river-stone-42"_s));
        if (!created.ok) {
            std::fprintf(stderr, "connect-bench: registration failed: %s %s\n", qPrintable(created.code),
                         qPrintable(created.message));
            return false;
        }
        if (_o.premium) {
            const BackendResult gift = waitTask(_account->redeemCoupon(u"DEMO-7"_s));
            waitTask(_account->refreshUser());
            if (!gift.ok() || !_account->state().user || !_account->state().user->isPremium) {
                std::fprintf(stderr, "connect-bench: the demo gift code did not make the user Premium\n");
                return false;
            }
        }
        if (_o.mode != _page->mode()) {
            waitTask(_page->selectMode(_o.mode));
        }
        // The server's loopback catalogue is in and measured before the first press.
        const bool measured = spinUntil(
            _t,
            [&] {
                const QList<ProxyOption>& options = kProxyOptions();
                const bool loopback = std::any_of(options.begin(), options.end(), [](const ProxyOption& o) {
                    return o.ip == u"127.0.0.1"_s;
                });
                return loopback && _page->ping() && _page->ping()->hasResults() && !_page->ping()->running();
            },
            20000);
        if (!measured) {
            std::fprintf(stderr, "connect-bench: the server's catalogue was not measured in time\n");
            return false;
        }
        return true;
    }

    std::vector<PhaseRule> rules() const {
        std::vector<PhaseRule> s = {
            {u"press to permit request: checks, ad slot, any house ad"_s, u"Connection settings changed"_s,
             PhaseRule::none},
            {u"permit request (authorize)"_s, u"permit files begin"_s, PhaseRule::none},
            {u"permit files (device.json, runtime.json)"_s, u"permit files end"_s, PhaseRule::none},
            {u"cached permit saved, start begins"_s, u"clean-up begins"_s, PhaseRule::none},
            {u"leftover clean-up"_s, u"clean-up ends"_s, PhaseRule::none},
            {u"pause after the clean-up (300 ms)"_s, u"Starting the connection engine"_s, PhaseRule::stated,
             double(_tunnel->settleDelay.count())},
            {u"engine launch and readiness on its port"_s, u"Starting the system tunnel"_s,
             PhaseRule::measured},
            {u"DNS answer, sing-box configuration written"_s, u"path of sing-box"_s, PhaseRule::none},
            {u"sing-box launch and survival wait (1500 ms)"_s, u"tunnel up"_s, PhaseRule::stated,
             double(_tunnel->singBoxSurvival.count())},
        };
        if (_o.mode == u"all"_s) {
            s.push_back({u"tunnel up to route check"_s, u"route check begins"_s, PhaseRule::none});
            s.push_back({u"route check (its own round trips)"_s, u"route check ends"_s, PhaseRule::measured});
            s.push_back(
                {u"route confirmed to connected message"_s, u"message: zentrel is on"_s, PhaseRule::none});
        } else {
            s.push_back({u"tunnel up to connected message"_s, u"message: zentrel is on"_s, PhaseRule::none});
        }
        s.push_back({u"pause after connecting (800 ms), refresh"_s, u"connected"_s, PhaseRule::stated,
                     double(_page->timings().settleAfterConnect.count())});
        return s;
    }

    std::optional<std::vector<Phase>> connectOnce(double& cpuUsed) {
        spinUntil(
            _t, [&] { return !_page->ping() || !_page->ping()->running(); }, 20000);
        idleFor(500);
        _view->messages.clear();
        const double cpuBefore = cpuMs();
        _t.begin();
        (void)_page->toggle(); // the power button
        const bool on = spinUntil(
            _t, [&] { return _t.has(u"connected"_s) || !_page->busy(); }, 60000);
        cpuUsed = cpuMs() - cpuBefore;
        _t.end();
        if (!on || !_t.has(u"connected"_s)) {
            std::fprintf(stderr, "connect-bench: the connect did not complete; messages: %s\ntimeline:\n%s",
                         qPrintable(_view->messages.join(u" | "_s)), qPrintable(_t.dump()));
            return std::nullopt;
        }
        std::optional<std::vector<Phase>> phases = phasesOf(_t, rules());
        if (!phases) {
            std::fprintf(stderr, "timeline:\n%s", qPrintable(_t.dump()));
            return std::nullopt;
        }
        if (std::optional<double> engine = _t.first(u"Starting the connection engine"_s)) {
            if (std::optional<double> said = _t.first(u"] tolva_engine"_s, *engine)) {
                _engineFirstLine.push_back(*said - *engine);
            }
            if (std::optional<double> listening = _t.first(u"listening on 127.0.0.1"_s, *engine)) {
                _engineListening.push_back(*listening - *engine);
            }
        }
        if (std::optional<double> begin = _t.first(u"dns lookup begins"_s)) {
            if (std::optional<double> end = _t.first(u"dns lookup ends"_s, *begin)) {
                _dnsLookup.push_back(*end - *begin);
            }
        }
        return phases;
    }

    bool disconnectOnce() {
        idleFor(200);
        waitTask(_page->disconnectTunnel());
        if (_page->connected()) {
            std::fprintf(stderr, "connect-bench: the disconnect did not complete\n");
            return false;
        }
        return true;
    }

    void report(const std::vector<std::vector<Phase>>& runs, const std::vector<double>& cpu) const {
        const size_t n = runs.front().size();
        std::vector<double> totals, mandatories, overheads;
        for (const auto& r : runs) {
            double t = 0, m = 0;
            for (const Phase& p : r) {
                t += p.ms;
                m += p.mandatory;
            }
            totals.push_back(t);
            mandatories.push_back(m);
            overheads.push_back(t - m);
        }
        std::printf(
            "\nmedians of %zu runs (ms)                                   phase   mandatory   overhead\n",
            runs.size());
        std::vector<std::pair<double, QString>> largest;
        for (size_t i = 0; i < n; ++i) {
            std::vector<double> ms, mandatory, overhead;
            for (const auto& r : runs) {
                ms.push_back(r[i].ms);
                mandatory.push_back(r[i].mandatory);
                overhead.push_back(r[i].overhead());
            }
            const double o = median(overhead);
            std::printf("  %-55s %8.1f %11.1f %10.1f\n", qPrintable(runs.front()[i].name), median(ms),
                        median(mandatory), o);
            largest.push_back({o, runs.front()[i].name});
        }
        std::printf("  %-55s %8.1f %11.1f %10.1f\n", "total, press to Connected", median(totals),
                    median(mandatories), median(overheads));
        std::sort(largest.begin(), largest.end(),
                  [](const auto& a, const auto& b) { return a.first > b.first; });
        std::printf("\noverhead %.1f ms (median; target under 100 ms: %s); largest parts:", median(overheads),
                    median(overheads) < 100 ? "met" : "NOT met");
        for (size_t i = 0; i < std::min<size_t>(3, largest.size()); ++i) {
            std::printf("%s %s %.1f ms", i ? "," : "", qPrintable(largest[i].second), largest[i].first);
        }
        std::printf("\n");
        std::printf(
            "inside the readiness wait: the engine's first output line came %.1f ms after its launch, its\n"
            "\"listening\" line %.1f ms after it; the physical DNS lookup (beside the engine's start) took\n"
            "%.1f ms; client CPU %.1f ms per connect\n",
            median(_engineFirstLine), median(_engineListening), median(_dnsLookup), median(cpu));
    }

    Options _o;
    QTemporaryDir _dir;
    QProcess _server;
    QProcess _geo;
    quint16 _serverPort = 0;
    quint16 _geoPort = 0;
    QString _serverUrl;
    Timeline _t;
    std::vector<double> _engineFirstLine;
    std::vector<double> _engineListening;
    std::vector<double> _dnsLookup;

    ProcessCommandRunner _runner;
    std::unique_ptr<SignalReader> _signals;
    std::unique_ptr<RealPlatformBridge> _bridge;
    std::unique_ptr<WindowsTunnelController> _tunnel;
    std::unique_ptr<TimedTunnelControl> _control;
    std::unique_ptr<BenchView> _view;
    std::unique_ptr<Composition> _parts; // store, protector, account and page; destroyed first
    AccountController* _account = nullptr;
    HomePage* _page = nullptr;
};

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--geo-server") {
            QCoreApplication app(argc, argv);
            return geoServer();
        }
    }
    if (!bench::isolated()) {
        bench::isolateOrExit("connect-bench", argc, argv);
    }
    if (!bench::onlyLoopback()) {
        std::fprintf(stderr,
                     "connect-bench: a network other than loopback is up here; not starting the client\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption runsOption(u"runs"_s, u"connects measured after the first (0: the first only)"_s,
                                        u"n"_s, u"7"_s);
    const QCommandLineOption premiumOption(u"premium"_s, u"redeem the demo gift code first (no ad)"_s);
    const QCommandLineOption modeOption(u"mode"_s, u"routing mode: all, smart or direct"_s, u"mode"_s,
                                        u"all"_s);
    const QCommandLineOption timelineOption(u"timeline"_s, u"print every mark of every connect"_s);
    parser.addOptions({runsOption, premiumOption, modeOption, timelineOption});
    parser.process(app);
    Options o;
    o.runs = std::max(0, parser.value(runsOption).toInt());
    o.premium = parser.isSet(premiumOption);
    o.timeline = parser.isSet(timelineOption);
    o.mode = parser.value(modeOption);
    if (o.mode != u"all"_s && o.mode != u"smart"_s && o.mode != u"direct"_s) {
        std::fprintf(stderr, "connect-bench: --mode is all, smart or direct\n");
        return 2;
    }
    Bench bench(o);
    return bench.run();
}
