#pragma once

#include "quorvia/base/json.h"
#include "tools/account_server/http_listener.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace accountserver {

class ServerCore;

// The local account server: the client's API, a local payment page and an admin panel, served
// on 127.0.0.1. Its data lives in `quorviaDataDir` + "/backend" (an SQLite database and the
// admin key file, both created on first start).
class AccountServer : public QObject {
    Q_OBJECT
public:
    explicit AccountServer(QString quorviaDataDir, QObject* parent = nullptr);
    ~AccountServer() override;

    // Opens the database and listens on 127.0.0.1:`port` (0 = an ephemeral port).
    bool start(quint16 port);
    quint16 port() const;
    int openConnections() const; // HTTP connections being read or answered
    QString errorString() const;

    // Options; set them before start().
    void setClock(std::function<QDateTime()> clock); // every expiry and reset reads this clock
    void setKdfIterations(int iterations);           // PBKDF2 rounds for new passwords
    void setKdfPerSecond(int perSecond);             // key derivations a second, all clients together (20)
    void setSeedDemoData(bool seed);                 // plans, offers, ads, proxies on first start
    // Sizes, deadlines and connection caps of the HTTP listener.
    void setListenerLimits(const ListenerLimits& limits) { _limits = limits; }
    // Called with the id and digits of every new captcha, so tests can answer them.
    void setCaptchaHook(std::function<void(const QString& id, const QString& digits)> hook);

    // Settings of the running server (the same store the admin panel edits); value is JSON text.
    bool setSetting(const QString& key, const QString& jsonValue);
    // The server proxies of the running server (the list the admin panel edits), replaced.
    bool setProxies(const quorvia::Json& list);
    QString baseUrl() const;
    QString backendFolder() const;
    // The clean-up of old telemetry, usage reports, ad nonces and sessions, now (it also runs
    // every ten minutes).
    void prune();

private:
    QString _dataDir;
    QString _error;
    std::function<QDateTime()> _clock;
    int _kdfIterations = 210000;
    int _kdfPerSecond = 20;
    bool _seed = false;
    std::function<void(const QString&, const QString&)> _captchaHook;
    ListenerLimits _limits;
    std::unique_ptr<ServerCore> _core;
    std::unique_ptr<HttpListener> _listener;
};

} // namespace accountserver
