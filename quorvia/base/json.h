#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace quorvia {

using Json = nlohmann::ordered_json;

inline std::string toStd(const QString& s) {
    return s.toStdString();
}
inline QString fromStd(const std::string& s) {
    return QString::fromStdString(s);
}

// Parses text from an untrusted source: refuses invalid JSON and nesting deeper than maxDepth
// without recursing, never throws.
std::optional<Json> parseJson(const QByteArray& bytes, int maxDepth = 64);

// Compact JSON in the object's own key order.
QByteArray dumpJson(const Json& value);

} // namespace quorvia
