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
    return __builtin_add_overflow(a, b, &r)
               ? (b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min())
               : r;
}

struct Merge {
    Json proxyReports = Json::array();
    Json tokens = Json::array();
    Json domains = Json::array();
    std::map<std::string, std::size_t> tokenIndex;
    std::map<std::string, std::size_t> domainIndex;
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
        if (const auto it = doc.find("token_reports"); it != doc.end()) {
            if (!it->is_array()) {
                return;
            }
            for (const Json& r : *it) {
                if (!r.is_object()) {
                    continue;
                }
                const std::string key = _keyText(r, "hash");
                auto [pos, added] = tokenIndex.emplace(key, tokens.size());
                if (added) {
                    Json entry = Json::object();
                    entry["hash"] = r.contains("hash") ? r["hash"] : Json();
                    entry["ok"] = 0;
                    entry["fail"] = 0;
                    entry["error"] = "";
                    tokens.push_back(std::move(entry));
                }
                Json& entry = tokens[pos->second];
                const auto ok = _count(r, "ok");
                if (!ok) {
                    return;
                }
                entry["ok"] = _add(entry["ok"].get<qint64>(), *ok);
                const auto fail = _count(r, "fail");
                if (!fail) {
                    return;
                }
                entry["fail"] = _add(entry["fail"].get<qint64>(), *fail);
                if (const auto error = r.find("error"); error != r.end() && !error->is_null()) {
                    const std::string text = _keyText(r, "error");
                    if (!text.empty()) {
                        entry["error"] = text;
                    }
                }
            }
        }
        if (const auto it = doc.find("domain_reports"); it != doc.end()) {
            if (!it->is_array()) {
                return;
            }
            for (const Json& r : *it) {
                if (!r.is_object()) {
                    continue;
                }
                const std::string key = _keyText(r, "domain");
                auto [pos, added] = domainIndex.emplace(key, domains.size());
                if (added) {
                    Json entry = Json::object();
                    entry["domain"] = r.contains("domain") ? r["domain"] : Json();
                    entry["ok"] = 0;
                    entry["fail"] = 0;
                    entry["learned"] = false;
                    domains.push_back(std::move(entry));
                }
                Json& entry = domains[pos->second];
                const auto ok = _count(r, "ok");
                if (!ok) {
                    return;
                }
                entry["ok"] = _add(entry["ok"].get<qint64>(), *ok);
                const auto fail = _count(r, "fail");
                if (!fail) {
                    return;
                }
                entry["fail"] = _add(entry["fail"].get<qint64>(), *fail);
                const auto learned = r.find("learned");
                if (learned != r.end() && learned->is_boolean() && learned->get<bool>()) {
                    entry["learned"] = true;
                }
            }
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
        out["token_reports"] = tokens;
        out["domain_reports"] = domains;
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
    co_await _writeAtomic(_dataFile(u"device.json"_s), dumpJson(device));
    co_await _writeAtomic(_dataFile(u"runtime.json"_s), runtimeJson.toUtf8());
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
