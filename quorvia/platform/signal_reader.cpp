/*
 * Checks and reshapes hardware ids as plain text, without reading anything from the system: one
 * function spots values shared by many machines, the other inserts GUID dashes and keeps the
 * digits as they are.
 */
#include "quorvia/platform/signal_reader.h"

#include <QRegularExpression>
#include <QSet>

using namespace Qt::StringLiterals;

namespace quorvia {

bool isConstantHardwareId(const QString& text) {
    const QString id = text.trimmed().toLower();
    static const QStringList known = {
        u"03000200-0400-0500-0006-000700080009"_s,
        u"00020003-0004-0005-0006-000700080009"_s,
        u"12345678-1234-5678-90ab-cddeefaabbcc"_s,
    };
    if (known.contains(id)) {
        return true;
    }
    QSet<QChar> symbols;
    for (const QChar c : id) {
        if (c != u'-') {
            symbols.insert(c);
        }
    }
    // An empty id has no symbols and so counts as constant too; lower-casing above makes F and f
    // one symbol.
    return symbols.size() <= 3;
}

QString machineIdAsGuid(const QString& machineId) {
    static const QRegularExpression hex32(u"^[0-9a-fA-F]{32}$"_s);
    const QString id = machineId.trimmed();
    if (!hex32.match(id).hasMatch()) {
        return {};
    }
    return id.mid(0, 8) + u'-' + id.mid(8, 4) + u'-' + id.mid(12, 4) + u'-' + id.mid(16, 4) + u'-' +
           id.mid(20);
}

} // namespace quorvia
