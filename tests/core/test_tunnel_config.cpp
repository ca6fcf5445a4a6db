// The sing-box configuration, the DNS address rule and the OS commands of the tunnel controller.
#include "quorvia/core/tunnel/tunnel_config.h"
#include "quorvia/platform/command_runner.h"
#include "quorvia/platform/tunnel_os.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QTest>

#include <deque>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

// Records each command and answers from a script (an unscripted command did not start).
class ScriptedRunner : public CommandRunner {
public:
    struct Call {
        QString program;
        QStringList args;
        int timeoutMs;
    };
    std::vector<Call> calls;
    // Used up from the front, one per command, so the list must follow the order in which the code
    // under test runs its commands.
    std::deque<CommandResult> answers;

    // The unnamed last argument is not recorded, so no test here can check it. The coroutine never
    // suspends: the answer is ready as soon as it is awaited.
    QCoro::Task<CommandResult> run(QString program, QStringList args, int timeoutMs, QString) override {
        calls.push_back({program, args, timeoutMs});
        CommandResult r;
        if (!answers.empty()) {
            r = answers.front();
            answers.pop_front();
        }
        co_return r;
    }
};

// Describes a command that ran to its end; a time limit has to be set on the result by hand, as
// the DNS rows do.
CommandResult exited(int code, const QByteArray& out) {
    CommandResult r;
    r.started = true;
    r.exitCode = code;
    r.output = out;
    return r;
}

QByteArray readFixture(const QString& name) {
    QFile f(QStringLiteral(ZENTREL_TEST_DATA_DIR) + u"/tunnel/"_s + name);
    // A missing fixture becomes readable text instead of an empty array, so the failed comparison
    // names the file. Trimming drops the final newline an editor may add.
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed()
                                       : QByteArray("missing fixture ") + name.toUtf8();
}

// PowerShell accepts the typographic single quotes U+2018 to U+201B wherever it accepts an
// apostrophe, so all of them can end a string. Double quotes, curly ones included, have no such
// effect here.
bool isQuote(QChar c) {
    return c == u'\'' || (c.unicode() >= 0x2018 && c.unicode() <= 0x201B);
}

// Reads a single-quoted PowerShell string starting at `from` (the opening quote) the way
// PowerShell's tokenizer does: two quote characters in a row stand for one; any other quote
// character ends the string. Returns the value and sets `end` past the closing quote.
QString readQuoted(const QString& text, qsizetype from, qsizetype& end) {
    QString value;
    qsizetype i = from + 1;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (isQuote(c)) {
            // The two characters need not be the same; the first one is kept. So O''Brien reads as
            // O'Brien, while an apostrophe followed by U+2019 reads as a plain apostrophe.
            if (i + 1 < text.size() && isQuote(text.at(i + 1))) {
                value.append(c);
                i += 2;
                continue;
            }
            end = i + 1;
            return value;
        }
        value.append(c);
        ++i;
    }
    // The text ran out before a closing quote. The caller's check that end is positive turns this
    // into a failure.
    end = -1;
    return value;
}

} // namespace

Q_DECLARE_METATYPE(quorvia::CommandResult)

class TunnelConfigTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void usableDns_data();
    void usableDns();
    void configMatchesFixture_data();
    void configMatchesFixture();
    void configCustomEnginePort();
    void killStaleCommand_data();
    void killStaleCommand();
    void folderNeverEndsTheQuotedString_data();
    void folderNeverEndsTheQuotedString();
    void systemProxy_data();
    void systemProxy();
    void physicalDnsCommand_data();
    void physicalDnsCommand();
    void posixParsers();
};

