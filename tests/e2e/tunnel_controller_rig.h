#pragma once
// A tunnel controller over the real engine and sing-box stand-ins in a private engine folder,
// with its data folder, configuration folder and ports private to the test.

#include "quorvia/core/state/app_store.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/core/tunnel/tunnel_controller.h"
#include "quorvia/platform/tunnel_os.h"
#include "tests/e2e/tunnel_rig.h"

#include <chrono>

namespace quorvia::testing {

inline void useEnglish() {
    TempFolder dir;
    dir.write(QStringLiteral("s.json"), R"({"lang":"en"})");
    AppLocale::instance().load(*AppStore::openNow(dir.file(QStringLiteral("s.json"))));
}

// The error a task ends with; empty when it succeeded. (QCoro::waitFor never returns from a task
// that throws, so tests await this wrapper instead.)
inline QCoro::Task<QString> failureOf(QCoro::Task<void> task) {
    try {
        co_await task;
    } catch (const TunnelError& e) {
        co_return e.message().isEmpty() ? QStringLiteral("(empty error)") : e.message();
    } catch (...) {
        co_return QStringLiteral("(unexpected exception)");
    }
    co_return QString();
}

// The system's own TunnelOs, except that a test may name the physical network's DNS servers.
class DnsChoosingOs : public TunnelOs {
public:
    explicit DnsChoosingOs(std::shared_ptr<TunnelOs> real) : _real(std::move(real)) {}
    QCoro::Task<void> killStaleProcesses(QString engineFolder) override {
        co_await _real->killStaleProcesses(engineFolder);
    }
    QCoro::Task<void> disableSystemProxyIfOurs(quint16 port) override {
        co_await _real->disableSystemProxyIfOurs(port);
    }
    QCoro::Task<QStringList> physicalDnsCandidates() override {
        if (dns) {
            QStringList chosen = *dns; // a copy: the task's result is moved from
            co_return chosen;
        }
        co_return co_await _real->physicalDnsCandidates();
    }
    QString configFolder(const QString& dataDir) const override { return _real->configFolder(dataDir); }
    QString executableName(const QString& stem) const override { return _real->executableName(stem); }
    QString dataFallbackBase() const override { return _real->dataFallbackBase(); }

    std::optional<QStringList> dns; // unset: the system's answer

private:
    std::shared_ptr<TunnelOs> _real;
};

class TunnelRig {
public:
    TunnelRig()
        : _appdata("APPDATA", _home.file(QStringLiteral("appdata")).toUtf8()),
          _runtimeDir("XDG_RUNTIME_DIR", _home.path().toUtf8()), _port(freeTcpPort()),
          _socksPort("SINGBOX_STANDIN_SOCKS_PORT", QByteArray::number(_port)) {
        auto chooser = std::make_shared<DnsChoosingOs>(createTunnelOs());
        os = chooser;
        controller = std::make_unique<WindowsTunnelController>(chooser);
        controller->baseDirOverride = engine.base();
        controller->enginePort = _port;
        controller->settleDelay = std::chrono::milliseconds(10);
        // Short pauses, and enough tries for a slow engine start (a refused try ends at once).
        controller->readyPause = std::chrono::milliseconds(50);
        controller->readyTries = 150;
        controller->singBoxSurvival = std::chrono::milliseconds(800);
    }
    ~TunnelRig() {
        if (controller) {
            await(controller->stop());
        }
    }

    QString start() { return await(failureOf(controller->start())); }
    QString configFile() const { return _home.file(QStringLiteral("zentrel/tolva_singbox.json")); }
    QString dataDir() const { return _home.file(QStringLiteral("appdata/Quorvia")); }
    quint16 port() const { return _port; }
    // The running processes of this rig with the given file name.
    QList<pid_t> processesNamed(const QString& name) const {
        QList<pid_t> out;
        for (pid_t pid : engine.processes()) {
            if (QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))).fileName() == name) {
                out.append(pid);
            }
        }
        return out;
    }
    int countInLog(const QString& text) const { return int(controller->logs().count(text)); }

    EngineRig engine;
    std::shared_ptr<DnsChoosingOs> os; // set `os->dns` to choose the physical DNS servers
    std::unique_ptr<WindowsTunnelController> controller;

private:
    TempFolder _home;
    ScopedEnv _appdata;
    ScopedEnv _runtimeDir;
    quint16 _port;
    ScopedEnv _socksPort;
};

} // namespace quorvia::testing
