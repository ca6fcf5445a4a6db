// The shared HTTP/1.x request-head reader: what it accepts, what it refuses and how early, and
// that reading in pieces gives the same answer as reading at once.
#include "quorvia/base/http_head.h"

#include <QTest>

using namespace quorvia::http;

// QtTest passes column values around by their meta-type, so the enum has to be declared as one.
// The macro must stand outside of any namespace.
Q_DECLARE_METATYPE(quorvia::http::HeadStatus)

class HttpHeadTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void statuses_data();
    void statuses();
    void fieldsOfAGoodHead();
    void errorsAreSeenBeforeTheHeadEnds_data();
    void errorsAreSeenBeforeTheHeadEnds();
    void limits();
    void resumesAndResets();
};

void HttpHeadTest::statuses_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<HeadStatus>("status");
    const auto row = [](const char* name, const QByteArray& bytes, HeadStatus status) {
        QTest::newRow(name) << bytes << status;
    };
    row("plain GET", "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\n", HeadStatus::complete);
    row("HTTP/1.0 without headers", "GET / HTTP/1.0\r\n\r\n", HeadStatus::complete);
    // A single empty line before the request line is tolerated; a second one is an error, as the
    // next row shows.
    row("one leading empty line", "\r\nGET / HTTP/1.1\r\n\r\n", HeadStatus::complete);
    row("two leading empty lines", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", HeadStatus::badRequest);
    row("CONNECT authority", "CONNECT example.org:443 HTTP/1.1\r\n\r\n", HeadStatus::complete);
    row("not yet ended", "GET / HTTP/1.1\r\nHost: a\r\n", HeadStatus::incomplete);
    // The head ends with an empty line, CR and LF. With the last LF still to come the answer must
    // stay open.
    row("ends after CR", "GET / HTTP/1.1\r\nHost: a\r\n\r", HeadStatus::incomplete);
    row("obs-text value", "GET / HTTP/1.1\r\nX-Name: caf\xc3\xa9\r\n\r\n", HeadStatus::complete);
    // Repeated lengths are accepted when they agree, as two headers or as one list. The
    // conflicting rows below differ in one number and are refused, because the end of the body
    // would be ambiguous.
    row("same length twice", "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n",
        HeadStatus::complete);
    row("same length as a list", "POST / HTTP/1.1\r\nContent-Length: 5, 5\r\n\r\n", HeadStatus::complete);
    row("expect any case", "POST / HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 1\r\n\r\n",
        HeadStatus::complete);

    // BREW is a well-formed method name that is not supported, hence notImplemented. A slash may
    // not occur in a method name, so GE/T further down is a bad request. Method names are
    // case-sensitive, which makes "get" unknown too.
    row("unknown method", "BREW /pot HTTP/1.1\r\n\r\n", HeadStatus::notImplemented);
    row("lower-case method", "get / HTTP/1.1\r\n\r\n", HeadStatus::notImplemented);
    row("method with a slash", "GE/T / HTTP/1.1\r\n\r\n", HeadStatus::badRequest);
    row("HTTP/1.9", "GET / HTTP/1.9\r\n\r\n", HeadStatus::versionNotSupported);
    row("HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", HeadStatus::versionNotSupported);
    // The minor version is a single digit. 1.9 has the right form and is merely unsupported, while
    // 1.10 is malformed.
    row("HTTP/1.10", "GET / HTTP/1.10\r\n\r\n", HeadStatus::badRequest);
    row("lower-case http", "GET / http/1.1\r\n\r\n", HeadStatus::badRequest);
    row("two spaces", "GET  / HTTP/1.1\r\n\r\n", HeadStatus::badRequest);
    row("missing version", "GET /\r\n\r\n", HeadStatus::badRequest);
    row("space in the target", "GET /a b HTTP/1.1\r\n\r\n", HeadStatus::badRequest);
    row("space before the colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", HeadStatus::badRequest);
    row("space in a name", "GET / HTTP/1.1\r\nX Y: a\r\n\r\n", HeadStatus::badRequest);
    row("empty name", "GET / HTTP/1.1\r\n: a\r\n\r\n", HeadStatus::badRequest);
    row("no colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", HeadStatus::badRequest);
    // The NUL is added as a separate char because a QByteArray built from a plain literal ends at
    // the first NUL.
    row("NUL in a name", QByteArray("GET / HTTP/1.1\r\nX") + '\0' + "Y: a\r\n\r\n", HeadStatus::badRequest);
    row("control in a value", "GET / HTTP/1.1\r\nX: a\x01z\r\n\r\n", HeadStatus::badRequest);
    // A line that begins with a space would continue the previous value; such folding is refused,
    // not joined.
    row("folded line", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", HeadStatus::badRequest);
    row("conflicting lengths", "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
        HeadStatus::badRequest);
    row("conflicting list", "POST / HTTP/1.1\r\nContent-Length: 5, 6\r\n\r\n", HeadStatus::badRequest);
    row("signed length", "POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\n", HeadStatus::badRequest);
    row("empty length", "POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", HeadStatus::badRequest);
    // Content-Length and Transfer-Encoding would each set the end of the body, so a head with both
    // is refused, even when each is valid alone.
    row("length with coding",
        "POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", HeadStatus::badRequest);
    row("coding in HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", HeadStatus::badRequest);
    row("two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", HeadStatus::badRequest);
    row("other expectation", "POST / HTTP/1.1\r\nExpect: 200-ok\r\n\r\n", HeadStatus::expectationFailed);
    row("LF-only head", "GET / HTTP/1.1\nHost: a\n\n", HeadStatus::badRequest);
    row("bare CR", "GET / HTTP/1.1\rHost: a\r\n\r\n", HeadStatus::badRequest);
}

void HttpHeadTest::statuses() {
    QFETCH(QByteArray, bytes);
    QFETCH(HeadStatus, status);
    RequestHead head;
    QCOMPARE(parseRequestHead(bytes, &head), status);
    // Byte by byte, the reader comes to the same answer.
    RequestHeadReader reader;
    HeadStatus last = HeadStatus::incomplete;
    // The reader is handed the whole prefix each time, not just the new byte. The loop stops at
    // the first final answer, so a verdict given too early for a longer, valid head would fail the
    // comparison as well.
    for (qsizetype n = 1; n <= bytes.size() && last == HeadStatus::incomplete; ++n) {
        last = reader.read(QByteArrayView(bytes).first(n));
    }
    QCOMPARE(last, status);
    // A status with a nonzero code is an error answer and must come with a reason text.
    QVERIFY(statusCode(status) == 0 || QByteArray(reader.reason()).size() > 0);
}

void HttpHeadTest::fieldsOfAGoodHead() {
    const QByteArray bytes = "POST /api/x?y=1 HTTP/1.1\r\nHost:  127.0.0.1:8\t\r\nContent-Type: application/json"
                             "\r\nContent-Length: 3\r\nExpect: 100-continue\r\nX-Empty:\r\n\r\nabc";
    RequestHead head;
    QCOMPARE(parseRequestHead(bytes, &head), HeadStatus::complete);
    QCOMPARE(head.method, QByteArray("POST"));
    QCOMPARE(head.target, QByteArray("/api/x?y=1"));
    QCOMPARE(head.minorVersion, 1);
    QCOMPARE(head.host(), QByteArray("127.0.0.1:8")); // white space around the value dropped
    QCOMPARE(head.header("CONTENT-TYPE"), QByteArray("application/json"));
    // header() is empty for a missing name too, so hasHeader() is what tells an empty header from
    // none.
    QVERIFY(head.hasHeader("x-empty") && head.header("x-empty").isEmpty());
    QCOMPARE(head.headers.first().first, QByteArray("Host")); // names as sent
    QCOMPARE(head.contentLength, qint64(3));
    QVERIFY(head.expectContinue);
    // headBytes counts the closing empty line as well, so the body starts exactly there.
    QCOMPARE(bytes.mid(head.headBytes), QByteArray("abc"));

    // The same head object is used again. Its length must return to -1, or the 3 from the first
    // request would pass for the length of this one.
    QCOMPARE(parseRequestHead("POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n", &head),
             HeadStatus::complete);
    QCOMPARE(head.transferEncoding, QByteArray("chunked"));
    QCOMPARE(head.contentLength, qint64(-1));
}

// A client that sends a broken request line or header and then waits is answered at once,
// not at the deadline.
void HttpHeadTest::errorsAreSeenBeforeTheHeadEnds_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<HeadStatus>("status");
    QTest::newRow("bad version line") << QByteArray("GET / HTTP/1.9\r\n") << HeadStatus::versionNotSupported;
    // The line has two parts and no version. Its form is judged first, so it is a bad request and
    // not an unknown method.
    QTest::newRow("bad method line") << QByteArray("HELLO world\r\n") << HeadStatus::badRequest;
    QTest::newRow("first bare LF") << QByteArray("GET / HTTP/1.1\n") << HeadStatus::badRequest;
    // The size of 6 is given so that the NUL stays in the array. No line end has arrived, yet the
    // byte is refused at once.
    QTest::newRow("NUL") << QByteArray("GET /\0", 6) << HeadStatus::badRequest;
    QTest::newRow("bad header line") << QByteArray("GET / HTTP/1.1\r\nA B: c\r\n") << HeadStatus::badRequest;
}

