// TelemetryQueue: collecting the engine's telemetry and uploading the reports.
#include "quorvia/core/account/telemetry_queue.h"

#include "quorvia/base/json_read.h"
#include "quorvia/core/tunnel/tunnel_interface.h"

using namespace Qt::StringLiterals;

namespace quorvia {

using namespace json_read;

namespace {

constexpr std::size_t kMaxProxyReports = 100;

Json zeroTraffic() {
    return Json{{"bytes_up", 0}, {"bytes_down", 0}};
}

void addTraffic(Json& total, const Json& more) {
    total["bytes_up"] = _int(_at(total, "bytes_up")) + _int(_at(more, "bytes_up"));
    total["bytes_down"] = _int(_at(total, "bytes_down")) + _int(_at(more, "bytes_down"));
}

} // namespace

TelemetryQueue::TelemetryQueue(TunnelControl& tunnel, AccountClient& client, QString appVersion)
    : _tunnel(tunnel), _client(client), _appVersion(std::move(appVersion)), _traffic(zeroTraffic()) {}

QCoro::Task<Json> TelemetryQueue::collect() {
    std::optional<Json> batch = co_await _tunnel.drainTelemetry();
    if (batch) {
        const Json& counters = _at(*batch, "traffic");
        if (counters.is_object()) {
            addTraffic(_traffic, counters);
        }
        _pending.push_back(std::move(*batch));
    }
    Json collected = std::exchange(_traffic, zeroTraffic());
    co_return collected;
}

void TelemetryQueue::giveBack(const Json& traffic) {
    addTraffic(_traffic, traffic);
}

QCoro::Task<void> TelemetryQueue::upload() {
    co_await collect(); // moves a new engine batch into the queue; its traffic is not sent here

    Json body{{"proxy_reports", Json::array()},
              {"token_reports", Json::array()},
              {"domain_reports", Json::array()}};
    for (const Json& batch : _pending) {
        for (const char* name : {"proxy_reports", "token_reports", "domain_reports"}) {
            const Json& list = _at(batch, name);
            if (!list.is_array()) {
                continue;
            }
            for (const Json& report : list) {
                if (report.is_object()) {
                    body[name].push_back(report);
                }
            }
        }
    }
    _pending.clear();
    if (_takeProxyReports) {
        for (Json& report : _takeProxyReports()) {
            body["proxy_reports"].push_back(std::move(report));
        }
    }
    Json& proxies = body["proxy_reports"];
    if (proxies.size() > kMaxProxyReports) {
        proxies.erase(proxies.begin() + kMaxProxyReports, proxies.end());
    }
    if (proxies.empty() && body["token_reports"].empty() && body["domain_reports"].empty()) {
        co_return;
    }
    body["client"] = Json{{"app_version", toStd(_appVersion)}};
    co_await _client.authed(u"POST"_s, u"/api/telemetry"_s, body);
}

} // namespace quorvia
