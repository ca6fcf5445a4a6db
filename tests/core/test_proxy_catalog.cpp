// Proxy options: kinds, the conversion of server entries, the catalogue and its regions, names
// and change keys.
#include "quorvia/core/state/app_store.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/core/servers/proxy_catalog.h"
#include "tests/support/test_env.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::proxy_catalog;
using namespace quorvia::testing;

// Allows the enum to be a test data column.
Q_DECLARE_METATYPE(quorvia::ProxyKind)

namespace {

// Changes the language for the whole process, so each test that calls it relies on cleanup() to
// change it back.
void setLanguage(AppLang lang) {
    TempFolder dir;
    auto store = AppStore::openNow(dir.file(u"app_state.json"_s));
    await(AppLocale::instance().set(lang, *store));
}

// Builds an option directly, without the checks that proxyFromServer makes. Tests can therefore
// create entries with a bad port or no address and see how the catalogue treats them.
ProxyOption server(QString ip, int port, QString region = {}, QString label = u"x"_s, QString country = {},
                   QString regionName = {}, ProxyKind kind = ProxyKind::socks5) {
    ProxyOption o;
    // The optional is set even for an empty text, so such an entry has an ip that is present but
    // blank.
    o.ip = ip;
    o.port = port;
    o.id = ip.isEmpty() ? QString() : ip + u':' + QString::number(port);
    o.region = std::move(region);
    o.label = std::move(label);
    o.country = std::move(country);
    o.regionName = std::move(regionName);
    o.kind = kind;
    return o;
}

// Reduces a list to its ids, so that a failed comparison shows order and membership at a glance.
QStringList ids(const QList<ProxyOption>& list) {
    QStringList out;
    for (const ProxyOption& o : list) {
        out.append(o.id);
    }
    return out;
}

} // namespace

class ProxyCatalogTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The catalogue and the language are shared by the whole process. Resetting both after each
    // test and row keeps the built-in list and the Persian names as the starting point that the
    // tests below expect.
    void cleanup() {
        setProxyCatalog({});
        setLanguage(AppLang::fa);
    }
    void kinds_data();
    void kinds();
    void fromServer_data();
    void fromServer();
    void builtInList();
    void catalogueReplacement();
    void byIdFallsBackToFirst();
    void regionsInUse();
    void regionTitles();
    void displayNames_data();
    void displayNames();
    void optionGetters();
    void changeKeys();
    void exploreOneInEight();
    void smallRoutines();
};

void ProxyCatalogTest::kinds_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<ProxyKind>("kind");
    // Spaces around the kind and its letter case are ignored.
    QTest::newRow("padded upper http") << QByteArray(R"(" HTTP ")") << ProxyKind::http;
    QTest::newRow("socks5") << QByteArray(R"("socks5")") << ProxyKind::socks5;
    QTest::newRow("tolva-tls") << QByteArray(R"("tolva-tls")") << ProxyKind::tolvaTls;
    // Underscore and hyphen spellings name the same kind.
    QTest::newRow("tolva_tls") << QByteArray(R"("Tolva_TLS")") << ProxyKind::tolvaTls;
    QTest::newRow("xhttp") << QByteArray(R"("xhttp")") << ProxyKind::xhttp;
    QTest::newRow("quic_v2") << QByteArray(R"("quic_v2")") << ProxyKind::quicV2;
    QTest::newRow("quicv2") << QByteArray(R"("QUICV2")") << ProxyKind::quicV2;
    QTest::newRow("gas") << QByteArray(R"("gas")") << ProxyKind::gasRelay;
    QTest::newRow("gas_relay") << QByteArray(R"("gas_relay")") << ProxyKind::gasRelay;
    // Anything that is not a known text gives opera, the default kind, and not an error.
    QTest::newRow("number") << QByteArray("5") << ProxyKind::opera;
    QTest::newRow("null") << QByteArray("null") << ProxyKind::opera;
    QTest::newRow("unknown text") << QByteArray(R"("wireguard")") << ProxyKind::opera;
}

void ProxyCatalogTest::kinds() {
    QFETCH(QByteArray, json);
    QFETCH(ProxyKind, kind);
    QCOMPARE(parseProxyKind(parseJson(json).value()), kind);
}

