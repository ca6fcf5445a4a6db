#include "quorvia/core/tunnel/tunnel_controller.h"
#include "quorvia/base/fire_and_forget.h"

#include "quorvia/core/servers/proxy_ping_wait.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/platform/tunnel_os.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTimer>
#include <qcoroprocess.h>

#include <exception>

using namespace Qt::StringLiterals;

namespace quorvia {

namespace tunnel_log {

// Lengths in QChars. The gap between the two means a full buffer is cut once per 5000 or so new
// characters, not at every line.
constexpr qsizetype kLogLimit = 20000;
constexpr qsizetype kLogKeep = 15000;

const QRegularExpression& _ansiRegex() {
    static const QRegularExpression re(u"\\x1B\\[[0-9;]*[a-zA-Z]"_s);
    return re;
}

} // namespace tunnel_log

namespace {

// Runs `body` when the scope ends, on every way out.
template <typename F> struct ScopeExit {
    F body;
    // Runs during exception unwinding too, so `body` must not throw: a destructor is noexcept by
    // default.
    ~ScopeExit() { body(); }
};
template <typename F> ScopeExit(F) -> ScopeExit<F>;

// Waits until `process` exits or `limit` has passed; true when it exited (or is gone). The limit
// runs on a precise timer: sing-box's survival wait is a stated length, and a coarse timer may
// end it 5 % (75 ms) late or early.
QCoro::Task<bool> exitsWithin(QPointer<QProcess> process, std::chrono::milliseconds limit) {
    // A process that has already ended emits finished no more, so waiting for it would use up the
    // whole limit.
    if (!process || process->state() == QProcess::NotRunning) {
        co_return true;
    }
    probe_wait::Latch latch;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &latch, &probe_wait::Latch::fire);
    QObject::connect(process.data(), &QProcess::finished, &latch, &probe_wait::Latch::fire);
    // Covers deletion of the process during the wait; the QPointer is null by then, which the
    // return value counts as gone.
    QObject::connect(process.data(), &QObject::destroyed, &latch, &probe_wait::Latch::fire);
    timer.start(limit);
    co_await qCoro(&latch, &probe_wait::Latch::fired);
    // Judged by the process, not by which signal came first, so an exit at the very moment of the
    // time-out still counts as an exit.
    co_return !process || process->state() == QProcess::NotRunning;
}

} // namespace

WindowsTunnelController::WindowsTunnelController(std::shared_ptr<TunnelOs> os, QObject* parent)
    : QObject(parent), _os(std::move(os)) {}

WindowsTunnelController::~WindowsTunnelController() {
    // Children still running at teardown are killed; QProcess reaps them as it is destroyed.
    for (QProcess* p : {_singBoxProcess.data(), _engineProcess.data()}) {
        if (p) {
            // Disconnected before the kill, so that output and exit signals do not reach a
            // controller that is being destroyed.
            p->disconnect(this);
            p->kill();
        }
    }
}

std::unique_ptr<WindowsTunnelController> WindowsTunnelController::createController() {
    return std::make_unique<WindowsTunnelController>(createTunnelOs());
}

QString WindowsTunnelController::_baseDir() const {
    return baseDirOverride.isEmpty() ? QCoreApplication::applicationDirPath() : baseDirOverride;
}

QString WindowsTunnelController::engineDir() const {
    return QDir(_baseDir()).filePath(u"engine"_s);
}

QString WindowsTunnelController::_engineExe() const {
    return QDir(engineDir()).filePath(_os->executableName(u"tolva_engine"_s));
}

QString WindowsTunnelController::_singBoxExe() const {
    return QDir(engineDir()).filePath(_os->executableName(u"sing-box"_s));
}

QString WindowsTunnelController::singBoxConfigPath() const {
    return QDir(_os->configFolder(_dataDir())).filePath(u"tolva_singbox.json"_s);
}

QCoro::Task<bool> WindowsTunnelController::prepare() {
    co_return true;
}

