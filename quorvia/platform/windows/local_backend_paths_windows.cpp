#include "quorvia/platform/local_backend_paths.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace quorvia {

// Only APPDATA counts here, without the data folder's other fallbacks.
QString localAdminKeyFolder() {
    const QString appData = qEnvironmentVariable("APPDATA");
    if (appData.isEmpty()) {
        return {};
    }
    return QDir(QDir(appData).filePath(u"Quorvia"_s)).filePath(u"backend"_s);
}

} // namespace quorvia
