#pragma once

// One reader of HTTP/1.x request heads, shared by the local account server, the engine's HTTP
// proxy and the tests' scripted server. It works on bytes only (no sockets, no clock), so a caller
// keeps its own buffer, deadlines and body limits, and a fuzzer can drive it directly.
//
// What it accepts (everything else is an error, reported as soon as the offending byte is seen):
//   - at most one leading empty line (CRLF), then
//     request-line = method SP request-target SP "HTTP/1." ("0" | "1") CRLF
//   - method: one of GET HEAD POST PUT DELETE CONNECT OPTIONS TRACE PATCH (case-sensitive);
//     another token gives `notImplemented` (501), anything that is not a token `badRequest`
//   - request-target: visible ASCII (0x21-0x7E), at most `Limits::maxTargetBytes`
//   - version: "HTTP/1.0" or "HTTP/1.1"; "HTTP/d.d" otherwise gives `versionNotSupported` (505),
//     any other spelling `badRequest`
//   - header lines: name ":" OWS value OWS CRLF, the name made of token characters only (no
//     white space before the colon), the value of visible ASCII, obs-text (0x80-0xFF), SP and HTAB;
//     no folded (continued) lines; at most `Limits::maxHeaders` lines
//   - lines end with CRLF: a bare LF, a CR not followed by LF, and NUL anywhere are `badRequest`
//   - the head ends with an empty line; a head longer than `Limits::maxHeadBytes` is `tooLarge` (431)
// Checked once the head is complete:
//   - Content-Length: digits only (a comma list of equal values counts as one); conflicting values
//     or a malformed one are `badRequest`; Content-Length together with Transfer-Encoding too
//   - more than one Host line is `badRequest`; HTTP/1.1 without Host is accepted here and
//     reported through `RequestHead::host()` being empty, because a proxy may take CONNECT without it
//   - Expect: "100-continue" (any case) sets `expectContinue`; any other expectation gives
//     `expectationFailed` (417)
// The reader never looks past the head: the body (and any pipelined bytes) are the caller's.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

namespace quorvia::http {

enum class HeadStatus {
    complete,            // `head()` holds the request; the body starts at `head().headBytes`
    incomplete,          // no error so far; call again with more bytes
    badRequest,          // 400
    tooLarge,            // 431: the head (or a line of it) is too long, or it has too many lines
    notImplemented,      // 501: an unknown method
    versionNotSupported, // 505
    expectationFailed,   // 417
};

// The HTTP status that answers an error status (0 for complete and incomplete).
int statusCode(HeadStatus status);

struct Limits {
    qsizetype maxHeadBytes = 16 * 1024; // request line, header lines and the empty line
    qsizetype maxTargetBytes = 8 * 1024;
    int maxHeaders = 100;
};

struct RequestHead {
    QByteArray method;     // as sent, e.g. "GET"
    QByteArray target;     // the request-target as sent
    int minorVersion = 1;  // HTTP/1.<minorVersion>
    QList<QPair<QByteArray, QByteArray>> headers; // in order; names as sent, values without OWS
    qint64 contentLength = -1;  // -1 when there is no Content-Length
    QByteArray transferEncoding; // the Transfer-Encoding value in lower case, empty when absent
    bool expectContinue = false;
    qsizetype headBytes = 0; // the size of the head, its final empty line included

    // The first value of a header (name compared without regard to case), or empty.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
    QByteArray host() const { return header("host"); }
};

// Reads one request head from the start of a connection's buffer, resuming where the previous
// call stopped: each call examines only the bytes that arrived since, so a head trickled in one
// byte at a time costs linear time. The caller passes the whole buffer every time (the same
// bytes, possibly with more appended); after `complete` or an error the result stays the same
// until `reset()`.
class RequestHeadReader {
public:
    explicit RequestHeadReader(Limits limits = {}) : _limits(limits) {}

    HeadStatus read(QByteArrayView bytes);
    const RequestHead& head() const { return _head; }
    // A short English reason for the last error, for plain-text answers and logs.
    const char* reason() const { return _reason; }
    // Bytes examined so far.
    qsizetype scanned() const { return _scanned; }
    // Forgets everything, for the next request on a kept-alive connection.
    void reset();

private:
    HeadStatus _fail(HeadStatus status, const char* reason);
    HeadStatus _line(QByteArrayView line);
    HeadStatus _requestLine(QByteArrayView line);
    HeadStatus _headerLine(QByteArrayView line);
    HeadStatus _finish();

    Limits _limits;
    RequestHead _head;
    HeadStatus _status = HeadStatus::incomplete;
    const char* _reason = "";
    qsizetype _scanned = 0;   // bytes examined
    qsizetype _lineStart = 0; // where the current line begins
    bool _haveRequestLine = false;
    bool _skippedEmptyLine = false;
};

// The same as a fresh reader given all of `bytes` at once.
HeadStatus parseRequestHead(QByteArrayView bytes, RequestHead* head, Limits limits = {});

} // namespace quorvia::http
