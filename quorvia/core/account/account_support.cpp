// AccountSupport: the support and preference calls of the settings, messages and report dialogs.
#include "quorvia/core/account/account_support.h"

#include "quorvia/base/json_read.h"
#include "quorvia/core/state/app_store.h"
#include "quorvia/core/tunnel/tunnel_interface.h"

using namespace Qt::StringLiterals;

namespace quorvia {

using namespace json_read;

namespace {

constexpr qsizetype kMaxLogTail = 7000; // UTF-16 code units

} // namespace

AccountSupport::AccountSupport(AccountState& state, AppStore& store, TunnelControl& tunnel, AccountClient& client,
                               QString platform, QString appVersion, std::function<void()> changed)
    : _state(state), _store(store), _tunnel(tunnel), _client(client), _platform(std::move(platform)),
      _appVersion(std::move(appVersion)), _changed(std::move(changed)) {}

QCoro::Task<QList<SupportMessage>> AccountSupport::fetchMessages() {
    const BackendResult answer = co_await _client.authed(u"GET"_s, u"/api/user/messages"_s);
    if (!answer.ok()) {
        co_return QList<SupportMessage>();
    }
    _state.unreadMessages = 0;
    _changed();
    co_return SupportMessage::listFromJson(_at(answer.data(), "messages"));
}

QCoro::Task<BackendResult> AccountSupport::sendReport(QString message, QString logTail) {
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

QCoro::Task<void> AccountSupport::setShareDomains(bool value) {
    _state.shareDomains = value;
    co_await _store.put(u"share_domains"_s, value);
    _tunnel.reportDomains = value;
    _changed();
}

QCoro::Task<void> AccountSupport::dismissUpdateNotice() {
    co_await _store.put(u"dismissed_update"_s, toStd(_state.config.latestAppVersion));
    _changed();
}

} // namespace quorvia
