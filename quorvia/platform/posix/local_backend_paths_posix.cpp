/*
 * Places the backend's key folder inside the data folder, which is looked up with the generic data
 * location passed along.
 */
#include "quorvia/platform/local_backend_paths.h"

#include "quorvia/platform/platform_bridge.h"

#include <QDir>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace quorvia {

QString localAdminKeyFolder() {
    const QString data =
        dataFolderFromEnvironment(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    return QDir(data).filePath(u"backend"_s);
}

} // namespace quorvia
