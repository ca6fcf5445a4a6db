// The result envelope and the lenient field readers: decoding rules and the user-facing message
// in both languages.
#include "quorvia/core/state/app_store.h"
#include "quorvia/core/backend/backend_client.h"
#include "quorvia/core/state/l10n.h"
#include "tests/support/test_env.h"

#include <QSet>
#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::json_read;
using namespace quorvia::testing;

namespace {

// "absent" stands for a missing member (null); anything else is parsed as JSON.
Json value(const QByteArray& text) {
    // Rows other than "absent" must hold valid JSON, since the parse result is unwrapped without a
    // check.
    return text == "absent" ? Json() : parseJson(text).value();
}

// Switches the process-wide language and waits until that is done. The change needs a store, so
// one is opened in a temporary folder and not on a user's own state; the folder is declared first
// and so outlives the store.
void setLanguage(AppLang lang) {
    TempFolder dir;
    auto store = AppStore::openNow(dir.file(u"app_state.json"_s));
    await(AppLocale::instance().set(lang, *store));
}

} // namespace

// Table tests for the field readers, followed by the result envelope built on the same lenient
// rules and the message shown to the user. No server is involved: results are built directly from
// a status, a parsed body and the network flag.
class BackendResultTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs after every slot and every data row, also a failed one, so a row that switched to
    // English can't affect the next.
    void cleanup() { setLanguage(AppLang::fa); }
    void strReader_data();
    void strReader();
    void intReader_data();
    void intReader();
    void dblReader_data();
    void dblReader();
    void textAndOptInt_data();
    void textAndOptInt();
    void arabicScript_data();
    void arabicScript();
    void atNeverThrows();
    void envelopeGetters_data();
    void envelopeGetters();
    void message_data();
    void message();
    void syntheticShapes();
    void errorTableIsComplete();
};

void BackendResultTest::strReader_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("fallback");
    QTest::addColumn<QString>("expected");
    QTest::newRow("absent with fallback") << QByteArray("absent") << u"info"_s << u"info"_s;
    QTest::newRow("absent") << QByteArray("absent") << QString() << QString();
    QTest::newRow("text") << QByteArray(R"("warn")") << u"info"_s << u"warn"_s;
    // The fallback replaces a missing value only; text that is present but empty stays empty.
    QTest::newRow("empty text is kept") << QByteArray(R"("")") << u"info"_s << QString();
    // Numbers and booleans are turned into their text form instead of being refused.
    QTest::newRow("integer") << QByteArray("5") << QString() << u"5"_s;
    QTest::newRow("negative") << QByteArray("-12") << QString() << u"-12"_s;
    QTest::newRow("float") << QByteArray("4.99") << QString() << u"4.99"_s;
    QTest::newRow("true") << QByteArray("true") << QString() << u"true"_s;
    QTest::newRow("false") << QByteArray("false") << QString() << u"false"_s;
    QTest::newRow("persian") << QByteArray(R"("سلام")") << QString() << u"سلام"_s;
}

void BackendResultTest::strReader() {
    QFETCH(QByteArray, json);
    QFETCH(QString, fallback);
    QFETCH(QString, expected);
    QCOMPARE(_str(value(json), fallback), expected);
}

// Each expected value is a converted number, a clamped limit or the fallback of 77, which no
// convertible row yields by itself.
void BackendResultTest::intReader_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<qint64>("expected");
    const qint64 fb = 77;
    const qint64 max = std::numeric_limits<qint64>::max();
    QTest::newRow("text 12") << QByteArray(R"("12")") << qint64(12);
    QTest::newRow("text with blanks") << QByteArray(R"(" 12 ")") << qint64(12);
    QTest::newRow("text x") << QByteArray(R"("x")") << fb;
    // Text must be a whole integer, so "12.5" falls back, while the JSON number 3.9 below is cut
    // to 3.
    QTest::newRow("text 12.5") << QByteArray(R"("12.5")") << fb;
    // Text out of range gives the fallback, unlike the numbers below, which are clamped to the
    // nearest limit.
    QTest::newRow("text too big") << QByteArray(R"("99999999999999999999999")") << fb;
    QTest::newRow("3.9 truncates") << QByteArray("3.9") << qint64(3);
    QTest::newRow("-3.9 toward zero") << QByteArray("-3.9") << qint64(-3);
    // Clamping has to come before the conversion, because casting a double outside the range of
    // qint64 is undefined in C++.
    QTest::newRow("huge float saturates") << QByteArray("1e300") << max;
    QTest::newRow("huge negative float") << QByteArray("-1e300") << std::numeric_limits<qint64>::min();
    // This is 2^64 - 1, which fits an unsigned 64-bit integer but not qint64. A plain cast would
    // give -1; the reader gives 9223372036854775807.
    QTest::newRow("unsigned beyond int64") << QByteArray("18446744073709551615") << max;
    // Booleans don't count as 0 or 1 here, although the text reader accepts them.
    QTest::newRow("boolean") << QByteArray("true") << fb;
    QTest::newRow("absent") << QByteArray("absent") << fb;
    QTest::newRow("object") << QByteArray(R"({"a":1})") << fb;
    QTest::newRow("list") << QByteArray("[1]") << fb;
}

