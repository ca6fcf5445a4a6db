#pragma once

// Lenient readers for JSON from outside: every decoder of server records is built on them.

#include "quorvia/base/json.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <string_view>

namespace quorvia {

// Lenient readers: an absent (null) or ill-typed value takes the fallback; they never throw.
namespace json_read {

// The member `key` of `object`, or null when `object` is not an object or lacks it.
const Json& _at(const Json& object, std::string_view key);

// The value's text form: texts as they are, numbers and booleans as written; null → fallback.
QString _str(const Json& value, const QString& fallback = {});
// Numbers truncated toward zero (saturating); other values' text form parsed as an integer.
qint64 _int(const Json& value, qint64 fallback = 0);
// Numbers as they are; other values' text form parsed. 0 for anything else or non-finite.
double _dbl(const Json& value);
// A text value trimmed; anything else (numbers included) gives the empty text.
QString _text(const Json& value);
// Numbers truncated toward zero; texts trimmed and parsed; anything else nothing.
std::optional<qint64> _optInt(const Json& value);
// True when the text holds a character from U+0600 to U+06FF.
bool _hasArabicScript(QStringView text);

} // namespace json_read

} // namespace quorvia