void ProxyCatalogTest::fromServer_data() {
    QTest::addColumn<QByteArray>("entry");
    // Used only to number names that have to be generated; a usable label ignores it.
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("region");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QVariant>("rank");
    // Only opera has a default port. A socks5 or http entry without one is not dropped at this
    // stage: it comes back with a blank id and port 0, and keeps its label and region.
    QTest::newRow("socks5 without port") << QByteArray(R"({"kind":"socks5","ip":"10.0.0.1","label":"A"})")
                                         << 1 << QString() << 0 << u"OT"_s << u"A"_s << QVariant();
    QTest::newRow("http without port") << QByteArray(R"({"kind":"http","ip":"10.0.0.1","label":"A"})") << 1
                                       << QString() << 0 << u"OT"_s << u"A"_s << QVariant();
    // A missing kind means opera, which brings two defaults: port 443 and region AM.
    QTest::newRow("opera without port") << QByteArray(R"({"ip":"10.0.0.1","label":"A"})") << 1
                                        << u"10.0.0.1:443"_s << 443 << u"AM"_s << u"A"_s << QVariant();
    // A number written as text is accepted after trimming.
    QTest::newRow("port as text") << QByteArray(R"({"ip":"h.example","port":" 8443 ","label":"A"})") << 1
                                  << u"h.example:8443"_s << 8443 << u"AM"_s << u"A"_s << QVariant();
    // The fraction is cut off, not rounded: 8443.7 gives 8443.
    QTest::newRow("port as float") << QByteArray(R"({"ip":"10.0.0.1","port":8443.7,"label":"A"})") << 1
                                   << u"10.0.0.1:8443"_s << 8443 << u"AM"_s << u"A"_s << QVariant();
    // A port that is given but unusable does not fall back to 443. Only an absent or null port
    // does.
    QTest::newRow("port 0") << QByteArray(R"({"ip":"10.0.0.1","port":0,"label":"A"})") << 1 << QString() << 0
                            << u"AM"_s << u"A"_s << QVariant();
    // 65536 is one above the highest TCP port.
    QTest::newRow("port too big") << QByteArray(R"({"ip":"10.0.0.1","port":65536,"label":"A"})") << 1
                                  << QString() << 0 << u"AM"_s << u"A"_s << QVariant();
    QTest::newRow("port not a number") << QByteArray(R"({"ip":"10.0.0.1","port":"https","label":"A"})") << 1
                                       << QString() << 0 << u"AM"_s << u"A"_s << QVariant();
    QTest::newRow("port null like absent") << QByteArray(R"({"ip":"10.0.0.1","port":null,"label":"A"})") << 1
                                           << u"10.0.0.1:443"_s << 443 << u"AM"_s << u"A"_s << QVariant();
    // The label is cut at the first opening parenthesis or bracket and then trimmed.
    QTest::newRow("note in parentheses cut")
        << QByteArray(R"j({"ip":"1.2.3.4","label":"Frankfurt (fast)"})j") << 1 << u"1.2.3.4:443"_s << 443
        << u"AM"_s << u"Frankfurt"_s << QVariant();
    QTest::newRow("bracket note cut") << QByteArray(R"({"ip":"1.2.3.4","label":"Paris[2] x"})") << 1
                                      << u"1.2.3.4:443"_s << 443 << u"AM"_s << u"Paris"_s << QVariant();
    // Cutting at a leading parenthesis would leave an empty name, so the label is kept whole.
    QTest::newRow("leading parenthesis kept")
        << QByteArray(R"j({"ip":"1.2.3.4","label":"(beta) Paris"})j") << 1 << u"1.2.3.4:443"_s << 443
        << u"AM"_s << u"(beta) Paris"_s << QVariant();
    // Without a label the name is the country's name plus the position in Persian digits. The
    // country also supplies the region: DE gives EU.
    QTest::newRow("country name and position")
        << QByteArray(R"({"ip":"1.2.3.4","country":"DE"})") << 3 << u"1.2.3.4:443"_s << 443 << u"EU"_s
        << u"آلمان ۳"_s << QVariant();
    // A label of spaces counts as missing, and the country code is trimmed and read without regard
    // to case.
    QTest::newRow("blank label like none")
        << QByteArray(R"({"ip":"1.2.3.4","country":" jp ","label":"  "})") << 2 << u"1.2.3.4:443"_s << 443
        << u"AS"_s << u"ژاپن ۲"_s << QVariant();
    // With no country, the region's title takes its place in the generated name.
    QTest::newRow("region title and position")
        << QByteArray(R"({"ip":"1.2.3.4","region":"eu"})") << 12 << u"1.2.3.4:443"_s << 443 << u"EU"_s
        << u"اروپا ۱۲"_s << QVariant();
    // An unknown region is kept in upper case, and its code doubles as its title.
    QTest::newRow("unknown region by code")
        << QByteArray(R"({"ip":"1.2.3.4","region":"mars"})") << 4 << u"1.2.3.4:443"_s << 443 << u"MARS"_s
        << u"MARS ۴"_s << QVariant();
    // An unknown country adds neither a name nor a region, so the default AM of opera supplies
    // both.
    QTest::newRow("unknown country keeps region")
        << QByteArray(R"({"ip":"1.2.3.4","country":"XX"})") << 1 << u"1.2.3.4:443"_s << 443 << u"AM"_s
        << u"آمریکا ۱"_s << QVariant();
    // An empty region is not the same as an absent one: the opera default AM does not apply and
    // the entry lands in OT.
    QTest::newRow("empty region text") << QByteArray(R"({"ip":"1.2.3.4","region":"","label":"A"})") << 1
                                       << u"1.2.3.4:443"_s << 443 << u"OT"_s << u"A"_s << QVariant();
    QTest::newRow("socks5 without region or country")
        << QByteArray(R"({"kind":"socks5","ip":"1.2.3.4","port":1080,"label":"A"})") << 1 << u"1.2.3.4:1080"_s
        << 1080 << u"OT"_s << u"A"_s << QVariant();
    // Region codes are cut to 16 characters: the 21 letters a to u end at P.
    QTest::newRow("long region clipped")
        << QByteArray(R"({"ip":"1.2.3.4","region":"abcdefghijklmnopqrstu","label":"A"})") << 1
        << u"1.2.3.4:443"_s << 443 << u"ABCDEFGHIJKLMNOP"_s << u"A"_s << QVariant();
    // Labels are cut to 40 characters, here exactly the digits before the space.
    QTest::newRow("long label clipped")
        << QByteArray(R"({"ip":"1.2.3.4","label":"0123456789012345678901234567890123456789 tail"})") << 1
        << u"1.2.3.4:443"_s << 443 << u"AM"_s << u"0123456789012345678901234567890123456789"_s << QVariant();
    // Ranks from 0 to 9 are accepted. 0 is a real rank and must not be confused with having none.
    QTest::newRow("rank 0") << QByteArray(R"({"ip":"1.2.3.4","label":"A","rank":0})") << 1 << u"1.2.3.4:443"_s
                            << 443 << u"AM"_s << u"A"_s << QVariant(0);
    QTest::newRow("rank 9") << QByteArray(R"({"ip":"1.2.3.4","label":"A","rank":9})") << 1 << u"1.2.3.4:443"_s
                            << 443 << u"AM"_s << u"A"_s << QVariant(9);
    // A rank out of range is discarded, not clamped to 9.
    QTest::newRow("rank 10") << QByteArray(R"({"ip":"1.2.3.4","label":"A","rank":10})") << 1
                             << u"1.2.3.4:443"_s << 443 << u"AM"_s << u"A"_s << QVariant();
    QTest::newRow("rank -1") << QByteArray(R"({"ip":"1.2.3.4","label":"A","rank":-1})") << 1
                             << u"1.2.3.4:443"_s << 443 << u"AM"_s << u"A"_s << QVariant();
    // A rank must be a JSON number, stricter than the port, which may be text.
    QTest::newRow("rank as text") << QByteArray(R"({"ip":"1.2.3.4","label":"A","rank":"3"})") << 1
                                  << u"1.2.3.4:443"_s << 443 << u"AM"_s << u"A"_s << QVariant();
    // A host that fails the check blanks the address, id and port together, while label and region
    // survive.
    QTest::newRow("host with space") << QByteArray(R"({"ip":"1.2.3.4 x","label":"A"})") << 1 << QString() << 0
                                     << u"AM"_s << u"A"_s << QVariant();
    QTest::newRow("host with at") << QByteArray(R"({"ip":"u@h.example","label":"A"})") << 1 << QString() << 0
                                  << u"AM"_s << u"A"_s << QVariant();
    QTest::newRow("host with slash") << QByteArray(R"({"ip":"h.example/x","label":"A"})") << 1 << QString()
                                     << 0 << u"AM"_s << u"A"_s << QVariant();
    QTest::newRow("host not text") << QByteArray(R"({"ip":12345,"label":"A"})") << 1 << QString() << 0
                                   << u"AM"_s << u"A"_s << QVariant();
    QTest::newRow("host trimmed") << QByteArray(R"({"ip":" h.example ","label":"A"})") << 1
                                  << u"h.example:443"_s << 443 << u"AM"_s << u"A"_s << QVariant();
}

