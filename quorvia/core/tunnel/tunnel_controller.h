#pragma once

// core/tunnel: the engine and sing-box as child processes (`WindowsTunnelController`), the files
// shared with the engine, the sing-box configuration and the route verifier.

#include "quorvia/base/clock.h"
#include "quorvia/base/json.h"
#include "quorvia/core/tunnel/tunnel_config.h"
#include "quorvia/core/tunnel/tunnel_interface.h"

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace quorvia {

class TunnelOs;

// Runs the system-wide tunnel: starts the connection engine, waits until it listens, starts
// sing-box with the strictest configuration that stays up, watches both, stops them, removes
// leftovers of earlier runs and keeps a bounded bilingual log. It also owns the files exchanged
// with the engine (device.json, runtime.json and the telemetry folder).
//
// One controller lives for the life of the client. Callers run start(), stop() and
// configureOpera() one at a time; the controller itself does not queue them.
class WindowsTunnelController : public QObject, public TunnelControl {
    Q_OBJECT
public:
    explicit WindowsTunnelController(std::shared_ptr<TunnelOs> os, QObject* parent = nullptr);
    ~WindowsTunnelController() override;

    // A controller with the operating system's own facilities.
    static std::unique_ptr<WindowsTunnelController> createController();

    // Timings and locations; tests shorten or redirect them.
    quint16 enginePort = kEnginePort;           // the engine's --port and the socks outbound
    std::chrono::milliseconds settleDelay{300}; // after killing leftovers
    int readyTries = 30;                        // readiness probes of the engine port
    std::chrono::milliseconds readyConnectTimeout{250};
    std::chrono::milliseconds readyPause{250};       // after a failed probe
    std::chrono::milliseconds singBoxSurvival{1500}; // sing-box must stay up this long
    std::chrono::milliseconds reapTimeout{5000};     // how long stop() waits for a killed child
    Clock clock = systemClock();                     // time stamps of the log
    QString baseDirOverride;                         // empty: the folder of the running executable

    // Always true; the tunnel needs no further permission here.
    QCoro::Task<bool> prepare();
    // Stores the routing mode, the proxy id and the automatic flag; restarts a running tunnel
    // (status() stays true meanwhile). Throws TunnelError when the restart fails.
    QCoro::Task<void> configureOpera(QString mode, QString proxy, bool automatic);
    // Starts the engine and sing-box. Returns at once when already running. Throws TunnelError
    // ("engine files missing", the engine not becoming ready, sing-box failing at every level, a
    // program that cannot be launched or a configuration that cannot be written); everything
    // started is stopped again before it throws.
    QCoro::Task<void> start();
    QCoro::Task<void> stop() override;
    bool status() const override { return _running || _restarting; }
    // The whole log, newest at the end.
    QString logs() const { return _logBuffer; }

    QCoro::Task<void> applyRuntime(QString deviceId, QString deviceSecret, QString runtimeJson) override;
    QCoro::Task<void> clearRuntime() override;
    QCoro::Task<std::optional<Json>> drainTelemetry() override;
    // Merges and deletes the telemetry files (t_*.json) directly in `folder`; never throws.
    static QCoro::Task<std::optional<Json>> drainTelemetryDir(QString folder);
    // Writes `text` to `path` + ".tmp" (owner-only), flushed, then renames it over `path`.
    // Throws TunnelError on failure; the old file stays intact.
    static QCoro::Task<void> _writeAtomic(QString path, QByteArray text);

    // Appends child output or a message to the log: one stamped line per non-empty line, ANSI
    // escapes removed, the buffer cut to its last 15000 characters past 20000.
    void _log(const QString& text);

    // Paths, computed afresh on each use.
    QString _baseDir() const;
    QString engineDir() const;
    QString _engineExe() const;
    QString _singBoxExe() const;
    QString singBoxConfigPath() const;
    QString _dataDir() const;
    QString _dataFile(const QString& name) const;
    QString _telemetryDir() const;

    // The arguments the next start passes to the engine.
    QStringList engineArguments() const;

    const QString& operaMode() const { return _operaMode; }
    const QString& operaProxy() const { return _operaProxy; }
    bool operaAuto() const { return _operaAuto; }
    bool hasRuntime() const { return _hasRuntime; }
    bool requireLease() const { return _requireLease; }
    // The physical network's DNS server the running tunnel was started with (nothing when none
    // was found), and the one the network has now; the look-up never throws.
    const std::optional<QString>& startedDns() const { return _startedDns; }
    QCoro::Task<std::optional<QString>> currentPhysicalDns();

Q_SIGNALS:
    // status() changed.
    void changed();
    // One line as it was added to the log, time stamp included: for live views and measurements.
    void logged(const QString& line);

private:
    QCoro::Task<void> _startSteps();
    QCoro::Task<bool> _waitForEngineReady();
    QCoro::Task<bool> _startSingBox(std::optional<QString> dns);
    QCoro::Task<void> _killStaleProcesses();
    QCoro::Task<void> _disableSystemProxyIfOurs();
    // The physical network's usable DNS server; runs on its own without touching the controller.
    static QCoro::Task<std::optional<QString>> _physicalDns(std::shared_ptr<TunnelOs> os);
    QCoro::Task<QProcess*> _launch(QString program, QStringList args);
    void _watch(QPointer<QProcess> process, QString label);
    void _childExited(QProcess* process, const QString& label, int code);
    QCoro::Task<void> _reap(QPointer<QProcess> process);
    void _setRunning(bool running);

    std::shared_ptr<TunnelOs> _os;
    QPointer<QProcess> _engineProcess;
    QPointer<QProcess> _singBoxProcess;
    QString _logBuffer;
    bool _running = false;
    bool _restarting = false;
    QString _operaMode = QStringLiteral("all");
    QString _operaProxy = QStringLiteral("auto_am");
    bool _operaAuto = false;
    bool _hasRuntime = false;
    bool _requireLease = false;
    std::optional<QString> _startedDns;
};

} // namespace quorvia
