// The Windows signal reader is plain Qt over CommandRunner, so it is built and tested everywhere.
#include "quorvia/platform/command_runner.h"
#include "quorvia/platform/signal_reader.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace quorvia {

SignalCommand windowsUuidCommand() {
    return {u"powershell"_s,
            {u"-NoProfile"_s, u"-NonInteractive"_s, u"-Command"_s,
             u"(Get-CimInstance Win32_ComputerSystemProduct).UUID"_s},
            12000};
}

SignalCommand windowsMachineGuidCommand() {
    return {u"reg"_s,
            {u"query"_s, u"HKLM\\SOFTWARE\\Microsoft\\Cryptography"_s, u"/v"_s, u"MachineGuid"_s},
            8000};
}

// Each signal is judged on its own, so one unusable output still leaves the other in the result;
// with neither, the result is empty and _load() treats the read as failed.
DeviceSignals parseWindowsSignals(const QString& powershellOutput, const QString& regOutput) {
    DeviceSignals found;

    static const QRegularExpression lineBreaks(u"[\r\n]+"_s);
    QString firstLine;
    // Output that begins with a line break gives an empty first piece, so blank pieces are skipped
    // until one has text.
    for (const QString& line : powershellOutput.split(lineBreaks)) {
        if (!line.trimmed().isEmpty()) {
            firstLine = line.trimmed();
            break;
        }
    }
    // The anchors demand that the whole line be hex digits and hyphens: a 36-character UUID
    // passes, while an error message with spaces does not.
    static const QRegularExpression uuidShape(u"^[0-9A-Fa-f-]{16,64}$"_s);
    if (uuidShape.match(firstLine).hasMatch() && !isConstantHardwareId(firstLine)) {
        found.insert(u"bios_uuid"_s, firstLine);
    }

    static const QRegularExpression guidShape(u"([0-9A-Fa-f]{8}-[0-9A-Fa-f-]{20,})"_s);
    // Unlike the UUID check this one searches inside the text, because reg prints the key and
    // value names around the GUID.
    const QRegularExpressionMatch guid = guidShape.match(regOutput);
    if (guid.hasMatch() && !isConstantHardwareId(guid.captured(1))) {
        found.insert(u"machine_guid"_s, guid.captured(1));
    }
    return found;
}

WindowsSignalReader::WindowsSignalReader(CommandRunner& runner, Clock clock)
    : _runner(runner), _clock(std::move(clock)) {}

QCoro::Task<DeviceSignals> WindowsSignalReader::read() {
    if (_cachedSignals) {
        co_return *_cachedSignals;
    }
    // After an empty read, calls within emptyRetryMs get an empty answer without launching the
    // commands again. A read in progress skips this pause, so the caller can join it.
    if (!_readTask.running() && _lastEmptyRead && _lastEmptyRead->msecsTo(_clock()) < emptyRetryMs) {
        co_return DeviceSignals{};
    }
    co_return co_await _readTask.join([this] { return _load(); });
}

namespace {
QCoro::Task<QString> outputOf(CommandRunner& runner, SignalCommand command) {
    const CommandResult result = co_await runner.run(command.program, command.args, command.timeoutMs);
    // A failed command becomes empty text, which the parser reads as no signal.
    co_return result.ok() ? result.text() : QString();
}
} // namespace

QCoro::Task<DeviceSignals> WindowsSignalReader::_load() {
    // Both commands run at once; each task is started before either is awaited.
    QCoro::Task<QString> uuid = outputOf(_runner, windowsUuidCommand());
    QCoro::Task<QString> guid = outputOf(_runner, windowsMachineGuidCommand());
    // The limits of 12000 and 8000 overlap, so the slower command sets the wait, not their sum.
    const QString uuidOutput = co_await std::move(uuid);
    const QString guidOutput = co_await std::move(guid);
    const DeviceSignals found = parseWindowsSignals(uuidOutput, guidOutput);
    if (found.isEmpty()) {
        _lastEmptyRead = _clock();
    } else {
        // One signal out of two is enough to be cached, and read() then answers from it without
        // running commands.
        _cachedSignals = found;
        _lastEmptyRead.reset();
    }
    co_return found;
}

} // namespace quorvia
