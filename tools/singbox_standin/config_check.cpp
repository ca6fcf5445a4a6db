/*
 * Checks a parsed sing-box configuration section by section, stopping at the first problem, and
 * separately reads the strictness level off its TUN inbounds. A failing check throws a Problem,
 * which checkConfig catches and hands back as text, so the helpers need no error returns. The
 * order matters: checkDns yields the DNS server tags and checkOutbounds the outbound tags, and
 * checkRoute resolves its references against both, so it runs last. Nothing is kept between calls.
 */
#include "tools/singbox_standin/config_check.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QSet>

using namespace Qt::StringLiterals;
using quorvia::Json;

namespace standin {

namespace {

// The first problem found, as sing-box words it.
struct Problem {
    // Complete message, location included; checkConfig returns it unchanged. The struct does not
    // derive from std::exception, so it needs a catch clause of its own there.
    QString text;
};

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Names go through Latin-1, so keep them plain ASCII. The set is built anew on each call, also
// inside loops; hoist it, as `types` in checkDns is, when a list grows long.
QSet<QString> setOf(std::initializer_list<const char*> names) {
    QSet<QString> out;
    for (const char* n : names) {
        out.insert(QString::fromLatin1(n));
    }
    return out;
}

// Run it on a value before knownKeys, whose it.key() calls need an object to iterate.
void requireObject(const Json& v, const QString& path) {
    if (!v.is_object()) {
        throw Problem{path + u": json: cannot unmarshal into an object"_s};
    }
}

// Compares key names at this one level only; values and nested objects are left to the caller. A
// server {"type": "udp", "foo": 1} at index 0 gives `dns.servers[0]: json: unknown field "foo"`. A
// field the client starts to write must be added to the matching list, or the whole configuration
// is refused.
void knownKeys(const Json& object, const QSet<QString>& allowed, const QString& path) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!allowed.contains(q(it.key()))) {
            throw Problem{path + u": json: unknown field \""_s + q(it.key()) + u"\""_s};
        }
    }
}

// Accepts JSON integers only, so 53.0 and "53" both fail. Both bounds are inclusive.
bool isInt(const Json& v, qint64 min, qint64 max) {
    if (!v.is_number_integer() && !v.is_number_unsigned()) {
        return false;
    }
    // Comparing as double keeps a huge unsigned value from wrapping to a negative one:
    // 18446744073709551615 becomes about 1.8e19 and fails the upper bound. The limits used here,
    // up to 65535, are exact in a double.
    const double d = v.get<double>();
    return d >= double(min) && d <= double(max);
}

// An absent key passes, since the field is optional; a key that is present with null does not.
void expectBool(const Json& object, const char* key, const QString& path) {
    if (object.contains(key) && !object[key].is_boolean()) {
        throw Problem{path + u"."_s + QString::fromLatin1(key) +
                      u": json: cannot unmarshal into a boolean"_s};
    }
}

// A missing key and a value that is not a string both come back as a null QString, so {"tag": 5}
// reads like an object without a tag. Callers that must tell the two apart test contains() first.
QString text(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? q(it->get<std::string>()) : QString();
}

// A string or a list of strings, as a list; throws for anything else.
QStringList listing(const Json& object, const char* key, const QString& path) {
    QStringList out;
    const auto it = object.find(key);
    // An absent key gives the same empty list as an empty array; checkInbounds relies on this to
    // report both as a missing address.
    if (it == object.end()) {
        return out;
    }
    const QString where = path + u"."_s + QString::fromLatin1(key);
    // A lone string stands for a list of one, so "tcp" and ["tcp"] are treated alike by the
    // callers.
    if (it->is_string()) {
        return {q(it->get<std::string>())};
    }
    if (!it->is_array()) {
        throw Problem{where + u": json: cannot unmarshal into a list of strings"_s};
    }
    for (const Json& v : *it) {
        if (!v.is_string()) {
            throw Problem{where + u": json: cannot unmarshal into a string"_s};
        }
        out.append(q(v.get<std::string>()));
    }
    return out;
}

