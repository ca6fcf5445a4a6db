// The tunnel permit after parseJson: the "runtime" member of an authorize or heartbeat answer,
// kept exactly as received, and its "payload" text decoded again.
#include "fuzz/fuzz_support.h"
#include "quorvia/base/json.h"
#include "quorvia/core/backend/backend_client.h"
#include "quorvia/core/backend/lease_records.h"

#include <cmath>

using namespace quorvia;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<Json> document = parseJson(fuzz::bytes(data, size));
    if (!document) {
        return 0;
    }
    const Json& member = json_read::_at(*document, "runtime");
    const Json& runtime = member.is_object() ? member : *document;
    const RuntimeBundle bundle = RuntimeBundle::fromJson(runtime);

    FUZZ_CHECK(bundle.runtime.is_object() && bundle.payload.is_object());
    if (runtime.is_object()) {
        FUZZ_CHECK(bundle.runtime == runtime);
    }
    FUZZ_CHECK(std::isfinite(bundle.expiresAt()) && std::isfinite(bundle.hardExpiresAt()));
    const int heartbeat = lease::clampHeartbeat(bundle.heartbeatSeconds());
    FUZZ_CHECK(heartbeat >= lease::kMinHeartbeatSeconds && heartbeat <= lease::kMaxHeartbeatSeconds);

    // The saved permit (the state store keeps its text) reads back as the same permit.
    const std::optional<Json> saved = parseJson(bundle.toJsonString().toUtf8());
    FUZZ_CHECK(saved.has_value());
    const RuntimeBundle back = RuntimeBundle::fromJson(*saved);
    FUZZ_CHECK(back.runtime == bundle.runtime && back.payload == bundle.payload);
    FUZZ_CHECK(back.valid() == bundle.valid());
    return 0;
}
