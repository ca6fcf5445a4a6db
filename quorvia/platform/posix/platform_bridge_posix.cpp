#include "quorvia/platform/platform_bridge.h"

#include <QStandardPaths>

namespace quorvia {

namespace {
std::function<bool(const QUrl&)>& desktopOpener() {
    static std::function<bool(const QUrl&)> opener;
    return opener;
}
} // namespace

void setDesktopLinkOpener(std::function<bool(const QUrl&)> opener) {
    desktopOpener() = std::move(opener);
}

QCoro::Task<QString> RealPlatformBridge::appDataDir() {
    co_return dataFolderFromEnvironment(
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

LinkOpener RealPlatformBridge::defaultOpener(CommandRunner&) {
    return [](QString url) -> QCoro::Task<void> {
        if (desktopOpener()) {
            desktopOpener()(QUrl(url.trimmed()));
        }
        co_return;
    };
}

} // namespace quorvia