void HttpHeadTest::errorsAreSeenBeforeTheHeadEnds() {
    QFETCH(QByteArray, bytes);
    QFETCH(HeadStatus, status);
    // The output head may be null when just the status is wanted.
    QCOMPARE(parseRequestHead(bytes, nullptr), status);
}

void HttpHeadTest::limits() {
    // The first number caps the bytes of the head and the last the count of headers; the checks
    // below reach the limits one at a time.
    const Limits small{64, 16, 3};
    QCOMPARE(parseRequestHead("GET / HTTP/1.1\r\nA: " + QByteArray(100, 'x'), nullptr, small),
             HeadStatus::tooLarge); // seen before any line ends
    // This head has 38 bytes, well under 64, so the limit of 16 is what refuses it: the target
    // alone has 21.
    QCOMPARE(parseRequestHead("GET /" + QByteArray(20, 'p') + " HTTP/1.1\r\n\r\n", nullptr, small),
             HeadStatus::tooLarge);
    QCOMPARE(parseRequestHead("GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n", nullptr, small),
             HeadStatus::complete);
    // Four short headers make 42 bytes, again under 64, so their count is what goes over the
    // limit.
    QCOMPARE(parseRequestHead("GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", nullptr, small),
             HeadStatus::tooLarge);
    // Exactly at the limit is accepted, one byte more is not.
    QByteArray exact = "GET / HTTP/1.1\r\nA: ";
    // The start takes 19 bytes and the closing line ends 4, which leaves 64 - 19 - 4 = 41 for the
    // value.
    exact += QByteArray(64 - exact.size() - 4, 'x') + "\r\n\r\n";
    QCOMPARE(exact.size(), 64);
    QCOMPARE(parseRequestHead(exact, nullptr, small), HeadStatus::complete);
    // Position 20 lies inside the run of x, so the head stays well formed and size is the only
    // reason to refuse it.
    exact.insert(20, 'x');
    QCOMPARE(parseRequestHead(exact, nullptr, small), HeadStatus::tooLarge);
}

