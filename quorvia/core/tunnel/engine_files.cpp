// The files exchanged with the engine: device.json and runtime.json for it to read, and its
// telemetry files for the client to merge and delete.
#include "quorvia/core/state/l10n.h"
#include "quorvia/core/tunnel/tunnel_controller.h"
#include "quorvia/platform/file_io.h"
#include "quorvia/platform/platform_bridge.h"
#include "quorvia/platform/tunnel_os.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtNumeric>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace quorvia {

namespace engine_files {

constexpr std::size_t kMaxProxyReports = 100;
constexpr qint64 kMaxTelemetryFileBytes = 16 * 1024 * 1024;

// A member that is absent or null counts 0; a number is cut toward zero; anything else is a
// wrong type (std::nullopt).
std::optional<qint64> _count(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return 0;
    }
    if (it->is_number_integer()) {
        return it->get<qint64>();
    }
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        return v > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())
                   ? std::numeric_limits<qint64>::max()
                   : static_cast<qint64>(v);
    }
    if (it->is_number_float()) {
        const double d = std::trunc(it->get<double>());
        if (!std::isfinite(d)) {
            return 0;
        }
        return static_cast<qint64>(std::clamp(d, -9.0e18, 9.0e18));
    }
    return std::nullopt;
}

// Any value as a table key: text as itself, everything else in its JSON form (null for missing).
std::string _keyText(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) {
        return "null";
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    return it->dump(-1, ' ', false, Json::error_handler_t::replace);
}

qint64 _add(qint64 a, qint64 b) {
    qint64 r = 0;
    return qAddOverflow(a, b, &r)
               ? (b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min())
               : r;
}

// One kind of counted report ("token_reports" by "hash", "domain_reports" by "domain"): one
// entry per key value in first-seen order, with "ok" and "fail" summed and one extra member
// folded from every report.
struct CountedReports {
    using Fold = void (*)(Json& entry, const Json& report);
    CountedReports(const char* keyName, const char* extraName, Json extraFirst, Fold fold)
        : key(keyName), extra(extraName), extraStart(std::move(extraFirst)), foldExtra(fold) {}

    const char* key;
    const char* extra;
    Json extraStart;
    Fold foldExtra;
    Json entries = Json::array();
    std::map<std::string, std::size_t> index;

    // Merges one file's list; false when the list or a count in it has a wrong type (what was
    // merged before that stays merged).
    bool add(const Json& list) {
        if (!list.is_array()) {
            return false;
        }
        for (const Json& r : list) {
            if (!r.is_object()) {
                continue;
            }
            auto [pos, added] = index.emplace(_keyText(r, key), entries.size());
            if (added) {
                Json entry = Json::object();
                entry[key] = r.contains(key) ? r[key] : Json();
                entry["ok"] = 0;
                entry["fail"] = 0;
                entry[extra] = extraStart;
                entries.push_back(std::move(entry));
            }
            Json& entry = entries[pos->second];
            for (const char* count : {"ok", "fail"}) {
                const auto n = _count(r, count);
                if (!n) {
                    return false;
                }
                entry[count] = _add(entry[count].get<qint64>(), *n);
            }
            foldExtra(entry, r);
        }
        return true;
    }
};

// A token's last non-empty error text wins.
void foldTokenError(Json& entry, const Json& report) {
    if (const auto error = report.find("error"); error != report.end() && !error->is_null()) {
        const std::string text = _keyText(report, "error");
        if (!text.empty()) {
            entry["error"] = text;
        }
    }
}

// A domain stays learned once any report says so.
void foldDomainLearned(Json& entry, const Json& report) {
    const auto learned = report.find("learned");
    if (learned != report.end() && learned->is_boolean() && learned->get<bool>()) {
        entry["learned"] = true;
    }
}

struct Merge {
    Json proxyReports = Json::array();
    CountedReports tokens{"hash", "error", Json(""), foldTokenError};
    CountedReports domains{"domain", "learned", Json(false), foldDomainLearned};
    qint64 connections = 0;
    qint64 bytesUp = 0;
    qint64 bytesDown = 0;
    Json client = Json::object();

    // Merges one decoded file in member order; a member of a wrong type ends the file, and what was
    // merged from it before stays merged.
    void file(const Json& doc) {
        if (!doc.is_object()) {
            return;
        }
        if (const auto it = doc.find("proxy_reports"); it != doc.end()) {
            if (!it->is_array()) {
                return;
            }
            for (const Json& r : *it) {
                if (r.is_object()) {
                    proxyReports.push_back(r);
                }
            }
        }
        if (const auto it = doc.find("token_reports"); it != doc.end() && !tokens.add(*it)) {
            return;
        }
        if (const auto it = doc.find("domain_reports"); it != doc.end() && !domains.add(*it)) {
            return;
        }
        if (const auto it = doc.find("traffic"); it != doc.end() && it->is_object()) {
            for (auto [key, total] : {std::pair{"connections", &connections}, std::pair{"bytes_up", &bytesUp},
                                      std::pair{"bytes_down", &bytesDown}}) {
                const auto n = _count(*it, key);
                if (!n) {
                    return;
                }
                *total = _add(*total, *n);
            }
        }
        if (const auto it = doc.find("client"); it != doc.end() && it->is_object()) {
            client = *it;
        }
    }

