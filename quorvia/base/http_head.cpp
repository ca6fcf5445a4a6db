/*
 * Parses an HTTP/1.x request head step by step from a buffer that the caller keeps and passes
 * whole on each call. `read()` checks the new bytes and cuts them into lines, `_line()` hands the
 * request line and then the header lines to their parsers, and these fill `_head`. The closing
 * empty line leads to `_finish()`, which applies the rules that span several headers. Each step
 * answers `incomplete` to go on; any other status is stored and ends the parse until `reset()`.
 */
#include "quorvia/base/http_head.h"

#include <array>

namespace quorvia::http {

namespace {

// RFC 9110 token characters.
constexpr std::array<bool, 256> kToken = [] {
    std::array<bool, 256> t{};
    for (int c = '0'; c <= '9'; ++c) {
        t[c] = true;
    }
    for (int c = 'a'; c <= 'z'; ++c) {
        t[c] = true;
        t[c - 'a' + 'A'] = true;
    }
    for (char c : {'!', '#', '$', '%', '&', '\'', '*', '+', '-', '.', '^', '_', '`', '|', '~'}) {
        t[static_cast<unsigned char>(c)] = true;
    }
    return t;
}();

bool isToken(QByteArrayView text) {
    if (text.isEmpty()) {
        return false;
    }
    for (char c : text) {
        // Plain char may be signed, so without the cast a byte such as 0xE9 could become a
        // negative index.
        if (!kToken[static_cast<unsigned char>(c)]) {
            return false;
        }
    }
    return true;
}

bool knownMethod(QByteArrayView m) {
    for (const char* known : {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"}) {
        if (m == QByteArrayView(known)) {
            return true;
        }
    }
    return false;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

QByteArrayView trimOws(QByteArrayView v) {
    while (!v.isEmpty() && (v.front() == ' ' || v.front() == '\t')) {
        v = v.sliced(1);
    }
    while (!v.isEmpty() && (v.back() == ' ' || v.back() == '\t')) {
        v.chop(1);
    }
    return v;
}

// A Content-Length value: digits, or a comma list of the same digits. -1 when malformed.
qint64 contentLengthOf(QByteArrayView value) {
    qint64 result = -1;
    qsizetype start = 0;
    // `<=` lets the loop run once more after a trailing comma: for "5," it meets an empty piece at
    // index 2 and refuses the value. An empty value is refused the same way.
    while (start <= value.size()) {
        qsizetype comma = value.indexOf(',', start);
        if (comma < 0) {
            comma = value.size();
        }
        const QByteArrayView piece = trimOws(value.sliced(start, comma - start));
        // Eighteen digits always fit in qint64, so the sum below cannot overflow. Leading zeros
        // count towards the 18.
        if (piece.isEmpty() || piece.size() > 18) {
            return -1;
        }
        qint64 n = 0;
        for (char c : piece) {
            if (!isDigit(c)) {
                return -1;
            }
            n = n * 10 + (c - '0');
        }
        // Pieces are compared as numbers, so "5, 05" gives 5 while "5, 6" is malformed.
        if (result >= 0 && n != result) {
            return -1;
        }
        result = n;
        start = comma + 1;
    }
    return result;
}

} // namespace

int statusCode(HeadStatus status) {
    switch (status) {
    case HeadStatus::complete:
    case HeadStatus::incomplete:
        return 0;
    case HeadStatus::badRequest:
        return 400;
    case HeadStatus::tooLarge:
        return 431;
    case HeadStatus::notImplemented:
        return 501;
    case HeadStatus::versionNotSupported:
        return 505;
    case HeadStatus::expectationFailed:
        return 417;
    }
    return 400;
}

QByteArray RequestHead::header(QByteArrayView name) const {
    for (const auto& [n, v] : headers) {
        if (QByteArrayView(n).compare(name, Qt::CaseInsensitive) == 0) {
            return v;
        }
    }
    return {};
}

// Tells an absent header from one with an empty value, which `header()` answers alike.
bool RequestHead::hasHeader(QByteArrayView name) const {
    for (const auto& [n, v] : headers) {
        if (QByteArrayView(n).compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// Returns all parse state to its start values but keeps the limits.
void RequestHeadReader::reset() {
    _head = RequestHead();
    _status = HeadStatus::incomplete;
    _reason = "";
    _scanned = 0;
    _lineStart = 0;
    _haveRequestLine = false;
    _skippedEmptyLine = false;
}

// Stores the result so that later `read()` calls repeat it. Only the pointer to the reason is
// kept, so the text must outlive the reader, as string literals do.
HeadStatus RequestHeadReader::_fail(HeadStatus status, const char* reason) {
    _status = status;
    _reason = reason;
    return status;
}

HeadStatus RequestHeadReader::read(QByteArrayView bytes) {
    if (_status != HeadStatus::incomplete) {
        return _status;
    }
    // Only a shorter buffer is noticed here; a caller that puts another request in its buffer has
    // to call `reset()` itself.
    if (bytes.size() < _scanned) {
        reset(); // not the buffer this reader was given before: start over
    }
    const char* data = bytes.data();
    for (qsizetype pos = _scanned; pos < bytes.size(); ++pos) {
        const char c = data[pos];
        // Tested before the byte is looked at: with a limit of 16384, a head of exactly that size
        // passes and a byte at index 16384 fails.
        if (pos >= _limits.maxHeadBytes) {
            _scanned = pos;
            return _fail(HeadStatus::tooLarge, "request head too large");
        }
        // Looks back instead of ahead, so a CR that ends one call's bytes is judged when the next
        // byte arrives.
        if (pos > 0 && data[pos - 1] == '\r' && c != '\n') {
            _scanned = pos;
            return _fail(HeadStatus::badRequest, "CR without LF in the request head");
        }
        if (c == '\0') {
            _scanned = pos;
            return _fail(HeadStatus::badRequest, "NUL in the request head");
        }
        if (c != '\n') {
            continue;
        }
        _scanned = pos + 1;
        if (pos == 0 || data[pos - 1] != '\r') {
            return _fail(HeadStatus::badRequest, "request head lines must end with CRLF");
        }
        // Leaves out the CRLF: "GET / HTTP/1.1" has its LF at index 15, which gives a length of
        // 14.
        const QByteArrayView line(data + _lineStart, pos - 1 - _lineStart);
        _lineStart = pos + 1;
        // An empty line ends the head only after a request line; before one, `_line()` decides.
        if (line.isEmpty() && _haveRequestLine) {
            _head.headBytes = pos + 1;
            return _finish();
        }
        const HeadStatus s = _line(line);
        if (s != HeadStatus::incomplete) {
            return s;
        }
    }
    _scanned = bytes.size();
    return HeadStatus::incomplete;
}

HeadStatus RequestHeadReader::_line(QByteArrayView line) {
    if (_haveRequestLine) {
        return _headerLine(line);
    }
    if (line.isEmpty()) {
        if (_skippedEmptyLine) {
            return _fail(HeadStatus::badRequest, "empty lines before the request line");
        }
        _skippedEmptyLine = true;
        return HeadStatus::incomplete;
    }
    _haveRequestLine = true;
    return _requestLine(line);
}

// Splits at the first two spaces. A doubled space after the method yields an empty target, and an
// extra one later ends up in the version; both are refused. `_head` is written only after all
// checks pass.
HeadStatus RequestHeadReader::_requestLine(QByteArrayView line) {
    const qsizetype sp1 = line.indexOf(' ');
    const qsizetype sp2 = sp1 < 0 ? -1 : line.indexOf(' ', sp1 + 1);
    if (sp1 < 0 || sp2 < 0) {
        return _fail(HeadStatus::badRequest, "malformed request line");
    }
    const QByteArrayView method = line.first(sp1);
    const QByteArrayView target = line.sliced(sp1 + 1, sp2 - sp1 - 1);
    const QByteArrayView version = line.sliced(sp2 + 1);
    if (!isToken(method)) {
        return _fail(HeadStatus::badRequest, "malformed method");
    }
    if (target.isEmpty()) {
        return _fail(HeadStatus::badRequest, "malformed request target");
    }
    if (target.size() > _limits.maxTargetBytes) {
        return _fail(HeadStatus::tooLarge, "request target too long");
    }
    for (char c : target) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x21 || u > 0x7e) {
            return _fail(HeadStatus::badRequest, "malformed request target");
        }
    }
    // The length test comes first and keeps the indexes 5 to 7 in range.
    if (version.size() != 8 || !version.startsWith("HTTP/") || !isDigit(version[5]) || version[6] != '.' ||
        !isDigit(version[7])) {
        return _fail(HeadStatus::badRequest, "malformed HTTP version");
    }
    // "HTTP/2.0" is well formed and ends here, while "HTTP/1.10" has nine characters and already
    // failed above.
    if (version[5] != '1' || (version[7] != '0' && version[7] != '1')) {
        return _fail(HeadStatus::versionNotSupported, "only HTTP/1.0 and HTTP/1.1 are spoken here");
    }
    if (!knownMethod(method)) {
        return _fail(HeadStatus::notImplemented, "unknown method");
    }
    _head.method = method.toByteArray();
    _head.target = target.toByteArray();
    _head.minorVersion = version[7] - '0';
    return HeadStatus::incomplete;
}

// The line is never empty here, since `read()` takes an empty line after the request line as the
// end of the head; `front()` relies on that.
HeadStatus RequestHeadReader::_headerLine(QByteArrayView line) {
    if (line.front() == ' ' || line.front() == '\t') {
        return _fail(HeadStatus::badRequest, "folded header lines are not accepted");
    }
    if (_head.headers.size() >= _limits.maxHeaders) {
        return _fail(HeadStatus::tooLarge, "too many header lines");
    }
    const qsizetype colon = line.indexOf(':');
    // Covers a missing colon (-1) and an empty name (0). A space before the colon fails the token
    // test.
    if (colon <= 0 || !isToken(line.first(colon))) {
        return _fail(HeadStatus::badRequest, "malformed header name");
    }
    const QByteArrayView value = trimOws(line.sliced(colon + 1));
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7f) {
            return _fail(HeadStatus::badRequest, "control character in a header value");
        }
    }
    // Copies the bytes, because the views point into the caller's buffer, which may move as it
    // grows.
    _head.headers.append({line.first(colon).toByteArray(), value.toByteArray()});
    return HeadStatus::incomplete;
}

// Runs once all headers are known, since they may come in any order.
HeadStatus RequestHeadReader::_finish() {
    int hosts = 0;
    bool haveLength = false;
    bool haveCoding = false;
    for (const auto& [name, value] : std::as_const(_head.headers)) {
        const QByteArrayView n(name);
        if (n.compare("host", Qt::CaseInsensitive) == 0) {
            ++hosts;
        } else if (n.compare("content-length", Qt::CaseInsensitive) == 0) {
            const qint64 length = contentLengthOf(value);
            // Repeated Content-Length lines pass only when their numbers agree.
            if (length < 0 || (haveLength && length != _head.contentLength)) {
                return _fail(HeadStatus::badRequest, "malformed or conflicting Content-Length");
            }
            haveLength = true;
            _head.contentLength = length;
        } else if (n.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
            // Several lines join in order: "gzip" and then "chunked" become "gzip, chunked".
            if (haveCoding) {
                _head.transferEncoding += ", ";
            }
            haveCoding = true;
            _head.transferEncoding += value.toLower();
        } else if (n.compare("expect", Qt::CaseInsensitive) == 0) {
            if (QByteArrayView(value).compare("100-continue", Qt::CaseInsensitive) != 0) {
                return _fail(HeadStatus::expectationFailed, "only 100-continue is expected here");
            }
            _head.expectContinue = true;
        }
    }
    if (hosts > 1) {
        return _fail(HeadStatus::badRequest, "more than one Host header");
    }
    // Waits until after the loop, so a Content-Length is caught on either side of the
    // Transfer-Encoding.
    if (haveCoding && (_head.transferEncoding.isEmpty() || haveLength || _head.minorVersion == 0)) {
        return _fail(HeadStatus::badRequest, "Transfer-Encoding with Content-Length or in HTTP/1.0");
    }
    _status = HeadStatus::complete;
    return _status;
}

// `head` may be null when only the status matters. Otherwise it is filled on errors too, with what
// was parsed up to that point.
HeadStatus parseRequestHead(QByteArrayView bytes, RequestHead* head, Limits limits) {
    RequestHeadReader reader(limits);
    const HeadStatus status = reader.read(bytes);
    if (head) {
        *head = reader.head();
    }
    return status;
}

} // namespace quorvia::http
