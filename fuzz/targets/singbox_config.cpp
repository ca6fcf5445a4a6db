// The sing-box stand-in's configuration check on any document, and on the configurations the
// client writes: every one of those, whatever DNS text the system printed, must pass at its level.
#include "fuzz/fuzz_support.h"
#include "quorvia/base/json.h"
#include "quorvia/core/tunnel/tunnel_config.h"
#include "quorvia/platform/tunnel_os.h"
#include "tools/singbox_standin/config_check.h"

using namespace quorvia;
using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input = fuzz::bytes(data, size);
    if (const std::optional<Json> config = parseJson(input)) {
        const quint16 port = size > 0 ? quint16(data[0] << 8 | data[size - 1]) : 8899;
        const std::optional<QString> problem = standin::checkConfig(*config, port);
        FUZZ_CHECK(!problem || !problem->isEmpty());
        const QString level = standin::strictnessOf(*config);
        FUZZ_CHECK_MSG(level == u"full" || level == u"noIpv6Address" || level == u"legacy", level);
        return 0;
    }

    // Any other input is the output of the DNS lookup: its first word becomes the DNS server when
    // it is usable, as the tunnel controller does it, in the configuration of one level.
    const QString word = tunnel_os::firstWord(QString::fromUtf8(input));
    const std::optional<QString> dns = usableLocalDns(word) ? std::optional<QString>(word) : std::nullopt;
    const quint16 enginePort = quint16(1 + (size > 1 ? (data[0] << 8 | data[1]) : 8898) % 65535);
    const TunnelSafety safety = kTunnelSafetyLevels[size % 3];
    const Json written = windowsTunnelConfig(dns, safety, enginePort);
    // Through the file, as sing-box gets it.
    const std::optional<Json> reread = parseJson(dumpJson(written));
    FUZZ_CHECK(reread.has_value());
    const std::optional<QString> problem = standin::checkConfig(*reread, enginePort);
    FUZZ_CHECK_MSG(!problem, *problem + u" with DNS "_s + word);
    FUZZ_CHECK(standin::strictnessOf(*reread) == tunnelSafetyName(safety));
    return 0;
}
