/*
 * Builds the sing-box configuration as a JSON value, without touching disk or network. TCP over
 * IPv4 ends up at the engine's SOCKS5 port, while private addresses and the engine's own processes
 * go out directly. usableLocalDns decides whether a second DNS server and its rules are added; the
 * safety level changes only the IPv6 address and strict routing.
 */
#include "quorvia/core/tunnel/tunnel_config.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace quorvia {

// Used in log text. A value outside the enum gives an empty string.
QString tunnelSafetyName(TunnelSafety safety) {
    switch (safety) {
    case TunnelSafety::full:
        return u"full"_s;
    case TunnelSafety::noIpv6Address:
        return u"noIpv6Address"_s;
    case TunnelSafety::legacy:
        return u"legacy"_s;
    }
    return {};
}

bool usableLocalDns(const QString& address) {
    // Anchored at the very end: "$" alone would accept a trailing line feed.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(u"([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})"_s));
    const QRegularExpressionMatch match = pattern.match(address);
    if (!match.hasMatch()) {
        return false;
    }
    int parts[4];
    for (int i = 0; i < 4; ++i) {
        // At most three digits are captured, so toInt cannot overflow; 256 to 999 are refused
        // here.
        parts[i] = match.captured(i + 1).toInt();
        if (parts[i] > 255) {
            return false;
        }
    }
    if (parts[0] == 0 || parts[0] == 127 || parts[0] >= 224) {
        return false;
    }
    // The network of the tunnel's own interface.
    return !(parts[0] == 172 && parts[1] == 18 && parts[2] == 0);
}

Json windowsTunnelConfig(const std::optional<QString>& dns, TunnelSafety safety, quint16 enginePort) {
    const bool localDns = dns.has_value() && usableLocalDns(*dns);

    Json servers = Json::array();
    // Present in both variants, because the final DNS choice below refers to it by tag.
    servers.push_back(
        {{"type", "udp"}, {"tag", "bypass-dns"}, {"server", "127.0.0.1"}, {"server_port", kEngineDnsPort}});
    Json dnsPart = Json::object();
    if (localDns) {
        servers.push_back(
            {{"type", "udp"}, {"tag", "local-dns"}, {"server", toStd(*dns)}, {"server_port", 53}});
        dnsPart["servers"] = std::move(servers);
        Json localNames = Json::object();
        localNames["domain_suffix"] = {".ir",       ".lan",         ".local",    ".home",
                                       ".internal", ".localdomain", ".home.arpa"};
        // Matches names without a dot: "printer" goes to the local server, "printer.example" does
        // not.
        localNames["domain_regex"] = {"^[^.]+$"};
        localNames["server"] = "local-dns";
        Json localTypes = Json::object();
        // These types go to the local server for any name. An A query for a name outside the lists
        // above matches neither rule and falls to bypass-dns.
        localTypes["query_type"] = {"SRV", "TXT", "MX", "PTR", "NS", "SOA"};
        localTypes["server"] = "local-dns";
        dnsPart["rules"] = Json::array({std::move(localNames), std::move(localTypes)});
    } else {
        dnsPart["servers"] = std::move(servers);
    }
    dnsPart["final"] = "bypass-dns";
    dnsPart["strategy"] = "ipv4_only";
    dnsPart["independent_cache"] = true;

    Json addresses = Json::array({"172.18.0.1/30"});
    // Only `full` gives the interface an IPv6 address, so that IPv6 traffic can enter the tunnel
    // and meet the reject rule below.
    if (safety == TunnelSafety::full) {
        addresses.push_back("fdfe:dcba:9876::1/126");
    }
    Json tun = Json::object();
    tun["type"] = "tun";
    tun["tag"] = "tun-in";
    tun["interface_name"] = "tolva-tun";
    tun["address"] = std::move(addresses);
    tun["mtu"] = 1400;
    tun["auto_route"] = true;
    tun["strict_route"] = safety != TunnelSafety::legacy;
    tun["stack"] = "mixed";

    Json socks = Json::object();
    socks["type"] = "socks";
    socks["tag"] = "bypass";
    socks["server"] = "127.0.0.1";
    socks["server_port"] = enginePort;
    socks["version"] = "5";
    socks["network"] = "tcp";
    Json direct = {{"type", "direct"}, {"tag", "direct"}};

    // Rules are tried in order. Sniffing comes first because the protocol match after it depends
    // on what was sniffed.
    Json rules = Json::array();
    rules.push_back({{"action", "sniff"}});
    rules.push_back({{"protocol", "dns"}, {"action", "hijack-dns"}});
    // Catches port 53 traffic that sniffing did not recognise as DNS.
    rules.push_back({{"port", 53}, {"action", "hijack-dns"}});
    // Without this the engine's own outgoing connections would be routed back into the engine, in
    // a loop.
    rules.push_back(
        {{"process_name", {"tolva_engine.exe", "sing-box.exe", "zentrel.exe"}}, {"outbound", "direct"}});
    rules.push_back({{"ip_is_private", true}, {"outbound", "direct"}});
    // Stands after the private rule, so local IPv6 still goes direct. With no_drop, refusals keep
    // being answered instead of turning into silent drops under load.
    rules.push_back({{"ip_version", 6}, {"action", "reject"}, {"no_drop", true}});
    // Has to precede the general UDP rejection, which would otherwise take it.
    rules.push_back({{"network", "udp"}, {"port", 123}, {"outbound", "direct"}});
    rules.push_back({{"network", "udp"}, {"action", "reject"}, {"no_drop", true}});
    Json route = Json::object();
    route["rules"] = std::move(rules);
    route["final"] = "bypass";
    route["auto_detect_interface"] = true;
    // Current sing-box releases refuse a configuration with a direct outbound and several DNS
    // servers unless the route names the resolver for outbound domain names.
    route["default_domain_resolver"] = localDns ? "local-dns" : "bypass-dns";

    Json config = Json::object();
    config["log"] = {{"level", "warn"}, {"timestamp", false}};
    config["dns"] = std::move(dnsPart);
    config["inbounds"] = Json::array({std::move(tun)});
    config["outbounds"] = Json::array({std::move(socks), std::move(direct)});
    config["route"] = std::move(route);
    return config;
}

} // namespace quorvia
