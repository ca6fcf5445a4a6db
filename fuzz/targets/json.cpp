// parseJson against nlohmann's own parser: the same value whenever it accepts, a refusal only for
// a document over a limit. Small limits as well, so that short inputs reach every cap.
#include "fuzz/fuzz_support.h"
#include "quorvia/base/json.h"

#include <algorithm>
#include <vector>

using quorvia::Json;

namespace {

// The shape of the text as parsed, duplicate keys included: an oracle for the limits that does
// not share the code under test.
struct Shape : nlohmann::json_sax<Json> {
    qsizetype open = 0;
    qsizetype deepest = 0;
    qsizetype widest = 0; // members of one object
    qsizetype members = 0; // object members and array elements
    std::vector<std::pair<bool, qsizetype>> stack; // (is object, members so far)

    bool value() {
        if (!stack.empty() && !stack.back().first) {
            ++members;
        }
        return true;
    }
    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start(bool object) {
        value();
        stack.emplace_back(object, 0);
        deepest = std::max(deepest, qsizetype(stack.size()));
        return true;
    }
    bool start_object(std::size_t) override { return start(true); }
    bool start_array(std::size_t) override { return start(false); }
    bool end_object() override {
        stack.pop_back();
        return true;
    }
    bool end_array() override {
        stack.pop_back();
        return true;
    }
    bool key(string_t&) override {
        ++members;
        widest = std::max(widest, ++stack.back().second);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    bool within(const quorvia::JsonLimits& limits) const {
        return deepest <= limits.maxDepth && widest <= limits.maxObjectMembers && members <= limits.maxMembers;
    }
};

void compare(const QByteArray& input, const quorvia::JsonLimits& limits, bool theirsOk, const Json& theirs,
             const Shape& shape) {
    const std::optional<Json> ours = quorvia::parseJson(input, limits);
    if (ours) {
        FUZZ_CHECK(theirsOk);
        FUZZ_CHECK(shape.within(limits));
        FUZZ_CHECK(*ours == theirs);
        FUZZ_CHECK(quorvia::dumpJson(*ours) == quorvia::dumpJson(theirs));
    } else {
        FUZZ_CHECK(!theirsOk || !shape.within(limits));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input = fuzz::bytes(data, size);
    Json theirs;
    bool theirsOk = false;
    try {
        theirs = Json::parse(input.constBegin(), input.constEnd());
        theirsOk = true;
    } catch (const std::exception&) {
    }
    Shape shape;
    const bool shapeOk = Json::sax_parse(input.constBegin(), input.constEnd(), &shape);
    FUZZ_CHECK(shapeOk == theirsOk);

    compare(input, quorvia::JsonLimits{}, theirsOk, theirs, shape);
    compare(input, quorvia::JsonLimits{.maxDepth = 3, .maxObjectMembers = 3, .maxMembers = 8}, theirsOk, theirs,
            shape);
    return 0;
}