// Cleans child output and the controller's own messages alike. At 14:03:07 the text "ready"
// becomes "[14:03:07] ready", while a line that already starts with a bracket is kept as it is.
void WindowsTunnelController::_log(const QString& text) {
    static const QRegularExpression lineBreak(u"\r\n|\r|\n"_s);
    const QString stamp = u"["_s + clock().toString(u"HH:mm:ss"_s) + u"] "_s;
    for (QString line : text.split(lineBreak)) {
        // Colour codes go first; one at the start of a line would hide both the blanks to trim and
        // the opening bracket tested below.
        line.remove(tunnel_log::_ansiRegex());
        line = line.trimmed();
        if (line.isEmpty()) {
            continue;
        }
        if (!line.startsWith(u'[')) {
            line.prepend(stamp);
        }
        _logBuffer.append(line);
        _logBuffer.append(u'\n');
        Q_EMIT logged(line);
    }
    if (_logBuffer.size() > tunnel_log::kLogLimit) {
        _logBuffer = _logBuffer.right(tunnel_log::kLogKeep);
    }
}

// Compares status() before and after, so setting the same value again emits nothing.
void WindowsTunnelController::_setRunning(bool running) {
    const bool before = status();
    _running = running;
    if (status() != before) {
        Q_EMIT changed();
    }
}

QStringList WindowsTunnelController::engineArguments() const {
    QStringList args = {u"--engine"_s, u"--port="_s + QString::number(enginePort),
                        u"--opera-mode="_s + _operaMode, u"--opera-proxy="_s + _operaProxy};
    if (_operaAuto) {
        args << u"--opera-auto"_s;
    }
    // The lease and domain report flags sit inside this block: without a runtime configuration
    // they are not passed, whatever their settings.
    if (_hasRuntime) {
        args << u"--runtime-config="_s + QDir::toNativeSeparators(_dataFile(u"runtime.json"_s))
             << u"--device-file="_s + QDir::toNativeSeparators(_dataFile(u"device.json"_s))
             << u"--telemetry-dir="_s + QDir::toNativeSeparators(_telemetryDir())
             << u"--app-version="_s + kAppVersion.toString();
        if (_requireLease) {
            args << u"--require-lease"_s;
        }
        if (reportDomains) {
            args << u"--report-domains"_s;
        }
    }
    return args;
}

