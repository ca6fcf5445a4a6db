/*
 * Turns loosely typed JSON into Qt texts, integers and doubles without failing on a wrong type.
 * _at looks up a member and gives null for a missing one; the readers turn null into a fallback,
 * zero, an empty text or nothing. JSON numbers reach qint64 through numberPart, which clamps to
 * its range, while texts go through parseInteger, which rejects what does not fit.
 */
#include "quorvia/base/json_read.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace quorvia {

namespace json_read {

namespace {

// As a double the upper bound rounds up to 2^63, one more than qint64 holds, so >= must catch it
// before the cast, which would be undefined there. NaN passes both comparisons, so numberPart
// filters it out first.
qint64 saturate(double value) {
    constexpr double lo = static_cast<double>(std::numeric_limits<qint64>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<qint64>::max());
    if (value <= lo) {
        return std::numeric_limits<qint64>::min();
    }
    if (value >= hi) {
        return std::numeric_limits<qint64>::max();
    }
    return static_cast<qint64>(std::trunc(value));
}

// Integer part of a JSON number; nothing for a non-finite float.
std::optional<qint64> numberPart(const Json& value) {
    // nlohmann counts unsigned numbers as integers too, so this test comes first; otherwise 2^63
    // would wrap to a negative number.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())
                   ? std::numeric_limits<qint64>::max()
                   : static_cast<qint64>(u);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    const double d = value.get<double>();
    if (!std::isfinite(d)) {
        return std::nullopt;
    }
    return saturate(d);
}

std::optional<qint64> parseInteger(const QString& text) {
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

} // namespace

const Json& _at(const Json& object, std::string_view key) {
    // Static, so that the reference stays valid after the return; a found member lives only as
    // long as `object`.
    static const Json null;
    if (!object.is_object()) {
        return null;
    }
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

QString _str(const Json& value, const QString& fallback) {
    if (value.is_null()) {
        return fallback;
    }
    if (value.is_string()) {
        return fromStd(value.get_ref<const std::string&>());
    }
    return QString::fromUtf8(dumpJson(value));
}

// The number 12.9 gives 12, but the text "12.9" is no integer and gives the fallback.
qint64 _int(const Json& value, qint64 fallback) {
    if (value.is_null()) {
        return fallback;
    }
    if (value.is_number()) {
        return numberPart(value).value_or(fallback);
    }
    return parseInteger(_str(value)).value_or(fallback);
}

double _dbl(const Json& value) {
    double d = 0;
    if (value.is_null()) {
        return 0;
    }
    if (value.is_number()) {
        d = value.get<double>();
    } else {
        bool ok = false;
        d = _str(value).trimmed().toDouble(&ok);
        if (!ok) {
            return 0;
        }
    }
    // Qt also parses texts such as "inf" and "nan", so success alone does not mean a finite value.
    return std::isfinite(d) ? d : 0;
}

QString _text(const Json& value) {
    return value.is_string() ? fromStd(value.get_ref<const std::string&>()).trimmed() : QString();
}

std::optional<qint64> _optInt(const Json& value) {
    if (value.is_number()) {
        return numberPart(value);
    }
    if (value.is_string()) {
        return parseInteger(fromStd(value.get_ref<const std::string&>()));
    }
    return std::nullopt;
}

bool _hasArabicScript(QStringView text) {
    for (QChar c : text) {
        if (c.unicode() >= 0x0600 && c.unicode() <= 0x06FF) {
            return true;
        }
    }
    return false;
}

} // namespace json_read

} // namespace quorvia
