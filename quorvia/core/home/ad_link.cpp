/*
 * Decodes ad records from JSON and turns their link texts into URLs that may be opened. Decoding
 * is lenient: a field of the wrong type falls back, and just a creative without an integer id is
 * dropped. Links stay plain text in the records until parseAdUrl or parseCtaUrl has accepted them;
 * openCta then picks the route by scheme, and an exception from the platform bridge ends as false.
 */
#include "quorvia/core/home/ad_link.h"

#include "quorvia/platform/platform_bridge.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace quorvia {

namespace {

// Null gives the empty text, not "null", and the number 5 gives "5". The replace handler keeps
// dump from throwing on malformed UTF-8 inside arrays and objects.
QString textOf(const Json& value) {
    if (value.is_null()) {
        return {};
    }
    if (value.is_string()) {
        return fromStd(value.get<std::string>());
    }
    return fromStd(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// White space, or a control or format character (which could hide what the link really is).
bool hasWhiteSpace(const QString& text) {
    for (const QChar c : text) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<HouseCreative> HouseCreative::fromJson(const Json& value) {
    // value() throws on anything but an object, so this check must come before the reads below.
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto id = value.find("id");
    if (id == value.end() || !id->is_number_integer()) {
        return std::nullopt;
    }
    HouseCreative c;
    c.id = id->get<qint64>();
    const QString format = textOf(value.value("format", Json()));
    static const QStringList formats{u"fullscreen"_s, u"dialog"_s, u"banner"_s, u"link"_s};
    c.format = formats.contains(format) ? format : u"dialog"_s;
    c.title = textOf(value.value("title", Json()));
    c.body = textOf(value.value("body", Json()));
    c.image = textOf(value.value("image", Json()));
    c.ctaText = textOf(value.value("cta_text", Json()));
    c.ctaUrl = textOf(value.value("cta_url", Json()));
    const Json countdown = value.value("countdown", Json());
    if (countdown.is_number_integer()) {
        // Clamped while still wide, then narrowed: 500 gives 120 and -3 gives 0. A fraction such
        // as 5.5 is not an integer and leaves 0.
        c.countdown = static_cast<int>(std::clamp<long long>(countdown.get<long long>(), 0, 120));
    }
    return c;
}

QString HouseCreative::imageUrl(const QString& base) const {
    // The two parts are joined as they stand, so the base must not end in a slash. A plain http
    // picture gives the empty text.
    if (image.startsWith(u'/')) {
        return base + image;
    }
    if (image.startsWith(u"https://"_s)) {
        return image;
    }
    return {};
}

AdSlot AdSlot::fromJson(const Json& data) {
    AdSlot slot;
    if (!data.is_object()) {
        return slot;
    }
    const Json required = data.value("required", Json());
    slot.required = required.is_boolean() && required.get<bool>();
    slot.nonce = textOf(data.value("nonce", Json()));
    slot.house = HouseCreative::fromJson(data.value("house", Json()));
    slot.url = textOf(data.value("url", Json()));
    const Json watch = data.value("min_watch_seconds", Json());
    if (watch.is_number() && std::isfinite(watch.get<double>())) {
        // 7.9 gives 7. The finite check and the clamp come first because casting a double outside
        // int's range is undefined. An absent value stays empty, so the caller can choose its own
        // default.
        slot.minWatchSeconds = static_cast<int>(std::clamp(std::trunc(watch.get<double>()), -1e6, 1e6));
    }
    return slot;
}

std::optional<QUrl> parseAdUrl(const Json& value) {
    return parseAdUrl(textOf(value));
}

std::optional<QUrl> parseAdUrl(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || hasWhiteSpace(trimmed)) {
        return std::nullopt;
    }
    // Strict mode rejects a malformed link where the default mode would try to repair it.
    const QUrl url(trimmed, QUrl::StrictMode);
    // A link with user info ("https://bank.example@evil.example") names one host and opens
    // another: refused.
    if (!url.isValid() || (url.scheme() != u"http"_s && url.scheme() != u"https"_s) ||
        !url.host().contains(u'.') || !url.userInfo().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

std::optional<QUrl> parseCtaUrl(const QString& text) {
    if (auto web = parseAdUrl(text)) {
        return web;
    }
    const QString trimmed = text.trimmed();
    if (!trimmed.startsWith(u"tg://"_s) || hasWhiteSpace(trimmed)) {
        return std::nullopt;
    }
    const QUrl url(trimmed, QUrl::StrictMode);
    return url.isValid() && url.scheme() == u"tg"_s ? std::optional(url) : std::nullopt;
}

namespace {
QCoro::Task<bool> openWithService(PlatformBridge& bridge, QUrl url) {
    try {
        // Awaited inside the try, because the exception surfaces at the await and not where the
        // task is made.
        co_return co_await bridge.openLink(std::move(url));
    } catch (...) {
        co_return false;
    }
}
} // namespace

QCoro::Task<bool> openAdLink(PlatformBridge& bridge, QUrl url) {
    co_return co_await openWithService(bridge, std::move(url));
}

AdLinkOpener& adLinkOpener() {
    // The reference handed out is to this one object, so assigning to it redirects later openCta
    // calls for web links.
    static AdLinkOpener opener = [](PlatformBridge& bridge, QUrl url) { return openAdLink(bridge, std::move(url)); };
    return opener;
}

QCoro::Task<bool> openCta(PlatformBridge& bridge, QUrl url) {
    if (url.scheme() == u"tg"_s) {
        co_return co_await openWithService(bridge, std::move(url));
    }
    co_return co_await adLinkOpener()(bridge, std::move(url));
}

} // namespace quorvia
