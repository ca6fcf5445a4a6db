// The public configuration after parseJson: plans, announcements, payment, server proxies, gift
// terms, versions and links, and the support messages. Every decoded value stays in its range.
#include "fuzz/fuzz_locale.h"
#include "fuzz/fuzz_support.h"
#include "quorvia/base/json.h"
#include "quorvia/base/json_read.h"
#include "quorvia/core/backend/backend_records.h"
#include "quorvia/core/backend/lease_records.h"
#include "quorvia/core/state/l10n.h"

#include <QRegularExpression>

using namespace quorvia;
using namespace Qt::StringLiterals;

namespace {

// QChar::isSpace goes by Unicode, so a no-break space inside a link counts too, not just ASCII
// blanks; empty text has none.
bool hasSpace(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

// Takes any two strings, empty ones included, and checks that their order is consistent: swapping
// the arguments flips the sign. The first check must pin the result to -1, 0 or 1, since the
// second compares exact values: a result of 2 one way and -1 the other would fail.
void checkVersions(const QString& a, const QString& b) {
    const int ab = compareVersions(a, b);
    FUZZ_CHECK(ab == -1 || ab == 0 || ab == 1);
    FUZZ_CHECK(compareVersions(b, a) == -ab);
    FUZZ_CHECK(compareVersions(a, a) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<Json> document = parseJson(fuzz::bytes(data, size));
    if (!document) {
        return 0;
    }
    // The language is process-wide and outlives a run, so it is set before any text is formatted.
    // Taking it from the input's length (7 bytes English, 8 Persian) makes a saved input replay in
    // the same language.
    fuzz::useLanguage(size % 2 ? AppLang::en : AppLang::fa);
    const PublicConfig c = PublicConfig::fromJson(*document);

    if (c.freeGiftHours) {
        FUZZ_CHECK(*c.freeGiftHours >= 0 && *c.freeGiftHours <= 8760);
    } else {
        // Days never come without hours; hours without days are fine.
        FUZZ_CHECK(!c.freeGiftDays);
    }
    if (c.freeGiftDays) {
        FUZZ_CHECK(*c.freeGiftDays >= 1 && *c.freeGiftDays <= 3650);
    }

    // At most three digits may stand before the first comma, so 1250000 has to read "1,250,000",
    // and \d matches ASCII digits only. Either suffix passes, whichever language is loaded.
    static const QRegularExpression digitsGrouped(u"^\\d{1,3}(,\\d{3})*( Toman| تومان)$"_s);
    for (const Plan& plan : c.plans) {
        FUZZ_CHECK(plan.priceToman >= 0);
        const QString price = formatToman(plan.priceToman);
        FUZZ_CHECK_MSG(digitsGrouped.match(price).hasMatch(), price);
    }
    // Plans and announcements decode alike on their own.
    FUZZ_CHECK(Announcement::listFromJson(json_read::_at(*document, "announcements")).size() ==
               c.announcements.size());

    // Support messages (the messages answer has the same lenient reading): a date kept is a real
    // moment after the epoch, written in either calendar.
    for (const SupportMessage& m : SupportMessage::listFromJson(json_read::_at(*document, "messages"))) {
        if (m.at) {
            FUZZ_CHECK(m.at->isValid() && m.at->toMSecsSinceEpoch() > 0);
            FUZZ_CHECK(!formatDateTime(m.at->toLocalTime()).isEmpty());
        }
    }

    for (const ProxyOption& proxy : c.serverProxies) {
        FUZZ_CHECK(proxy.ip && !proxy.ip->isEmpty());
        FUZZ_CHECK(!proxy.id.isEmpty());
        FUZZ_CHECK(proxy.port >= 1 && proxy.port <= 65535);
        FUZZ_CHECK(proxy.kind != ProxyKind::gasRelay);
        FUZZ_CHECK(!proxy.rank || (*proxy.rank >= 0 && *proxy.rank <= 9));
        static const QRegularExpression isoCode(u"^[A-Z]{2}$"_s);
        FUZZ_CHECK_MSG(proxy.country.isEmpty() || isoCode.match(proxy.country).hasMatch(), proxy.country);
        FUZZ_CHECK(!proxy.group().isEmpty());
    }

    // This holds one way only: options without currencies pass.
    if (c.payment.options.isEmpty()) {
        FUZZ_CHECK(c.payment.currencies.isEmpty());
    }

    for (const QString* link : {&c.supportLink, &c.channelLink, &c.shareUrl}) {
        // The scheme's letter case is free ("HTTPS://" is https too).
        FUZZ_CHECK_MSG(link->isEmpty() || (link->startsWith(u"https://"_s, Qt::CaseInsensitive) && !hasSpace(*link)),
                       *link);
    }

    checkVersions(c.minAppVersion, c.latestAppVersion);
    checkVersions(kClientVersion.toString(), c.minAppVersion);
    // Only a strictly older client must update: equal versions compare as 0, and an empty minimum
    // demands nothing.
    FUZZ_CHECK(c.updateRequired() == (!c.minAppVersion.isEmpty() &&
                                      compareVersions(kClientVersion.toString(), c.minAppVersion) < 0));

    // The decoded interval may be out of range; only the clamped value is held to the bounds.
    const int heartbeat = lease::clampHeartbeat(c.heartbeatIntervalSeconds);
    FUZZ_CHECK(heartbeat >= lease::kMinHeartbeatSeconds && heartbeat <= lease::kMaxHeartbeatSeconds);

    return 0;
}