void HttpHeadTest::resumesAndResets() {
    RequestHeadReader reader;
    // The piece ends in the middle of a header name, so the reader has to carry a half-read line
    // over to the next call.
    QByteArray buffer = "GET /a HTTP/1.1\r\nHo";
    QCOMPARE(reader.read(buffer), HeadStatus::incomplete);
    QCOMPARE(reader.scanned(), buffer.size()); // the next call starts here
    buffer += "st: x\r\n\r\nBODY";
    // The buffer still starts with the bytes already read. The reader counts from its front, so
    // they must not be removed between calls.
    QCOMPARE(reader.read(buffer), HeadStatus::complete);
    QCOMPARE(reader.head().host(), QByteArray("x"));
    // The head ends at byte 28 of 32; the 4 bytes of BODY are left to the caller.
    QCOMPARE(reader.scanned(), reader.head().headBytes); // the body is never looked at
    QCOMPARE(reader.read(buffer + "more"), HeadStatus::complete); // stays answered

    // The next request on a kept-alive connection.
    reader.reset();
    // After reset() positions start at 0 again, so the new buffer must begin with the next
    // request.
    QCOMPARE(reader.read("POST /b HTTP/1.1\r\nContent-Length: 0\r\n\r\n"), HeadStatus::complete);
    QCOMPARE(reader.head().target, QByteArray("/b"));
    // One header, not two: the Host of the first request is gone.
    QCOMPARE(reader.head().headers.size(), 1);
}

QTEST_GUILESS_MAIN(HttpHeadTest)
#include "test_http_head.moc"
