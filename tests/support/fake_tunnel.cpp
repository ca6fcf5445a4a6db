#include "tests/support/fake_tunnel.h"

namespace quorvia::testing {

QCoro::Task<void> FakeTunnel::applyRuntime(QString deviceId, QString deviceSecret, QString runtimeJson) {
    // Thrown before the call is recorded, so applied lists successful calls only.
    if (!applyFailure.isEmpty()) {
        throw TunnelError(applyFailure);
    }
    applied.append(Applied{deviceId, deviceSecret, runtimeJson});
    co_return;
}

QCoro::Task<void> FakeTunnel::clearRuntime() {
    ++clearCount;
    running = false; // clearing stops a running tunnel first
    co_return;
}

QCoro::Task<std::optional<Json>> FakeTunnel::drainTelemetry() {
    ++drainCount;
    if (telemetry.empty()) {
        co_return std::nullopt;
    }
    Json next = std::move(telemetry.front());
    telemetry.pop_front();
    co_return next;
}

QCoro::Task<void> FakeTunnel::stop() {
    ++stopCount;
    running = false;
    co_return;
}

} // namespace quorvia::testing
