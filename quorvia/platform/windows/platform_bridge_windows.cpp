/*
 * Passes Qt's temporary path to the data folder lookup and makes rundll32 the default opener
 * whatever the link service.
 */
#include "quorvia/platform/platform_bridge.h"

#include <QDir>

namespace quorvia {

QCoro::Task<QString> RealPlatformBridge::appDataDir() {
    co_return dataFolderFromEnvironment(QDir::tempPath());
}

LinkOpener RealPlatformBridge::defaultOpener(CommandRunner& runner, LinkService) {
    return rundll32Opener(runner);
}

} // namespace quorvia
