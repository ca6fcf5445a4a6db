// A geolocation service's answer: the body as the route check reads it (UTF-8 text).
#include "fuzz/fuzz_support.h"
#include "quorvia/base/json.h"
#include "quorvia/base/json_read.h"
#include "quorvia/core/tunnel/route_check.h"

#include <QRegularExpression>

using namespace quorvia;
using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString body = QString::fromUtf8(fuzz::bytes(data, size));
    const std::optional<RouteGeo> geo = RouteVerifier::parseGeo(body);
    // Parses the decoded text turned back into UTF-8, not the raw bytes. fromUtf8 replaces
    // malformed bytes with U+FFFD, so a stray byte inside a string would otherwise be refused here
    // yet accepted by parseGeo, and the comparison below would fail.
    const std::optional<Json> document = parseJson(body.toUtf8());
    FUZZ_CHECK(geo.has_value() == (document && document->is_object()));
    if (!geo) {
        return 0;
    }
    static const QRegularExpression country(u"^[A-Z]{2}$"_s);
    FUZZ_CHECK_MSG(geo->country.isEmpty() || country.match(geo->country).hasMatch(), geo->country);
    const Json& ip = json_read::_at(*document, "ip");
    // A string address must come through unchanged; for a member of another type nothing is
    // required.
    if (ip.is_string()) {
        FUZZ_CHECK(geo->ip == fromStd(ip.get<std::string>()));
    }
    // A country found means a member that names it, in any letter case.
    if (!geo->country.isEmpty()) {
        bool named = false;
        for (const char* key : {"country", "country_code", "countryCode", "country_iso"}) {
            const Json& value = json_read::_at(*document, key);
            // Trimmed and upper-cased before comparing, so " de " accounts for "DE". One matching
            // member is enough; which of several wins is left open.
            named = named || (value.is_string() && fromStd(value.get<std::string>()).trimmed().toUpper() ==
                                                       geo->country);
        }
        FUZZ_CHECK(named);
    }
    return 0;
}
