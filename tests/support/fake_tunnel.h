#pragma once

#include "quorvia/core/tunnel/tunnel_interface.h"

#include <QList>
#include <QString>

#include <deque>

namespace quorvia::testing {

// A TunnelControl that starts nothing: it records every call, reports a settable status and
// hands out scripted telemetry.
class FakeTunnel : public TunnelControl {
public:
    struct Applied {
        QString deviceId;
        QString deviceSecret;
        QString runtimeJson;
    };

    QCoro::Task<void> applyRuntime(QString deviceId, QString deviceSecret, QString runtimeJson) override;
    QCoro::Task<void> clearRuntime() override;
    QCoro::Task<std::optional<Json>> drainTelemetry() override;
    bool status() const override { return running; }
    QCoro::Task<void> stop() override;

    bool running = false;
    // Each drain takes the next entry; nothing when empty.
    std::deque<Json> telemetry;
    // applyRuntime throws TunnelError with this text when not empty.
    QString applyFailure;

    QList<Applied> applied;
    int clearCount = 0;
    int stopCount = 0;
    int drainCount = 0;
};

} // namespace quorvia::testing