// Takes one port or a list of them, each from 0 to 65535. An empty list passes because all_of is
// true for an empty range. Only `port` is looked at, not `port_range`.
void checkPorts(const Json& rule, const QString& path) {
    if (!rule.contains("port")) {
        return;
    }
    const Json& port = rule["port"];
    const bool ok = port.is_array() ? std::all_of(port.begin(), port.end(),
                                                  [](const Json& p) { return isInt(p, 0, 65535); })
                                    : isInt(port, 0, 65535);
    if (!ok) {
        throw Problem{path + u".port: invalid port"_s};
    }
}

// Returns the tags of the servers, which the DNS rules, `final` and later checkRoute must refer
// to. Servers therefore have to be read before anything that names one. Without a dns section the
// set is empty, and any default_domain_resolver in the route then fails.
QSet<QString> checkDns(const Json& config) {
    QSet<QString> tags;
    if (!config.contains("dns")) {
        return tags;
    }
    const Json& dns = config["dns"];
    requireObject(dns, u"dns"_s);
    knownKeys(dns,
              setOf({"servers", "rules", "final", "strategy", "disable_cache", "disable_expire",
                     "independent_cache", "cache_capacity", "reverse_mapping", "client_subnet", "fakeip"}),
              u"dns"_s);
    // `fakeip` is in the allowed list above just so that it reaches this line and gets its
    // specific message instead of "unknown field".
    if (dns.contains("fakeip")) {
        throw Problem{u"dns.fakeip: legacy fake-ip options are removed, use a fakeip server"_s};
    }
    const QSet<QString> types = setOf({"local", "hosts", "tcp", "udp", "tls", "quic", "https", "h3", "dhcp",
                                       "fakeip", "tailscale", "resolved"});
    if (dns.contains("servers")) {
        if (!dns["servers"].is_array()) {
            throw Problem{u"dns.servers: json: cannot unmarshal into a list"_s};
        }
        int i = 0;
        for (const Json& server : dns["servers"]) {
            // The index is zero-based and advances before any check can fail, so the path names
            // the exact element: the second server is dns.servers[1].
            const QString path = u"dns.servers[%1]"_s.arg(i++);
            requireObject(server, path);
            if (!server.contains("type")) {
                throw Problem{path + u": legacy DNS servers are removed in sing-box 1.14, set a type"_s};
            }
            const QString type = text(server, "type");
            if (!types.contains(type)) {
                throw Problem{path + u": unknown DNS server type: "_s + type};
            }
            // Only udp servers have their fields and address checked. The other types are accepted
            // on their type name and tag alone, so a misspelt key in a tls server goes unnoticed.
            if (type == u"udp"_s) {
                knownKeys(server,
                          setOf({"type", "tag", "server", "server_port", "detour", "domain_resolver",
                                 "bind_interface", "inet4_bind_address", "inet6_bind_address", "routing_mark",
                                 "reuse_addr", "connect_timeout", "netns"}),
                          path);
                if (text(server, "server").isEmpty()) {
                    throw Problem{path + u": missing server address"_s};
                }
                if (server.contains("server_port") && !isInt(server["server_port"], 0, 65535)) {
                    throw Problem{path + u".server_port: invalid port"_s};
                }
            }
            const QString tag = text(server, "tag");
            if (tags.contains(tag)) {
                throw Problem{u"dns: duplicate server tag: "_s + tag};
            }
            // Recorded only once the server has passed its checks; rules can then name it.
            tags.insert(tag);
        }
    }
    if (dns.contains("rules")) {
        if (!dns["rules"].is_array()) {
            throw Problem{u"dns.rules: json: cannot unmarshal into a list"_s};
        }
        const QSet<QString> queryTypes = setOf({"A", "AAAA", "CNAME", "MX", "NS", "PTR", "SOA", "SRV", "TXT",
                                                "HTTPS", "SVCB", "CAA", "ANY", "DS", "DNSKEY"});
        int i = 0;
        for (const Json& rule : dns["rules"]) {
            const QString path = u"dns.rules[%1]"_s.arg(i++);
            requireObject(rule, path);
            knownKeys(rule,
                      setOf({"action", "server", "strategy", "disable_cache", "rewrite_ttl", "client_subnet",
                             "domain", "domain_suffix", "domain_keyword", "domain_regex", "query_type",
                             "rule_set", "ip_cidr", "ip_is_private", "invert", "inbound", "network"}),
                      path);
            // A rule without an action is a route rule. An action that is present but not a string
            // reads as empty and is refused as unknown.
            const QString action = rule.contains("action") ? text(rule, "action") : u"route"_s;
            if (action != u"route"_s && action != u"reject"_s && action != u"predefined"_s &&
                action != u"route-options"_s) {
                throw Problem{path + u": unknown DNS rule action: "_s + action};
            }
            // Only route rules need a server that exists; the other actions send the query
            // nowhere, so their `server` is not looked up.
            if (action == u"route"_s && !tags.contains(text(rule, "server"))) {
                throw Problem{path + u": DNS server not found: "_s + text(rule, "server")};
            }
            // Called for its exception only: a domain_suffix that is neither a string nor a list
            // of strings is refused, and the values themselves are not examined.
            listing(rule, "domain_suffix", path);
            for (const QString& re : listing(rule, "domain_regex", path)) {
                // The pattern is judged by Qt's Perl-compatible syntax, which accepts constructs
                // such as lookahead that Go's regular expressions do not.
                if (!QRegularExpression(re).isValid()) {
                    throw Problem{path + u".domain_regex: invalid regular expression: "_s + re};
                }
            }
            if (rule.contains("query_type")) {
                const Json& qt = rule["query_type"];
                // A single value is wrapped in a list of one so that both forms share the loop.
                // The conditional yields a temporary, which the range-for keeps alive until the
                // loop ends.
                for (const Json& t : qt.is_array() ? qt : Json::array({qt})) {
                    // A type is either a listed name in upper case or a number: "AAAA" and 28
                    // pass, "aaaa" and 65536 do not.
                    if (!(t.is_string() && queryTypes.contains(q(t.get<std::string>()))) &&
                        !isInt(t, 0, 65535)) {
                        throw Problem{path + u".query_type: unknown query type"_s};
                    }
                }
            }
        }
    }
    if (dns.contains("final") && !tags.contains(text(dns, "final"))) {
        throw Problem{u"dns: default DNS server not found: "_s + text(dns, "final")};
    }
    // The empty name is in the list, so an explicit "" passes like an absent strategy.
    if (dns.contains("strategy") && !setOf({"", "prefer_ipv4", "prefer_ipv6", "ipv4_only", "ipv6_only"})
                                         .contains(text(dns, "strategy"))) {
        throw Problem{u"dns.strategy: unknown domain strategy: "_s + text(dns, "strategy")};
    }
    expectBool(dns, "independent_cache", u"dns"_s);
    return tags;
}

