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

// Bounds on a document from outside. Parsing stays linear in the size; the caps bound the work
// and memory one document can ask for and lie far above anything the account server sends.
struct JsonLimits {
    // Containers open at once.
    qsizetype maxDepth = 64;
    // Members of one object.
    qsizetype maxObjectMembers = 10'000;
    // Object members and array elements of the whole document.
    qsizetype maxMembers = 200'000;
};

// Parses text from an untrusted source; never throws. Invalid JSON and a document over one of the
// limits are refused alike, and the parse stops at the first value over a limit.
std::optional<Json> parseJson(const QByteArray& bytes, const JsonLimits& limits);
// The same with the default caps and another depth.
std::optional<Json> parseJson(const QByteArray& bytes, int maxDepth = 64);

// Compact JSON in the object's own key order.
QByteArray dumpJson(const Json& value);

} // namespace quorvia
