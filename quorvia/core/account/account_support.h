#pragma once

// core/account internal part: support messages, problem reports and the account's preferences
// behind AccountController.

#include "quorvia/core/account/account_client.h"
#include "quorvia/core/account/account_state.h"

#include <QList>
#include <QString>
#include <qcorotask.h>

#include <functional>

namespace quorvia {

class AppStore;
class TunnelControl;

class AccountSupport {
public:
    // `changed` tells the screens that the read model changed.
    AccountSupport(AccountState& state, AppStore& store, TunnelControl& tunnel, AccountClient& client,
                   QString platform, QString appVersion, std::function<void()> changed);

    // The messages in the server's order; reading them clears the unread count. None when the
    // server refused.
    QCoro::Task<QList<SupportMessage>> fetchMessages();
    // `logTail` is cut to its last 7000 UTF-16 units.
    QCoro::Task<BackendResult> sendReport(QString message, QString logTail);
    // Kept, and read at the engine's next start (a running engine keeps its command line).
    QCoro::Task<void> setShareDomains(bool value);
    QCoro::Task<void> dismissUpdateNotice();

private:
    AccountState& _state;
    AppStore& _store;
    TunnelControl& _tunnel;
    AccountClient& _client;
    QString _platform;
    QString _appVersion;
    std::function<void()> _changed;
};

} // namespace quorvia
