// The Windows commands of the tunnel controller. Plain Qt code, compiled and tested on every OS.
#include "quorvia/platform/command_runner.h"
#include "quorvia/platform/tunnel_os.h"

#include <QDir>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace quorvia {

namespace tunnel_os {

// Doubles each quote so that the text stays one literal inside a single-quoted PowerShell string:
// O'Neil becomes O''Neil. The caller writes the surrounding quotes itself.
QString powerShellQuoted(const QString& text) {
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        out.append(c);
        // PowerShell also accepts the typographic quotes U+2018 to U+201B as single quotes, so
        // they could end the string just as the plain one does.
        if (u == u'\'' || (u >= 0x2018 && u <= 0x201B)) {
            out.append(c);
        }
    }
    return out;
}

QString windowsFolderPrefix(const QString& folder) {
    QString prefix = QString(folder).replace(u'/', u'\\');
    while (prefix.endsWith(u'\\')) {
        prefix.chop(1);
    }
    return prefix + u'\\';
}

QStringList killStaleArguments(const QString& folderPrefix) {
    const QString command =
        u"Get-CimInstance Win32_Process -OperationTimeoutSec "_s + QString::number(kCimOperationTimeoutSec) +
        u" | Where-Object { $_.ExecutablePath -and $_.ExecutablePath.StartsWith('"_s +
        powerShellQuoted(folderPrefix) +
        u"', [System.StringComparison]::OrdinalIgnoreCase) -and ($_.Name -eq 'sing-box.exe' -or "
        u"$_.Name -eq 'tolva_engine.exe') -and $_.CommandLine -notlike '*--backend-only*' } | ForEach-Object { Stop-Process -Id $_.ProcessId -Force "
        u"-ErrorAction SilentlyContinue }"_s;
    return {u"-NoProfile"_s, u"-NonInteractive"_s, u"-Command"_s, command};
}

// Takes the default route with the lowest sum of route and interface metric, so 0 + 25 wins over 5
// + 50. The tunnel's own adapter is left out, as its route could otherwise win and yield the
// tunnel's DNS server.
QStringList physicalDnsArguments() {
    const QString command =
        u"$r = Get-NetRoute -DestinationPrefix '0.0.0.0/0' -ErrorAction SilentlyContinue | Where-Object { "
        u"$_.InterfaceAlias -ne 'tolva-tun' } | Sort-Object { $_.RouteMetric + $_.InterfaceMetric } | "
        u"Select-Object -First 1; if ($r) { (Get-DnsClientServerAddress -InterfaceIndex $r.InterfaceIndex "
        u"-AddressFamily IPv4 -ErrorAction SilentlyContinue).ServerAddresses | Select-Object -First 1 }"_s;
    return {u"-NoProfile"_s, u"-NonInteractive"_s, u"-Command"_s, command};
}

// Surrounding line breaks and spaces are dropped; output of nothing but whitespace gives an empty
// string, which physicalDnsCandidates() turns into an empty list.
QString firstWord(const QString& output) {
    const QStringList pieces = output.trimmed().split(QRegularExpression(u"\\s+"_s), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.first();
}

} // namespace tunnel_os

WindowsTunnelOs::WindowsTunnelOs(std::shared_ptr<CommandRunner> runner, std::function<void()> proxySettingsChanged)
    : _runner(std::move(runner)), _proxySettingsChanged(std::move(proxySettingsChanged)) {}

QCoro::Task<void> WindowsTunnelOs::killStaleProcesses(QString engineFolder) {
    // Output and errors are ignored. When the time runs out the runner kills PowerShell: the start
    // goes on (a leftover engine still holding the port then fails the readiness wait, which the
    // user sees), and the stop goes on to the system proxy.
    auto runner = _runner;
    const QStringList args = tunnel_os::killStaleArguments(tunnel_os::windowsFolderPrefix(engineFolder));
    co_await runner->run(u"powershell"_s, args, tunnel_os::kStaleCleanupTimeoutMs);
}

QCoro::Task<void> WindowsTunnelOs::disableSystemProxyIfOurs(quint16 port) {
    auto runner = _runner;
    const QString key = QString::fromUtf16(tunnel_os::kInternetSettingsKey);
    // Argument lists are named first: g++ 12 miscompiles braced lists inside co_await.
    const QStringList queryArgs = {u"query"_s, key, u"/v"_s, u"ProxyServer"_s};
    const CommandResult query = co_await runner->run(u"reg"_s, queryArgs, 30'000);
    if (!query.text().contains(u"127.0.0.1:"_s + QString::number(port))) {
        co_return;
    }
    const QStringList addArgs = {u"add"_s,       key,     u"/v"_s, u"ProxyEnable"_s, u"/t"_s,
                                 u"REG_DWORD"_s, u"/d"_s, u"0"_s,  u"/f"_s};
    const CommandResult added = co_await runner->run(u"reg"_s, addArgs, 30'000);
    // Running programs read the Internet Settings once; they keep the engine's proxy until told.
    if (added.ok() && _proxySettingsChanged) {
        _proxySettingsChanged();
    }
}

QCoro::Task<QStringList> WindowsTunnelOs::physicalDnsCandidates() {
    auto runner = _runner;
    const CommandResult result = co_await runner->run(u"powershell"_s, tunnel_os::physicalDnsArguments(),
                                                      tunnel_os::kPhysicalDnsTimeoutMs);
    // A timed-out command may have printed only part of an address, so its output is not used.
    if (!result.started || result.timedOut) {
        co_return QStringList();
    }
    const QString first = tunnel_os::firstWord(result.text());
    co_return first.isEmpty() ? QStringList() : QStringList{first};
}

QString WindowsTunnelOs::configFolder(const QString&) const {
    // %TEMP% is the user's own temporary folder on Windows.
    return QDir::tempPath();
}

QString WindowsTunnelOs::executableName(const QString& stem) const {
    return stem + u".exe"_s;
}

QString WindowsTunnelOs::dataFallbackBase() const {
    return QDir::tempPath();
}

} // namespace quorvia
