#pragma once

#include "tools/engine/engine.h"

#include <QObject>
#include <QTimer>

namespace tolva {

// Writes the counters gathered since the last file as t_<milliseconds>.json into the telemetry
// folder, every interval when there is something to tell and once more at exit. Each file is
// written under a temporary name and renamed, so the client never reads half a file.
class TelemetryWriter : public QObject {
    Q_OBJECT
public:
    TelemetryWriter(const Options& options, Stats& stats, QObject* parent = nullptr);
    // Writes a file now; with `always` also when nothing happened since the last one.
    void flush(bool always);

private:
    const Options& _options;
    Stats& _stats;
    QTimer _timer;
    qint64 _lastStamp = 0;
};

} // namespace tolva
