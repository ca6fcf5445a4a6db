#pragma once

// core/account internal part: the telemetry queue behind AccountController. The engine's report
// batches wait here for the next upload, and its traffic counters add up until a heartbeat or a
// stop report takes them.

#include "quorvia/base/json.h"
#include "quorvia/core/account/account_client.h"

#include <QString>
#include <qcorotask.h>

#include <functional>
#include <vector>

namespace quorvia {

class TunnelControl;

class TelemetryQueue {
public:
    // Hands over the proxy probe reports gathered since the last upload.
    using ProxyReportSource = std::function<std::vector<Json>()>;

    TelemetryQueue(TunnelControl& tunnel, AccountClient& client, QString appVersion);

    void setProxyReportSource(ProxyReportSource source) { _takeProxyReports = std::move(source); }
    // Moves a new engine batch into the queue; gives the traffic since the last collection
    // ("bytes_up", "bytes_down") and starts counting again from zero.
    QCoro::Task<Json> collect();
    // Traffic collected for a report that was not sent counts towards the next one.
    void giveBack(const Json& traffic);
    // Uploads the queued reports and the proxy probes (at most 100 of those); nothing when there
    // is nothing to send. Best effort: a failed upload loses this batch of reports, never the
    // traffic counters.
    QCoro::Task<void> upload();
    // Engine batches collected and not yet uploaded.
    std::size_t pending() const { return _pending.size(); }

private:
    TunnelControl& _tunnel;
    AccountClient& _client;
    QString _appVersion;
    ProxyReportSource _takeProxyReports;
    Json _traffic;
    std::vector<Json> _pending;
};

} // namespace quorvia
