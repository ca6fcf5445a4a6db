#pragma once

// core/account internal part: the authenticated client behind AccountController, the one way to
// the account server and the only holder of the session token (memory only: never stored, logged
// or written to a file).

#include "quorvia/base/json.h"
#include "quorvia/core/backend/backend_client.h"

#include <QString>
#include <qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quorvia {

class AccountClient {
public:
    using Factory = std::function<std::unique_ptr<HttpBackendApi>(QString baseUrl)>;

    // What the session does for the client when a request finds it changed.
    class Session {
    public:
        // Signs in again silently with the device secret; false when that is not possible or failed.
        virtual QCoro::Task<bool> signInAgain() = 0;
        // The server signed this device out (another device took its place, the session revoked).
        virtual QCoro::Task<void> signedOutRemotely(BackendResult answer) = 0;
        // A request was answered (true) or found the server unreachable (false).
        virtual void reached(bool answered) = 0;
        // The last sign-in found the server unreachable: a missing session counts as no answer.
        virtual bool offlineAtLastSignIn() const = 0;

    protected:
        ~Session() = default;
    };

    AccountClient(QString baseUrl, Session& session);

    // How requests reach the account server; set before the first request.
    void setFactory(Factory factory) { _factory = std::move(factory); }
    const QString& baseUrl() const { return _baseUrl; }

    bool hasToken() const { return !_token.isEmpty(); }
    // The token of a sign-in that succeeded.
    void open(QString token) { _token = std::move(token); }
    void forget() { _token.clear(); }

    // A request without the token (sign-in, registration, the public configuration).
    QCoro::Task<BackendResult> request(QString method, QString path, std::optional<Json> body = std::nullopt,
                                       std::chrono::milliseconds timeout = kTimeout);
    // A request under the current token as it is, without signing in again (the reports of an
    // ending session, which must not open a new one).
    QCoro::Task<BackendResult> sessionRequest(QString method, QString path, std::optional<Json> body,
                                              std::chrono::milliseconds timeout = kTimeout);
    // Every other authenticated request: adds the token, signs in again silently when there is
    // none or it went stale (and repeats the request once), reacts to the server signing the
    // device out. Never throws. `within` bounds each request as a whole.
    QCoro::Task<BackendResult> authed(QString method, QString path, std::optional<Json> body = std::nullopt,
                                      std::chrono::milliseconds timeout = kTimeout,
                                      std::optional<std::chrono::milliseconds> within = std::nullopt);

    static constexpr std::chrono::milliseconds kTimeout{8000};

private:
    HttpBackendApi& _api();
    // The request under the token; a remote sign-out handled. True in `signedOut` when it was one.
    QCoro::Task<BackendResult> _send(QString method, QString path, std::optional<Json> body,
                                     std::chrono::milliseconds timeout,
                                     std::optional<std::chrono::milliseconds> within, bool& signedOut);

    QString _baseUrl;
    Session& _session;
    Factory _factory;
    std::unique_ptr<HttpBackendApi> _http;
    QString _token;
};

} // namespace quorvia
