// DeviceIdentity: the installation id, the hardware signals (cached once found, one read shared
// by all callers) and the identification request after sign-in.
#include "quorvia/core/account/device_identity.h"

#include "quorvia/core/state/app_store.h"

#include <QRandomGenerator>

using namespace Qt::StringLiterals;

namespace quorvia {

QString generateDeviceId(const QString& prefix) {
    static constexpr char digits[] = "0123456789ABCDEF";
    QString id = prefix;
    for (int i = 0; i < 20; ++i) {
        id += QLatin1Char(digits[QRandomGenerator::system()->bounded(16)]);
    }
    return id;
}

Json hardwareJson(const DeviceSignals& found) {
    Json hw = Json::object();
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        hw[toStd(it.key())] = toStd(it.value());
    }
    return hw;
}

DeviceIdentity::DeviceIdentity(PlatformBridge& bridge, AppStore& store, AccountClient& client,
                               const AccountState& state, const AccountTimings& timings, Identified identified)
    : _bridge(bridge), _client(client), _state(state), _timings(timings), _identified(std::move(identified)) {
    _deviceId = store.string(u"device_id"_s);
    if (_deviceId.isEmpty()) {
        _deviceId = generateDeviceId(u"WIN-"_s);
        store.put(u"device_id"_s, Json(toStd(_deviceId))); // completes at once; not awaited
    }
}

QCoro::Task<DeviceSignals> DeviceIdentity::hardwareSignals() {
    if (!_signalsCache.isEmpty()) {
        // A copy: QCoro's co_return moves from a non-const lvalue, which would empty the cache.
        const DeviceSignals cached = _signalsCache;
        co_return cached;
    }
    co_return co_await _signalsTask.join([this] { return _read(); });
}

QCoro::Task<DeviceSignals> DeviceIdentity::_read() {
    const std::optional<DeviceSignals> found =
        co_await withTimeLimit(_bridge.deviceSignals(), _timings.signalsTimeout);
    if (found && !found->isEmpty()) {
        _signalsCache = *found;
        co_return *found;
    }
    co_return DeviceSignals{};
}

QCoro::Task<void> DeviceIdentity::identify() {
    if (_signedIn() && _identifiedAccount != _state.signedInAccount) {
        co_await _identifyTask.join([this] { return _run(); });
    }
}

QCoro::Task<bool> DeviceIdentity::_run() {
    while (_signedIn() && _identifiedAccount != _state.signedInAccount) {
        const QString account = _state.signedInAccount;
        const DeviceSignals found = co_await hardwareSignals();
        if (_state.signedInAccount != account) {
            continue; // another account signed in meanwhile: start over
        }
        if (found.isEmpty()) {
            co_return false;
        }
        // Bodies are built before the co_await: g++ 12 mishandles braced temporaries inside one.
        Json body = Json::object();
        body["hw"] = hardwareJson(found);
        const BackendResult answer = co_await _client.authed(u"POST"_s, u"/api/device/identify"_s, body);
        if (_state.signedInAccount != account) {
            continue;
        }
        if (answer.ok()) {
            _identifiedAccount = account;
            co_await _identified(answer);
        }
        co_return answer.ok();
    }
    co_return false;
}

} // namespace quorvia