void ProxyCatalogTest::fromServer() {
    QFETCH(QByteArray, entry);
    QFETCH(int, position);
    QFETCH(QString, id);
    QFETCH(int, port);
    QFETCH(QString, region);
    QFETCH(QString, label);
    QFETCH(QVariant, rank);
    const ProxyOption o = proxyFromServer(parseJson(entry).value(), position);
    QCOMPARE(o.id, id);
    // Even a rejected host leaves the optional set, holding an empty text.
    QVERIFY(o.ip.has_value());
    // The expected host is the part of the id before the colon; none of the hosts in the table
    // contains a colon itself.
    QCOMPARE(*o.ip, id.isEmpty() ? QString() : id.section(u':', 0, 0));
    QCOMPARE(o.port, port);
    QCOMPARE(o.region, region);
    QCOMPARE(o.label, label);
    // Both sides become QVariants so that "no rank" and rank 0 compare as different.
    QCOMPARE(o.rank ? QVariant(*o.rank) : QVariant(), rank);
}

void ProxyCatalogTest::builtInList() {
    const QList<ProxyOption>& list = builtInProxyOptions();
    QCOMPARE(list.size(), 16);
    // With no server catalogue set, the current options are the built-in ones.
    QCOMPARE(kProxyOptions(), list);
    QCOMPARE(list[0].id, u"auto_am"_s);
    QVERIFY(list[0].isAuto());
    QCOMPARE(list[1].label, u"خودکار · اروپا"_s);
    // The first two entries are the automatic choices; fixed addresses start at index 2.
    QCOMPARE(list[2].id, u"77.111.246.35:443"_s);
    QCOMPARE(list[2].label, u"آمریکا ۱"_s);
    QCOMPARE(list[15].id, u"77.111.245.10:443"_s);
    QCOMPARE(list[15].region, u"AS"_s);
    for (const ProxyOption& o : list) {
        QCOMPARE(o.kind, ProxyKind::opera);
        QCOMPARE(o.port, 443);
        QVERIFY(!o.rank && o.country.isEmpty() && o.regionName.isEmpty());
        // Automatic entries have no ip, and their ids are names such as auto_am. For the others
        // the id must equal the address, because proxyById finds them by it.
        if (o.ip) {
            QCOMPARE(o.id, o.address());
        }
    }
}

