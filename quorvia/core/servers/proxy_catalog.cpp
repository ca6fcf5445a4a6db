/*
 * Holds the process-wide list of proxy options, turns JSON entries from the account server into
 * such options and derives the names, regions and comparison keys shown or used elsewhere.
 * proxyFromServer does not reject a bad entry but marks it with an empty id and port 0;
 * setProxyCatalog then drops it and puts the rest behind the two automatic entries. Readers reach
 * the result through kProxyOptions(). The list is replaced in place, so references to its elements
 * must not be kept across a call to setProxyCatalog.
 */
#include "quorvia/core/servers/proxy_catalog.h"

#include "quorvia/base/json_read.h"
#include "quorvia/core/servers/countries.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorvia {

using json_read::_at;

namespace {

struct RegionTitle {
    QStringView code;
    QStringView english;
    QStringView persian;
};

constexpr RegionTitle kRegionTitles[] = {
    {u"AM", u"America", u"آمریکا"}, {u"EU", u"Europe", u"اروپا"},      {u"AS", u"Asia", u"آسیا"},
    {u"AF", u"Africa", u"آفریقا"},  {u"OC", u"Oceania", u"اقیانوسیه"}, {u"OT", u"Other", u"سایر"},
};

// The comparison is exact, so the code must already be in capitals; a code outside the table gives
// a null pointer, which callers turn into their own fallback.
const RegionTitle* findRegion(QStringView code) {
    for (const RegionTitle& r : kRegionTitles) {
        if (r.code == code) {
            return &r;
        }
    }
    return nullptr;
}

ProxyOption builtIn(QString id, QString region, QString label, std::optional<QString> ip) {
    ProxyOption o;
    o.id = std::move(id);
    o.region = std::move(region);
    o.label = std::move(label);
    o.ip = std::move(ip);
    o.port = 443;
    o.kind = ProxyKind::opera;
    return o;
}

// A function-local static is built on first use, so it cannot be read before its initialisation by
// other static objects. It starts as a copy of the built-in list; code outside this file gets it
// as const through kProxyOptions().
QList<ProxyOption>& catalogue() {
    static QList<ProxyOption> current = builtInProxyOptions();
    return current;
}

// The member trimmed when it is text, else empty.
QString textOf(const Json& value) {
    return json_read::_text(value);
}

// An automatic entry fails this test because it has no address, which is why setProxyCatalog adds
// those two itself.
bool usable(const ProxyOption& o) {
    return o.ip && !o.ip->isEmpty() && !o.id.isEmpty() && o.port >= 1 && o.port <= 65535;
}

} // namespace

ProxyKind parseProxyKind(const Json& value) {
    if (!value.is_string()) {
        return ProxyKind::opera;
    }
    const QString text = fromStd(value.get_ref<const std::string&>()).trimmed().toLower();
    if (text == u"http") {
        return ProxyKind::http;
    }
    if (text == u"socks5") {
        return ProxyKind::socks5;
    }
    if (text == u"tolva_tls" || text == u"tolva-tls") {
        return ProxyKind::tolvaTls;
    }
    if (text == u"xhttp") {
        return ProxyKind::xhttp;
    }
    if (text == u"quic_v2" || text == u"quicv2") {
        return ProxyKind::quicV2;
    }
    if (text == u"gas_relay" || text == u"gas") {
        return ProxyKind::gasRelay;
    }
    return ProxyKind::opera;
}

// These names are for keys and do not all read back: parseProxyKind lower-cases "tolvaTls" to
// "tolvatls", matches nothing and answers opera.
QString proxyKindName(ProxyKind kind) {
    switch (kind) {
    case ProxyKind::opera:
        return u"opera"_s;
    case ProxyKind::http:
        return u"http"_s;
    case ProxyKind::socks5:
        return u"socks5"_s;
    case ProxyKind::tolvaTls:
        return u"tolvaTls"_s;
    case ProxyKind::xhttp:
        return u"xhttp"_s;
    case ProxyKind::quicV2:
        return u"quicV2"_s;
    case ProxyKind::gasRelay:
        return u"gasRelay"_s;
    }
    return u"opera"_s;
}

// ---- ProxyOption ----

QString ProxyOption::group() const {
    // A region of white space alone counts as missing and falls through to the country.
    const QString r = region.trimmed().toUpper();
    if (!r.isEmpty()) {
        return r;
    }
    return countryGroup(country).value_or(u"OT"_s);
}

bool ProxyOption::hasCountry() const {
    return !normalizeCountryCode(country).isEmpty();
}

QString ProxyOption::countryName(std::optional<AppLang> language) const {
    return countryNameFor(country, language.value_or(AppLocale::instance().lang()));
}