// Starts a program in the engine folder and returns it running, as a child of this controller, or
// throws TunnelError. Keeping the handle is up to the caller.
QCoro::Task<QProcess*> WindowsTunnelController::_launch(QString program, QStringList args) {
    auto* process = new QProcess(this);
    process->setProgram(program);
    process->setArguments(args);
    process->setWorkingDirectory(engineDir());
    // A child that reads its input gets end of file at once instead of waiting for it.
    process->setStandardInputFile(QProcess::nullDevice());
    hideConsoleWindow(*process);
    // Output is decoded per stream, so a character split across two chunks stays whole.
    auto outDecoder = std::make_shared<QStringDecoder>(QStringDecoder::Utf8);
    auto errDecoder = std::make_shared<QStringDecoder>(QStringDecoder::Utf8);
    connect(process, &QProcess::readyReadStandardOutput, this,
            [this, process, outDecoder] { _log((*outDecoder)(process->readAllStandardOutput())); });
    connect(process, &QProcess::readyReadStandardError, this,
            [this, process, errDecoder] { _log((*errDecoder)(process->readAllStandardError())); });
    // Comes after the output connections, so that the first lines are not missed.
    process->start();
    QPointer<QProcess> guard(process);
    const bool started = co_await qCoro(*process).waitForStarted(std::chrono::milliseconds(30'000));
    // The process belongs to this controller, so its disappearance can mean the controller is gone
    // as well; members are not touched on this way out.
    if (!guard) {
        throw TunnelError(
            quorvia::tr(u"The tunnel was closed while it was starting"_s, u"تونل هنگام شروع بسته شد"_s));
    }
    if (!started) {
        // Read before the kill below, which can replace the error text.
        const QString why = process->errorString();
        process->disconnect(this);
        if (process->state() == QProcess::NotRunning) {
            process->deleteLater();
        } else {
            // Deletion waits for the exit, because destroying a running QProcess blocks until the
            // program has ended.
            process->kill();
            connect(process, &QProcess::finished, process, &QObject::deleteLater);
        }
        throw TunnelError(quorvia::tr(u"Could not start "_s, u"اجرا نشد: "_s) +
                          QDir::toNativeSeparators(program) + u" ("_s + why + u")"_s);
    }
    co_return process;
}

QCoro::Task<void> WindowsTunnelController::start() {
    if (_running) {
        co_return;
    }
    if (!QFileInfo::exists(_engineExe()) || !QFileInfo::exists(_singBoxExe())) {
        _log(quorvia::tr(u"Engine files were not found next to the app: "_s,
                         u"فایل\u200cهای موتور کنار برنامه پیدا نشد: "_s) +
             QDir::toNativeSeparators(engineDir()));
        throw TunnelError(u"engine files missing"_s);
    }
    std::exception_ptr failure;
    try {
        co_await _startSteps();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await stop();
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> WindowsTunnelController::_startSteps() {
    QPointer<WindowsTunnelController> self(this);
    co_await _killStaleProcesses();
    // Looked up while the engine starts; awaited before sing-box is configured.
    QCoro::Task<std::optional<QString>> dnsLookup = _physicalDns(_os);
    co_await probe_wait::preciseSleep(settleDelay);
    if (!self) {
        co_return;
    }
    _log(quorvia::tr(u"Starting the connection engine…"_s, u"شروع موتور اتصال..."_s));
    QProcess* engine = co_await _launch(_engineExe(), engineArguments());
    _engineProcess = engine;

    if (!co_await _waitForEngineReady()) {
        throw TunnelError(
            quorvia::tr(u"The engine did not become ready on port "_s + QString::number(enginePort),
                        u"موتور دور زدن روی پورت "_s + isolated(QString::number(enginePort)) + u" آماده نشد"_s));
    }
    _log(quorvia::tr(u"Starting the system tunnel…"_s, u"شروع تونل سیستمی (sing-box)..."_s));
    const std::optional<QString> dns = co_await dnsLookup;
    _startedDns = dns;
    if (!co_await _startSingBox(dns)) {
        throw TunnelError(quorvia::tr(u"The system tunnel could not start on this PC"_s,
                                      u"تونل سیستمی روی این کامپیوتر بالا نیامد"_s));
    }
    _setRunning(true);
    _watch(_singBoxProcess, quorvia::tr(u"The system tunnel"_s, u"تونل سیستمی"_s));
    _watch(_engineProcess, quorvia::tr(u"The connection engine"_s, u"موتور اتصال"_s));
    if (!_running) {
        co_return; // a program died while the other was starting; it has been logged and is being stopped
    }
    _log(quorvia::tr(u"The Windows tunnel is active (the whole system goes through it)"_s,
                     u"تونل کامل ویندوز فعال شد (کل سیستم از گذرگاه عبور می\u200cکند)"_s));
}

QCoro::Task<bool> WindowsTunnelController::_waitForEngineReady() {
    QPointer<WindowsTunnelController> self(this);
    // The settings are copied once, so changing them during the wait does not affect the tries in
    // progress.
    const quint16 port = enginePort;
    const int tries = readyTries;
    const auto connectTimeout = readyConnectTimeout;
    const auto pause = readyPause;
    for (int i = 0; i < tries; ++i) {
        // Each try gets a fresh socket, so no state of a failed connect carries over.
        QTcpSocket socket;
        // A refused connect ends the try at once; only a silent port waits out the time-out.
        const bool connected = co_await probe_wait::connectSocket(&socket, u"127.0.0.1"_s, port, connectTimeout);
        socket.abort();
        if (!self) {
            co_return false;
        }
        if (connected) {
            co_return true;
        }
        co_await probe_wait::preciseSleep(pause);
        if (!self) {
            co_return false;
        }
    }
    co_return false;
}

QCoro::Task<std::optional<QString>> WindowsTunnelController::currentPhysicalDns() {
    co_return co_await _physicalDns(_os);
}

// Returns the first candidate that usableLocalDns accepts. It holds its own reference to `os` and
// uses no member, so it can go on while the controller does other work or is deleted.
QCoro::Task<std::optional<QString>> WindowsTunnelController::_physicalDns(std::shared_ptr<TunnelOs> os) {
    try {
        const QStringList candidates = co_await os->physicalDnsCandidates();
        for (const QString& raw : candidates) {
            const QString candidate = tunnel_os::firstWord(raw);
            if (usableLocalDns(candidate)) {
                co_return candidate;
            }
        }
    } catch (...) {
    }
    co_return std::nullopt;
}

QCoro::Task<bool> WindowsTunnelController::_startSingBox(std::optional<QString> dns) {
    QPointer<WindowsTunnelController> self(this);
    const QString configPath = singBoxConfigPath();
    // An index loop: g++ 12 cannot range over an array inside a coroutine.
    for (std::size_t i = 0; i < std::size(kTunnelSafetyLevels); ++i) {
        const TunnelSafety level = kTunnelSafetyLevels[i];
        co_await _writeAtomic(configPath, dumpJson(windowsTunnelConfig(dns, level, enginePort)));
        const QStringList args = QStringList() << u"run"_s << u"-c"_s << QDir::toNativeSeparators(configPath);
        QProcess* singBox = co_await _launch(_singBoxExe(), args);
        QPointer<QProcess> guard(singBox);
        const bool exited = co_await exitsWithin(guard, singBoxSurvival);
        if (!self || !guard) {
            co_return false;
        }
        if (!exited) {
            _singBoxProcess = singBox;
            if (level == TunnelSafety::legacy) {
                _log(quorvia::tr(
                    u"The tunnel started without the leak locks on this PC (IPv6 and DNS may go outside it)."_s,
                    u"تونل روی این کامپیوتر بدون قفل\u200cهای نشت بالا آمد (IPv6 و DNS ممکن است کنار تونل بیرون بروند)."_s));
            }
            co_return true;
        }
        const QString code = QString::number(singBox->exitCode());
        const QString name = tunnelSafetyName(level);
        singBox->deleteLater();
        _log(quorvia::tr(u"The system tunnel closed right after starting (code "_s + code + u", "_s + name +
                             u"); trying a simpler setup."_s,
                         u"تونل سیستمی همان اول بسته شد (کد "_s + isolated(code) + u"، "_s + isolated(name) +
                             u")؛ پیکربندی ساده\u200cتر امتحان می\u200cشود."_s));
    }
    co_return false;
}

void WindowsTunnelController::_watch(QPointer<QProcess> process, QString label) {
    if (!process) {
        return;
    }
    // finished has already been emitted for such a process, so a connection made now would never
    // be called.
    if (process->state() == QProcess::NotRunning) {
        _childExited(process, label, process->exitCode());
        return;
    }
    // The raw pointer serves only for comparison in _childExited and is not dereferenced there.
    QProcess* p = process.data();
    connect(p, &QProcess::finished, this,
            [this, p, label](int code, QProcess::ExitStatus) { _childExited(p, label, code); });
}

void WindowsTunnelController::_childExited(QProcess* process, const QString& label, int code) {
    // Exits caused by stop() are not failures: stop() forgets the handles before it kills, also
    // during a settings restart. The exit of a current handle is one, restart or not.
    if (!_running || (process != _engineProcess && process != _singBoxProcess)) {
        return;
    }
    const QString c = QString::number(code);
    _log(quorvia::tr(label + u" stopped unexpectedly (code "_s + c + u"); the tunnel is off."_s,
                     isolated(label) + u" ناگهان بسته شد (کد "_s + isolated(c) + u")؛ تونل خاموش شد."_s));
    // The tunnel is down from this moment; the clean-up that follows takes a little longer.
    _setRunning(false);
    fireAndForget(stop());
}

QCoro::Task<void> WindowsTunnelController::_reap(QPointer<QProcess> process) {
    if (!process) {
        co_return;
    }
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        // Bounded, so a process that refuses to die cannot hold up stop() for ever; the branch
        // below then leaves its deletion to the finished signal.
        co_await qCoro(*process).waitForFinished(reapTimeout);
    }
    if (process) {
        process->disconnect(this);
        if (process->state() == QProcess::NotRunning) {
            process->deleteLater();
        } else {
            // Still not reaped: delete it once it is.
            connect(process, &QProcess::finished, process, &QObject::deleteLater);
        }
    }
}

// Works with no program running too: the empty handles are skipped, and the stale process and
// proxy clean-up still runs.
QCoro::Task<void> WindowsTunnelController::stop() {
    QPointer<WindowsTunnelController> self(this);
    // Forget both handles first, so that the exits caused here are not taken as failures.
    QPointer<QProcess> singBox = _singBoxProcess;
    QPointer<QProcess> engine = _engineProcess;
    _singBoxProcess = nullptr;
    _engineProcess = nullptr;
    // Both programs are killed before either is waited for, so their shutdown times overlap
    // instead of adding up.
    if (singBox && singBox->state() != QProcess::NotRunning) {
        singBox->kill();
    }
    if (engine && engine->state() != QProcess::NotRunning) {
        engine->kill();
    }
    co_await _reap(singBox);
    co_await _reap(engine);
    if (!self) {
        co_return;
    }
    co_await _killStaleProcesses();
    if (!self) {
        co_return;
    }
    co_await _disableSystemProxyIfOurs();
    if (!self) {
        co_return;
    }
    // Comes last, so in a requested stop the tunnel counts as running until the clean-up is done.
    // After an unexpected exit _childExited has already cleared it.
    _setRunning(false);
    _log(quorvia::tr(u"The tunnel and Windows proxy have been fully stopped"_s,
                     u"تونل و پروکسی ویندوز کامل متوقف شد"_s));
}

QCoro::Task<void> WindowsTunnelController::configureOpera(QString mode, QString proxy, bool automatic) {
    _operaMode = mode;
    _operaProxy = proxy;
    _operaAuto = automatic;
    _log(quorvia::tr(u"Connection settings changed: mode="_s + mode + u" | server="_s + proxy,
                     u"تنظیمات اتصال تغییر کرد: حالت="_s + isolated(mode) + u" | سرور="_s + isolated(proxy)));
    if (!_running) {
        co_return;
    }
    QPointer<WindowsTunnelController> self(this);
    _restarting = true;
    ScopeExit clear{[this, self] {
        if (self) {
            const bool before = status();
            _restarting = false;
            if (status() != before) {
                Q_EMIT changed();
            }
        }
    }};
    co_await stop();
    if (!self) {
        co_return;
    }
    co_await start();
}

// Best effort: errors are swallowed so that neither a start nor a stop fails over leftovers. The
// local shared_ptr keeps `os` alive if the controller is deleted during the wait.
QCoro::Task<void> WindowsTunnelController::_killStaleProcesses() {
    auto os = _os;
    try {
        co_await os->killStaleProcesses(engineDir());
    } catch (...) {
    }
}

QCoro::Task<void> WindowsTunnelController::_disableSystemProxyIfOurs() {
    auto os = _os;
    // Passed on so that the system proxy can be recognised as this app's by its port.
    const quint16 port = enginePort;
    try {
        co_await os->disableSystemProxyIfOurs(port);
    } catch (...) {
    }
}

} // namespace quorvia
