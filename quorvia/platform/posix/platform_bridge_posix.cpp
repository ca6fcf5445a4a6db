#include "quorvia/platform/platform_bridge.h"

#include <QStandardPaths>

namespace quorvia {

namespace {

// The desktop's opener (xdg-open behind QDesktopServices); a refusal is not an error here.
QCoro::Task<void> openWithService(LinkService service, QString url) {
    if (service) {
        try {
            service(QUrl(url.trimmed()));
        } catch (...) {
        }
    }
    co_return;
}

} // namespace

QCoro::Task<QString> RealPlatformBridge::appDataDir() {
    co_return dataFolderFromEnvironment(
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

LinkOpener RealPlatformBridge::defaultOpener(CommandRunner&, LinkService service) {
    return [service = std::move(service)](QString url) { return openWithService(service, std::move(url)); };
}

} // namespace quorvia