void BackendResultTest::intReader() {
    QFETCH(QByteArray, json);
    QFETCH(qint64, expected);
    // The 77 must stay equal to fb in the data function, or the fallback rows fail.
    QCOMPARE(_int(value(json), 77), expected);
}

void BackendResultTest::dblReader_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<double>("expected");
    QTest::newRow("absent") << QByteArray("absent") << 0.0;
    QTest::newRow("number") << QByteArray("1.5") << 1.5;
    QTest::newRow("integer") << QByteArray("3") << 3.0;
    QTest::newRow("text 4.99") << QByteArray(R"("4.99")") << 4.99;
    QTest::newRow("text junk") << QByteArray(R"("abc")") << 0.0;
    // Number parsers often accept words such as nan and inf. These rows keep non-finite values
    // out, so later arithmetic and comparisons don't meet them.
    QTest::newRow("text nan") << QByteArray(R"("nan")") << 0.0;
    QTest::newRow("text NaN") << QByteArray(R"("NaN")") << 0.0;
    QTest::newRow("text inf") << QByteArray(R"("inf")") << 0.0;
    QTest::newRow("text Infinity") << QByteArray(R"("-Infinity")") << 0.0;
    // Too large for a double; the overflow gives 0.0 rather than infinity or the largest double.
    QTest::newRow("text overflow") << QByteArray(R"("1e999")") << 0.0;
    QTest::newRow("boolean") << QByteArray("false") << 0.0;
    QTest::newRow("list") << QByteArray("[2]") << 0.0;
}

void BackendResultTest::dblReader() {
    QFETCH(QByteArray, json);
    QFETCH(double, expected);
    // QCOMPARE allows a tiny relative difference between doubles, but against 0.0 that leaves no
    // room, so the fallback rows need exactly zero.
    QCOMPARE(_dbl(value(json)), expected);
}

// Sets two stricter readers side by side: one takes only real text and trims it, the other gives
// an integer or nothing at all.
void BackendResultTest::textAndOptInt_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariant>("optInt"); // invalid QVariant = nothing
    // The text reader returns nothing for a number, unlike the lenient reader above, which would
    // give "5".
    QTest::newRow("number") << QByteArray("5") << QString() << QVariant(qint64(5));
    QTest::newRow("float") << QByteArray("7.8") << QString() << QVariant(qint64(7));
    QTest::newRow("text with blanks") << QByteArray(R"(" 7 ")") << u"7"_s << QVariant(qint64(7));
    QTest::newRow("text word") << QByteArray(R"("  hi ")") << u"hi"_s << QVariant();
    QTest::newRow("boolean") << QByteArray("true") << QString() << QVariant();
    QTest::newRow("absent") << QByteArray("absent") << QString() << QVariant();
    QTest::newRow("list") << QByteArray("[1]") << QString() << QVariant();
    // Clamped like the plain integer reader, so a value that is too large still counts as present.
    QTest::newRow("huge float") << QByteArray("1e300") << QString()
                                << QVariant(std::numeric_limits<qint64>::max());
}

void BackendResultTest::textAndOptInt() {
    QFETCH(QByteArray, json);
    QFETCH(QString, text);
    QFETCH(QVariant, optInt);
    QCOMPARE(_text(value(json)), text);
    const std::optional<qint64> got = _optInt(value(json));
    // Presence is compared first, so that nothing can't pass for a zero; the value is read only if
    // there is one.
    QCOMPARE(got.has_value(), optInt.isValid());
    if (got) {
        QCOMPARE(*got, optInt.toLongLong());
    }
}