QString ProxyOption::flag() const {
    return flagEmoji(country);
}

QString ProxyOption::address() const {
    return ip ? *ip + u':' + QString::number(port) : QString();
}

QString ProxyOption::displayName() const {
    if (AppLocale::instance().isFa()) {
        return label;
    }
    // The built-in automatic labels are Persian, so other languages get a name composed from the
    // region, such as "Auto · Europe".
    if (!ip) {
        return u"Auto · "_s + regionTitle(group());
    }
    if (!json_read::_hasArabicScript(label)) {
        return label;
    }
    // A label in Persian script is rebuilt for other languages from its trailing number and an
    // English name: "آمریکا ۳" in region AM without a country becomes "America 3". The number may
    // be in Latin or Persian digits.
    static const QRegularExpression trailingNumber(u"([0-9۰-۹]+)\\s*$"_s);
    const QRegularExpressionMatch match = trailingNumber.match(label);
    const QString number = match.hasMatch() ? proxy_catalog::_latinDigits(match.captured(1)) : QString();
    // A country code missing from the table gives null here, and the region's title is used
    // instead.
    const Country* known = hasCountry() ? findCountry(normalizeCountryCode(country)) : nullptr;
    const QString name = known ? known->english.toString() : regionTitle(group(), regionName);
    return number.isEmpty() ? name : name + u' ' + number;
}

// ---- catalogue ----

const QList<ProxyOption>& builtInProxyOptions() {
    // The two automatic entries must stay at positions 0 and 1: setProxyCatalog copies them by
    // index, and proxyById falls back to the first entry of the catalogue.
    static const QList<ProxyOption> list{
        builtIn(u"auto_am"_s, u"AM"_s, u"خودکار · آمریکا"_s, std::nullopt),
        builtIn(u"auto_eu"_s, u"EU"_s, u"خودکار · اروپا"_s, std::nullopt),
        builtIn(u"77.111.246.35:443"_s, u"AM"_s, u"آمریکا ۱"_s, u"77.111.246.35"_s),
        builtIn(u"77.111.246.22:443"_s, u"AM"_s, u"آمریکا ۲"_s, u"77.111.246.22"_s),
        builtIn(u"77.111.246.51:443"_s, u"AM"_s, u"آمریکا ۳"_s, u"77.111.246.51"_s),
        builtIn(u"77.111.246.126:443"_s, u"AM"_s, u"آمریکا ۴"_s, u"77.111.246.126"_s),
        builtIn(u"77.111.246.14:443"_s, u"AM"_s, u"آمریکا ۵"_s, u"77.111.246.14"_s),
        builtIn(u"77.111.246.26:443"_s, u"AM"_s, u"آمریکا ۶"_s, u"77.111.246.26"_s),
        builtIn(u"77.111.246.18:443"_s, u"AM"_s, u"آمریکا ۷"_s, u"77.111.246.18"_s),
        builtIn(u"77.111.246.55:443"_s, u"AM"_s, u"آمریکا ۸"_s, u"77.111.246.55"_s),
        builtIn(u"77.111.244.209:443"_s, u"EU"_s, u"اروپا ۱"_s, u"77.111.244.209"_s),
        builtIn(u"77.111.247.36:443"_s, u"EU"_s, u"اروپا ۲"_s, u"77.111.247.36"_s),
        builtIn(u"77.111.247.80:443"_s, u"EU"_s, u"اروپا ۳"_s, u"77.111.247.80"_s),
        builtIn(u"77.111.247.79:443"_s, u"EU"_s, u"اروپا ۴"_s, u"77.111.247.79"_s),
        builtIn(u"77.111.245.12:443"_s, u"AS"_s, u"آسیا ۱"_s, u"77.111.245.12"_s),
        builtIn(u"77.111.245.10:443"_s, u"AS"_s, u"آسیا ۲"_s, u"77.111.245.10"_s),
    };
    return list;
}

const QList<ProxyOption>& kProxyOptions() {
    return catalogue();
}

void setProxyCatalog(const QList<ProxyOption>& options) {
    // Collecting into a separate list leaves the catalogue untouched until the filtering is done,
    // so `options` may even be the catalogue itself.
    QList<ProxyOption> kept;
    QSet<QString> ids;
    for (const ProxyOption& o : options) {
        if (!usable(o) || ids.contains(o.id)) {
            continue;
        }
        ids.insert(o.id);
        kept.append(o);
    }
    if (kept.isEmpty()) {
        catalogue() = builtInProxyOptions();
        return;
    }
    const QList<ProxyOption>& builtIn = builtInProxyOptions();
    QList<ProxyOption> next{builtIn[0], builtIn[1]};
    next.append(kept);
    catalogue() = std::move(next);
}

