// parseJson on documents from outside: the depth and member caps, nlohmann's meaning kept for
// what it accepts, and time linear in the width of an object.
#include "quorvia/base/json.h"

#include <QElapsedTimer>
#include <QTest>

using namespace quorvia;

namespace {

// {"k0":0,"k1":0,...} with `members` members.
QByteArray wideObject(qsizetype members) {
    // The numbered keys are all different, so a parser that looks for duplicates by comparing with
    // the earlier keys does the most work on this text.
    QByteArray text = "{";
    for (qsizetype i = 0; i < members; ++i) {
        if (i > 0) {
            text += ',';
        }
        text += "\"k" + QByteArray::number(i) + "\":0";
    }
    return text + '}';
}

// `count` copies of `element` in one array.
QByteArray arrayOf(qsizetype count, const QByteArray& element) {
    QByteArray text = "[";
    for (qsizetype i = 0; i < count; ++i) {
        if (i > 0) {
            text += ',';
        }
        text += element;
    }
    return text + ']';
}

// The innermost array is empty, so the depth is exactly the number of brackets and no element is
// added beyond the arrays themselves.
QByteArray nested(int depth) {
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

} // namespace

class JsonParseTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void limits_data();
    void limits();
    void sameValueAsNlohmann_data();
    void sameValueAsNlohmann();
    void wideObjectsTakeLinearTime();
};

// Three caps are tested at the last accepted and the first refused size: 64 levels, 10,000 members
// in one object, and 200,000 members and elements in the whole document.
void JsonParseTest::limits_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("64 levels") << nested(64) << true;
    QTest::newRow("65 levels") << nested(65) << false;
    // Arrays and objects share one depth count: 64 arrays and the object inside them make 65.
    QTest::newRow("65 levels of objects") << QByteArray(64, '[') + "{\"a\":1}" + QByteArray(64, ']') << false;
    QTest::newRow("10,000 members") << wideObject(10'000) << true;
    QTest::newRow("10,001 members") << wideObject(10'001) << false;
    // mid(1) drops the opening brace so that another k0 can go in front. The object has 10,000
    // different keys but 10,001 written members, and the written ones count.
    QTest::newRow("10,001 members, some duplicated")
        << "{\"k0\":1," + wideObject(10'000).mid(1) << false;
    QTest::newRow("wide object inside a list") << "[1,{\"a\":" + wideObject(10'001) + "}]" << false;
    QTest::newRow("20 objects at the cap: 200,000 members")
        << arrayOf(20, wideObject(9'999)) << true; // 199,980 members and 20 elements
    // 21 objects of 9,999 members and the 21 elements holding them make 210,000, although no
    // single object is over its own cap.
    QTest::newRow("21 objects at the cap") << arrayOf(21, wideObject(9'999)) << false;
    QTest::newRow("200,000 array elements") << arrayOf(200'000, "0") << true;
    QTest::newRow("200,001 array elements") << arrayOf(200'001, "0") << false;
    QTest::newRow("members and elements add up") << "[" + arrayOf(100'000, "1") + "," +
                                                        arrayOf(99'998, "2") + "]"
                                                 << true; // 2 + 199,998
    QTest::newRow("one more element") << "[" + arrayOf(100'000, "1") + "," + arrayOf(99'999, "2") + "]"
                                      << false;
    QTest::newRow("trailing text") << QByteArray("{\"a\":1} x") << false;
    QTest::newRow("two documents") << QByteArray("{} {}") << false;
    QTest::newRow("truncated") << QByteArray("{\"a\":[1,2") << false;
    QTest::newRow("empty") << QByteArray() << false;
    // The value is beyond the range of a double; it is refused and does not become infinity.
    QTest::newRow("number overflow") << QByteArray("1e999") << false;
    QTest::newRow("invalid UTF-8 in a text") << QByteArray("\"\xff\"") << false;
}

void JsonParseTest::limits() {
    QFETCH(QByteArray, text);
    QFETCH(bool, accepted);
    QCOMPARE(parseJson(text).has_value(), accepted);
}

void JsonParseTest::sameValueAsNlohmann_data() {
    QTest::addColumn<QByteArray>("text");
    // 18446744073709551615 is the largest unsigned 64-bit number. Reading it as signed or as a
    // double would change it.
    QTest::newRow("scalars") << QByteArray(R"([null,true,false,-7,18446744073709551615,2.5,"x\u00e9"])");
    QTest::newRow("nested, in order") << QByteArray(R"({"z":{"b":[1,{"c":null}],"a":2},"y":[]})");
    // The expected result is {"a":{"x":3},"b":2}: the later value replaces the first one, but in
    // its old place.
    QTest::newRow("duplicate key: first place, last value") << QByteArray(R"({"a":1,"b":2,"a":{"x":3}})");
    // Past the short linear search, duplicates are found through the index.
    QTest::newRow("duplicate in a wide object")
        << wideObject(100).chopped(1) + R"(,"k3":"again","k99":[1],"new":true})";
    QTest::newRow("duplicate key holding a container")
        << wideObject(40).chopped(1) + R"(,"k1":{"deep":[{"k1":1,"k1":2}]}})";
    QTest::newRow("white space around") << QByteArray(" \n\t{\"a\" : [ 1 , 2 ] }\r\n");
}

void JsonParseTest::sameValueAsNlohmann() {
    QFETCH(QByteArray, text);
    const std::optional<Json> ours = parseJson(text);
    QVERIFY(ours.has_value());
    const Json theirs = Json::parse(text.constBegin(), text.constEnd());
    // Comparing the dumped text checks the order of the members along with their values.
    QCOMPARE(dumpJson(*ours), dumpJson(theirs));
}

void JsonParseTest::wideObjectsTakeLinearTime() {
    // A quadratic parse needs about 0.2 s for 10,000 members in a release build and minutes for
    // 4 MiB; here both take a few tens of milliseconds even with the sanitizers.
    QByteArray huge = wideObject(380'000);
    // This guards the premise of the timing: 380,000 members give 4,448,891 bytes, just over the
    // 4,194,304 of 4 MiB.
    QVERIFY(huge.size() >= 4 * 1024 * 1024);
    const QByteArray atCap = wideObject(10'000);

    QElapsedTimer timer;
    timer.start();
    // The object is far over the member cap, so what is measured is the time to refuse it.
    QVERIFY(!parseJson(huge).has_value());
    const qint64 refusedMs = timer.restart();
    QVERIFY(parseJson(atCap).has_value());
    const qint64 acceptedMs = timer.elapsed();
    // The times are printed before they are checked, because QVERIFY2 leaves the function on
    // failure and the second time would be lost.
    qInfo("4 MiB wide object refused in %lld ms; 10,000 members parsed in %lld ms", refusedMs, acceptedMs);
    QVERIFY2(refusedMs < 500, QByteArray::number(refusedMs).constData());
    QVERIFY2(acceptedMs < 500, QByteArray::number(acceptedMs).constData());
}

QTEST_GUILESS_MAIN(JsonParseTest)
#include "test_json_parse.moc"
