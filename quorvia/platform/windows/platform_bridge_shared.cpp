// The Windows link opener is plain Qt over CommandRunner, so it is built and tested everywhere.
#include "quorvia/platform/command_runner.h"
#include "quorvia/platform/platform_bridge.h"

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace quorvia {

namespace {

QCoro::Task<void> openWithRundll32(CommandRunner& runner, QString url) {
    // Named before the await: g++ 12 miscompiles a braced list inside co_await.
    const QStringList args{u"url.dll,FileProtocolHandler"_s, url};
    const CommandResult result = co_await runner.run(u"rundll32"_s, args, 60'000);
    if (!result.started) {
        throw std::runtime_error("rundll32 could not be started");
    }
}

} // namespace

LinkOpener rundll32Opener(CommandRunner& runner) {
    return [&runner](QString url) { return openWithRundll32(runner, std::move(url)); };
}

} // namespace quorvia
