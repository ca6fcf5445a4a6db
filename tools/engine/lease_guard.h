#pragma once

#include <QDateTime>
#include <QFileSystemWatcher>
#include <QMutex>
#include <QObject>
#include <QTimer>

namespace tolva {

// Decides whether new connections may be proxied under the permit in runtime.json: the permit's
// payload must decode and its "hard_expires_at" lie in the future or less than the client's
// renewal window (33 s) in the past, and device.json must hold the device's credentials. Re-reads both files whenever they change and says so on its output when
// the decision changes.
class LeaseGuard : public QObject {
    Q_OBJECT
public:
    LeaseGuard(bool required, QString runtimePath, QString devicePath, QObject* parent = nullptr);

    // True when a new connection may be proxied; otherwise `reason` says why not. Any relay
    // loop's thread may ask.
    bool allows(QString* reason = nullptr);

private:
    void reload(); // with _lock held
    void watchFiles(); // on the guard's own thread
    void report();
    QString fileSignature(const QString& path) const;

    bool _required;
    QString _runtimePath;
    QString _devicePath;
    QString _signature; // of both files when last read
    QString _problem;   // empty: the permit is usable until _hardExpiry
    QDateTime _hardExpiry;
    int _lastState = -1; // 1 allowed, 2 allowed while it is renewed, 0 refused, -1 not yet said
    QRecursiveMutex _lock; // the decision and the signature
    QFileSystemWatcher _watcher;
    QTimer _expiryCheck;
};

} // namespace tolva
