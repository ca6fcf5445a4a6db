#pragma once

#include <QMap>
#include <QString>
#include <QUrl>
#include <qcorotask.h>

#include <functional>

namespace quorvia {

class CommandRunner;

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
    // Hardware identity signals; an empty map on any error.
    virtual QCoro::Task<DeviceSignals> deviceSignals() = 0;
};

// Hands an accepted link to the system. Windows: rundll32 url.dll,FileProtocolHandler;
// elsewhere the desktop's opener. Injectable so tests open nothing.
using LinkOpener = std::function<QCoro::Task<void>(QString)>;

// The data folder from the environment: APPDATA, else LOCALAPPDATA, else `fallbackBase`, + "Quorvia".
QString dataFolderFromEnvironment(const QString& fallbackBase);

// True for links whose parsed scheme is http or https.
bool isWebLink(const QString& url);

class RealPlatformBridge : public PlatformBridge {
public:
    // `signalReader` may be null (no signals are read then). `opener` empty: the platform's default.
    RealPlatformBridge(SignalReader* signalReader, CommandRunner& runner, LinkOpener opener = {});

    QCoro::Task<QString> appDataDir() override;
    QCoro::Task<void> openUrl(QString url) override;
    QCoro::Task<DeviceSignals> deviceSignals() override;

    // The opener used when none is injected: rundll32 on Windows, the desktop opener elsewhere.
    static LinkOpener defaultOpener(CommandRunner& runner);

private:
    SignalReader* _signals;
    LinkOpener _opener;
};

} // namespace quorvia
