#pragma once

// core/servers: the proxy servers, their countries and regions, latency probing and ranking.

// Proxy options: the record, its kinds, the built-in Opera list, the conversion of the account
// server's proxy entries and the process-wide catalogue `kProxyOptions()` with its regions.

#include "quorvia/base/json.h"
#include "quorvia/core/state/l10n.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorvia {

enum class ProxyKind { opera, http, socks5, tolvaTls, xhttp, quicV2, gasRelay };

// Text values are trimmed and lower-cased: "http", "socks5", "tolva_tls"/"tolva-tls", "xhttp",
// "quic_v2"/"quicv2", "gas_relay"/"gas"; anything else, also non-text or missing, is `opera`.
ProxyKind parseProxyKind(const Json& value);
// The member's name ("opera", "tolvaTls", ...), as used in the catalogue keys.
QString proxyKindName(ProxyKind kind);

struct ProxyOption {
    std::optional<int> rank;   // 0..9, lower is better
    QString id;                // "auto_am", "auto_eu" or ip:port; empty when the address is unusable
    QString region;            // region code, may be empty
    QString label;             // the Persian display name
    std::optional<QString> ip; // nothing only for the automatic entries
    int port = 443;
    ProxyKind kind = ProxyKind::opera;
    QString country;    // ISO code in capitals, or empty
    QString regionName; // the server's own name for the region, or empty

    bool isAuto() const { return !ip.has_value(); }
    // The region in capitals, else the country's region, else "OT".
    QString group() const;
    bool hasCountry() const;
    // The country's name in `language` (the current UI language when not given).
    QString countryName(std::optional<AppLang> language = std::nullopt) const;
    QString flag() const;
    // ip:port, or empty for an automatic entry.
    QString address() const;
    // The name to show in the current UI language.
    QString displayName() const;

    bool operator==(const ProxyOption&) const = default;
};

// The built-in list: two automatic entries and the fixed Opera addresses.
const QList<ProxyOption>& builtInProxyOptions();

// The current catalogue: the built-in list until `setProxyCatalog` replaces it.
const QList<ProxyOption>& kProxyOptions();

// Keeps the usable options (an address, an id, a port 1..65535; the first of each id) behind
// the two automatic entries; with none left, restores the built-in list.
void setProxyCatalog(const QList<ProxyOption>& options);

// One proxy entry of the public configuration; `position` counts entries from 1.
ProxyOption proxyFromServer(const Json& entry, int position);

// Region codes of the catalogue's options that have an address, in display order.
QStringList kRegionsInUse();

// The region's title in the current UI language, else `fallback`, else the server's name for
// it from the catalogue, else the code itself.
QString regionTitle(const QString& code, const QString& fallback = {});

// The option with that id, else the catalogue's first option.
ProxyOption proxyById(const QString& id);

// Change when probing must start over (ids and kinds) / when only names changed.
QString proxyProbeKey(const QList<ProxyOption>& options);
QString proxyLookKey(const QList<ProxyOption>& options);

// One device in eight explores unknown servers during a given 6-hour `window`.
bool shouldExploreUnknown(const QString& deviceId, qint64 window);

// The label without a trailing note, else the Persian region title and the position in Persian digits.
QString shortProxyName(const QString& label, const QString& region, int position);

namespace proxy_catalog {

constexpr qint64 kExploreWindowMs = 21'600'000;

// 1 to 253 characters without white space, slash, backslash or at sign.
bool _validHost(const QString& text);
// Longer texts are cut to `max` characters (never inside a surrogate pair) and trimmed.
QString _clip(const QString& text, int max = 40);
// Cuts the label before " (", " [", "(" or "[" when it stands after the first character.
QString _cutProxyLabel(const QString& text);
QString _faDigits(qint64 n);
QString _latinDigits(const QString& text);
// The port of a server entry: 1..65535, or nothing; a missing port means 443 except for
// http and socks5.
std::optional<int> _proxyPort(const Json& value, ProxyKind kind);

} // namespace proxy_catalog

} // namespace quorvia
