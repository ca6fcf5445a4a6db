#include "quorvia/platform/signal_reader.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace quorvia {

namespace {
// Small system files; a failed open (product_uuid is often root-only) gives the empty text.
QString readSmallFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.read(4096)).trimmed();
}
} // namespace

PosixSignalReader::PosixSignalReader(QString root) : _root(std::move(root)) {}

QCoro::Task<DeviceSignals> PosixSignalReader::read() {
    if (_cachedSignals) {
        co_return *_cachedSignals;
    }
    // The same plausibility rules as the Windows outputs.
    const QString uuid = readSmallFile(_root + u"/sys/class/dmi/id/product_uuid"_s);
    const QString guid = machineIdAsGuid(readSmallFile(_root + u"/etc/machine-id"_s));
    DeviceSignals found = parseWindowsSignals(uuid, guid);
    if (!found.isEmpty()) {
        _cachedSignals = found;
    }
    co_return found;
}

std::unique_ptr<SignalReader> createSignalReader(CommandRunner&, Clock) {
    return std::make_unique<PosixSignalReader>();
}

} // namespace quorvia