void TunnelConfigTest::usableDns_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("usable");
    QTest::newRow("home router") << u"192.168.1.1"_s << true;
    QTest::newRow("ten net") << u"10.0.0.1"_s << true;
    QTest::newRow("172.18 outside the tunnel net") << u"172.18.1.1"_s << true;
    // 223 is the highest first part below multicast, which starts at 224; together with the
    // multicast row this pins the boundary.
    QTest::newRow("top of unicast") << u"223.255.255.255"_s << true;
    QTest::newRow("zero net") << u"0.1.2.3"_s << false;
    QTest::newRow("loopback") << u"127.0.0.1"_s << false;
    QTest::newRow("multicast") << u"224.0.0.1"_s << false;
    QTest::newRow("tunnel net") << u"172.18.0.2"_s << false;
    QTest::newRow("part above 255") << u"256.1.1.1"_s << false;
    QTest::newRow("three parts") << u"10.0.1"_s << false;
    QTest::newRow("leading blank") << u" 10.0.0.1"_s << false;
    // In a regular expression, $ also matches before a final newline, so a pattern anchored that
    // way would let this address through.
    QTest::newRow("trailing newline") << u"10.0.0.1\n"_s << false;
    QTest::newRow("four digits") << u"10.0.0.1000"_s << false;
    // These characters are digits in Unicode, so a test that accepts any Unicode digit would pass
    // them; just 0 to 9 may count.
    QTest::newRow("arabic-indic digits") << u"١٠.0.0.1"_s << false;
    QTest::newRow("ipv6") << u"fe80::1"_s << false;
    QTest::newRow("empty") << QString() << false;
}

void TunnelConfigTest::usableDns() {
    QFETCH(QString, address);
    QFETCH(bool, usable);
    QCOMPARE(usableLocalDns(address), usable);
}

void TunnelConfigTest::configMatchesFixture_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("dns");
    QTest::addColumn<QString>("fixture");
    // Every safety level gets three rows, so adding a level calls for two new fixture files named
    // after it.
    for (const TunnelSafety level : kTunnelSafetyLevels) {
        const QString name = tunnelSafetyName(level);
        QTest::newRow(qPrintable(name + u" with dns"_s))
            << int(level) << u"192.168.1.1"_s << u"singbox_"_s + name + u"_dns.json"_s;
        QTest::newRow(qPrintable(name + u" without dns"_s))
            << int(level) << QString() << u"singbox_"_s + name + u"_nodns.json"_s;
        // An unusable address must give the same bytes as no address at all, which shows that the
        // configuration builder applies the DNS rule itself and does not rely on its caller.
        QTest::newRow(qPrintable(name + u" with unusable dns"_s))
            << int(level) << u"127.0.0.53"_s << u"singbox_"_s + name + u"_nodns.json"_s;
    }
}

void TunnelConfigTest::configMatchesFixture() {
    QFETCH(int, level);
    QFETCH(QString, dns);
    QFETCH(QString, fixture);
    // An empty column stands for "no address known" and is passed as nullopt, not as an empty
    // string.
    const std::optional<QString> address = dns.isEmpty() ? std::nullopt : std::optional<QString>(dns);
    // The comparison is byte for byte, so a change in key order or spacing fails as well as a
    // change in content.
    const QByteArray produced = dumpJson(windowsTunnelConfig(address, TunnelSafety(level)));
    QCOMPARE(produced, readFixture(fixture));
}

void TunnelConfigTest::configCustomEnginePort() {
    const Json config = windowsTunnelConfig(std::nullopt, TunnelSafety::full, 41234);
    // The custom port belongs to the outbound alone; the DNS server entry must keep its own fixed
    // port.
    QCOMPARE(config["outbounds"][0]["server_port"].get<int>(), 41234);
    QCOMPARE(config["dns"]["servers"][0]["server_port"].get<int>(), int(kEngineDnsPort));
}

void TunnelConfigTest::killStaleCommand_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("prefix");
    // The folder is matched with its separator, so a sibling "engine2" or "engine.old" is spared.
    QTest::newRow("slashes") << u"C:/Program Files/zentrel/engine"_s << u"C:\\Program Files\\zentrel\\engine\\"_s;
    QTest::newRow("native") << u"C:\\Program Files\\zentrel\\engine"_s
                            << u"C:\\Program Files\\zentrel\\engine\\"_s;
    QTest::newRow("trailing separator") << u"C:\\Program Files\\zentrel\\engine\\"_s
                                        << u"C:\\Program Files\\zentrel\\engine\\"_s;
    QTest::newRow("trailing slash") << u"C:/Program Files/zentrel/engine/"_s
                                    << u"C:\\Program Files\\zentrel\\engine\\"_s;
}

