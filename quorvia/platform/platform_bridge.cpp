#include "quorvia/platform/platform_bridge.h"

#include "quorvia/platform/command_runner.h"
#include "quorvia/platform/login_item.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace quorvia {

// A variable that is set but empty counts as missing, so the next candidate is tried.
QString dataFolderFromEnvironment(const QString& fallbackBase) {
    QString base = qEnvironmentVariable("APPDATA");
    if (base.isEmpty()) {
        base = qEnvironmentVariable("LOCALAPPDATA");
    }
    if (base.isEmpty()) {
        base = fallbackBase;
    }
    return QDir(base).filePath(u"Quorvia"_s);
}

bool isWebLink(const QString& url) {
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    // A mailto link fails here because it has no host.
    if (!parsed.isValid() || parsed.host().isEmpty()) {
        return false;
    }
    const QString scheme = parsed.scheme(); // QUrl lower-cases the scheme
    return scheme == u"http"_s || scheme == u"https"_s;
}

// Members initialize in declaration order, so _service is already filled when defaultOpener copies
// it; the moved-from parameter must not be used there.
RealPlatformBridge::RealPlatformBridge(SignalReader* signalReader, CommandRunner& runner, LinkOpener opener,
                                       LinkService service)
    : _signals(signalReader), _service(std::move(service)),
      _opener(opener ? std::move(opener) : defaultOpener(runner, _service)) {}

RealPlatformBridge::~RealPlatformBridge() = default;

void RealPlatformBridge::setLoginItem(std::unique_ptr<LoginItem> item) {
    _loginItem = std::move(item);
}

QCoro::Task<void> RealPlatformBridge::openUrl(QString url) {
    if (!isWebLink(url)) {
        co_return;
    }
    co_await _opener(url);
}

QCoro::Task<bool> RealPlatformBridge::openLink(QUrl url) {
    try {
        co_return _service && _service(url);
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<DeviceSignals> RealPlatformBridge::deviceSignals() {
    if (!_signals) {
        co_return DeviceSignals{};
    }
    try {
        co_return co_await _signals->read();
    } catch (...) {
        co_return DeviceSignals{};
    }
}

} // namespace quorvia
