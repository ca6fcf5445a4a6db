// AccountController: collecting the engine's telemetry and uploading the reports, and the support
// and preference calls of the settings, messages and report dialogs.
#include "quorvia/core/account/account_controller.h"

#include "quorvia/core/state/app_store.h"
#include "quorvia/core/tunnel/tunnel_interface.h"

using namespace Qt::StringLiterals;

namespace quorvia {

using namespace json_read;

namespace {

// Applies to proxy reports alone; the token and domain lists are sent whole.
constexpr std::size_t kMaxProxyReports = 100;
constexpr qsizetype kMaxLogTail = 7000; // UTF-16 code units

Json zeroTraffic() {
    return Json{{"bytes_up", 0}, {"bytes_down", 0}};
}

} // namespace

QCoro::Task<Json> AccountController::_collectTelemetry() {
    std::optional<Json> batch = co_await _tunnel.drainTelemetry();
    if (batch) {
        const Json& counters = _at(*batch, "traffic");
        if (counters.is_object()) {
            traffic["bytes_up"] = _int(_at(traffic, "bytes_up")) + _int(_at(counters, "bytes_up"));
            traffic["bytes_down"] = _int(_at(traffic, "bytes_down")) + _int(_at(counters, "bytes_down"));
        }
        pendingTelemetry.push_back(std::move(*batch));
    }
    Json collected = std::exchange(traffic, zeroTraffic());
    co_return collected;
}

QCoro::Task<void> AccountController::uploadTelemetry() {
    if (!signedIn()) {
        co_return;
    }
    co_await _collectTelemetry(); // moves a new engine batch into the pending list; its traffic is not sent
                                  // here

    Json body{{"proxy_reports", Json::array()},
              {"token_reports", Json::array()},
              {"domain_reports", Json::array()}};
    for (const Json& batch : pendingTelemetry) {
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
    pendingTelemetry.clear();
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
    // Best effort: a failed upload loses this batch of reports, never the traffic counters.
    co_await _client.authed(u"POST"_s, u"/api/telemetry"_s, body);
}

QCoro::Task<QList<SupportMessage>> AccountController::fetchMessages() {
    const BackendResult answer = co_await _client.authed(u"GET"_s, u"/api/user/messages"_s);
    if (!answer.ok()) {
        co_return QList<SupportMessage>();
    }
    unreadMessages = 0;
    Q_EMIT changed();
    co_return SupportMessage::listFromJson(_at(answer.data(), "messages"));
}

QCoro::Task<BackendResult> AccountController::sendReport(QString message, QString logTail) {
    if (logTail.size() > kMaxLogTail) {
        logTail = logTail.right(kMaxLogTail);
    }
    Json body = Json::object();
    body["message"] = toStd(message);
    body["log_tail"] = toStd(logTail);
    body["platform"] = toStd(_platform);
    body["app_version"] = toStd(_appVersion);
    co_return co_await _client.authed(u"POST"_s, u"/api/support/report"_s, body);
}

QCoro::Task<void> AccountController::setShareDomains(bool value) {
    shareDomains = value;
    co_await _store.put(u"share_domains"_s, value);
    // Read at the engine's next start; a running engine keeps its command line.
    _tunnel.reportDomains = value;
    Q_EMIT changed();
}

QCoro::Task<void> AccountController::dismissUpdateNotice() {
    co_await _store.put(u"dismissed_update"_s, toStd(config.latestAppVersion));
    Q_EMIT changed();
}

} // namespace quorvia