// Requires at least one TUN inbound. Inbounds of other types are allowed, but only their shape and
// tag are checked.
void checkInbounds(const Json& config) {
    if (!config.contains("inbounds") || !config["inbounds"].is_array()) {
        throw Problem{u"inbounds: missing the TUN inbound"_s};
    }
    bool tun = false;
    QSet<QString> tags;
    int i = 0;
    for (const Json& in : config["inbounds"]) {
        const QString path = u"inbounds[%1]"_s.arg(i++);
        requireObject(in, path);
        const QString tag = text(in, "tag");
        // Untagged inbounds are exempt, so several of them can stand side by side.
        if (!tag.isEmpty() && tags.contains(tag)) {
            throw Problem{u"inbounds: duplicate tag: "_s + tag};
        }
        tags.insert(tag);
        if (text(in, "type") != u"tun"_s) {
            continue;
        }
        tun = true;
        // Has to come before knownKeys, which would also refuse these names but without saying
        // what replaces them.
        for (const char* legacy :
             {"inet4_address", "inet6_address", "inet4_route_address", "inet6_route_address"}) {
            if (in.contains(legacy)) {
                throw Problem{path + u": legacy tun address fields are removed, use \"address\""_s};
            }
        }
        knownKeys(in,
                  setOf({"type",
                         "tag",
                         "interface_name",
                         "address",
                         "mtu",
                         "auto_route",
                         "strict_route",
                         "stack",
                         "route_address",
                         "route_exclude_address",
                         "include_interface",
                         "exclude_interface",
                         "include_uid",
                         "exclude_uid",
                         "include_package",
                         "exclude_package",
                         "endpoint_independent_nat",
                         "udp_timeout",
                         "auto_redirect",
                         "iproute2_table_index",
                         "iproute2_rule_index",
                         "platform"}),
                  path);
        const QStringList addresses = listing(in, "address", path);
        if (addresses.isEmpty()) {
            throw Problem{path + u": missing interface address"_s};
        }
        for (const QString& a : addresses) {
            const auto subnet = QHostAddress::parseSubnet(a);
            if (subnet.first.isNull() || !a.contains(u'/')) {
                throw Problem{path + u".address: invalid prefix: "_s + a};
            }
        }
        if (in.contains("mtu") && !isInt(in["mtu"], 576, 65535)) {
            throw Problem{path + u".mtu: invalid MTU"_s};
        }
        expectBool(in, "auto_route", path);
        expectBool(in, "strict_route", path);
        // A stack that is present but not a string reads as empty, which is not in the list, so it
        // is refused too.
        if (in.contains("stack") && !setOf({"system", "gvisor", "mixed"}).contains(text(in, "stack"))) {
            throw Problem{path + u".stack: unknown stack: "_s + text(in, "stack")};
        }
    }
    // Reached with an empty list or one holding other types only; the message matches the one for
    // a missing list.
    if (!tun) {
        throw Problem{u"inbounds: missing the TUN inbound"_s};
    }
}

