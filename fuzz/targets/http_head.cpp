// The HTTP request-head reader over bytes. The first input byte chooses how the rest arrives in
// pieces; read piece by piece it must end exactly as read at once, stay undecided until the
// byte that decides, and never look past the head.
#include "fuzz/fuzz_support.h"
#include "quorvia/base/http_head.h"

using namespace quorvia::http;

namespace {

bool sameHead(const RequestHead& a, const RequestHead& b) {
    return a.method == b.method && a.target == b.target && a.minorVersion == b.minorVersion &&
           a.headers == b.headers && a.contentLength == b.contentLength &&
           a.transferEncoding == b.transferEncoding && a.expectContinue == b.expectContinue &&
           a.headBytes == b.headBytes;
}

bool visibleAscii(const QByteArray& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const unsigned pieceSeed = data[0];
    const QByteArray bytes = fuzz::bytes(data + 1, size - 1);
    // Small limits too, so that short inputs reach them.
    const bool small = pieceSeed & 0x80;
    const Limits limits = small ? Limits{.maxHeadBytes = 64, .maxTargetBytes = 16, .maxHeaders = 3} : Limits{};

    RequestHead whole;
    const HeadStatus status = parseRequestHead(bytes, &whole, limits);
    const int code = statusCode(status);

    // Piece by piece over a growing buffer, as a connection's bytes arrive.
    RequestHeadReader reader(limits);
    HeadStatus last = HeadStatus::incomplete;
    qsizetype given = 0;
    unsigned step = (pieceSeed & 0x7F) % 17;
    while (given < bytes.size()) {
        given = std::min<qsizetype>(bytes.size(), given + 1 + step);
        step = (step * 5 + 3) % 17;
        const HeadStatus now = reader.read(QByteArrayView(bytes).first(given));
        if (last != HeadStatus::incomplete) {
            FUZZ_CHECK(now == last); // decided once, for good
        }
        last = now;
    }
    if (!bytes.isEmpty()) {
        FUZZ_CHECK(last == status);
        FUZZ_CHECK(reader.scanned() <= bytes.size());
    }

    if (status == HeadStatus::complete) {
        FUZZ_CHECK(sameHead(reader.head(), whole));
        FUZZ_CHECK(code == 0);
        FUZZ_CHECK(whole.headBytes >= 4 && whole.headBytes <= bytes.size() && whole.headBytes <= limits.maxHeadBytes);
        FUZZ_CHECK(bytes.mid(whole.headBytes - 4, 4) == "\r\n\r\n");
        FUZZ_CHECK(whole.minorVersion == 0 || whole.minorVersion == 1);
        FUZZ_CHECK(!whole.target.isEmpty() && whole.target.size() <= limits.maxTargetBytes &&
                   visibleAscii(whole.target));
        FUZZ_CHECK(whole.headers.size() <= limits.maxHeaders);
        FUZZ_CHECK(whole.contentLength >= -1);
        FUZZ_CHECK(whole.contentLength < 0 || whole.transferEncoding.isEmpty());
        FUZZ_CHECK(whole.transferEncoding == whole.transferEncoding.toLower());
        for (const auto& [name, value] : whole.headers) {
            FUZZ_CHECK(!name.isEmpty() && !name.contains(':') && !value.startsWith(' ') && !value.endsWith(' ') &&
                       !value.contains('\r') && !value.contains('\n'));
        }
        // The head alone is the same head: nothing after it was looked at.
        RequestHead cut;
        FUZZ_CHECK(parseRequestHead(QByteArrayView(bytes).first(whole.headBytes), &cut, limits) ==
                   HeadStatus::complete);
        FUZZ_CHECK(sameHead(cut, whole));
    } else if (status == HeadStatus::incomplete) {
        FUZZ_CHECK(code == 0);
    } else {
        FUZZ_CHECK(code == 400 || code == 431 || code == 501 || code == 505 || code == 417);
        FUZZ_CHECK(*reader.reason() != '\0');
    }
    if (status != HeadStatus::incomplete) {
        // More bytes after a decided head change nothing.
        RequestHead longer;
        FUZZ_CHECK(parseRequestHead(bytes + "\r\n\r\nGET / HTTP/1.1\r\n", &longer, limits) == status);
        if (status == HeadStatus::complete) {
            FUZZ_CHECK(sameHead(longer, whole));
        }
    }

    // A reset reader reads the next request afresh.
    reader.reset();
    FUZZ_CHECK(reader.read(bytes) == status);
    return 0;
}
