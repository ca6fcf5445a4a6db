#pragma once

// Records of the account server's public configuration document, decoded leniently: a missing
// or ill-typed member takes its default, list elements that are not objects are skipped, and
// decoding never fails. Also the version comparison, link sanitising and Toman prices.

#include "quorvia/base/json.h"
#include "quorvia/base/version.h"
#include "quorvia/core/servers/proxy_catalog.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <utility>

namespace quorvia {

// The client's own version and platform as the server knows them.
inline constexpr QStringView kClientVersion = kAppVersion;
inline constexpr QStringView kClientPlatform = u"windows";
// Telegram's public short-link host, the only host `_telegramLink` accepts.
inline constexpr QStringView kTelegramShortLinkHost = u"t.me";

struct Announcement {
    qint64 id = 0;
    QString text;
    QString severity = QStringLiteral("info"); // "info", "warn", "error", "success"

    static Announcement fromJson(const Json& object);
    // Every object element of a JSON list; anything else gives an empty list.
    static QList<Announcement> listFromJson(const Json& list);
};

// One support message of the messages answer: its text and, when the server says, when it was
// written ("at", seconds since the Unix epoch; `at` is in UTC).
struct SupportMessage {
    QString text;
    std::optional<QDateTime> at;

    // None for an element that is not an object or has no "text". A time that is not a number
    // between the epoch and the year 9999 gives no `at`.
    static std::optional<SupportMessage> fromJson(const Json& element);
    // The elements that decode, in order; anything but a list gives an empty list.
    static QList<SupportMessage> listFromJson(const Json& list);
};

struct PayOption {
    QString code;
    QString name;
    QString network;
    std::optional<double> minUsd;

    static PayOption fromJson(const Json& object);
};

struct PaymentInfo {
    QString paymentMode = QStringLiteral("off"); // "plisio": cryptocurrency invoices through Plisio
    bool cryptoAvailable = false;
    QStringList currencies;
    QList<PayOption> options; // one per currency when the server names no options
    QString network;
    QString currency;
    qint64 ttlMinutes = 0;
    bool bankAvailable = false;

    // Anything but an object gives the default.
    static PaymentInfo fromJson(const Json& object);
};

struct Plan {
    qint64 id = 0;
    QString name;
    qint64 days = 0;
    double priceUsd = 0;
    QString description;
    qint64 priceToman = 0; // never negative

    static Plan fromJson(const Json& object);
};

struct PublicConfig {
    std::optional<qint64> freeGiftHours;
    std::optional<qint64> freeGiftDays;
    QList<Plan> plans;
    QList<ProxyOption> serverProxies;
    QList<Announcement> announcements;
    PaymentInfo payment;
    QString minAppVersion;
    QString latestAppVersion;
    QString updateUrl;
    QString updateNotes;   // Persian
    QString updateNotesEn; // English
    bool maintenanceMode = false;
    QString maintenanceMessage;
    qint64 heartbeatIntervalSeconds = 30; // as sent; the account controller clamps it
    QString supportLink;
    QString channelLink;
    QString shareUrl;

    // `document` is the whole answer, with its "ok" member.
    static PublicConfig fromJson(const Json& document);

    // The client's version is lower than the minimum / the latest version.
    bool updateRequired() const;
    bool updateAvailable() const;
};

// -1, 0 or 1. Up to four pieces split at ".", "+" or "-", each counted by its leading digits,
// padded to three; only the pieces both versions have are compared.
int compareVersions(const QString& a, const QString& b);

// Prices in Toman: digits grouped by "," and the currency word of the UI language.
QString formatToman(qint64 amount);

namespace records {

// A trimmed https link with a host and no user information or white space, else empty.
QString _httpsLink(const Json& value);
// An https link to the short-link host whose path is an invite ("+" and 8 to 64 letters, digits,
// "_" or "-") or a public name (a letter and 4 to 31 letters, digits or "_"), else empty.
QString _telegramLink(const Json& value, QStringView host = kTelegramShortLinkHost);
// Free-gift terms (hours, days) from the document's "free", the settings or the document's "gift".
std::pair<std::optional<qint64>, std::optional<qint64>> _giftTerms(const Json& document,
                                                                   const Json& settings);

} // namespace records

} // namespace quorvia