void ProxyCatalogTest::catalogueReplacement() {
    ProxyOption first = server(u"10.0.0.1"_s, 1080, u"EU"_s, u"first"_s);
    // Same address and port as the first, so the same id. Only the label tells which of the two
    // was kept.
    ProxyOption duplicate = server(u"10.0.0.1"_s, 1080, u"EU"_s, u"second"_s);
    ProxyOption noAddress = server(QString(), 0);
    // An automatic entry in the input must not appear twice, since the catalogue puts its own two
    // in front.
    ProxyOption autoLike = builtInProxyOptions()[0];
    ProxyOption badPort = server(u"10.0.0.3"_s, 70000);
    ProxyOption other = server(u"10.0.0.2"_s, 443, u"AS"_s);
    setProxyCatalog({first, duplicate, noAddress, autoLike, badPort, other});
    // Duplicates, blank addresses, automatic entries and bad ports are gone. The survivors keep
    // their order behind the two automatic entries.
    QCOMPARE(ids(kProxyOptions()),
             (QStringList{u"auto_am"_s, u"auto_eu"_s, u"10.0.0.1:1080"_s, u"10.0.0.2:443"_s}));
    QCOMPARE(kProxyOptions()[2].label, u"first"_s);

    // A list in which no entry is usable counts as empty and brings back the built-in list, so the
    // user is never left with the automatic entries alone.
    setProxyCatalog({noAddress, badPort});
    QCOMPARE(kProxyOptions(), builtInProxyOptions());
    // A real catalogue is set first, to show that the empty list removes it and does not merely
    // leave things unchanged.
    setProxyCatalog({other});
    setProxyCatalog({});
    QCOMPARE(kProxyOptions(), builtInProxyOptions());
}

