#pragma once

// The countries where proxies may stand: names in both languages, region and flag.

#include "quorvia/base/json.h"
#include "quorvia/core/state/l10n.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <span>

namespace quorvia {

struct Country {
    QStringView code; // ISO 3166-1 alpha-2, capitals
    QStringView english;
    QStringView persian;
    QStringView region; // "AM", "EU", "AS", "AF" or "OC"
};

// The 78 countries in display order.
extern const std::span<const Country> kCountries;

// The entry of a (normalised) code, or nullptr.
const Country* findCountry(QStringView code);

// Two ASCII letters after trimming, in capitals; anything else (also non-text) gives empty.
// The code need not be in the table.
QString normalizeCountryCode(const QString& value);
QString normalizeCountryCode(const Json& value);

// The region of the code, or nothing when it is empty or unknown.
std::optional<QString> countryGroup(const QString& code);

// Empty for an empty code, the code itself when unknown, else the name in `language`.
QString countryNameFor(const QString& code, AppLang language);

// The two regional indicator symbols of the code's letters; empty for an empty code.
QString flagEmoji(const QString& code);

} // namespace quorvia
