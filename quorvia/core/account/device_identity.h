#pragma once

// core/account internal part: the device's identity behind AccountController. The installation
// id (made once and stored), the hardware signals (read once, shared by every caller while the
// read runs, kept once found) and the identification of the device for the signed-in account.

#include "quorvia/base/json.h"
#include "quorvia/base/shared_task.h"
#include "quorvia/core/account/account_client.h"
#include "quorvia/core/account/account_state.h"
#include "quorvia/platform/platform_bridge.h"

#include <QString>
#include <qcorotask.h>

#include <functional>

namespace quorvia {

class AppStore;

// The installation id: `prefix` + 20 upper-case hexadecimal digits, each drawn uniformly from the
// system's cryptographically secure source.
QString generateDeviceId(const QString& prefix);
// The hardware signals as the "hw" object of a request, in the map's key order.
Json hardwareJson(const DeviceSignals& found);

class DeviceIdentity {
public:
    // Handed the server's answer to an identification that succeeded (awaited).
    using Identified = std::function<QCoro::Task<void>(BackendResult answer)>;

    // Reads the installation id from the store, or makes and stores one.
    DeviceIdentity(PlatformBridge& bridge, AppStore& store, AccountClient& client, const AccountState& state,
                   const AccountTimings& timings, Identified identified);

    const QString& deviceId() const { return _deviceId; }
    // The hardware signals; empty when none could be read within the signals timeout.
    QCoro::Task<DeviceSignals> hardwareSignals();
    // Identifies the device for the signed-in account once; shared while in flight, started over
    // when another account signs in meanwhile.
    QCoro::Task<void> identify();
    bool identifying() const { return _identifyTask.running(); }
    // The account the device was last identified for; empty when none since the session began.
    const QString& identifiedAccount() const { return _identifiedAccount; }
    // The session ended: the next account is identified anew.
    void forget() { _identifiedAccount.clear(); }

private:
    QCoro::Task<DeviceSignals> _read();
    QCoro::Task<bool> _run();
    bool _signedIn() const { return _state.mode != AccountMode::signedOut; }

    PlatformBridge& _bridge;
    AccountClient& _client;
    const AccountState& _state;
    const AccountTimings& _timings;
    Identified _identified;
    QString _deviceId;
    DeviceSignals _signalsCache;
    QString _identifiedAccount;
    SharedTask<DeviceSignals> _signalsTask;
    SharedTask<bool> _identifyTask;
};

} // namespace quorvia
