// The engine's backend-only mode: the local account server in this process.
#include "tools/engine/backend_only.h"

#include "tools/engine/engine.h"
#include "quorvia/platform/platform_bridge.h"

#include <QDir>
#include <QStandardPaths>

#ifdef ZENTREL_HAVE_ACCOUNT_SERVER
#include "tools/account_server/account_server.h"
#endif

using namespace Qt::StringLiterals;

namespace tolva {

#ifdef ZENTREL_HAVE_ACCOUNT_SERVER

std::optional<int> startBackendOnly(quint16 port, QObject* parent) {
    const QString dataDir = quorvia::dataFolderFromEnvironment(
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    auto* server = new accountserver::AccountServer(dataDir, parent);
    // A fresh local server starts with demo plans, offers, ads and loopback proxies, so that the
    // client has something to show on a new machine.
    server->setSeedDemoData(true);
    if (!server->start(port)) {
        complain(u"backend-only: the account server could not start on 127.0.0.1:%1: %2"_s.arg(port).arg(
            server->errorString()));
        return 1;
    }
    say(u"backend-only: account server on http://127.0.0.1:%1 (data in %2)"_s.arg(port).arg(
        QDir::toNativeSeparators(QDir(dataDir).filePath(u"backend"_s))));
    return std::nullopt;
}

#else

std::optional<int> startBackendOnly(quint16, QObject*) {
    complain(u"backend-only mode is not built into this engine (the account server library was missing)"_s);
    return 2;
}

#endif

} // namespace tolva
