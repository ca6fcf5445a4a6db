#include "quorvia/base/json.h"

namespace quorvia {

std::optional<Json> parseJson(const QByteArray& bytes, int maxDepth) {
    // nlohmann's parser recurses per nesting level; the callback sees every level first,
    // so a too-deep document is cut off before the recursion can grow.
    bool tooDeep = false;
    auto guard = [&](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= maxDepth) {
            tooDeep = true;
        }
        return !tooDeep;
    };
    try {
        Json value = Json::parse(bytes.constBegin(), bytes.constEnd(), guard, /*allow_exceptions=*/true);
        if (tooDeep || value.is_discarded()) {
            return std::nullopt;
        }
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QByteArray dumpJson(const Json& value) {
    // Invalid UTF-8 inside strings is replaced rather than thrown on.
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace quorvia
