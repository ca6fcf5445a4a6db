#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace quorvia {

class CommandRunner;

// The operating-system side of the tunnel controller: clean-up of leftovers, the system proxy,
// the physical network's DNS server and where the sing-box configuration is written.
// Contract: no operation throws; every failure (missing program, bad output, time-out) is absorbed.
class TunnelOs {
public:
    virtual ~TunnelOs() = default;
    // Kills the engine and sing-box processes whose executables lie in `engineFolder` (leftovers of
    // an earlier run of the client) and waits until they are gone. An engine started with
    // --backend-only (the local account server) is spared. Bounded in time: when the clean-up
    // cannot finish (Windows: a stuck WMI service), it is given up and the caller goes on.
    virtual QCoro::Task<void> killStaleProcesses(QString engineFolder) = 0;
    // Turns the system proxy off when it points at 127.0.0.1:`port`; leaves any other proxy alone.
    virtual QCoro::Task<void> disableSystemProxyIfOurs(quint16 port) = 0;
    // The DNS servers of the physical network's default route in order of preference, unchecked
    // (the tunnel controller picks the first usable one); empty when unknown.
    virtual QCoro::Task<QStringList> physicalDnsCandidates() = 0;
    // The private per-user folder for the sing-box configuration file.
    virtual QString configFolder(const QString& dataDir) const = 0;
    // The executable's file name: "name.exe" on Windows, "name" elsewhere.
    virtual QString executableName(const QString& stem) const = 0;
    // The base folder of the data folder when neither APPDATA nor LOCALAPPDATA is set.
    virtual QString dataFallbackBase() const = 0;
};

// The implementation for the operating system the client is built for; owns its command runner.
std::shared_ptr<TunnelOs> createTunnelOs();

// Starts a console program without a console window of its own (Windows); nothing elsewhere.
void hideConsoleWindow(QProcess& process);

// Windows: tells running WinINet clients (browsers, the system's own programs) that the Internet
// Settings changed, so they take the new proxy now instead of at their next start. Elsewhere nothing.
void notifyProxySettingsChanged();

// Windows: powershell and reg through a CommandRunner, exactly the commands of the Windows client.
// Compiled everywhere so that its command texts and parsing are tested on every build.
class WindowsTunnelOs : public TunnelOs {
public:
    // `proxySettingsChanged` runs after the system proxy was changed (notifyProxySettingsChanged
    // in the client; tests count the calls).
    explicit WindowsTunnelOs(std::shared_ptr<CommandRunner> runner,
                             std::function<void()> proxySettingsChanged = notifyProxySettingsChanged);
    QCoro::Task<void> killStaleProcesses(QString engineFolder) override;
    QCoro::Task<void> disableSystemProxyIfOurs(quint16 port) override;
    QCoro::Task<QStringList> physicalDnsCandidates() override;
    QString configFolder(const QString& dataDir) const override;
    QString executableName(const QString& stem) const override;
    QString dataFallbackBase() const override;

private:
    std::shared_ptr<CommandRunner> _runner;
    std::function<void()> _proxySettingsChanged;
};

namespace tunnel_os {

// Text for the inside of a single-quoted PowerShell string: every character PowerShell takes as
// a single quote (' and U+2018 to U+201B) is doubled, so the text can never end the string.
QString powerShellQuoted(const QString& text);

// The PowerShell arguments that kill leftovers whose path starts with `folderPrefix` (a Windows
// path ending in a separator, so that a sibling such as "engine2" never matches).
QStringList killStaleArguments(const QString& folderPrefix);
// `folder` as a Windows path ending in exactly one backslash.
QString windowsFolderPrefix(const QString& folder);
// The clean-up's limits: WMI gives up its query first; the whole PowerShell run is killed after
// kStaleCleanupTimeoutMs, and the start or stop that asked for it goes on without it.
inline constexpr int kCimOperationTimeoutSec = 15;
inline constexpr int kStaleCleanupTimeoutMs = 20'000;
// The PowerShell arguments that print the physical network's first IPv4 DNS server.
QStringList physicalDnsArguments();
inline constexpr int kPhysicalDnsTimeoutMs = 8000;
inline constexpr auto kInternetSettingsKey =
    u"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The first piece of the trimmed output, split at runs of white space; empty when there is none.
QString firstWord(const QString& output);

// POSIX: true when /proc/PID/cmdline text (arguments separated by NUL bytes) holds the argument
// "--backend-only": that engine serves the local account server and is never a leftover.
bool isBackendOnlyCommandLine(const QByteArray& cmdline);
// POSIX: the interface of the IPv4 default route with the lowest metric in /proc/net/route text.
QString defaultRouteInterface(const QString& procNetRoute);
// POSIX: the DNS addresses that `resolvectl dns <interface>` prints ("Link 2 (eth0): a b").
QStringList resolvectlServers(const QString& output);
// POSIX: the "nameserver" addresses of resolv.conf text, in order.
QStringList resolvConfServers(const QString& text);

} // namespace tunnel_os

} // namespace quorvia
