#include "quorvia/core/backend/backend_records.h"

#include "quorvia/core/backend/backend_client.h"
#include "quorvia/core/state/l10n.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace quorvia {

using json_read::_at;
using json_read::_dbl;
using json_read::_int;
using json_read::_optInt;
using json_read::_str;

namespace {

bool boolOr(const Json& value, bool fallback) {
    // Numbers and strings are not converted: 1 or "true" gives the fallback.
    return value.is_boolean() ? value.get<bool>() : fallback;
}

template <typename Record> QList<Record> objectsOf(const Json& list) {
    QList<Record> out;
    if (list.is_array()) {
        for (const Json& element : list) {
            if (element.is_object()) {
                out.append(Record::fromJson(element));
            }
        }
    }
    return out;
}

// Pieces of a version, each by its leading decimal digits, at least three of them.
QList<qint64> versionNumbers(const QString& version) {
    // "1.4.2-beta" gives 1, 4, 2, 0, since a piece without leading digits counts as 0. "2" is
    // padded to 2, 0, 0, and a fifth piece is ignored.
    static const QRegularExpression separators(u"[.+\\-]"_s);
    const QStringList pieces = version.split(separators);
    QList<qint64> numbers;
    for (qsizetype i = 0; i < pieces.size() && i < 4; ++i) {
        qint64 n = 0;
        for (QChar c : pieces[i]) {
            if (c < u'0' || c > u'9') {
                break;
            }
            // Saturate instead of overflowing on absurdly long digit runs.
            n = n > (std::numeric_limits<qint64>::max() - 9) / 10 ? std::numeric_limits<qint64>::max()
                                                                  : n * 10 + (c.unicode() - u'0');
        }
        numbers.append(n);
    }
    while (numbers.size() < 3) {
        numbers.append(0);
    }
    return numbers;
}

} // namespace

// ---- records ----

Announcement Announcement::fromJson(const Json& object) {
    Announcement a;
    a.id = _int(_at(object, "id"));
    a.text = _str(_at(object, "text"));
    a.severity = _str(_at(object, "severity"), u"info"_s);
    return a;
}

QList<Announcement> Announcement::listFromJson(const Json& list) {
    return objectsOf<Announcement>(list);
}

std::optional<SupportMessage> SupportMessage::fromJson(const Json& element) {
    const Json& text = _at(element, "text");
    if (text.is_null()) {
        return std::nullopt;
    }
    SupportMessage m;
    m.text = _str(text);
    // The last second of the year 9999: beyond it the milliseconds would leave QDateTime's range.
    constexpr double kLatest = 253402300799.0;
    const double at = _dbl(_at(element, "at"));
    // A time that rounds to the epoch's own millisecond (a tiny fraction of a second) is no date either.
    if (at > 0 && at <= kLatest) {
        if (const qint64 ms = std::llround(at * 1000); ms > 0) {
            m.at = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
        }
    }
    return m;
}

QList<SupportMessage> SupportMessage::listFromJson(const Json& list) {
    QList<SupportMessage> messages;
    if (list.is_array()) {
        for (const Json& element : list) {
            if (std::optional<SupportMessage> m = fromJson(element)) {
                messages.append(std::move(*m));
            }
        }
    }
    return messages;
}

PayOption PayOption::fromJson(const Json& object) {
    PayOption o;
    o.code = _str(_at(object, "code"));
    o.name = _str(_at(object, "name"));
    o.network = _str(_at(object, "network"));
    const Json& min = _at(object, "min_usd");
    // Absent or null leaves minUsd unset, so "no minimum given" stays distinct from a minimum of
    // 0.
    if (!min.is_null()) {
        o.minUsd = _dbl(min);
    }
    return o;
}

