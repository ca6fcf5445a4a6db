#include "quorvia/platform/single_instance.h"

#include <QCryptographicHash>
#include <QDir>

using namespace Qt::StringLiterals;

namespace quorvia {

QString singleInstanceServerName(const QString& dataDir) {
    // Pipe names are machine-wide: the digest of the user's data folder keeps them per user, and
    // the server is opened for the current user only.
    const QString tag = QString::fromLatin1(
        QCryptographicHash::hash(QDir(dataDir).absolutePath().toLower().toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(16));
    return u"zentrel-"_s + tag;
}

} // namespace quorvia