void TunnelConfigTest::killStaleCommand() {
    QFETCH(QString, folder);
    QFETCH(QString, prefix);
    auto runner = std::make_shared<ScriptedRunner>();
    WindowsTunnelOs os(runner);
    await(os.killStaleProcesses(folder));
    QCOMPARE(runner->calls.size(), 1u);
    QCOMPARE(runner->calls[0].program, u"powershell"_s);
    const QStringList expected = {
        u"-NoProfile"_s, u"-NonInteractive"_s, u"-Command"_s,
        u"Get-CimInstance Win32_Process -OperationTimeoutSec 15 | Where-Object { $_.ExecutablePath -and "
        u"$_.ExecutablePath.StartsWith('"_s + prefix +
            u"', [System.StringComparison]::OrdinalIgnoreCase) -and ($_.Name -eq 'sing-box.exe' -or $_.Name -eq "
            u"'tolva_engine.exe') -and $_.CommandLine -notlike '*--backend-only*' } | ForEach-Object { "
            u"Stop-Process -Id $_.ProcessId -Force -ErrorAction SilentlyContinue }"_s};
    QCOMPARE(runner->calls[0].args, expected);
    // Bounded: a stuck WMI service cannot keep a connect or disconnect busy; WMI's own limit
    // comes first, so PowerShell ends by itself in the normal case.
    QCOMPARE(runner->calls[0].timeoutMs, 20'000);
    QVERIFY(tunnel_os::kCimOperationTimeoutSec * 1000 < runner->calls[0].timeoutMs);
}

void TunnelConfigTest::folderNeverEndsTheQuotedString_data() {
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain") << u"C:\\Users\\ana\\zentrel\\engine"_s;
    QTest::newRow("apostrophe") << u"C:\\Users\\O'Brien\\engine"_s;
    QTest::newRow("left single quotation mark") << u"C:\\x\u2018y\\engine"_s;
    // If the curly quote were left single, it would close the string and the rest of the folder
    // name would run as commands.
    QTest::newRow("right single quotation mark") << u"C:\\x\u2019) ; calc ; ('\\engine"_s;
    QTest::newRow("low-9 quotation mark") << u"C:\\x\u201A\\engine"_s;
    QTest::newRow("reversed-9 quotation mark") << u"C:\\x\u201B\\engine"_s;
    // Five quote characters in a row must be read back as five, so each needs its own partner;
    // pairing them with one another would shorten the name.
    QTest::newRow("several in a row") << u"C:\\a'''\u2019\u2018b"_s;
    // The doubled quote and the closing one stand side by side: of three in a row, the first two
    // give one character and the third ends the string.
    QTest::newRow("ends with a quote") << u"C:\\a\\'"_s;
    QTest::newRow("semicolon") << u"C:\\a;Stop-Computer;\\engine"_s;
    // PowerShell does not expand $( ) inside single quotes, so this has to come back unchanged and
    // needs no escaping; the same goes for the backtick below.
    QTest::newRow("subexpression") << u"C:\\$(Remove-Item -Recurse C:\\)\\engine"_s;
    QTest::newRow("backtick") << u"C:\\a`'b`\\engine"_s;
    QTest::newRow("double quotes") << u"C:\\a\"b\u201Cc\u201D\\engine"_s;
}

void TunnelConfigTest::folderNeverEndsTheQuotedString() {
    QFETCH(QString, folder);
    const QString command = tunnel_os::killStaleArguments(folder).last();
    const QString opening = u"$_.ExecutablePath.StartsWith("_s;
    // If the opening text were missing, indexOf would give -1 and start would be one less than its
    // length, which the next check catches.
    const qsizetype start = command.indexOf(opening) + opening.size();
    QVERIFY(start > opening.size());
    QVERIFY(isQuote(command.at(start)));
    qsizetype end = -1;
    const QString value = readQuoted(command, start, end);
    QCOMPARE(value, folder);
    QVERIFY(end > 0);
    // Reading the value back is not enough: the command must also carry on right after the closing
    // quote, so no part of the folder spills into the code behind it.
    QVERIFY(command.mid(end).startsWith(u", [System.StringComparison]::OrdinalIgnoreCase) -and ($_.Name"_s));
}

void TunnelConfigTest::systemProxy_data() {
    QTest::addColumn<QList<CommandResult>>("answers");
    QTest::addColumn<int>("commands");
    QTest::addColumn<int>("notices");
    const QByteArray ours =
        "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\r\n"
        "    ProxyServer    REG_SZ    127.0.0.1:8899\r\n\r\n";
    const QByteArray other = "\r\n    ProxyServer    REG_SZ    10.1.1.1:3128\r\n";
    // Running WinINet programs are told only when the proxy was really turned off.
    QTest::newRow("points at the engine") << QList<CommandResult>{exited(0, ours), exited(0, {})} << 2 << 1;
    QTest::newRow("turning off refused") << QList<CommandResult>{exited(0, ours), exited(1, {})} << 2 << 0;
    QTest::newRow("another proxy") << QList<CommandResult>{exited(0, other)} << 1 << 0;
    QTest::newRow("value missing") << QList<CommandResult>{exited(1, {})} << 1 << 0;
    QTest::newRow("reg missing") << QList<CommandResult>{CommandResult{}} << 1 << 0;
}

void TunnelConfigTest::systemProxy() {
    QFETCH(QList<CommandResult>, answers);
    QFETCH(int, commands);
    QFETCH(int, notices);
    auto runner = std::make_shared<ScriptedRunner>();
    runner->answers.assign(answers.begin(), answers.end());
    int told = 0;
    WindowsTunnelOs os(runner, [&told] { ++told; });
    await(os.disableSystemProxyIfOurs(8899));
    QCOMPARE(int(runner->calls.size()), commands);
    QCOMPARE(told, notices);
    const QString key = u"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"_s;
    QCOMPARE(runner->calls[0].program, u"reg"_s);
    QCOMPARE(runner->calls[0].args, (QStringList{u"query"_s, key, u"/v"_s, u"ProxyServer"_s}));
    if (commands == 2) {
        QCOMPARE(runner->calls[1].program, u"reg"_s);
        QCOMPARE(runner->calls[1].args, (QStringList{u"add"_s, key, u"/v"_s, u"ProxyEnable"_s, u"/t"_s,
                                                     u"REG_DWORD"_s, u"/d"_s, u"0"_s, u"/f"_s}));
    }
}

void TunnelConfigTest::physicalDnsCommand_data() {
    QTest::addColumn<CommandResult>("answer");
    QTest::addColumn<QString>("candidate");
    CommandResult late = exited(0, "10.0.0.1\r\n");
    // The output holds a usable address, yet the result must be empty: text from a command that
    // hit its limit may be incomplete.
    late.timedOut = true;
    QTest::newRow("address and newline") << exited(0, "  192.168.1.1\r\n") << u"192.168.1.1"_s;
    // One candidate is taken, the first word, even if more addresses are printed.
    QTest::newRow("several words") << exited(0, "10.0.0.1 8.8.8.8\r\n") << u"10.0.0.1"_s;
    QTest::newRow("nothing printed") << exited(0, "\r\n") << QString();
    QTest::newRow("powershell missing") << CommandResult{} << QString();
    QTest::newRow("time limit") << late << QString();
}

void TunnelConfigTest::physicalDnsCommand() {
    QFETCH(CommandResult, answer);
    QFETCH(QString, candidate);
    auto runner = std::make_shared<ScriptedRunner>();
    runner->answers.push_back(answer);
    WindowsTunnelOs os(runner);
    // value(0) gives an empty string for an empty list, so an empty column means that no candidate
    // was found.
    QCOMPARE(await(os.physicalDnsCandidates()).value(0), candidate);
    QCOMPARE(runner->calls[0].program, u"powershell"_s);
    QCOMPARE(runner->calls[0].timeoutMs, 8000);
    // The tunnel's own interface is left out, otherwise its DNS could be taken for the physical
    // one. Of the remaining default routes, the lowest sum of route and interface metric wins.
    QCOMPARE(
        runner->calls[0].args,
        (QStringList{u"-NoProfile"_s, u"-NonInteractive"_s, u"-Command"_s,
                     u"$r = Get-NetRoute -DestinationPrefix '0.0.0.0/0' -ErrorAction SilentlyContinue | "
                     u"Where-Object { $_.InterfaceAlias -ne 'tolva-tun' } | Sort-Object { $_.RouteMetric + "
                     u"$_.InterfaceMetric } | Select-Object -First 1; if ($r) { (Get-DnsClientServerAddress "
                     u"-InterfaceIndex $r.InterfaceIndex -AddressFamily IPv4 -ErrorAction "
                     u"SilentlyContinue).ServerAddresses | Select-Object -First 1 }"_s}));
}

void TunnelConfigTest::posixParsers() {
    // The tunnel has the best metric but is skipped, and eth1 is no default route because its
    // destination is not zero. That leaves wlan0 with 600 and eth0 with 100, so eth0 wins.
    const QString route =
        u"Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        u"tolva-tun\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
        u"wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
        u"eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        u"eth1\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"_s;
    QCOMPARE(tunnel_os::defaultRouteInterface(route), u"eth0"_s);
    QCOMPARE(tunnel_os::defaultRouteInterface(u"Iface\tDestination\n"_s), QString());
    // The server name after # is cut off, and IPv6 addresses stay in the list; the parser splits
    // text and does not judge whether an address is usable.
    QCOMPARE(tunnel_os::resolvectlServers(u"Link 2 (eth0): 192.168.1.1 fe80::1 1.1.1.1#one.one.one.one\n"_s),
             (QStringList{u"192.168.1.1"_s, u"fe80::1"_s, u"1.1.1.1"_s}));
    QCOMPARE(tunnel_os::resolvectlServers(u"Link 3 (wlan0):\n"_s), QStringList());
    // The commented line is ignored, while leading blanks and a tab as separator are accepted. The
    // loopback address is kept, so filtering it is left to the DNS rule.
    QCOMPARE(tunnel_os::resolvConfServers(u"# nameserver 9.9.9.9\nsearch lan\nnameserver 127.0.0.53\n"
                                          u"  nameserver\t192.168.0.1 \noptions edns0\n"_s),
             (QStringList{u"127.0.0.53"_s, u"192.168.0.1"_s}));
    QCOMPARE(tunnel_os::firstWord(u" \t\r\n"_s), QString());
    // /proc/PID/cmdline: arguments end with NUL bytes; only a whole argument counts.
    const auto cmdline = [](QList<QByteArray> args) { return args.join('\0') + '\0'; };
    QVERIFY(tunnel_os::isBackendOnlyCommandLine(cmdline({"/e/tolva_engine", "--backend-only", "--port=8787"})));
    QVERIFY(!tunnel_os::isBackendOnlyCommandLine(cmdline({"/e/tolva_engine", "--engine", "--port=8899"})));
    // A longer argument that merely begins with the flag must not match, which rules out a plain
    // substring search.
    QVERIFY(!tunnel_os::isBackendOnlyCommandLine(cmdline({"/e/tolva_engine", "--backend-only-not"})));
    QVERIFY(!tunnel_os::isBackendOnlyCommandLine(cmdline({"--backend-only"}))); // the program itself
    QVERIFY(!tunnel_os::isBackendOnlyCommandLine(QByteArray()));
}

QTEST_GUILESS_MAIN(TunnelConfigTest)
#include "test_tunnel_config.moc"
