#include "tools/engine/telemetry_writer.h"

#include "quorvia/base/json.h"
#include "quorvia/platform/file_io.h"

#include <QDateTime>
#include <QDir>

using namespace Qt::StringLiterals;

namespace tolva {

// Options and stats are held by reference, so both must outlive this object.
TelemetryWriter::TelemetryWriter(const Options& options, Stats& stats, QObject* parent)
    : QObject(parent), _options(options), _stats(stats) {
    if (_options.telemetryDir.isEmpty()) {
        return;
    }
    connect(&_timer, &QTimer::timeout, this, [this] { flush(false); });
    _timer.start(_options.telemetryIntervalMs);
}

void TelemetryWriter::flush(bool always) {
    if (_options.telemetryDir.isEmpty()) {
        return;
    }
    const Stats::Taken counts = _stats.take();
    if (!always && counts.empty()) {
        return;
    }
    quorvia::Json doc = quorvia::Json::object();
    doc["traffic"] = {
        {"connections", counts.connections}, {"bytes_up", counts.bytesUp}, {"bytes_down", counts.bytesDown}};
    if (_options.reportDomains) {
        quorvia::Json domains = quorvia::Json::array();
        for (const Stats::Domain& d : counts.domains) {
            domains.push_back({{"domain", d.name}, {"ok", d.ok}, {"fail", d.fail}, {"learned", false}});
        }
        doc["domain_reports"] = std::move(domains);
    }
    doc["client"] = {{"engine", "tolva_engine"},
                     {"app_version", _options.appVersion.toStdString()},
                     {"opera_mode", _options.operaMode.toStdString()},
                     {"opera_proxy", _options.operaProxy.toStdString()}};
    // Names sort in time order; two files in the same millisecond get the next number.
    const qint64 stamp = std::max(QDateTime::currentMSecsSinceEpoch(), _lastStamp + 1);
    const QString path = QDir(_options.telemetryDir).filePath(u"t_%1.json"_s.arg(stamp));
    if (!quorvia::makeFolder(_options.telemetryDir, quorvia::FilePrivacy::ownerOnly) ||
        !quorvia::writeFileAtomically(path, quorvia::dumpJson(doc), quorvia::FilePrivacy::ownerOnly)) {
        complain(u"telemetry: could not write "_s + QDir::toNativeSeparators(path) +
                 u"; kept for the next file"_s);
        _stats.putBack(counts);
        return;
    }
    _lastStamp = stamp;
}

} // namespace tolva