void ProxyCatalogTest::byIdFallsBackToFirst() {
    QCOMPARE(proxyById(u"77.111.247.80:443"_s).label, u"اروپا ۳"_s);
    // An unknown id gives the first option, so callers always get something usable.
    QCOMPARE(proxyById(u"nope"_s).id, u"auto_am"_s);
    setProxyCatalog({server(u"10.0.0.1"_s, 1080)});
    // An id stored under the old catalogue can vanish when the list is replaced; it then resolves
    // to the automatic entry.
    QCOMPARE(proxyById(u"77.111.247.80:443"_s).id, u"auto_am"_s);
    QCOMPARE(proxyById(u"10.0.0.1:1080"_s).port, 1080);
}

void ProxyCatalogTest::regionsInUse() {
    QCOMPARE(kRegionsInUse(), (QStringList{u"AM"_s, u"EU"_s, u"AS"_s}));
    setProxyCatalog({server(u"1.0.0.1"_s, 1, u"OT"_s), server(u"1.0.0.2"_s, 1, u"XX"_s),
                     server(u"1.0.0.3"_s, 1, u"EU"_s)});
    // Known regions come in a fixed order, not in catalogue order, then unknown ones, and OT last.
    // AM is missing although auto_am is in the list, so automatic entries do not count.
    QCOMPARE(kRegionsInUse(), (QStringList{u"EU"_s, u"XX"_s, u"OT"_s}));
    // The second entry has no region and gets AF from its country, and "oc" is read as OC. ZZ
    // occurs twice but is listed once, ahead of YY because it was seen first.
    setProxyCatalog({server(u"1.0.0.1"_s, 1, u"ZZ"_s), server(u"1.0.0.2"_s, 1, {}, u"x"_s, u"ke"_s),
                     server(u"1.0.0.3"_s, 1, u"YY"_s), server(u"1.0.0.4"_s, 1, u"oc"_s),
                     server(u"1.0.0.5"_s, 1, u"ZZ"_s)});
    QCOMPARE(kRegionsInUse(), (QStringList{u"AF"_s, u"OC"_s, u"ZZ"_s, u"YY"_s}));
}

void ProxyCatalogTest::regionTitles() {
    QCOMPARE(regionTitle(u"EU"_s), u"اروپا"_s);
    QCOMPARE(regionTitle(u"OT"_s), u"سایر"_s);
    setLanguage(AppLang::en);
    // A known region uses its own translated title; the name passed in is ignored.
    QCOMPARE(regionTitle(u"OC"_s, u"ignored"_s), u"Oceania"_s);
    // For an unknown region the given name is used, trimmed. Without one, the next check falls
    // back to the bare code.
    QCOMPARE(regionTitle(u"XX"_s, u"  Mars  "_s), u"Mars"_s);
    QCOMPARE(regionTitle(u"XX"_s), u"XX"_s);
    // With no name given, the catalogue is searched for one. The first entry's blank name is
    // skipped, so the second entry supplies it.
    setProxyCatalog({server(u"1.0.0.1"_s, 1, u"XX"_s, u"a"_s, {}, u"  "_s),
                     server(u"1.0.0.2"_s, 1, u"XX"_s, u"b"_s, {}, u" Far Side "_s)});
    QCOMPARE(regionTitle(u"XX"_s), u"Far Side"_s);
    // A name passed by the caller goes before the one found in the catalogue.
    QCOMPARE(regionTitle(u"XX"_s, u"Given"_s), u"Given"_s);
}

void ProxyCatalogTest::displayNames_data() {
    QTest::addColumn<QString>("region");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("country");
    QTest::addColumn<QString>("regionName");
    QTest::addColumn<QString>("english");
    // A label already in Latin letters reads well in English and is not replaced, even though the
    // country is known.
    QTest::newRow("latin label kept") << u"EU"_s << u"Frankfurt"_s << u"DE"_s << QString() << u"Frankfurt"_s;
    // A Persian label is replaced by the country's English name, and its number is carried over in
    // Latin digits.
    QTest::newRow("country and persian number")
        << u"EU"_s << u"آلمان ۳"_s << u"de"_s << QString() << u"Germany 3"_s;
    // Without a country the region's title is used. The number is found despite the space after
    // it.
    QTest::newRow("region and latin number")
        << u"EU"_s << u"اروپا 12 "_s << QString() << QString() << u"Europe 12"_s;
    // No number in the label means none in the result; nothing is made up.
    QTest::newRow("no number") << u"AS"_s << u"سرور ویژه"_s << QString() << QString() << u"Asia"_s;
    QTest::newRow("unknown country uses region")
        << u"EU"_s << u"سرور ۲"_s << u"XX"_s << QString() << u"Europe 2"_s;
    // An unknown region takes the name the server sent for it.
    QTest::newRow("server region name") << u"XX"_s << u"مریخ ۲"_s << QString() << u"Mars"_s << u"Mars 2"_s;
}

