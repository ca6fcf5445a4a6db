// The request layer's reading of an answer: two bytes of HTTP status, then the body. Every body
// gives a result whose data is an object, with a message in both languages.
#include "fuzz/fuzz_locale.h"
#include "fuzz/fuzz_support.h"
#include "quorvia/base/json.h"
#include "quorvia/base/json_read.h"
#include "quorvia/core/backend/backend_client.h"
#include "quorvia/core/backend/lease_records.h"

#include <QStringDecoder>

using namespace quorvia;

namespace {

bool strictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const int status = (data[0] << 8 | data[1]) % 600;
    const QByteArray body = fuzz::bytes(data + 2, size - 2);
    const BackendResult r = classifyAnswer(status, body);

    FUZZ_CHECK(r.data().is_object());
    if (!strictUtf8(body)) {
        FUZZ_CHECK(r.networkError() && r.statusCode() == 0 && r.code() == u"network");
    } else {
        FUZZ_CHECK(!r.networkError() && r.statusCode() == status);
        const std::optional<Json> value = parseJson(body);
        if (value && value->is_object()) {
            FUZZ_CHECK(r.data() == *value);
        } else {
            FUZZ_CHECK(r.code() == u"bad_response" && !r.ok());
            FUZZ_CHECK(r.error().isEmpty() == value.has_value());
        }
    }
    if (r.ok()) {
        FUZZ_CHECK(json_read::_at(r.data(), "ok") == Json(true));
    }
    for (const char* key : {"user", "invoice", "runtime", "free"}) {
        const std::optional<Json> member = r.map(key);
        FUZZ_CHECK(!member || member->is_object());
    }

    fuzz::useLanguage(AppLang::fa);
    FUZZ_CHECK(!r.message().isEmpty());
    fuzz::useLanguage(AppLang::en);
    const QString english = r.message();
    FUZZ_CHECK(!english.isEmpty());
    FUZZ_CHECK_MSG(!json_read::_hasArabicScript(english), english);
    // The texts of forced stops are never empty either.
    FUZZ_CHECK(!lease::reasonText(r.code(), r.error(), std::nullopt).isEmpty());
    (void)lease::reportWasRead(r);
    return 0;
}
