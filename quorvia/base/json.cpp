#include "quorvia/base/json.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvia {

namespace {

// Builds the document from nlohmann's SAX events and enforces the limits while it goes: the
// first container too deep or member over a cap stops the parse at once.
//
// nlohmann's own builder inserts each object member through a linear search of the members
// before it, which makes wide objects quadratic (10,000 members take about 0.2 s). Here a member
// is appended; duplicate keys are found by a short linear search in small objects and through a
// hash index once an object grows, and keep nlohmann's meaning (the first position, the last
// value).
class LimitedBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    LimitedBuilder(Json& root, const JsonLimits& limits) : _root(root), _limits(limits) {}

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(number_integer_t value) { return put(value); }
    bool number_unsigned(number_unsigned_t value) { return put(value); }
    bool number_float(number_float_t value, const string_t&) { return put(value); }
    bool string(string_t& value) { return put(std::move(value)); }
    bool binary(binary_t&) { return false; } // never produced by the text parser
    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& name) {
        Open& top = _open.back();
        if (++top.members > _limits.maxObjectMembers || ++_members > _limits.maxMembers) {
            return false;
        }
        Json::object_t& object = top.value->get_ref<Json::object_t&>();
        if (!top.index && object.size() < kLinearSearchMembers) {
            for (auto& member : object) {
                if (member.first == name) {
                    _slot = &member.second;
                    return true;
                }
            }
        } else {
            if (!top.index) {
                top.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
                for (std::size_t i = 0; i < object.size(); ++i) {
                    top.index->emplace(object.begin()[static_cast<std::ptrdiff_t>(i)].first, i);
                }
            }
            const auto [found, fresh] = top.index->try_emplace(name, object.size());
            if (!fresh) {
                _slot = &object.begin()[static_cast<std::ptrdiff_t>(found->second)].second;
                return true;
            }
        }
        // The underlying vector's own append, without ordered_map's search for the key.
        object.Json::object_t::Container::emplace_back(std::move(name), Json());
        _slot = &object.back().second;
        return true;
    }

    template <typename Exception> bool parse_error(std::size_t, const std::string&, const Exception&) {
        return false;
    }

private:
    static constexpr std::size_t kLinearSearchMembers = 32;

    struct Open {
        Json* value;
        qsizetype members = 0;
        std::unique_ptr<std::unordered_map<std::string, std::size_t>> index; // for wide objects only
    };

    // Stores a value where the parse stands: the root, the next array element or the member
    // whose key came last. Sets `_slot` to it.
    template <typename Value> bool put(Value&& value) {
        if (_open.empty()) {
            _root = Json(std::forward<Value>(value));
            _slot = &_root;
            return true;
        }
        Json& container = *_open.back().value;
        if (container.is_array()) {
            // Array elements count against the whole document only: appending them is cheap.
            if (++_members > _limits.maxMembers) {
                return false;
            }
            Json::array_t& array = container.get_ref<Json::array_t&>();
            array.emplace_back(std::forward<Value>(value));
            _slot = &array.back();
            return true;
        }
        *_slot = Json(std::forward<Value>(value));
        return true;
    }

    bool open(Json::value_t type) {
        if (static_cast<qsizetype>(_open.size()) >= _limits.maxDepth) {
            return false;
        }
        if (!put(Json(type))) {
            return false;
        }
        _open.push_back(Open{_slot, 0, nullptr});
        return true;
    }

    bool close() {
        _open.pop_back();
        return true;
    }

    Json& _root;
    const JsonLimits& _limits;
    std::vector<Open> _open;
    Json* _slot = nullptr;
    qsizetype _members = 0;
};

} // namespace

std::optional<Json> parseJson(const QByteArray& bytes, const JsonLimits& limits) {
    Json value;
    LimitedBuilder builder(value, limits);
    try {
        // Strict mode: nothing but white space may follow the value.
        if (!Json::sax_parse(bytes.constBegin(), bytes.constEnd(), &builder, Json::input_format_t::json,
                             /*strict=*/true)) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return value;
}

std::optional<Json> parseJson(const QByteArray& bytes, int maxDepth) {
    JsonLimits limits;
    limits.maxDepth = maxDepth;
    return parseJson(bytes, limits);
}

QByteArray dumpJson(const Json& value) {
    // Invalid UTF-8 inside strings is replaced rather than thrown on.
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace quorvia