void ProxyCatalogTest::displayNames() {
    QFETCH(QString, region);
    QFETCH(QString, label);
    QFETCH(QString, country);
    QFETCH(QString, regionName);
    QFETCH(QString, english);
    const ProxyOption o = server(u"1.2.3.4"_s, 443, region, label, country, regionName);
    // In Persian the label is shown exactly as stored, trailing space included.
    QCOMPARE(o.displayName(), label);
    setLanguage(AppLang::en);
    // The same object gives another name after the switch, so the name is worked out at each call.
    QCOMPARE(o.displayName(), english);
}

void ProxyCatalogTest::optionGetters() {
    setLanguage(AppLang::en);
    QCOMPARE(builtInProxyOptions()[1].displayName(), u"Auto · Europe"_s);
    QCOMPARE(builtInProxyOptions()[0].address(), QString());
    // The region is only spaces, so group() has to derive AS from the lower-case country code.
    const ProxyOption jp = server(u"1.2.3.4"_s, 8443, u"  "_s, u"x"_s, u"jp"_s);
    QCOMPARE(jp.group(), u"AS"_s);
    QVERIFY(jp.hasCountry());
    QCOMPARE(jp.countryName(), u"Japan"_s);
    // An explicit language overrides the current one, which is English here.
    QCOMPARE(jp.countryName(AppLang::fa), u"ژاپن"_s);
    // A flag is a pair of regional indicator symbols, here J and P. Each lies outside the basic
    // plane, hence the conversion from two UTF-32 code points.
    QCOMPARE(jp.flag(), QString::fromUcs4(U"\U0001F1EF\U0001F1F5", 2));
    QCOMPARE(jp.address(), u"1.2.3.4:8443"_s);
    QCOMPARE(server(u"1.2.3.4"_s, 1, u" eu "_s).group(), u"EU"_s);
    // Two letters that match no known country give no region, so the option goes to OT.
    QCOMPARE(server(u"1.2.3.4"_s, 1, {}, u"x"_s, u"QQ"_s).group(), u"OT"_s);
    // The digit disqualifies the code as a country.
    QVERIFY(!server(u"1.2.3.4"_s, 1, {}, u"x"_s, u"Q1"_s).hasCountry());
}

void ProxyCatalogTest::changeKeys() {
    const ProxyOption a = server(u"1.0.0.1"_s, 1, u"EU"_s, u"A"_s, u"DE"_s, u"Europe"_s);
    const ProxyOption b = server(u"1.0.0.2"_s, 2, u"AS"_s, u"B"_s);
    const QList<ProxyOption> list{builtInProxyOptions()[0], a, b};
    // The probe key holds what affects measuring: address and kind. The automatic entry has no
    // address and is left out.
    QCOMPARE(proxyProbeKey(list), u"1.0.0.1:1|socks5,1.0.0.2:2|socks5"_s);
    // The look key adds region, label, country and region name. Empty fields keep their bars, so a
    // value cannot slide into the neighbouring field.
    QCOMPARE(proxyLookKey(list), u"1.0.0.1:1|socks5|EU|A|DE|Europe,1.0.0.2:2|socks5|AS|B||"_s);

    ProxyOption renamed = a;
    renamed.label = u"A2"_s;
    // A new label changes what is shown but not what is measured, so earlier probe results still
    // apply.
    QCOMPARE(proxyProbeKey({renamed, b}), proxyProbeKey({a, b}));
    QVERIFY(proxyLookKey({renamed, b}) != proxyLookKey({a, b}));
    ProxyOption rekinded = a;
    rekinded.kind = ProxyKind::tolvaTls;
    QCOMPARE(proxyProbeKey({rekinded}), u"1.0.0.1:1|tolvaTls"_s);
    // Order is part of the key: the same options rearranged count as a change.
    QVERIFY(proxyProbeKey({b, a}) != proxyProbeKey({a, b}));
}

