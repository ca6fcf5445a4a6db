// Device identity: the installation id, and on AccountController the hardware signals (cached
// once found, one read shared by all callers) and the identification request after sign-in.
#include "quorvia/core/account/account_controller.h"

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

QCoro::Task<DeviceSignals> AccountController::_signals() {
    if (!signalsCache.isEmpty()) {
        // A copy: QCoro's co_return moves from a non-const lvalue, which would empty the cache.
        const DeviceSignals cached = signalsCache;
        co_return cached;
    }
    co_return co_await _signalsTask.join([this] { return _readSignals(); });
}

QCoro::Task<DeviceSignals> AccountController::_readSignals() {
    const std::optional<DeviceSignals> found =
        co_await withTimeLimit(_bridge.deviceSignals(), signalsTimeout);
    if (found && !found->isEmpty()) {
        signalsCache = *found;
        co_return *found;
    }
    co_return DeviceSignals{};
}

QCoro::Task<void> AccountController::identifyDevice() {
    if (signedIn() && identifiedAccount != signedInAccount) {
        co_await _identifyTask.join([this] { return _runIdentify(); });
    }
}

QCoro::Task<bool> AccountController::_runIdentify() {
    while (signedIn() && identifiedAccount != signedInAccount) {
        const QString account = signedInAccount;
        const DeviceSignals found = co_await _signals();
        if (signedInAccount != account) {
            continue; // another account signed in meanwhile: start over
        }
        if (found.isEmpty()) {
            co_return false;
        }
        // Bodies are built before the co_await: g++ 12 mishandles braced temporaries inside one.
        Json body = Json::object();
        body["hw"] = hardwareJson(found);
        const BackendResult answer = co_await _authed(u"POST"_s, u"/api/device/identify"_s, body);
        if (signedInAccount != account) {
            continue;
        }
        if (answer.ok()) {
            identifiedAccount = account;
            _adoptUser(answer.map("user"));
            co_await _saveCache();
            Q_EMIT changed();
        }
        co_return answer.ok();
    }
    co_return false;
}

} // namespace quorvia