void BackendResultTest::arabicScript_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");
    QTest::newRow("latin") << u"Session expired"_s << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("persian") << u"نشست منقضی شد"_s << true;
    // A single Persian digit among Latin letters is enough.
    QTest::newRow("persian digit only") << u"code ۱"_s << true;
    // U+FB8A is a presentation form of a Persian letter. The check covers a limited range and
    // doesn't count it, so text made only of such forms is taken as not Arabic.
    QTest::newRow("presentation form outside range") << u"\uFB8A"_s << false;
}

void BackendResultTest::arabicScript() {
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(_hasArabicScript(text), expected);
}

// Looking up a member in an array, a text, a null or an object without it gives null. The result
// can thus go straight into a reader, which then uses its fallback, as the last line does for a
// member that exists.
void BackendResultTest::atNeverThrows() {
    QVERIFY(_at(Json::array({1, 2}), "a").is_null());
    QVERIFY(_at(Json("text"), "a").is_null());
    QVERIFY(_at(Json(), "a").is_null());
    QVERIFY(_at(Json{{"b", 1}}, "a").is_null());
    QCOMPARE(_int(_at(Json{{"a", 4}}, "a")), qint64(4));
}

void BackendResultTest::envelopeGetters_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("networkError");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("error");
    QTest::newRow("200 ok true") << 200 << QByteArray(R"({"ok":true})") << false << true << QString()
                                 << QString();
    QTest::newRow("500 ok true") << 500 << QByteArray(R"({"ok":true})") << false << true << QString()
                                 << QString();
    QTest::newRow("ok as text") << 200 << QByteArray(R"({"ok":"true"})") << false << false << QString()
                                << QString();
    QTest::newRow("ok 1") << 200 << QByteArray(R"({"ok":1})") << false << false << QString() << QString();
    // The network flag wins over the body: ok is false even though the body says true, and the
    // code becomes network.
    QTest::newRow("network overrides ok")
        << 0 << QByteArray(R"({"ok":true})") << true << false << u"network"_s << QString();
    QTest::newRow("server code") << 403 << QByteArray(R"({"ok":false,"code":"banned","error":"x"})") << false
                                 << false << u"banned"_s << u"x"_s;
    // The code goes through lenient text reading, so the number 12 arrives as "12".
    QTest::newRow("numeric code") << 400 << QByteArray(R"({"code":12})") << false << false << u"12"_s
                                  << QString();
    // A null code counts as missing, so the network flag supplies it.
    QTest::newRow("null code with network")
        << 0 << QByteArray(R"({"code":null})") << true << false << u"network"_s << QString();
}

void BackendResultTest::envelopeGetters() {
    QFETCH(int, status);
    QFETCH(QByteArray, data);
    QFETCH(bool, networkError);
    QFETCH(bool, ok);
    QFETCH(QString, code);
    QFETCH(QString, error);
    const BackendResult r(status, parseJson(data).value(), networkError);
    QCOMPARE(r.statusCode(), status);
    QCOMPARE(r.ok(), ok);
    QCOMPARE(r.code(), code);
    QCOMPARE(r.error(), error);
}

