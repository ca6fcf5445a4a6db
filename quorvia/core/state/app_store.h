#pragma once

// core/state: what the client keeps between runs and the language it speaks: the state store over
// app_state.json (`AppStore`) and the process-wide language (`AppLocale`, l10n.h).

#include "quorvia/base/json.h"

#include <QString>
#include <qcorotask.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quorvia {

// The client's only persistent memory: one JSON object in app_state.json, held in memory and
// written back whole (temporary file, flush to disk, rename) after every change.
// Keys in use: lang, gmail, last_account, device_secrets, share_domains, unreported, device_id,
// cache, dismissed_update, opera_mode, proxy_auto, proxy_manual, start_at_login, auto_connect,
// tray_notice_shown. Unknown keys are kept in order.
class AppStore {
public:
    // Never fails: a missing, unreadable, non-UTF-8, invalid or non-object file gives an empty store.
    static QCoro::Task<std::unique_ptr<AppStore>> open(QString path);
    static std::unique_ptr<AppStore> openNow(const QString& path);

    QString string(const QString& key, const QString& fallback = {}) const;
    bool boolean(const QString& key, bool fallback = false) const;
    // A copy of the stored object, or an empty object when the value is not an object.
    Json map(const QString& key) const;
    // The raw value; null when absent.
    Json value(const QString& key) const;
    bool contains(const QString& key) const;

    // A null value removes the key. Memory changes at once; the write completes before the task.
    // A value equal to the stored one writes nothing.
    QCoro::Task<void> put(QString key, Json value);
    // Applies every entry in order, then writes once (not at all when nothing changed).
    QCoro::Task<void> putAll(std::vector<std::pair<QString, Json>> entries);

    const QString& path() const { return _path; }
    const Json& values() const { return _values; }
    // True when the last write reached the disk.
    bool lastFlushOk() const { return _lastFlushOk; }

private:
    explicit AppStore(QString path);
    // True when the state changed.
    bool apply(const QString& key, Json value);
    bool _flush();

    QString _path;
    Json _values = Json::object();
    bool _lastFlushOk = true;
};

} // namespace quorvia
