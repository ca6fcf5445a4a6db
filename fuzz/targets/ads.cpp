// The ad slot answer and its house creative after parseJson, and the links an ad may open.
#include "fuzz/fuzz_support.h"
#include "quorvia/base/json.h"
#include "quorvia/base/json_read.h"
#include "quorvia/core/home/ad_link.h"

using namespace quorvia;
using namespace Qt::StringLiterals;

namespace {

bool hasSpace(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

// An empty url means the parser refused the text, and a refusal passes; only a link it let through
// is held to the rules. telegramToo says whether the caller's kind of link may also be a tg one.
void checkLink(const std::optional<QUrl>& url, bool telegramToo) {
    if (!url) {
        return;
    }
    FUZZ_CHECK(url->isValid());
    const QString scheme = url->scheme();
    if (scheme == u"tg") {
        FUZZ_CHECK(telegramToo);
        return;
    }
    FUZZ_CHECK_MSG(scheme == u"http" || scheme == u"https", url->toString());
    FUZZ_CHECK_MSG(url->host().contains(u'.'), url->toString());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<Json> document = parseJson(fuzz::bytes(data, size));
    if (!document) {
        return 0;
    }
    const AdSlot slot = AdSlot::fromJson(*document);
    FUZZ_CHECK(!slot.minWatchSeconds || (*slot.minWatchSeconds >= -1'000'000 && *slot.minWatchSeconds <= 1'000'000));
    checkLink(parseAdUrl(slot.url), false);
    // The raw member is parsed beside the decoded slot.url, so the link rules hold with and
    // without the slot's decoding in between.
    checkLink(parseAdUrl(json_read::_at(*document, "url")), false);

    if (slot.house) {
        const HouseCreative& c = *slot.house;
        FUZZ_CHECK(c.countdown >= 0 && c.countdown <= 120);
        FUZZ_CHECK(c.format == u"fullscreen" || c.format == u"dialog" || c.format == u"banner" || c.format == u"link");
        checkLink(parseCtaUrl(c.ctaUrl), true);
        // A picture is on the account server itself or an https link; never another host through
        // a path that looks like one.
        const QString base = u"http://127.0.0.1:8787"_s;
        const QString image = c.imageUrl(base);
        // The finished URL is parsed and its host compared, since a prefix test could be misled.
        // An image of "//cdn.example/a.png" resolved as a relative reference would name the host
        // cdn.example and fail here.
        if (c.image.startsWith(u'/')) {
            const QUrl url(image);
            FUZZ_CHECK_MSG(!url.isValid() || url.host() == u"127.0.0.1", image);
        } else {
            FUZZ_CHECK(image.isEmpty() || image.startsWith(u"https://"_s));
        }
    }
    // The nonce serves as one more free string, given to both parsers.
    for (const std::optional<QUrl>& url : {parseCtaUrl(slot.nonce), parseAdUrl(slot.nonce)}) {
        checkLink(url, true);
        FUZZ_CHECK(!url || !hasSpace(url->toString()));
    }
    return 0;
}