// What checkRoute needs to know about the outbounds once they have been checked.
struct Outbounds {
    QSet<QString> tags;
    // Turns true when some direct outbound has no domain_resolver; checkRoute then wants a default
    // resolver if there are several DNS servers.
    bool directWithoutResolver = false;
};

Outbounds checkOutbounds(const Json& config, quint16 socksPort) {
    Outbounds out;
    if (!config.contains("outbounds") || !config["outbounds"].is_array()) {
        throw Problem{u"outbounds: missing the socks outbound to the engine"_s};
    }
    bool socks = false;
    int i = 0;
    for (const Json& ob : config["outbounds"]) {
        const QString path = u"outbounds[%1]"_s.arg(i++);
        requireObject(ob, path);
        const QString type = text(ob, "type");
        const QString tag = text(ob, "tag");
        // Tested before the list of known types, so that these two get the advice about rule
        // actions rather than "unknown outbound type".
        if (type == u"block"_s || type == u"dns"_s) {
            throw Problem{path + u": the legacy special outbound \""_s + type +
                          u"\" is removed, use rule actions"_s};
        }
        if (!setOf({"direct", "socks", "http", "shadowsocks", "vmess", "trojan", "vless", "selector",
                    "urltest"})
                 .contains(type)) {
            throw Problem{path + u": unknown outbound type: "_s + type};
        }
        if (out.tags.contains(tag)) {
            throw Problem{u"outbounds: duplicate tag: "_s + tag};
        }
        out.tags.insert(tag);
        if (type == u"direct"_s) {
            knownKeys(ob,
                      setOf({"type", "tag", "detour", "bind_interface", "routing_mark", "domain_resolver",
                             "connect_timeout", "tcp_fast_open", "udp_fragment", "network_strategy"}),
                      path);
            // Once set, the flag stays set: a later direct outbound with a resolver does not clear
            // it.
            out.directWithoutResolver = out.directWithoutResolver || !ob.contains("domain_resolver");
        } else if (type == u"socks"_s) {
            knownKeys(ob,
                      setOf({"type", "tag", "server", "server_port", "version", "username", "password",
                             "network", "udp_over_tcp", "detour", "domain_resolver", "connect_timeout"}),
                      path);
            // The version must be a string: "5" passes, while the number 5 or a missing version
            // reads as empty and is refused.
            if (!setOf({"4", "4a", "5"}).contains(text(ob, "version"))) {
                throw Problem{path + u".version: unknown socks version"_s};
            }
            if (ob.contains("network") && !setOf({"tcp", "udp"}).contains(text(ob, "network"))) {
                throw Problem{path + u".network: unknown network: "_s + text(ob, "network")};
            }
            // The range check comes first so that get<int> below sees an integer that fits. Port 0
            // is refused here, unlike in checkPorts.
            if (!ob.contains("server_port") || !isInt(ob["server_port"], 1, 65535)) {
                throw Problem{path + u".server_port: invalid port"_s};
            }
            const int port = ob["server_port"].get<int>();
            // The address is compared as text, so "localhost" does not count as the engine. Other
            // socks outbounds may point elsewhere as long as one matches.
            if (text(ob, "server") == u"127.0.0.1"_s && port == socksPort) {
                socks = true;
            }
        }
    }
    if (!socks) {
        throw Problem{u"outbounds: no socks outbound points at the engine on 127.0.0.1:%1"_s.arg(socksPort)};
    }
    return out;
}

