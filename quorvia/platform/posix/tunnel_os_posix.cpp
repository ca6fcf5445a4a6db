// The tunnel controller's OS side on Linux: /proc for leftovers, GNOME's proxy setting, resolvectl
// and resolv.conf for the physical DNS server.
#include "quorvia/platform/command_runner.h"
#include "quorvia/platform/tunnel_os.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <qcorotimer.h>

#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace quorvia {

namespace {

QString readSmallFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(f.read(1 << 20));
}

// True while the process exists and is not a zombie waiting for its parent.
bool processAlive(pid_t pid) {
    const QString stat = readSmallFile(u"/proc/%1/stat"_s.arg(pid));
    if (stat.isEmpty()) {
        return false;
    }
    // The program name stands in parentheses and may itself contain spaces or ")", so the search
    // runs from the end. In "812 (a) b) S 1" the last ")" is followed by a space and then the
    // state, S.
    const qsizetype close = stat.lastIndexOf(u')');
    // A text too short to hold a state gives "?", which counts as alive.
    const QChar state = close >= 0 && close + 2 < stat.size() ? stat.at(close + 2) : QChar(u'?');
    return state != u'Z' && state != u'X';
}

// Does its work through /proc and through gsettings and resolvectl, started by the shared runner.
// Each coroutine reads the system afresh, and nothing is remembered between calls.
class PosixTunnelOs : public TunnelOs {
public:
    explicit PosixTunnelOs(std::shared_ptr<CommandRunner> runner) : _runner(std::move(runner)) {}

    QCoro::Task<void> killStaleProcesses(QString engineFolder) override {
        // Links in the path are resolved because /proc/PID/exe also names the real file. The
        // result is empty when the folder does not exist, and then nothing can match.
        const QString folder = QFileInfo(engineFolder).canonicalFilePath();
        if (folder.isEmpty()) {
            co_return;
        }
        const QStringList names = QStringList() << u"sing-box"_s << u"tolva_engine"_s;
        QList<pid_t> victims;
        const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& entry : entries) {
            bool isPid = false;
            const pid_t pid = static_cast<pid_t>(entry.toInt(&isPid));
            if (!isPid || pid <= 1 || pid == ::getpid()) {
                continue;
            }
            const QByteArray procDir = QFile::encodeName(u"/proc/"_s + entry);
            struct stat st {};
            // The owner of /proc/PID stands for the owner of the process; a process that ended
            // since the listing fails the stat and is skipped.
            if (::stat(procDir.constData(), &st) != 0 || st.st_uid != ::getuid()) {
                continue;
            }
            QString exe = QFile::symLinkTarget(u"/proc/"_s + entry + u"/exe"_s);
            // The kernel appends this 10-character suffix once the executable has been removed or
            // replaced, as after an update; without the cut the name would not match.
            if (exe.endsWith(u" (deleted)"_s)) {
                exe.chop(10);
            }
            const QFileInfo info(exe);
            // The folder must be equal, so a program of the same name in a subfolder or elsewhere
            // is not touched.
            if (exe.isEmpty() || !names.contains(info.fileName()) || info.absolutePath() != folder) {
                continue;
            }
            // The engine serving the local account server is not a leftover of a tunnel.
            QFile cmdline(u"/proc/"_s + entry + u"/cmdline"_s);
            // An unreadable command line spares the process too, since its role cannot be told.
            if (!cmdline.open(QIODevice::ReadOnly) ||
                tunnel_os::isBackendOnlyCommandLine(cmdline.read(1 << 16))) {
                continue;
            }
            if (::kill(pid, SIGKILL) == 0) {
                victims.append(pid);
            }
        }
        // SIGKILL is not instant; wait (bounded) until the listening port is surely released.
        for (int i = 0; i < 40 && !victims.isEmpty(); ++i) {
            // At most 40 rounds of 50 ms, about 2 seconds; whatever is still alive then is no
            // longer waited for.
            victims.removeIf([](pid_t pid) { return !processAlive(pid); });
            if (!victims.isEmpty()) {
                co_await QCoro::sleepFor(50ms);
            }
        }
    }

    QCoro::Task<void> disableSystemProxyIfOurs(quint16 port) override {
        // Only GNOME's manual proxy setting can point the desktop at the engine here.
        auto runner = _runner;
        const QString schema = u"org.gnome.system.proxy"_s;
        // Argument lists are named first: g++ 12 miscompiles braced lists inside co_await.
        const QStringList modeArgs = {u"get"_s, schema, u"mode"_s};
        const CommandResult mode = co_await runner->run(u"gsettings"_s, modeArgs, 5000);
        // gsettings prints the value in quotes, as 'manual', hence a search instead of a
        // comparison.
        if (!mode.ok() || !mode.text().contains(u"manual"_s)) {
            co_return;
        }
        bool ours = false;
        const QStringList kinds = {u"http"_s, u"https"_s, u"socks"_s};
        // One kind pointing at the engine is enough, so the loop stops at the first match.
        for (qsizetype i = 0; i < kinds.size(); ++i) {
            const QStringList hostArgs = {u"get"_s, schema + u"."_s + kinds[i], u"host"_s};
            const QStringList portArgs = {u"get"_s, schema + u"."_s + kinds[i], u"port"_s};
            const CommandResult host = co_await runner->run(u"gsettings"_s, hostArgs, 5000);
            const CommandResult portOut = co_await runner->run(u"gsettings"_s, portArgs, 5000);
            const QString h = host.text().trimmed().remove(u'\'');
            if ((h == u"127.0.0.1"_s || h == u"localhost"_s) &&
                portOut.text().trimmed() == QString::number(port)) {
                ours = true;
                break;
            }
        }
        if (ours) {
            // Only the mode changes; the stored hosts and ports stay as they are.
            const QStringList setArgs = {u"set"_s, schema, u"mode"_s, u"none"_s};
            co_await runner->run(u"gsettings"_s, setArgs, 5000);
        }
    }

    QCoro::Task<QStringList> physicalDnsCandidates() override {
        // The local copy lives in the coroutine frame and keeps the runner alive across the wait,
        // even if this object goes away meanwhile.
        auto runner = _runner;
        QStringList candidates;
        const QString iface = tunnel_os::defaultRouteInterface(readSmallFile(u"/proc/net/route"_s));
        if (!iface.isEmpty()) {
            const QStringList args = {u"dns"_s, iface};
            const CommandResult r = co_await runner->run(u"resolvectl"_s, args, 3000);
            if (r.ok()) {
                candidates = tunnel_os::resolvectlServers(r.text());
            }
        }
        candidates += tunnel_os::resolvConfServers(readSmallFile(u"/etc/resolv.conf"_s));
        co_return candidates;
    }

    QString configFolder(const QString& dataDir) const override {
        // Never a shared /tmp path: the user's runtime folder, else the private data folder.
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        // A relative path or a folder that does not exist counts as unset.
        if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir()) {
            return QDir(runtime).filePath(u"zentrel"_s);
        }
        return QDir(dataDir).filePath(u"tmp"_s);
    }

    QString executableName(const QString& stem) const override { return stem; }

    QString dataFallbackBase() const override {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    }

private:
    std::shared_ptr<CommandRunner> _runner;
};

} // namespace

std::shared_ptr<TunnelOs> createTunnelOs() {
    return std::make_shared<PosixTunnelOs>(std::make_shared<ProcessCommandRunner>());
}

void hideConsoleWindow(QProcess&) {}
void notifyProxySettingsChanged() {}

} // namespace quorvia
