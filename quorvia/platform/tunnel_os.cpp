// Parsers of the POSIX tunnel helpers; plain text functions, compiled everywhere.
#include "quorvia/platform/tunnel_os.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace quorvia::tunnel_os {

// The whole argument must match, so a longer one that merely begins with this text does not count.
bool isBackendOnlyCommandLine(const QByteArray& cmdline) {
    const QList<QByteArray> args = cmdline.split('\0');
    // The first entry is the program itself.
    return std::find(args.begin() + qMin<qsizetype>(1, args.size()), args.end(), QByteArrayLiteral("--backend-only")) !=
           args.end();
}

QString defaultRouteInterface(const QString& procNetRoute) {
    QString best;
    qint64 bestMetric = std::numeric_limits<qint64>::max();
    const QStringList lines = procNetRoute.split(u'\n', Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QStringList f = line.split(QRegularExpression(u"\\s+"_s), Qt::SkipEmptyParts);
        // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
        if (f.size() < 8 || f[0] == u"Iface"_s) {
            continue;
        }
        bool okFlags = false;
        // Flags are hexadecimal: 0003 is up (1) plus gateway (2), and only the up bit is needed
        // here.
        const uint flags = f[3].toUInt(&okFlags, 16);
        const bool up = okFlags && (flags & 0x1);
        // A default route has both destination and mask zero. The interface tolva-tun is passed
        // over even when its metric is the lowest.
        if (f[1] != u"00000000"_s || f[7] != u"00000000"_s || !up || f[0] == u"tolva-tun"_s) {
            continue;
        }
        bool okMetric = false;
        const qint64 metric = f[6].toLongLong(&okMetric);
        // The strict comparison lets the first of several routes with equal metrics win.
        if (okMetric && metric < bestMetric) {
            bestMetric = metric;
            best = f[0];
        }
    }
    return best;
}

QStringList resolvectlServers(const QString& output) {
    QStringList servers;
    for (const QString& line : output.split(u'\n', Qt::SkipEmptyParts)) {
        // Cutting after "):" instead of at the last colon keeps IPv6 addresses whole: "Link 2
        // (eth0): fe80::1" leaves "fe80::1". Without that mark, everything after the first colon
        // is taken.
        const qsizetype colon = line.indexOf(u"):"_s);
        const QString rest = colon >= 0 ? line.mid(colon + 2) : line.section(u':', 1);
        for (const QString& piece : rest.split(QRegularExpression(u"\\s+"_s), Qt::SkipEmptyParts)) {
            // "192.168.1.1#dns.example" names the server's TLS name after the address.
            servers.append(piece.section(u'#', 0, 0));
        }
    }
    return servers;
}

QStringList resolvConfServers(const QString& text) {
    QStringList servers;
    // Anchored to the start of a line, so an entry commented out with "#" does not match.
    static const QRegularExpression line(u"^\\s*nameserver\\s+(\\S+)"_s, QRegularExpression::MultilineOption);
    auto it = line.globalMatch(text);
    while (it.hasNext()) {
        servers.append(it.next().captured(1));
    }
    return servers;
}

} // namespace quorvia::tunnel_os