void checkRoute(const Json& config, const QSet<QString>& dnsTags, const Outbounds& outbounds) {
    // A missing route section becomes an empty object instead of an early return, because the
    // resolver check at the end must still run.
    const Json route = config.contains("route") ? config["route"] : Json::object();
    requireObject(route, u"route"_s);
    knownKeys(route,
              setOf({"rules", "rule_set", "final", "auto_detect_interface", "override_android_vpn",
                     "default_interface", "default_mark", "default_domain_resolver",
                     "default_network_strategy", "find_process"}),
              u"route"_s);
    if (route.contains("rules")) {
        if (!route["rules"].is_array()) {
            throw Problem{u"route.rules: json: cannot unmarshal into a list"_s};
        }
        int i = 0;
        for (const Json& rule : route["rules"]) {
            const QString path = u"route.rules[%1]"_s.arg(i++);
            requireObject(rule, path);
            knownKeys(rule, setOf({"action",     "outbound",      "protocol",       "port",
                                   "port_range", "process_name",  "process_path",   "ip_is_private",
                                   "ip_version", "network",       "no_drop",        "method",
                                   "domain",     "domain_suffix", "domain_keyword", "domain_regex",
                                   "ip_cidr",    "inbound",       "rule_set",       "invert",
                                   "sniffer",    "timeout"}),
                      path);
            const QString action = rule.contains("action") ? text(rule, "action") : u"route"_s;
            if (!setOf({"route", "route-options", "reject", "hijack-dns", "sniff", "resolve", "bypass"})
                     .contains(action)) {
                throw Problem{path + u": unknown rule action: "_s + action};
            }
            // Only route rules must name an existing outbound; for the other actions `outbound` is
            // not looked up.
            if (action == u"route"_s && !outbounds.tags.contains(text(rule, "outbound"))) {
                throw Problem{path + u": outbound not found: "_s + text(rule, "outbound")};
            }
            if (rule.contains("no_drop") && action != u"reject"_s) {
                throw Problem{path + u": no_drop is only valid for the reject action"_s};
            }
            expectBool(rule, "no_drop", path);
            expectBool(rule, "ip_is_private", path);
            // The range 4 to 6 without 5 leaves exactly 4 and 6. isInt runs first, so get<int> is
            // not reached for a string or a fraction.
            if (rule.contains("ip_version") &&
                !(isInt(rule["ip_version"], 4, 6) && rule["ip_version"].get<int>() != 5)) {
                throw Problem{path + u".ip_version: invalid IP version"_s};
            }
            for (const QString& n : listing(rule, "network", path)) {
                if (!setOf({"tcp", "udp", "icmp"}).contains(n)) {
                    throw Problem{path + u".network: unknown network: "_s + n};
                }
            }
            // These two calls only enforce the shape, a string or a list of strings; unknown
            // protocol names pass.
            listing(rule, "protocol", path);
            listing(rule, "process_name", path);
            checkPorts(rule, path);
        }
    }
    if (route.contains("final") && !outbounds.tags.contains(text(route, "final"))) {
        throw Problem{u"route: default outbound not found: "_s + text(route, "final")};
    }
    expectBool(route, "auto_detect_interface", u"route"_s);
    if (route.contains("default_domain_resolver")) {
        const Json& resolver = route["default_domain_resolver"];
        // The resolver may be written as a bare tag or as an object whose `server` holds the tag;
        // both end up as one name to look up.
        const QString server = resolver.is_string()   ? q(resolver.get<std::string>())
                               : resolver.is_object() ? text(resolver, "server")
                                                      : QString();
        if (!dnsTags.contains(server)) {
            throw Problem{u"route.default_domain_resolver: DNS server not found: "_s + server};
        }
    } else if (dnsTags.size() > 1 && outbounds.directWithoutResolver) {
        throw Problem{u"missing `route.default_domain_resolver` or `domain_resolver` in dial fields"_s};
    }
}

} // namespace

