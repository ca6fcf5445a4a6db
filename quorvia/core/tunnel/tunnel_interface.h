#pragma once

#include "quorvia/base/json.h"

#include <QString>
#include <qcorotask.h>

#include <optional>
#include <stdexcept>

namespace quorvia {

// The failure of a tunnel operation that the caller shows to the user: `message()` is the text
// in the language that was current when the failure happened.
class TunnelError : public std::runtime_error {
public:
    explicit TunnelError(const QString& message)
        : std::runtime_error(message.toStdString()), _message(message) {}
    const QString& message() const { return _message; }

private:
    QString _message;
};

// What the account controller needs from the tunnel controller. WindowsTunnelController implements
// it; tests of the account controller implement it with a fake.
//
// Contract, for every implementation:
// - All operations run on the caller's event loop and never block it.
// - Callers do not overlap stop() with another stop() or a start of the tunnel; applyRuntime,
//   clearRuntime and drainTelemetry may be called at any time, also while the tunnel is up.
class TunnelControl {
public:
    virtual ~TunnelControl() = default;

    // Whether the engine is asked to report the host names it proxies. Read at the next start of
    // the engine; a running engine keeps the value it was started with. Written directly by the
    // account controller from the user's "share_domains" preference.
    bool reportDomains = false;

    // Writes the device credentials (device.json) and the permit text, unchanged (runtime.json),
    // each atomically, into the private runtime folder, and marks the next start to pass the permit
    // and require a lease. A running engine keeps its old arguments until it is started again.
    // Throws TunnelError when a folder cannot be created or a file cannot be written or renamed;
    // the older files are then left intact (at most a ".tmp" file remains beside them).
    virtual QCoro::Task<void> applyRuntime(QString deviceId, QString deviceSecret, QString runtimeJson) = 0;

    // Stops a running or restarting tunnel first (waiting for it), then forgets the permit (the next
    // start passes no permit arguments) and deletes runtime.json and device.json when present.
    // Never throws; a file that cannot be deleted is left.
    virtual QCoro::Task<void> clearRuntime() = 0;

    // Reads, merges and deletes the telemetry files the engine has written since the last drain.
    // std::nullopt when there was no file to read. The merged object has, in order, "proxy_reports"
    // (at most 100), "token_reports", "domain_reports", "traffic" {"connections", "bytes_up",
    // "bytes_down"} and "client". Never throws.
    virtual QCoro::Task<std::optional<Json>> drainTelemetry() = 0;

    // True while the tunnel is up or being restarted after a settings change. Cheap; no side effect.
    virtual bool status() const = 0;

    // Stops the engine and sing-box, kills leftovers of earlier runs and turns off a system proxy
    // that points at the engine. Afterwards status() is false (unless a restart is in progress) and
    // no child process is left. Never throws; safe in any state and when called twice.
    virtual QCoro::Task<void> stop() = 0;
};

} // namespace quorvia