void ProxyCatalogTest::exploreOneInEight() {
    const QString device = u"3f2a9c1e-7b44-4d2a-9e61-0c5d8f1b2a77"_s;
    QList<qint64> exploring;
    // Sixty consecutive values show both the rate of one in eight and the even spacing, which
    // random draws would not give.
    for (qint64 w = 0; w < 60; ++w) {
        if (shouldExploreUnknown(device, w)) {
            exploring.append(w);
        }
    }
    // Each value leaves remainder 3 when divided by 8. The remainder depends on the device text,
    // so devices do not all explore at the same time.
    QCOMPARE(exploring, (QList<qint64>{3, 11, 19, 27, 35, 43, 51, 59}));
    // 2^31 - 1 leaves remainder 7, so the answer is no.
    QVERIFY(!shouldExploreUnknown(device, (qint64(1) << 31) - 1));
    // -5 belongs with 3, as -5 + 8 = 3. A plain C++ remainder would give -5 and miss it.
    QVERIFY(shouldExploreUnknown(device, -5));
    // 2^40 is a multiple of 8, so the sum leaves 3 again. The value does not fit in 32 bits and
    // must not be narrowed in a way that changes this.
    QVERIFY(shouldExploreUnknown(device, (qint64(1) << 40) + 3));
    // Code units beyond ASCII, a surrogate pair included.
    const QString other = u"dev-α-😀"_s;
    // This device's remainder is 1: 57 = 7 * 8 + 1.
    QVERIFY(shouldExploreUnknown(other, 1) && shouldExploreUnknown(other, 57));
    QVERIFY(!shouldExploreUnknown(other, 2));
    // An empty device text is valid input and has remainder 0.
    QVERIFY(shouldExploreUnknown(QString(), 8) && !shouldExploreUnknown(QString(), 9));
}

void ProxyCatalogTest::smallRoutines() {
    QVERIFY(_validHost(u"a"_s));
    // 253 characters is the longest host accepted; one more is refused.
    QVERIFY(_validHost(QString(253, u'a')));
    QVERIFY(!_validHost(QString(254, u'a')));
    QVERIFY(!_validHost(QString()));
    QVERIFY(!_validHost(u"a\\b"_s));
    QVERIFY(!_validHost(u"a\tb"_s));
    // A text within the limit is returned untouched, its trailing space included.
    QCOMPARE(_clip(u"short "_s), u"short "_s);
    // The first 8 characters are "abcdef" and two spaces; after a cut the trailing spaces are
    // removed.
    QCOMPARE(_clip(u"abcdef  gh"_s, 8), u"abcdef"_s);
    // The emoji takes two UTF-16 units, so the text has 5 and a cut at 4 would split it. The whole
    // character is dropped instead.
    QCOMPARE(_clip(u"abc😀"_s, 4), u"abc"_s); // never half a surrogate pair
    QCOMPARE(_cutProxyLabel(u"  Tokyo  "_s), u"Tokyo"_s);
    // The cut is made at the first opening mark, which removes both notes at once.
    QCOMPARE(_cutProxyLabel(u"Tokyo (1) [x]"_s), u"Tokyo"_s);
    QCOMPARE(_cutProxyLabel(u"[x]"_s), u"[x]"_s);
    QCOMPARE(_faDigits(1234567890), u"۱۲۳۴۵۶۷۸۹۰"_s);
    // Only the Persian digits are converted; letters and digits that are already Latin pass
    // through.
    QCOMPARE(_latinDigits(u"اروپا ۱۲ a3"_s), u"اروپا 12 a3"_s);
    // An empty label gives the region's title with the number in Persian digits.
    QCOMPARE(shortProxyName(QString(), u"OC"_s, 7), u"اقیانوسیه ۷"_s);
    // A usable label wins and is cut like any other; the 7 is not added.
    QCOMPARE(shortProxyName(u"Sydney (new)"_s, u"OC"_s, 7), u"Sydney"_s);
    // The same spelling appears in the change keys, so renaming a kind would alter them.
    QCOMPARE(proxyKindName(ProxyKind::quicV2), u"quicV2"_s);
}

QTEST_GUILESS_MAIN(ProxyCatalogTest)
#include "test_proxy_catalog.moc"
