// AccountClient: requests to the account server, with and without the session token, and the
// session wrapper every authenticated request goes through.
#include "quorvia/core/account/account_client.h"

using namespace Qt::StringLiterals;

namespace quorvia {

namespace {

// A 401 answer saying the server signed this device out.
bool isRemoteSignOut(const BackendResult& answer) {
    const QString code = answer.code();
    return answer.statusCode() == 401 && (code == u"device_replaced"_s || code == u"session_revoked"_s);
}

// A 401 answer saying the token is stale or missing.
bool isStaleSession(const BackendResult& answer) {
    const QString code = answer.code();
    return answer.statusCode() == 401 && (code == u"bad_session"_s || code == u"no_session"_s);
}

} // namespace

AccountClient::AccountClient(QString baseUrl, Session& session)
    : _baseUrl(std::move(baseUrl)), _session(session),
      _factory([](QString url) { return std::make_unique<HttpBackendApi>(std::move(url)); }) {}

HttpBackendApi& AccountClient::_api() {
    if (!_http) {
        _http = _factory(_baseUrl);
    }
    return *_http;
}

QCoro::Task<BackendResult> AccountClient::request(QString method, QString path, std::optional<Json> body,
                                                  std::chrono::milliseconds timeout) {
    co_return co_await _api().request(method, path, body, timeout);
}

QCoro::Task<BackendResult> AccountClient::sessionRequest(QString method, QString path, std::optional<Json> body,
                                                         std::chrono::milliseconds timeout) {
    co_return co_await _api().request(method, path, body, timeout, _token);
}

QCoro::Task<BackendResult> AccountClient::_send(QString method, QString path, std::optional<Json> body,
                                                std::chrono::milliseconds timeout,
                                                std::optional<std::chrono::milliseconds> within, bool& signedOut) {
    BackendResult answer = co_await _api().request(method, path, body, timeout, _token, within);
    signedOut = isRemoteSignOut(answer);
    if (signedOut) {
        co_await _session.signedOutRemotely(answer);
    }
    co_return answer;
}

QCoro::Task<BackendResult> AccountClient::authed(QString method, QString path, std::optional<Json> body,
                                                 std::chrono::milliseconds timeout,
                                                 std::optional<std::chrono::milliseconds> within) {
    if (_token.isEmpty()) {
        const bool signedInAgain = co_await _session.signInAgain();
        if (!signedInAgain) {
            co_return _session.offlineAtLastSignIn() ? BackendResult::networkFailure() : BackendResult::noSession();
        }
    }
    bool signedOut = false;
    BackendResult answer = co_await _send(method, path, body, timeout, within, signedOut);
    if (signedOut) {
        co_return answer;
    }
    if (isStaleSession(answer)) {
        _token.clear();
        const bool signedInAgain = co_await _session.signInAgain();
        if (signedInAgain) {
            // Repeated once with the new token, never more.
            answer = co_await _send(method, path, body, timeout, within, signedOut);
            if (signedOut) {
                co_return answer;
            }
        } else if (_session.offlineAtLastSignIn()) {
            co_return BackendResult::networkFailure();
        } else {
            co_return answer;
        }
    }
    if (answer.networkError()) {
        _session.reached(false);
    } else if (answer.statusCode() != 0) {
        _session.reached(true);
    }
    co_return answer;
}

} // namespace quorvia
