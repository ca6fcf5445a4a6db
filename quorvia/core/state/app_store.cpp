#include "quorvia/core/state/app_store.h"

#include "quorvia/platform/file_io.h"

#include <QFile>
#include <QStringDecoder>

namespace quorvia {

AppStore::AppStore(QString path) : _path(std::move(path)) {}

std::unique_ptr<AppStore> AppStore::openNow(const QString& path) {
    std::unique_ptr<AppStore> store(new AppStore(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return store;
    }
    const QByteArray bytes = file.readAll();
    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(strict.decode(bytes));
    if (strict.hasError()) {
        return store;
    }
    if (auto parsed = parseJson(bytes); parsed && parsed->is_object()) {
        store->_values = std::move(*parsed);
    }
    return store;
}

QCoro::Task<std::unique_ptr<AppStore>> AppStore::open(QString path) {
    co_return openNow(path);
}

Json AppStore::value(const QString& key) const {
    const auto it = _values.find(toStd(key));
    return it == _values.end() ? Json() : *it;
}

bool AppStore::contains(const QString& key) const {
    return _values.contains(toStd(key));
}

QString AppStore::string(const QString& key, const QString& fallback) const {
    const auto it = _values.find(toStd(key));
    return it != _values.end() && it->is_string() ? fromStd(it->get<std::string>()) : fallback;
}

bool AppStore::boolean(const QString& key, bool fallback) const {
    const auto it = _values.find(toStd(key));
    return it != _values.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

Json AppStore::map(const QString& key) const {
    const auto it = _values.find(toStd(key));
    return it != _values.end() && it->is_object() ? *it : Json::object();
}

bool AppStore::apply(const QString& key, Json value) {
    const std::string name = toStd(key);
    const auto it = _values.find(name);
    if (value.is_null()) {
        if (it == _values.end()) {
            return false;
        }
        _values.erase(it);
        return true;
    }
    if (it != _values.end() && *it == value) {
        return false;
    }
    _values[name] = std::move(value);
    return true;
}

// A change that leaves the state as it is writes nothing, unless the file is behind after a
// failed write.
QCoro::Task<void> AppStore::put(QString key, Json value) {
    if (apply(key, std::move(value)) || !_lastFlushOk) {
        _flush();
    }
    co_return;
}

QCoro::Task<void> AppStore::putAll(std::vector<std::pair<QString, Json>> entries) {
    bool changed = false;
    for (auto& [key, value] : entries) {
        changed = apply(key, std::move(value)) || changed;
    }
    if (changed || !_lastFlushOk) {
        _flush();
    }
    co_return;
}

// Each flush encodes the whole map as it is now and completes before returning, so two puts
// issued back to back never interleave their writes and the file always ends at the latest state.
bool AppStore::_flush() {
    // The state holds the account, the device id and the cached permit: the user's eyes only.
    _lastFlushOk = writeFileAtomically(_path, dumpJson(_values), FilePrivacy::ownerOnly);
    return _lastFlushOk;
}

} // namespace quorvia
