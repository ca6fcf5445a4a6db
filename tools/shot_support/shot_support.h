#pragma once
// What the screenshot renderers share: a tunnel that never runs, a bridge that opens nothing and
// reads fixed device signals, a pause that lets the event loop lay out and paint, and saving one
// widget as DIR/<name>-<lang>.png. Not part of the product.
#include "quorvia/core/tunnel/tunnel_interface.h"
#include "quorvia/platform/login_item.h"
#include "quorvia/platform/platform_bridge.h"

#include <QCoreApplication>
#include <QDir>
#include <QWidget>
#include <qcorotimer.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

namespace quorvia::shots {

class NoTunnel : public TunnelControl {
public:
    QCoro::Task<void> applyRuntime(QString, QString, QString) override { co_return; }
    QCoro::Task<void> clearRuntime() override { co_return; }
    QCoro::Task<std::optional<Json>> drainTelemetry() override { co_return std::nullopt; }
    bool status() const override { return false; }
    QCoro::Task<void> stop() override { co_return; }
};

// Opens nothing: no link of a renderer ever reaches a browser.
// A start-at-login entry kept in memory.
class QuietLoginItem : public LoginItem {
public:
    bool enabled() const override { return _on; }
    bool setEnabled(bool on) override {
        _on = on;
        return true;
    }

private:
    bool _on = false;
};

class QuietBridge : public PlatformBridge {
public:
    LoginItem* loginItem() override { return &_login; }
    QCoro::Task<QString> appDataDir() override { co_return QString(); }
    QCoro::Task<void> openUrl(QString) override { co_return; }
    QCoro::Task<bool> openLink(QUrl) override { co_return false; }
    QCoro::Task<DeviceSignals> deviceSignals() override {
        co_return DeviceSignals{{QStringLiteral("machine_guid"), QStringLiteral("6f1c3f0e-9a7b-4d2b-8e3c-2b1e7d9c4a55")}};
    }

private:
    QuietLoginItem _login;
};

namespace detail {
template <typename T> QCoro::Task<void> watchRun(QCoro::Task<T> run) {
    try {
        co_await std::move(run);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the renderer failed: %s\n", e.what());
        QCoreApplication::exit(1);
    } catch (...) {
        std::fprintf(stderr, "the renderer failed with an unknown exception\n");
        QCoreApplication::exit(1);
    }
}
} // namespace detail

// Starts a renderer's run from the event loop: an exception it ends with is printed and ends the
// renderer with status 1, instead of leaving it waiting for a quit that never comes.
template <typename T> void startRun(QCoro::Task<T>&& run) {
    auto watcher = detail::watchRun(std::move(run));
    (void)watcher;
}

inline QCoro::Task<void> settle(int ms = 150) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
}

// Saves `widget` as DIR/<name>-<lang>.png; false (and a line on stderr) when it cannot.
inline bool saveShot(QWidget& widget, const QString& dir, const QString& name, const QString& lang) {
    const QString path = QDir(dir).filePath(name + QLatin1Char('-') + lang + QStringLiteral(".png"));
    if (!widget.grab().save(path)) {
        std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace quorvia::shots
