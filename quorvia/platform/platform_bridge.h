#pragma once

#include <QMap>
#include <QString>
#include <QUrl>
#include <qcorotask.h>

#include <functional>
#include <memory>

namespace quorvia {

class CommandRunner;
class LoginItem;

using DeviceSignals = QMap<QString, QString>;

// Reads the machine's hardware identity signals (see the device identity code).
class SignalReader {
public:
    virtual ~SignalReader() = default;
    // Never throws; an empty map when nothing could be read.
    virtual QCoro::Task<DeviceSignals> read() = 0;
};

// The few things the client needs from the operating system.
// Contract: none of the operations throws except openUrl when the opener itself cannot start.
class PlatformBridge {
public:
    virtual ~PlatformBridge() = default;
    // The per-user data folder (not created here).
    virtual QCoro::Task<QString> appDataDir() = 0;
    // Opens http and https links in the default browser; every other scheme, and text that does
    // not parse as a link, is ignored silently.
    virtual QCoro::Task<void> openUrl(QString url) = 0;
    // Hands a link of any scheme to the desktop's link-opening service: the default browser, or
    // the registered handler of its scheme (Telegram's for tg links). Ad and call-to-action links
    // go this way. True when the service took the link; false when it refused it or there is no
    // service. Never throws.
    virtual QCoro::Task<bool> openLink(QUrl url) = 0;
    // Hardware identity signals; an empty map on any error.
    virtual QCoro::Task<DeviceSignals> deviceSignals() = 0;
    // Starting the client at the desktop sign-in; null where it cannot be offered.
    virtual LoginItem* loginItem() { return nullptr; }
};

// Hands an accepted link to the system. Windows: rundll32 url.dll,FileProtocolHandler;
// elsewhere the desktop's opener. Injectable so tests open nothing.
using LinkOpener = std::function<QCoro::Task<void>(QString)>;

// The desktop's link-opening service (QDesktopServices::openUrl, which lives in Qt GUI above this
// layer, so the application hands it in): true when it took the link.
using LinkService = std::function<bool(const QUrl&)>;

// Windows' opener: runs rundll32 with "url.dll,FileProtocolHandler" and the unchanged link, waits
// for it and ignores its output and exit code; throws std::runtime_error when it cannot start.
// Plain Qt over CommandRunner, so it is built and tested everywhere.
LinkOpener rundll32Opener(CommandRunner& runner);

// The data folder from the environment: APPDATA, else LOCALAPPDATA, else `fallbackBase`, + "Quorvia".
QString dataFolderFromEnvironment(const QString& fallbackBase);

// True for links whose parsed scheme is http or https.
bool isWebLink(const QString& url);

class RealPlatformBridge : public PlatformBridge {
public:
    // `signalReader` may be null (no signals are read then). `opener` empty: the platform's default.
    // `service` empty: openLink refuses every link.
    RealPlatformBridge(SignalReader* signalReader, CommandRunner& runner, LinkOpener opener = {},
                       LinkService service = {});
    ~RealPlatformBridge() override;

    QCoro::Task<QString> appDataDir() override;
    QCoro::Task<void> openUrl(QString url) override;
    QCoro::Task<bool> openLink(QUrl url) override;
    QCoro::Task<DeviceSignals> deviceSignals() override;
    LoginItem* loginItem() override { return _loginItem.get(); }
    // The client's start-at-login entry (made by the application, which knows its own path).
    void setLoginItem(std::unique_ptr<LoginItem> item);

    // The opener used when none is injected: rundll32 on Windows, the link service elsewhere.
    static LinkOpener defaultOpener(CommandRunner& runner, LinkService service);

private:
    SignalReader* _signals;
    std::unique_ptr<LoginItem> _loginItem;
    LinkService _service;
    LinkOpener _opener;
};

} // namespace quorvia
