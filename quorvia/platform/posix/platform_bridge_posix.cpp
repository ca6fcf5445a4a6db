#include "quorvia/platform/link_service.h"
#include "quorvia/platform/platform_bridge.h"

#include <QStandardPaths>

namespace quorvia {

QCoro::Task<QString> RealPlatformBridge::appDataDir() {
    co_return dataFolderFromEnvironment(
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

LinkOpener RealPlatformBridge::defaultOpener(CommandRunner&) {
    // The desktop's opener (xdg-open behind QDesktopServices).
    return [](QString url) -> QCoro::Task<void> {
        openWithLinkService(QUrl(url.trimmed()));
        co_return;
    };
}

} // namespace quorvia
