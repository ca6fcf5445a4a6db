#include "quorvia/platform/single_instance.h"

#include <QCryptographicHash>
#include <QDir>

using namespace Qt::StringLiterals;

namespace quorvia {

QString singleInstanceServerName(const QString& dataDir) {
    // A socket file name is short (about 100 bytes): a digest of the data folder names it.
    const QString tag = QString::fromLatin1(
        QCryptographicHash::hash(QDir(dataDir).absolutePath().toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QDir(folder).exists()) {
        folder = dataDir; // private to the user, like the runtime folder
    }
    const QString path = QDir(folder).filePath(u"zentrel-"_s + tag + u".sock"_s);
    return path.toUtf8().size() < 100 ? path : QDir(QDir::tempPath()).filePath(u"zentrel-"_s + tag + u".sock"_s);
}

} // namespace quorvia