void BackendResultTest::message_data() {
    QTest::addColumn<bool>("persian");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("networkError");
    QTest::addColumn<QString>("expected");
    // One body serves both languages: Persian shows its text as sent, English has to replace it.
    const QByteArray faError = R"({"ok":false,"code":"quota_exceeded","error":"سهمیه تمام شد"})";
    QTest::newRow("fa: server text") << true << faError << false << u"سهمیه تمام شد"_s;
    QTest::newRow("en: persian text replaced by table")
        << false << faError << false
        << u"Today's free time is used up. It refills tomorrow, or get Premium for unlimited use."_s;
    // English keeps server text without Arabic script, even though the code has an entry in the
    // table.
    QTest::newRow("en: english server text kept")
        << false << QByteArray(R"({"code":"quota_exceeded","error":"Out of minutes"})") << false
        << u"Out of minutes"_s;
    // With no table entry and only Persian text to show, English falls back to a general sentence.
    QTest::newRow("en: unknown code, persian text")
        << false << QByteArray(R"({"code":"mystery","error":"خطا"})") << false
        << u"Something went wrong. Please try again."_s;
    // The network flag picks the connection message where the code is unknown to the table.
    QTest::newRow("en: unknown code, network")
        << false << QByteArray(R"({"code":"mystery"})") << true
        << u"Couldn't reach the server. Check your internet connection."_s;
    QTest::newRow("fa: network without text")
        << true << QByteArray(R"({"ok":false})") << true << u"ارتباط با سرور برقرار نشد."_s;
    // In Persian the code is not looked up: without server text the general "unknown error"
    // appears, while English has a sentence for the same code in the next row.
    QTest::newRow("fa: no text") << true << QByteArray(R"({"ok":false,"code":"bad_response"})") << false
                                 << u"خطای ناشناخته"_s;
    QTest::newRow("en: bad_response") << false << QByteArray(R"({"ok":false,"code":"bad_response"})") << false
                                      << u"The server sent an unreadable answer."_s;
    QTest::newRow("en: invalid_gmail names the domain")
        << false << QByteArray(R"({"code":"invalid_gmail"})") << false
        << u"Please enter a valid Gmail address ending in @gmail.com."_s;
}

void BackendResultTest::message() {
    QFETCH(bool, persian);
    QFETCH(QByteArray, data);
    QFETCH(bool, networkError);
    QFETCH(QString, expected);
    // The language must be set before message() is called, since the result itself is given no
    // language.
    setLanguage(persian ? AppLang::fa : AppLang::en);
    const BackendResult r(networkError ? 0 : 400, parseJson(data).value(), networkError);
    QCOMPARE(r.message(), expected);
}

void BackendResultTest::syntheticShapes() {
    const BackendResult net = BackendResult::networkFailure();
    QCOMPARE(net.statusCode(), 0);
    QVERIFY(net.networkError());
    // Comparing the dumped bytes also fixes the order of the members: ok, code, error.
    QCOMPARE(dumpJson(net.data()),
             QByteArray(R"({"ok":false,"code":"network","error":"ارتباط با سرور برقرار نشد."})"));

    const BackendResult html = BackendResult::badResponse(502, true);
    QCOMPARE(dumpJson(html.data()),
             QByteArray(R"({"ok":false,"code":"bad_response","error":"پاسخ سرور خوانا نبود."})"));
    QVERIFY(!html.networkError());
    // The second argument decides whether the unreadable text is added; without it the error stays
    // empty.
    QCOMPARE(BackendResult::badResponse(200, false).error(), QString());

    const BackendResult none = BackendResult::noSession();
    QCOMPARE(none.statusCode(), 401);
    QCOMPARE(none.code(), u"no_session"_s);
    QCOMPARE(none.error(), u"ابتدا وارد حساب خود شوید."_s);

    // A body that isn't an object is replaced by one, so member lookups stay valid.
    QVERIFY(BackendResult(200, Json::array({1}), false).data().is_object());
    const BackendResult nested(200, Json{{"user", {{"a", 1}}}, {"list", {1}}}, false);
    // map() gives a value only for a member that is itself an object; a list and a missing member
    // both give nothing.
    QVERIFY(nested.map("user").has_value());
    QVERIFY(!nested.map("list").has_value());
    QVERIFY(!nested.map("missing").has_value());
}

void BackendResultTest::errorTableIsComplete() {
    QSet<QString> codes;
    for (const ErrorText& e : kErrorTexts) {
        QVERIFY2(!e.english.isEmpty(), qPrintable(e.code.toString()));
        // An English entry with Arabic script would defeat its purpose, as it stands in for server
        // text refused for that very reason.
        QVERIFY2(!_hasArabicScript(e.english), qPrintable(e.code.toString()));
        codes.insert(e.code.toString());
    }
    // The set drops duplicates, so two entries with the same code would make it smaller than the
    // table.
    QCOMPARE(codes.size(), qsizetype(kErrorTexts.size()));
    // Adding or removing an error code means changing this count as well.
    QCOMPARE(codes.size(), 47);
    // An unknown code gives a null text, which can be told apart from an entry.
    QVERIFY(errorTextFor(u"not_a_code").isNull());
}

QTEST_GUILESS_MAIN(BackendResultTest)
#include "test_backend_result.moc"