PaymentInfo PaymentInfo::fromJson(const Json& object) {
    PaymentInfo p;
    if (!object.is_object()) {
        return p;
    }
    p.paymentMode = _str(_at(object, "mode"), u"off"_s);
    p.cryptoAvailable = boolOr(_at(object, "available"), false);
    const Json& currencies = _at(object, "currencies");
    if (currencies.is_array()) {
        for (const Json& c : currencies) {
            // A currency that is not a string is kept as its JSON text rather than dropped, so the
            // list has one entry per element sent.
            p.currencies.append(c.is_string() ? _str(c) : QString::fromUtf8(dumpJson(c)));
        }
    }
    p.options = objectsOf<PayOption>(_at(object, "options"));
    // Needs the currencies decoded above. The fallback also applies when "options" holds no
    // objects; such an option has only its code, with name, network and minimum left at their
    // defaults.
    if (p.options.isEmpty()) {
        for (const QString& code : std::as_const(p.currencies)) {
            PayOption o;
            o.code = code;
            p.options.append(o);
        }
    }
    p.network = _str(_at(object, "network"));
    p.currency = _str(_at(object, "currency"));
    p.ttlMinutes = _int(_at(object, "ttl_minutes"));
    p.bankAvailable = boolOr(_at(_at(object, "bank"), "available"), false);
    return p;
}

Plan Plan::fromJson(const Json& object) {
    Plan p;
    p.id = _int(_at(object, "id"));
    p.name = _str(_at(object, "name"));
    p.days = _int(_at(object, "days"));
    p.priceUsd = _dbl(_at(object, "price_usd"));
    p.description = _str(_at(object, "description"));
    p.priceToman = std::max<qint64>(0, _int(_at(object, "price_toman")));
    return p;
}

PublicConfig PublicConfig::fromJson(const Json& document) {
    PublicConfig c;
    const Json& settingsValue = _at(document, "settings");
    // A settings member of another type is replaced by an empty object, so the settings lookups
    // below fall back to their defaults.
    const Json settings = settingsValue.is_object() ? settingsValue : Json::object();

    QList<const Json*> proxies;
    const Json& proxyList = _at(document, "proxies");
    if (proxyList.is_array()) {
        for (const Json& entry : proxyList) {
            if (entry.is_object()) {
                // These point into the JSON being decoded and are used only within this call,
                // while it is still alive.
                proxies.append(&entry);
            }
        }
    }

    const auto [hours, days] = records::_giftTerms(document, settings);
    c.freeGiftHours = hours;
    c.freeGiftDays = days;
    c.plans = objectsOf<Plan>(_at(document, "plans"));

    int position = 0;
    for (const Json* entry : std::as_const(proxies)) {
        // The position advances before the filter, so a rejected entry still uses up its number:
        // if the first of three is dropped, the others are decoded with 2 and 3.
        const ProxyOption o = proxyFromServer(*entry, ++position);
        // An entry is kept only with an address, an id and a port from 1 to 65535. Relays of the
        // gasRelay kind are left out even when complete.
        if (o.ip && !o.ip->isEmpty() && !o.id.isEmpty() && o.port >= 1 && o.port <= 65535 &&
            o.kind != ProxyKind::gasRelay) {
            c.serverProxies.append(o);
        }
    }

    c.announcements = Announcement::listFromJson(_at(document, "announcements"));
    c.payment = PaymentInfo::fromJson(_at(document, "payment"));

    c.minAppVersion = _str(_at(settings, "min_app_version"));
    c.latestAppVersion = _str(_at(settings, "latest_app_version_windows"));
    // The Windows version wins; the general one is used only when that is missing or empty. The
    // update link has no such fallback.
    if (c.latestAppVersion.isEmpty()) {
        c.latestAppVersion = _str(_at(settings, "latest_app_version"));
    }
    c.updateUrl = _str(_at(settings, "update_url_windows"));
    c.updateNotes = _str(_at(settings, "update_notes"));
    c.updateNotesEn = _str(_at(settings, "update_notes_en"));
    c.maintenanceMode = boolOr(_at(settings, "maintenance_mode"), false);
    c.maintenanceMessage = _str(_at(settings, "maintenance_message"));
    c.heartbeatIntervalSeconds = _int(_at(settings, "heartbeat_interval_seconds"), 30);

    const Json& support = _at(document, "support");
    c.supportLink = records::_telegramLink(_at(support, "telegram"));
    c.channelLink = records::_telegramLink(_at(support, "channel"));
    c.shareUrl = records::_httpsLink(_at(support, "share_url"));
    return c;
}

