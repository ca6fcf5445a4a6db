#include "tools/engine/lease_guard.h"

#include "tools/engine/engine.h"
#include "quorvia/base/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tolva {

namespace {

// Past the permit's hard expiry the client keeps the tunnel up for 30 more seconds while it tries
// to renew it, and stops on the 31st. The engine relays through that window (with a little room
// for the client's one-second tick), so that a tunnel the client shows as up carries traffic;
// after it nothing new is relayed, whatever the client does.
constexpr qint64 kRenewalWindowMs = 33000;

std::optional<quorvia::Json> readJsonObject(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    auto doc = quorvia::parseJson(f.read(4 * 1024 * 1024));
    if (!doc || !doc->is_object()) {
        return std::nullopt;
    }
    return doc;
}

} // namespace

LeaseGuard::LeaseGuard(bool required, QString runtimePath, QString devicePath, QObject* parent)
    : QObject(parent), _required(required), _runtimePath(std::move(runtimePath)),
      _devicePath(std::move(devicePath)) {
    if (!_required) {
        return;
    }
    // The client replaces the files by renaming, so their folders are watched as well.
    for (const QString& path : {_runtimePath, _devicePath}) {
        if (path.isEmpty()) {
            continue;
        }
        const QString folder = QFileInfo(path).absolutePath();
        if (QFileInfo(folder).isDir()) {
            _watcher.addPath(folder);
        }
        if (QFileInfo::exists(path)) {
            _watcher.addPath(path);
        }
    }
    const auto changed = [this] {
        {
            const QMutexLocker hold(&_lock);
            reload();
        }
        report();
    };
    connect(&_watcher, &QFileSystemWatcher::directoryChanged, this, changed);
    connect(&_watcher, &QFileSystemWatcher::fileChanged, this, changed);
    // Notices the moment the permit runs out, and files that appear in a folder created later.
    _expiryCheck.setInterval(1000);
    connect(&_expiryCheck, &QTimer::timeout, this, [this] {
        {
            const QMutexLocker hold(&_lock);
            if (fileSignature(_runtimePath) + fileSignature(_devicePath) != _signature) {
                reload();
            }
        }
        report();
    });
    _expiryCheck.start();
    {
        const QMutexLocker hold(&_lock);
        reload();
    }
    report();
}

QString LeaseGuard::fileSignature(const QString& path) const {
    const QFileInfo info(path);
    if (!info.exists()) {
        return u"-|"_s;
    }
    return QString::number(info.lastModified().toMSecsSinceEpoch()) + u':' + QString::number(info.size()) +
           u':' + QString::number(info.metadataChangeTime().toMSecsSinceEpoch()) + u'|';
}

void LeaseGuard::watchFiles() {
    for (const QString& path : {_runtimePath, _devicePath}) {
        if (!path.isEmpty() && QFileInfo::exists(path) && !_watcher.files().contains(path)) {
            _watcher.addPath(path);
        }
    }
}

void LeaseGuard::reload() {
    _signature = fileSignature(_runtimePath) + fileSignature(_devicePath);
    if (QThread::currentThread() == thread()) {
        watchFiles();
    } else {
        QMetaObject::invokeMethod(this, &LeaseGuard::watchFiles, Qt::QueuedConnection);
    }
    _hardExpiry = {};
    if (_runtimePath.isEmpty()) {
        _problem = u"no permit file was given"_s;
        return;
    }
    const auto runtime = readJsonObject(_runtimePath);
    if (!runtime) {
        _problem = QFileInfo::exists(_runtimePath) ? u"the permit file is malformed"_s
                                                   : u"the permit file is missing"_s;
        return;
    }
    const auto payloadText = runtime->find("payload");
    std::optional<quorvia::Json> payload;
    if (payloadText != runtime->end() && payloadText->is_string()) {
        payload = quorvia::parseJson(QByteArray::fromStdString(payloadText->get<std::string>()));
    }
    if (!payload || !payload->is_object() || !payload->contains("hard_expires_at") ||
        !(*payload)["hard_expires_at"].is_number()) {
        _problem = u"the permit has no readable hard expiry"_s;
        return;
    }
    const double seconds = (*payload)["hard_expires_at"].get<double>();
    if (!std::isfinite(seconds)) {
        _problem = u"the permit has no readable hard expiry"_s;
        return;
    }
    const auto device = readJsonObject(_devicePath);
    if (!device || !device->contains("device_id") || !(*device)["device_id"].is_string() ||
        !device->contains("device_secret") || !(*device)["device_secret"].is_string()) {
        _problem = u"the device file is missing or malformed"_s;
        return;
    }
    _problem.clear();
    _hardExpiry =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::clamp(seconds, -1e15, 1e15) * 1000.0));
}

bool LeaseGuard::allows(QString* reason) {
    if (!_required) {
        return true;
    }
    const QMutexLocker hold(&_lock);
    if (fileSignature(_runtimePath) + fileSignature(_devicePath) != _signature) {
        reload();
    }
    QString why = _problem;
    if (why.isEmpty() && QDateTime::currentDateTime() >= _hardExpiry.addMSecs(kRenewalWindowMs)) {
        why = u"the permit expired at "_s + _hardExpiry.toUTC().toString(Qt::ISODate);
    }
    if (reason) {
        *reason = why;
    }
    return why.isEmpty();
}

void LeaseGuard::report() {
    const QMutexLocker hold(&_lock);
    QString why;
    const bool allowed = allows(&why);
    const bool renewing = allowed && _required && QDateTime::currentDateTime() >= _hardExpiry;
    const int state = renewing ? 2 : allowed ? 1 : 0;
    if (state == _lastState) {
        return;
    }
    _lastState = state;
    if (state == 1) {
        say(u"lease: permit valid until "_s + _hardExpiry.toUTC().toString(Qt::ISODate) +
            u"; proxying new connections"_s);
    } else if (state == 2) {
        say(u"lease: the permit expired at "_s + _hardExpiry.toUTC().toString(Qt::ISODate) +
            u"; proxying until "_s + _hardExpiry.addMSecs(kRenewalWindowMs).toUTC().toString(Qt::ISODate) +
            u" while it is renewed"_s);
    } else {
        say(u"lease: "_s + why + u"; new connections are refused"_s);
    }
}

} // namespace tolva
