#include "quorvia/platform/login_item.h"

using namespace Qt::StringLiterals;

namespace quorvia {

QString windowsRunCommand(const QString& programPath) {
    // A path cannot hold a double quote on Windows, so quoting it whole is enough.
    QString path = programPath;
    path.replace(u'/', u'\\');
    return u"\""_s + path + u"\" "_s + QString(kStartMinimizedArgument);
}

} // namespace quorvia