QString strictnessOf(const Json& config) {
    bool v6 = false;
    bool strict = false;
    if (config.is_object() && config.contains("inbounds") && config["inbounds"].is_array()) {
        for (const Json& in : config["inbounds"]) {
            // Each contains() guards the [] after it, since a const object cannot add a missing
            // key. The function can thus be called on a configuration that has not been checked.
            if (!in.is_object() || !in.contains("type") || in["type"] != "tun") {
                continue;
            }
            if (in.contains("address") && in["address"].is_array()) {
                for (const Json& a : in["address"]) {
                    v6 = v6 || (a.is_string() && a.get<std::string>().find(':') != std::string::npos);
                }
            }
            strict = in.contains("strict_route") && in["strict_route"] == true;
        }
    }
    // IPv6 wins over strict_route: with both addresses above the level is "full" whatever
    // strict_route says. With the IPv4 one alone it is "noIpv6Address" if strict_route is true,
    // otherwise "legacy".
    return v6 ? u"full"_s : strict ? u"noIpv6Address"_s : u"legacy"_s;
}

std::optional<QString> checkConfig(const Json& config, quint16 socksPort) {
    try {
        requireObject(config, u"config"_s);
        // Sections such as ntp, endpoints and experimental are accepted by name; their contents
        // are not examined.
        knownKeys(config,
                  setOf({"log", "dns", "ntp", "certificate", "endpoints", "inbounds", "outbounds", "route",
                         "services", "experimental"}),
                  u"config"_s);
        if (config.contains("log")) {
            const Json& log = config["log"];
            requireObject(log, u"log"_s);
            knownKeys(log, setOf({"disabled", "level", "output", "timestamp"}), u"log"_s);
            if (log.contains("level") && !setOf({"trace", "debug", "info", "warn", "error", "fatal", "panic"})
                                              .contains(text(log, "level"))) {
                throw Problem{u"log.level: unknown log level: "_s + text(log, "level")};
            }
            expectBool(log, "timestamp", u"log"_s);
        }
        // Keep this order: checkRoute needs both results, and with several problems present the
        // order decides which one is reported.
        const QSet<QString> dnsTags = checkDns(config);
        checkInbounds(config);
        const Outbounds outbounds = checkOutbounds(config, socksPort);
        checkRoute(config, dnsTags, outbounds);
    } catch (const Problem& p) {
        return p.text;
    } catch (const std::exception& e) {
        // Exceptions from the libraries, such as a failed JSON conversion, are reported as a
        // problem too instead of ending the program.
        return QString::fromUtf8(e.what());
    }
    return std::nullopt;
}

} // namespace standin