    Json result() const {
        Json out = Json::object();
        Json proxies = Json::array();
        for (std::size_t i = 0; i < proxyReports.size() && i < kMaxProxyReports; ++i) {
            proxies.push_back(proxyReports[i]);
        }
        out["proxy_reports"] = std::move(proxies);
        out["token_reports"] = tokens.entries;
        out["domain_reports"] = domains.entries;
        out["traffic"] = {{"connections", connections}, {"bytes_up", bytesUp}, {"bytes_down", bytesDown}};
        out["client"] = client;
        return out;
    }
};

} // namespace engine_files

QString WindowsTunnelController::_dataDir() const {
    return dataFolderFromEnvironment(_os->dataFallbackBase());
}

QString WindowsTunnelController::_dataFile(const QString& name) const {
    return QDir(QDir(_dataDir()).filePath(u"runtime"_s)).filePath(name);
}

QString WindowsTunnelController::_telemetryDir() const {
    return QDir(_dataDir()).filePath(u"telemetry"_s);
}

QCoro::Task<void> WindowsTunnelController::_writeAtomic(QString path, QByteArray text) {
    // device.json holds the plain device secret: the folder and the file are the user's alone.
    if (!makeFolder(QFileInfo(path).absolutePath(), FilePrivacy::ownerOnly)) {
        throw TunnelError(quorvia::tr(u"Could not create the folder "_s, u"پوشه ساخته نشد: "_s) +
                          QDir::toNativeSeparators(QFileInfo(path).absolutePath()));
    }
    if (!writeFileAtomically(path, text, FilePrivacy::ownerOnly)) {
        throw TunnelError(quorvia::tr(u"Could not write the file "_s, u"فایل نوشته نشد: "_s) +
                          QDir::toNativeSeparators(path));
    }
    co_return;
}

QCoro::Task<void> WindowsTunnelController::applyRuntime(QString deviceId, QString deviceSecret,
                                                        QString runtimeJson) {
    Json device = Json::object();
    device["device_id"] = toStd(deviceId);
    device["device_secret"] = toStd(deviceSecret);
    // A renewal changes the permit only: a file that already holds these bytes is left as it is.
    const std::pair<QString, QByteArray> files[] = {{_dataFile(u"device.json"_s), dumpJson(device)},
                                                    {_dataFile(u"runtime.json"_s), runtimeJson.toUtf8()}};
    for (std::size_t i = 0; i < std::size(files); ++i) {
        QFile current(files[i].first);
        if (!current.open(QIODevice::ReadOnly) || current.read(files[i].second.size() + 1) != files[i].second) {
            current.close();
            co_await _writeAtomic(files[i].first, files[i].second);
        }
    }
    _hasRuntime = true;
    _requireLease = true;
}

QCoro::Task<void> WindowsTunnelController::clearRuntime() {
    if (status()) {
        co_await stop();
    }
    _hasRuntime = false;
    _requireLease = false;
    for (const QString& name : {u"runtime.json"_s, u"device.json"_s}) {
        const QString path = _dataFile(name);
        if (QFileInfo::exists(path)) {
            QFile::remove(path);
        }
    }
}

QCoro::Task<std::optional<Json>> WindowsTunnelController::drainTelemetry() {
    co_return co_await drainTelemetryDir(_telemetryDir());
}

QCoro::Task<std::optional<Json>> WindowsTunnelController::drainTelemetryDir(QString folder) {
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists()) {
        co_return std::nullopt;
    }
    QStringList files;
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::NoSort);
    for (const QFileInfo& info : entries) {
        if (info.fileName().startsWith(u"t_"_s) && info.filePath().endsWith(u".json"_s)) {
            files.append(info.filePath());
        }
    }
    if (files.isEmpty()) {
        co_return std::nullopt;
    }
    // Plain character-code order of the full paths.
    std::sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseSensitive) < 0;
    });

    engine_files::Merge merge;
    for (const QString& path : files) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.read(engine_files::kMaxTelemetryFileBytes);
            file.close();
            if (const std::optional<Json> doc = parseJson(bytes)) {
                merge.file(*doc);
            }
        }
        // Deleted whatever it held; a file that cannot be deleted is read again next time.
        QFile::remove(path);
    }
    co_return merge.result();
}

} // namespace quorvia
