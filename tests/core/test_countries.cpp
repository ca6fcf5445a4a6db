// The country table and its four routines.
#include "quorvia/core/servers/countries.h"

#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace quorvia;

// The table test guards the data and its order; the other two cover the routines built on it.
// Codes are normalized first, so callers may pass padded or lower-case input.
class CountriesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void table();
    void normalize_data();
    void normalize();
    void namesGroupsFlags();
};

void CountriesTest::table() {
    QCOMPARE(kCountries.size(), size_t(78));
    QMap<QString, int> perRegion;
    QSet<QString> codes;
    for (const Country& c : kCountries) {
        QCOMPARE(normalizeCountryCode(c.code.toString()), c.code.toString());
        QVERIFY(!c.english.isEmpty() && !c.persian.isEmpty());
        codes.insert(c.code.toString());
        ++perRegion[c.region.toString()];
    }
    QCOMPARE(codes.size(), 78);
    QCOMPARE(perRegion,
             (QMap<QString, int>{{u"AM"_s, 8}, {u"EU"_s, 36}, {u"AS"_s, 27}, {u"AF"_s, 5}, {u"OC"_s, 2}}));
    QCOMPARE(kCountries.front().code, u"US");
    QCOMPARE(kCountries[8].code, u"GB");
    QCOMPARE(kCountries[44].code, u"AE");
    QCOMPARE(kCountries[71].code, u"AU");
    QCOMPARE(kCountries.back().code, u"MA");
    QCOMPARE(findCountry(u"HK")->persian, u"هنگ\u200cکنگ");
}

void CountriesTest::normalize_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("expected");
    QTest::newRow("padded lower") << QByteArray(R"("  de ")") << u"DE"_s;
    // Normalizing checks the form only, two ASCII letters, so a code unknown to the table passes.
    QTest::newRow("not in table") << QByteArray(R"("xx")") << u"XX"_s;
    QTest::newRow("three letters") << QByteArray(R"("deu")") << QString();
    QTest::newRow("letter and digit") << QByteArray(R"("d1")") << QString();
    // A Unicode letter test would accept these two, so the check has to be limited to A to Z.
    QTest::newRow("non-ascii letters") << QByteArray(R"("éé")") << QString();
    QTest::newRow("number") << QByteArray("49") << QString();
    QTest::newRow("null") << QByteArray("null") << QString();
    QTest::newRow("empty") << QByteArray(R"("")") << QString();
}

void CountriesTest::normalize() {
    QFETCH(QByteArray, json);
    QFETCH(QString, expected);
    QCOMPARE(normalizeCountryCode(parseJson(json).value()), expected);
}

void CountriesTest::namesGroupsFlags() {
    QCOMPARE(countryNameFor(u"us"_s, AppLang::fa), u"ایالات متحده"_s);
    QCOMPARE(countryNameFor(u" us"_s, AppLang::en), u"United States"_s);
    // For an unknown code the name falls back to the code itself, while countryGroup reports
    // nothing.
    QCOMPARE(countryNameFor(u"XX"_s, AppLang::en), u"XX"_s);
    QCOMPARE(countryNameFor(QString(), AppLang::fa), QString());
    QCOMPARE(countryGroup(u"IR"_s), std::optional<QString>(u"AS"_s));
    QCOMPARE(countryGroup(u"nz"_s), std::optional<QString>(u"OC"_s));
    QVERIFY(!countryGroup(u"XX"_s));
    QVERIFY(!countryGroup(QString()));
    QCOMPARE(flagEmoji(u"ir"_s), QString::fromUcs4(U"\U0001F1EE\U0001F1F7", 2));
    QCOMPARE(flagEmoji(u"ZZ"_s), QString::fromUcs4(U"\U0001F1FF\U0001F1FF", 2));
    QCOMPARE(flagEmoji(QString()), QString());
    QCOMPARE(flagEmoji(u"usa"_s), QString());
}

QTEST_GUILESS_MAIN(CountriesTest)
#include "test_countries.moc"
