#include "quorvia/platform/platform_bridge.h"

#include "quorvia/platform/command_runner.h"

#include <QDir>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace quorvia {

QCoro::Task<QString> RealPlatformBridge::appDataDir() {
    co_return dataFolderFromEnvironment(QDir::tempPath());
}

LinkOpener RealPlatformBridge::defaultOpener(CommandRunner& runner) {
    // The link goes to rundll32 as one argument, unchanged; its output and exit code are ignored.
    return [&runner](QString url) -> QCoro::Task<void> {
        return [](CommandRunner& r, QString link) -> QCoro::Task<void> {
            const CommandResult result =
                co_await r.run(u"rundll32"_s, {u"url.dll,FileProtocolHandler"_s, link}, 60'000);
            if (!result.started) {
                throw std::runtime_error("rundll32 could not be started");
            }
        }(runner, url);
    };
}

} // namespace quorvia