ProxyOption proxyFromServer(const Json& entry, int position) {
    using namespace proxy_catalog;
    ProxyOption o;
    // The kind has to be known before the port is read, since the default for a missing port
    // depends on it.
    o.kind = parseProxyKind(_at(entry, "kind"));
    const QString host = textOf(_at(entry, "ip"));
    const std::optional<int> port = _proxyPort(_at(entry, "port"), o.kind);
    o.country = normalizeCountryCode(_at(entry, "country"));

    const Json& regionValue = _at(entry, "region");
    o.region = _clip(textOf(regionValue).toUpper(), 16);
    if (o.region.isEmpty()) {
        if (const std::optional<QString> fromCountry = countryGroup(o.country)) {
            o.region = *fromCountry;
        } else {
            // An Opera entry whose region is null lands in AM. A region that is present but blank,
            // or another kind of proxy, lands in OT.
            o.region = (o.kind == ProxyKind::opera && regionValue.is_null()) ? u"AM"_s : u"OT"_s;
        }
    }

    const QString label = textOf(_at(entry, "label"));
    // Needs the final region from above, because a label that is empty after cutting is replaced
    // by the region's title and the position.
    QString name = shortProxyName(label, o.region, position);
    // When the label gave nothing, a known country is more precise than the region and takes its
    // place in the generated name; the position is kept as the number.
    if (_cutProxyLabel(label).isEmpty()) {
        if (const Country* known = findCountry(o.country)) {
            name = known->persian.toString() + u' ' + _faDigits(position);
        }
    }

    if (_validHost(host) && port) {
        o.id = host + u':' + QString::number(*port);
        o.ip = host;
        o.port = *port;
    } else {
        o.id.clear();
        // An empty string, not a missing value: a missing address would make isAuto() true and
        // pass the broken entry off as an automatic one.
        o.ip = QString();
        o.port = 0;
    }
    o.label = _clip(name);
    o.regionName = _clip(textOf(_at(entry, "region_name")));

    const Json& rank = _at(entry, "rank");
    if (rank.is_number_integer()) {
        // Unsigned values are capped at 100 before the conversion to a signed type, so a huge one
        // stays too large instead of wrapping to a negative number. Ranks outside 0..9 leave the
        // field unset.
        const auto r = rank.is_number_unsigned()
                           ? std::int64_t(std::min<std::uint64_t>(rank.get<std::uint64_t>(), 100))
                           : rank.get<std::int64_t>();
        if (r >= 0 && r <= 9) {
            o.rank = static_cast<int>(r);
        }
    }
    return o;
}

QStringList kRegionsInUse() {
    QStringList groups;
    for (const ProxyOption& o : kProxyOptions()) {
        if (o.ip) {
            const QString g = o.group();
            if (!groups.contains(g)) {
                groups.append(g);
            }
        }
    }
    // Known regions weigh 0 to 4, unknown codes 100 and OT 1000, so OT, XX, EU is shown as EU, XX,
    // OT.
    const auto weight = [](const QString& code) {
        static const QStringList order{u"AM"_s, u"EU"_s, u"AS"_s, u"AF"_s, u"OC"_s};
        if (code == u"OT") {
            return 1000;
        }
        const qsizetype i = order.indexOf(code);
        return i < 0 ? 100 : static_cast<int>(i);
    };
    // Unknown codes share one weight; the stable sort keeps them in the order in which the
    // catalogue first names them.
    std::stable_sort(groups.begin(), groups.end(),
                     [&](const QString& a, const QString& b) { return weight(a) < weight(b); });
    return groups;
}

QString regionTitle(const QString& code, const QString& fallback) {
    if (const RegionTitle* r = findRegion(code)) {
        return (AppLocale::instance().isFa() ? r->persian : r->english).toString();
    }
    const QString fb = fallback.trimmed();
    if (!fb.isEmpty()) {
        return fb;
    }
    // For codes outside the table the first addressed option of that group with a region name
    // decides. group() yields capitals, so a lower-case code finds nothing and comes back
    // unchanged.
    for (const ProxyOption& o : kProxyOptions()) {
        if (o.ip && o.group() == code && !o.regionName.trimmed().isEmpty()) {
            return o.regionName.trimmed();
        }
    }
    return code;
}

ProxyOption proxyById(const QString& id) {
    const QList<ProxyOption>& list = kProxyOptions();
    for (const ProxyOption& o : list) {
        if (o.id == id) {
            return o;
        }
    }
    // The list is never empty, because both branches of setProxyCatalog keep the automatic
    // entries; an unknown id therefore gives the first automatic option.
    return list.first();
}

