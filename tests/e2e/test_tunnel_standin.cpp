// The sing-box stand-in refuses what a current sing-box refuses, for the fields the client writes,
// and accepts the client's own configuration at every level.
#include "quorvia/core/tunnel/tunnel_config.h"
#include "tests/e2e/tunnel_rig.h"

#include <QProcess>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

// Runs the stand-in on `config`; gives its exit code (or -1 when it stayed up) and its output.
std::pair<int, QString> runStandIn(const QByteArray& config, const QByteArray& exits = {}) {
    // The folder is private to this run, so concurrent runs never share a c.json.
    TempFolder dir;
    dir.write(u"c.json"_s, config);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(u"SINGBOX_STANDIN_SOCKS_PORT"_s);
    if (!exits.isEmpty()) {
        env.insert(u"SINGBOX_STANDIN_EXIT"_s, QString::fromUtf8(exits));
    }
    p.setProcessEnvironment(env);
    // Merging the channels lets callers find a message whether it went to standard output or
    // standard error.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(ZENTREL_ENGINE_DIR "/sing-box"), {u"run"_s, u"-c"_s, dir.file(u"c.json"_s)});
    // A process still running after one second counts as having stayed up, so every accepted
    // configuration costs the full second.
    if (!p.waitForFinished(1000)) {
        p.kill();
        // The wait after the kill lets the process end before its remaining output is read and `p`
        // is destroyed.
        p.waitForFinished(5000);
        return {-1, QString::fromUtf8(p.readAll())};
    }
    return {p.exitCode(), QString::fromUtf8(p.readAll())};
}

// Passes a DNS address, which gives the refusal rows the two-server configuration they start from.
// Those rows index into it (`route.rules[4]`, `dns.rules[1]`), so reordering the client's rules
// changes what they test.
Json clientConfig(TunnelSafety level = TunnelSafety::full) {
    return windowsTunnelConfig(u"192.168.1.1"_s, level);
}

} // namespace

class TunnelStandInTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void acceptsTheClientConfiguration();
    void refuses_data();
    void refuses();
    void exitsOnRequestAtChosenLevels();
};

void TunnelStandInTest::acceptsTheClientConfiguration() {
    for (const TunnelSafety level : kTunnelSafetyLevels) {
        // Each level runs with a physical DNS address and with none.
        for (const bool dns : {true, false}) {
            const Json config =
                windowsTunnelConfig(dns ? std::optional<QString>(u"10.0.0.1"_s) : std::nullopt, level);
            const auto [code, output] = runStandIn(dumpJson(config));
            QCOMPARE(code, -1);
            // The exit code -1 also results when the program cannot be launched, so the output
            // must show that it started, and at the expected level.
            QVERIFY2(output.contains(u"started (level "_s + tunnelSafetyName(level) + u")"_s),
                     qPrintable(output));
        }
    }
}

void TunnelStandInTest::refuses_data() {
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("problem");
    // Each row starts from a fresh client configuration and makes one change, so the refusal can
    // be traced to that change.
    const auto variant = [](auto change) {
        Json c = clientConfig();
        change(c);
        return dumpJson(c);
    };
    QTest::newRow("no default domain resolver with two DNS servers")
        << variant([](Json& c) { c["route"].erase("default_domain_resolver"); })
        << u"missing `route.default_domain_resolver`"_s;
    QTest::newRow("resolver names no server")
        << variant([](Json& c) { c["route"]["default_domain_resolver"] = "nowhere"; })
        << u"route.default_domain_resolver: DNS server not found: nowhere"_s;
    QTest::newRow("unknown top-level key")
        << variant([](Json& c) { c["extra"] = 1; }) << u"unknown field \"extra\""_s;
    QTest::newRow("legacy tun address field")
        << variant([](Json& c) { c["inbounds"][0]["inet4_address"] = "172.19.0.1/30"; })
        << u"legacy tun address fields"_s;
    // The address lacks its prefix length, such as the /30 in the row above.
    QTest::newRow("bad prefix") << variant([](Json& c) { c["inbounds"][0]["address"][0] = "172.18.0.1"; })
                                << u"invalid prefix"_s;
    // The key stays with an empty list, so the missing entry is tested, not a missing key.
    QTest::newRow("no tun inbound") << variant([](Json& c) { c["inbounds"] = Json::array(); })
                                    << u"missing the TUN inbound"_s;
    QTest::newRow("socks outbound elsewhere")
        << variant([](Json& c) { c["outbounds"][0]["server_port"] = 1080; }) << u"127.0.0.1:8899"_s;
    QTest::newRow("socks version as a number")
        << variant([](Json& c) { c["outbounds"][0]["version"] = 5; }) << u"unknown socks version"_s;
    // Appending keeps the positions of the existing outbounds.
    QTest::newRow("legacy block outbound") << variant([](Json& c) {
        c["outbounds"].push_back({{"type", "block"}, {"tag", "block"}});
    }) << u"legacy special outbound"_s;
    QTest::newRow("rule to a missing outbound")
        << variant([](Json& c) { c["route"]["rules"][4]["outbound"] = "dns-out"; })
        << u"route.rules[4]: outbound not found: dns-out"_s;
    QTest::newRow("no_drop outside reject")
        << variant([](Json& c) { c["route"]["rules"][0]["no_drop"] = true; }) << u"no_drop is only valid"_s;
    QTest::newRow("dns rule to a missing server")
        << variant([](Json& c) { c["dns"]["rules"][1]["server"] = "gone"; })
        << u"DNS server not found: gone"_s;
    QTest::newRow("legacy dns server")
        << variant([](Json& c) { c["dns"]["servers"][0].erase("type"); }) << u"legacy DNS servers"_s;
    // Written by hand because `variant` can only dump well-formed JSON.
    QTest::newRow("not json") << QByteArray("{\"log\":") << u"invalid JSON"_s;
}

// Runs once per row of refuses_data(). The output must begin with the fatal prefix, so nothing may
// be printed before the refusal.
void TunnelStandInTest::refuses() {
    QFETCH(QByteArray, config);
    QFETCH(QString, problem);
    const auto [code, output] = runStandIn(config);
    QCOMPARE(code, 1);
    QVERIFY2(output.startsWith(u"FATAL[0000] "_s) && output.contains(problem), qPrintable(output));
}

// The list pairs levels with exit codes: full ends with 3 and legacy with 0, while noIpv6Address
// is not listed, so it stays up and gives -1.
void TunnelStandInTest::exitsOnRequestAtChosenLevels() {
    QCOMPARE(runStandIn(dumpJson(clientConfig(TunnelSafety::full)), "full=3,legacy=0").first, 3);
    QCOMPARE(runStandIn(dumpJson(clientConfig(TunnelSafety::legacy)), "full=3,legacy=0").first, 0);
    QCOMPARE(runStandIn(dumpJson(clientConfig(TunnelSafety::noIpv6Address)), "full=3,legacy=0").first, -1);
}

QTEST_GUILESS_MAIN(TunnelStandInTest)
#include "test_tunnel_standin.moc"
