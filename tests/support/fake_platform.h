#pragma once

// Fakes of the platform layer that touch nothing of the machine: a platform bridge with a given
// data folder, scripted hardware signals and a record of every link it was asked to open, and
// the tunnel controller's OS side, which counts the clean-ups asked of it and knows no DNS.

#include "quorvia/platform/login_item.h"
#include "quorvia/platform/platform_bridge.h"
#include "quorvia/platform/tunnel_os.h"

#include <QList>
#include <QStringList>
#include <QUrl>

namespace quorvia::testing {

// A start-at-login entry in memory; `fails` makes every change fail.
class FakeLoginItem : public LoginItem {
public:
    bool enabled() const override { return on; }
    bool setEnabled(bool value) override {
        ++changes;
        if (fails) {
            return false;
        }
        on = value;
        return true;
    }
    bool on = false;
    bool fails = false;
    int changes = 0;
};

class FakeBridge : public PlatformBridge {
public:
    LoginItem* loginItem() override { return &login; }
    FakeLoginItem login;
    QCoro::Task<QString> appDataDir() override;
    // Records the link in `opened`, whatever its scheme; with `openFails` it then throws, like an
    // opener that cannot start.
    QCoro::Task<void> openUrl(QString url) override;
    // Records the link in `links` and answers `linkResult`.
    QCoro::Task<bool> openLink(QUrl url) override;
    // `found` after `delayMs` of event-loop time; every call counts in `reads`; `readsRunning` is
    // how many have not answered yet.
    QCoro::Task<DeviceSignals> deviceSignals() override;

    QString folder;
    QStringList opened;
    bool openFails = false;
    QList<QUrl> links;
    bool linkResult = true;
    DeviceSignals found{
        {QStringLiteral("bios_uuid"), QStringLiteral("4C4C4544-0044-4810-8052-B4C04F564433")},
        {QStringLiteral("machine_guid"), QStringLiteral("6f1c3f0e-9a7b-4d2b-8e3c-2b1e7d9c4a55")}};
    int delayMs = 0;
    int reads = 0;
    int readsRunning = 0;
};

class FakeTunnelOs : public TunnelOs {
public:
    QCoro::Task<void> killStaleProcesses(QString engineFolder) override;
    QCoro::Task<void> disableSystemProxyIfOurs(quint16) override { co_return; }
    QCoro::Task<QStringList> physicalDnsCandidates() override { co_return QStringList(); }
    // The data folder itself.
    QString configFolder(const QString& dataDir) const override { return dataDir; }
    QString executableName(const QString& stem) const override { return stem + executableSuffix; }
    QString dataFallbackBase() const override;

    int kills = 0;
    QString executableSuffix; // "" as on Linux, or ".exe"
};

} // namespace quorvia::testing
