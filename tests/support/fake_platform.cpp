#include "tests/support/fake_platform.h"

#include <QDir>
#include <qcorotimer.h>

#include <chrono>
#include <stdexcept>

namespace quorvia::testing {

QCoro::Task<QString> FakeBridge::appDataDir() {
    co_return folder;
}

QCoro::Task<void> FakeBridge::openUrl(QString url) {
    opened.append(url);
    if (openFails) {
        throw std::runtime_error("the link opener could not start");
    }
    co_return;
}

QCoro::Task<bool> FakeBridge::openLink(QUrl url) {
    links.append(url);
    co_return linkResult;
}

QCoro::Task<DeviceSignals> FakeBridge::deviceSignals() {
    ++reads;
    ++readsRunning;
    if (delayMs > 0) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(delayMs));
    }
    const DeviceSignals copy = found; // co_return would move from the member
    --readsRunning;
    co_return copy;
}

QCoro::Task<void> FakeTunnelOs::killStaleProcesses(QString) {
    ++kills;
    co_return;
}

QString FakeTunnelOs::dataFallbackBase() const {
    return QDir::tempPath();
}

} // namespace quorvia::testing
