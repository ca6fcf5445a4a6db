#pragma once

// The one door through which tests reach the account controller's internals: the states a
// scripted server cannot stage on its own (a session already open, a half-reported count) and
// the lease steps the tests drive one at a time instead of waiting for the tick.

#include "quorvia/core/account/account_controller.h"

namespace quorvia {

struct AccountTestAccess {
    static AccountState& staged(AccountController& c) { return c; }
    static int& sessionEpoch(AccountController& c) { return c._sessionEpoch; }
    static LeaseKeeper& lease(AccountController& c) { return c._lease; }

    static QCoro::Task<void> heartbeat(AccountController& c) { return c._heartbeat(); }
    static bool leaseOverdue(const AccountController& c) { return c._lease.overdue(); }
    static void loadCache(AccountController& c) { c._loadCache(); }
    static QCoro::Task<void> saveCache(AccountController& c, bool withRuntime = false) {
        return c._saveCache(withRuntime);
    }
    static void saveUnreported(AccountController& c) { c._lease.saveUnreported(); }
    static QCoro::Task<DeviceSignals> deviceSignals(AccountController& c) { return c._identity.hardwareSignals(); }
    static const QString& identifiedAccount(const AccountController& c) { return c._identity.identifiedAccount(); }
    static void openSession(AccountController& c, const QString& token) { c._client.open(token); }
    static const QString& token(const AccountController& c) { return c._client._token; }
    template <typename... Args>
    static QCoro::Task<BackendResult> authed(AccountController& c, Args&&... args) {
        return c._client.authed(std::forward<Args>(args)...);
    }
};

} // namespace quorvia