// The key follows list order, so a reordered list counts as changed. Address and port are covered
// by the id, which proxyFromServer builds from them.
QString proxyProbeKey(const QList<ProxyOption>& options) {
    QStringList parts;
    for (const ProxyOption& o : options) {
        if (o.ip) {
            parts.append(o.id + u'|' + proxyKindName(o.kind));
        }
    }
    return parts.join(u',');
}

// The rank is left out, so two lists that differ in nothing but ranks have equal keys.
QString proxyLookKey(const QList<ProxyOption>& options) {
    QStringList parts;
    for (const ProxyOption& o : options) {
        if (o.ip) {
            parts.append(
                QStringList{o.id, proxyKindName(o.kind), o.region, o.label, o.country, o.regionName}.join(
                    u'|'));
        }
    }
    return parts.join(u',');
}

bool shouldExploreUnknown(const QString& deviceId, qint64 window) {
    constexpr quint32 mask = 0x7fffffff;
    // The window seeds the hash, so a device gets the same answer throughout one window and may
    // get another in the next. For the id "a" (97), window 1 gives 31 + 97 = 128, a multiple of 8,
    // so true; window 5 gives 252, so false.
    quint32 h = static_cast<quint32>(static_cast<quint64>(window) & mask);
    for (QChar c : deviceId) {
        // Unsigned overflow wraps by definition, and the mask keeps the low 31 bits, so the result
        // is the same on each platform.
        h = (h * 31u + c.unicode()) & mask;
    }
    return h % 8 == 0;
}

QString shortProxyName(const QString& label, const QString& region, int position) {
    const QString cut = proxy_catalog::_cutProxyLabel(label);
    if (!cut.isEmpty()) {
        return cut;
    }
    const RegionTitle* r = findRegion(region);
    // A region outside the table serves as its own title, so an unknown code "XX" at position 2
    // becomes "XX ۲".
    const QString title = r ? r->persian.toString() : region;
    return title + u' ' + proxy_catalog::_faDigits(position);
}

// ---- small routines ----

namespace proxy_catalog {

bool _validHost(const QString& text) {
    if (text.isEmpty() || text.size() > 253) {
        return false;
    }
    return std::none_of(text.begin(), text.end(),
                        [](QChar c) { return c.isSpace() || c == u'/' || c == u'\\' || c == u'@'; });
}

QString _clip(const QString& text, int max) {
    if (text.size() <= max) {
        return text;
    }
    qsizetype cut = max;
    // If the last unit kept is the first half of a surrogate pair, its partner would be cut off,
    // so the half goes too and the text ends one unit shorter.
    if (cut > 0 && text[cut - 1].isHighSurrogate()) {
        --cut;
    }
    return text.left(cut).trimmed();
}

QString _cutProxyLabel(const QString& text) {
    QString out = text;
    for (const QStringView sep : {u" (", u" [", u"(", u"["}) {
        const qsizetype at = out.indexOf(sep);
        // A bracket at the very start does not cut, otherwise "(new) Berlin" would end up empty.
        // "Berlin (fast) [2]" is cut at " (" and gives "Berlin".
        if (at > 0) {
            out.truncate(at);
        }
    }
    return out.trimmed();
}

QString _faDigits(qint64 n) {
    QString out = QString::number(n);
    for (QChar& c : out) {
        if (c >= u'0' && c <= u'9') {
            c = QChar(0x06F0 + (c.unicode() - u'0'));
        }
    }
    return out;
}

// Characters other than Persian digits pass through unchanged, so text already in Latin digits
// stays as it is.
QString _latinDigits(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        if (c.unicode() >= 0x06F0 && c.unicode() <= 0x06F9) {
            c = QChar(u'0' + (c.unicode() - 0x06F0));
        }
    }
    return out;
}

std::optional<int> _proxyPort(const Json& value, ProxyKind kind) {
    if (value.is_null()) {
        if (kind == ProxyKind::http || kind == ProxyKind::socks5) {
            return std::nullopt;
        }
        return 443;
    }
    std::optional<qint64> n;
    if (value.is_number()) {
        n = json_read::_optInt(value);
    } else {
        // The whole trimmed text must be a decimal number: "8443" is accepted, while "443a" leaves
        // `n` empty.
        bool ok = false;
        const qint64 parsed = json_read::_str(value).trimmed().toLongLong(&ok, 10);
        if (ok) {
            n = parsed;
        }
    }
    // A port that is present but invalid gives nothing rather than 443; the default is for a null
    // value alone.
    if (!n || *n < 1 || *n > 65535) {
        return std::nullopt;
    }
    return static_cast<int>(*n);
}

} // namespace proxy_catalog

} // namespace quorvia