bool PublicConfig::updateRequired() const {
    // An empty minimum sets no limit. A client equal to the minimum passes, as only a lower
    // version gives -1.
    return !minAppVersion.isEmpty() && compareVersions(kClientVersion.toString(), minAppVersion) < 0;
}

bool PublicConfig::updateAvailable() const {
    return !latestAppVersion.isEmpty() && compareVersions(kClientVersion.toString(), latestAppVersion) < 0;
}

int compareVersions(const QString& a, const QString& b) {
    const QList<qint64> x = versionNumbers(a);
    const QList<qint64> y = versionNumbers(b);
    const qsizetype n = std::min(x.size(), y.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (x[i] != y[i]) {
            return x[i] < y[i] ? -1 : 1;
        }
    }
    return 0;
}

QString formatToman(qint64 amount) {
    const QString digits = QString::number(std::max<qint64>(0, amount));
    QString grouped;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the digits still to come are a multiple of three: for 1234567
        // that is before the 2 (six left) and before the 5 (three left), giving 1,234,567.
        // Negative amounts have already become 0.
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            grouped += u',';
        }
        grouped += digits[i];
    }
    return grouped + quorvia::tr(u" Toman"_s, u" تومان"_s);
}

namespace records {

QString _httpsLink(const Json& value) {
    const QString text = _str(value).trimmed();
    // The ends are already trimmed, so this catches white space inside the link.
    if (text.isEmpty() || std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); })) {
        return {};
    }
    const QUrl url(text, QUrl::StrictMode);
    // User information is refused because text before an "@" can be mistaken for the host. QUrl
    // lowercases the scheme, so "HTTPS" passes too, and the link is returned as written, not
    // normalised.
    if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty() || !url.userInfo().isEmpty()) {
        return {};
    }
    return text;
}

QString _telegramLink(const Json& value, QStringView host) {
    const QString text = _str(value).trimmed();
    // The pattern is anchored at both ends and the host is escaped, so its dot matches only a dot.
    // A query, a further path segment or a trailing slash makes the link empty.
    const QRegularExpression form(u"\\Ahttps://"_s + QRegularExpression::escape(host.toString()) +
                                  u"/(?:\\+[A-Za-z0-9_-]{8,64}|[A-Za-z][A-Za-z0-9_]{4,31})\\z"_s);
    return form.match(text).hasMatch() ? text : QString();
}

std::pair<std::optional<qint64>, std::optional<qint64>> _giftTerms(const Json& document,
                                                                   const Json& settings) {
    std::optional<qint64> hours;
    std::optional<qint64> days;
    const Json& free = _at(document, "free");
    const Json& gift = _at(document, "gift");
    // The first source with readable hours wins, and its days are taken with it; hours and days
    // are never mixed from two sources.
    if (free.is_object() && _optInt(_at(free, "gift_hours"))) {
        hours = _optInt(_at(free, "gift_hours"));
        days = _optInt(_at(free, "gift_days"));
    } else if (_optInt(_at(settings, "free_gift_hours"))) {
        hours = _optInt(_at(settings, "free_gift_hours"));
        days = _optInt(_at(settings, "free_gift_days"));
    } else if (gift.is_object() && _optInt(_at(gift, "hours"))) {
        hours = _optInt(_at(gift, "hours"));
        days = _optInt(_at(gift, "days"));
    } else {
        return {std::nullopt, std::nullopt};
    }
    // Hours out of range discard the terms without trying the next source: 9000 in "free" gives
    // nothing even if the settings say 24. Zero hours are accepted.
    if (*hours < 0 || *hours > 8760) {
        return {std::nullopt, std::nullopt};
    }
    // Bad days alone do not spoil the hours: 24 hours with 0 days gives 24 and no days.
    if (days && (*days < 1 || *days > 3650)) {
        days.reset();
    }
    return {hours, days};
}

} // namespace records

} // namespace quorvia
