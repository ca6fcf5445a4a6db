#pragma once

#include "quorvia/base/clock.h"
#include "quorvia/base/shared_task.h"
#include "quorvia/platform/platform_bridge.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace quorvia {

class CommandRunner;

// Hardware identity signals: "bios_uuid" (the firmware's system UUID) and "machine_guid" (the
// installation's id). An entry is present only when a plausible, non-placeholder value was read.

// True for ids that firmware and virtual machines report for many machines: a few known values,
// and any id that has at most 3 distinct symbols once the dashes are removed (all zeros, all F).
bool isConstantHardwareId(const QString& text);

// Windows: the PowerShell UUID query and the `reg query` of MachineGuid.
struct SignalCommand {
    QString program;
    QStringList args;
    int timeoutMs;
};
SignalCommand windowsUuidCommand();
SignalCommand windowsMachineGuidCommand();

// The first non-empty line of the PowerShell output as "bios_uuid" when it is 16 to 64 hex digits
// and dashes; the first GUID-like match in the reg output as "machine_guid"; placeholders dropped.
DeviceSignals parseWindowsSignals(const QString& powershellOutput, const QString& regOutput);

// Reads the signals with the two Windows commands, both at once. A read that found something is
// kept for the life of the process; after a read that found nothing, further reads give the empty
// map without running anything for `emptyRetryMs`. Concurrent callers share one read.
class WindowsSignalReader : public SignalReader {
public:
    explicit WindowsSignalReader(CommandRunner& runner, Clock clock = systemClock());

    QCoro::Task<DeviceSignals> read() override;

    qint64 emptyRetryMs = 10 * 60 * 1000;

private:
    QCoro::Task<DeviceSignals> _load();

    CommandRunner& _runner;
    Clock _clock;
    std::optional<DeviceSignals> _cachedSignals;
    std::optional<QDateTime> _lastEmptyRead;
    SharedTask<DeviceSignals> _readTask;
};

// Linux and other POSIX systems: the firmware UUID from /sys/class/dmi/id/product_uuid (when
// readable) and /etc/machine-id written as a GUID. `root` prefixes both paths (tests).
class PosixSignalReader : public SignalReader {
public:
    explicit PosixSignalReader(QString root = {});
    QCoro::Task<DeviceSignals> read() override;

private:
    QString _root;
    std::optional<DeviceSignals> _cachedSignals;
};

// /etc/machine-id content (32 hex digits) written as 8-4-4-4-12; empty when it is not one.
QString machineIdAsGuid(const QString& machineId);

// The reader of this operating system.
std::unique_ptr<SignalReader> createSignalReader(CommandRunner& runner, Clock clock = systemClock());

} // namespace quorvia
