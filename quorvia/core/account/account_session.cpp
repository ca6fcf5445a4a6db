// AccountController: password sign-in, registration, captcha, silent device login, the session
// wrapper every authenticated request goes through, forced sign-out, password setting, sign-out.
#include "quorvia/core/account/account_controller.h"
#include "quorvia/base/fire_and_forget.h"

#include "quorvia/core/state/app_store.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/core/backend/lease_records.h"
#include "quorvia/core/tunnel/tunnel_interface.h"

#include <QRandomGenerator>

using namespace Qt::StringLiterals;

namespace quorvia {

using namespace json_read;

namespace {

// Shared by the POST calls in this part of the controller; other methods name theirs at the call.
const QString kPost = u"POST"_s;

using StoreEntries = std::vector<std::pair<QString, Json>>;

// Re-entrance guard cleared on every way out.
class FlagGuard {
public:
    // Sets the flag without testing it, so the caller has to check it first, as
    // _handleRemoteSignOut does.
    explicit FlagGuard(bool& flag) : _flag(flag) { _flag = true; }
    ~FlagGuard() { _flag = false; }
    // A copy would clear the flag when it died, while the original guard was still in scope.
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

private:
    bool& _flag;
};

} // namespace

// Builds a refusal decided on this side: no server message, no captcha, and no controller state
// touched.
LoginResult AccountController::_refused(const QString& code, AuthAction action) const {
    return LoginResult{false, code, authErrorMessage(code, action), std::nullopt};
}

// Turns a server refusal into a result, passing on a captcha challenge when the answer holds a
// readable one. Only upgrade_required is recorded here as a block; a ban is recorded by
// _silentLogin. It emits nothing, so both callers emit changed() afterwards.
LoginResult AccountController::_loginFailure(const BackendResult& answer, AuthAction action) {
    const QString code = answer.code();
    if (code == u"upgrade_required"_s) {
        blockCode = code;
        blockMessage = answer.message();
    }
    return LoginResult{false, code, authErrorMessage(code, action, answer.message()),
                       CaptchaChallenge::tryParse(_at(answer.data(), "captcha"))};
}

// Checks run in a fixed order and the first problem is returned before any request is made. The
// trimmed captcha text and the normalized name are what _passwordAuth sends, while the password
// goes through untouched.
QCoro::Task<LoginResult> AccountController::signInWithPassword(QString username, QString password,
                                                               QString captchaAnswer, QString captchaId) {
    const QString name = normalizeAccountName(username);
    if (name.isEmpty()) {
        co_return _refused(u"empty_account"_s);
    }
    if (!isValidAccountName(name)) {
        co_return _refused(u"invalid_account"_s);
    }
    if (password.isEmpty()) {
        co_return _refused(u"empty_password"_s);
    }
    const QString answerText = captchaAnswer.trimmed();
    // An empty answer matters only when a captcha id came with it; an ordinary first attempt has
    // neither.
    if (!captchaId.isEmpty() && answerText.isEmpty()) {
        co_return _refused(u"captcha_empty"_s);
    }
    co_return co_await _passwordAuth(u"/api/auth/password-login"_s, name, password, AuthAction::signIn,
                                     captchaId, answerText);
}

QCoro::Task<LoginResult> AccountController::registerAccount(QString username, QString password) {
    // The rules see the name as typed; normalization happens only for the request below.
    const QString problem = registrationProblem(username, password);
    if (!problem.isEmpty()) {
        co_return _refused(problem, AuthAction::registerAccount);
    }
    co_return co_await _passwordAuth(u"/api/auth/register"_s, normalizeAccountName(username), password,
                                     AuthAction::registerAccount);
}

QCoro::Task<LoginResult> AccountController::refreshCaptcha(QString captchaId) {
    Json body = Json::object();
    if (!captchaId.isEmpty()) {
        body["captcha_id"] = toStd(captchaId);
    }
    const BackendResult answer = co_await _client.request(kPost, u"/api/auth/captcha"_s, body);
    if (answer.ok()) {
        if (auto challenge = CaptchaChallenge::tryParse(_at(answer.data(), "captcha"))) {
            co_return LoginResult{true, {}, {}, std::move(challenge)};
        }
        // An answer without a usable picture is unreadable, not a success without a code.
        co_return _refused(u"bad_response"_s);
    }
    co_return LoginResult{false, answer.code(),
                          authErrorMessage(answer.code(), AuthAction::signIn, answer.message()),
                          std::nullopt};
}

QCoro::Task<LoginResult> AccountController::_passwordAuth(QString path, QString username, QString password,
                                                          AuthAction action, QString captchaId,
                                                          QString captchaAnswer) {
    co_await _secretsReady();
    const QString existingSecret = _secrets.value(username);
    Json body{{"username", toStd(username)},
              {"password", toStd(password)},
              {"device_id", toStd(_identity.deviceId())},
              {"platform", toStd(_platform)},
              {"app_version", toStd(_appVersion)}};
    if (!existingSecret.isEmpty()) {
        body["device_secret"] = toStd(existingSecret);
    }
    if (!captchaId.isEmpty()) {
        body["captcha_id"] = toStd(captchaId);
        body["captcha_answer"] = toStd(captchaAnswer);
    }
    const BackendResult answer = co_await _client.request(kPost, path, body);
    if (answer.ok()) {
        if (_str(_at(answer.data(), "session_token")).isEmpty()) {
            co_return _refused(u"bad_response"_s, action);
        }
        const Json& answeredUser = _at(answer.data(), "user");
        QString canonical = _str(_at(answeredUser, "account"));
        if (canonical.trimmed().isEmpty()) {
            canonical = _str(_at(answeredUser, "gmail"));
        }
        canonical = normalizeAccountName(canonical);
        if (!canonical.isEmpty()) {
            username = canonical;
        }
        const Json& issued = _at(answer.data(), "device_secret");
        const bool newSecret = issued.is_string() && !issued.get_ref<const std::string&>().empty();
        if (!newSecret && !existingSecret.isEmpty()) {
            _secrets.insert(username, existingSecret);
        }
        co_await _applyLoginSuccess(answer, username);
        co_return LoginResult::success();
    }
    if (answer.statusCode() == 404 && answer.code() == u"not_found"_s) {
        co_return _refused(u"password_login_off"_s, action); // a server without password sign-in
    }
    LoginResult failure = _loginFailure(answer, action);
    Q_EMIT changed();
    co_return failure;
}

QCoro::Task<LoginResult> AccountController::_deviceLogin() {
    co_await _secretsReady();
    const QString account = signedInAccount;
    const QString secret = deviceSecret();
    if (account.isEmpty() || secret.isEmpty()) {
        co_return LoginResult{false, u"no_session"_s, {}, std::nullopt};
    }
    const Json body{{"gmail", toStd(account)},
                    {"device_id", toStd(_identity.deviceId())},
                    {"device_secret", toStd(secret)},
                    {"platform", toStd(_platform)},
                    {"app_version", toStd(_appVersion)}};
    const int epoch = _sessionEpoch;
    const BackendResult answer = co_await _client.request(kPost, u"/api/auth/login"_s, body);
    if (_sessionEpoch != epoch || signedInAccount != account) {
        // Signed out (or into another account) meanwhile: this answer changes nothing.
        co_return LoginResult{false, u"no_session"_s, {}, std::nullopt};
    }
    lastLoginOffline = answer.networkError();
    if (answer.ok()) {
        if (_str(_at(answer.data(), "session_token")).isEmpty()) {
            LoginResult failure = _refused(u"bad_response"_s);
            Q_EMIT changed();
            co_return failure;
        }
        co_await _applyLoginSuccess(answer, account);
        co_return LoginResult::success();
    }
    LoginResult failure = _loginFailure(answer, AuthAction::signIn);
    Q_EMIT changed();
    co_return failure;
}

QCoro::Task<bool> AccountController::_silentLogin() {
    const int epoch = _sessionEpoch;
    const LoginResult result = co_await _deviceLogin();
    if (result.ok) {
        co_return true;
    }
    if (_sessionEpoch != epoch) {
        co_return false; // a sign-out happened meanwhile; it already set the mode
    }
    if (result.code == u"network"_s) {
        if (user) {
            mode = AccountMode::offline;
        }
    } else if (result.code == u"banned"_s) {
        blockCode = u"banned"_s;
        blockMessage = result.message;
        mode = AccountMode::signedOut;
    } else {
        mode = AccountMode::signedOut;
        if (result.code == u"password_required"_s || result.code == u"google_required"_s ||
            result.code == u"bad_device_secret"_s) {
            signInNotice = result.message;
        }
    }
    Q_EMIT changed();
    co_return false;
}

QCoro::Task<void> AccountController::_applyLoginSuccess(BackendResult answer, QString account) {
    const Json pending = _store.map(u"unreported"_s);
    if (!pending.empty() && _str(_at(pending, "gmail")) != account) {
        _lease.forgetUnreported();
        co_await _store.put(u"unreported"_s, nullptr);
    }

    signedInAccount = account;
    _client.open(_str(_at(answer.data(), "session_token")));
    const Json& issued = _at(answer.data(), "device_secret");
    if (issued.is_string() && !issued.get_ref<const std::string&>().empty()) {
        _secrets.insert(account, fromStd(issued.get<std::string>()));
    }
    const Json& answeredUser = _at(answer.data(), "user");
    user = UserState::fromJson(answeredUser.is_object() ? answeredUser : Json{{"gmail", toStd(account)}},
                               _clock);

    mode = AccountMode::online;
    signInNotice.clear();
    lastAccount = account;
    if (blockCode == u"banned"_s) {
        blockCode.clear();
        blockMessage.clear();
    }
    StoreEntries signedInEntries{{u"gmail"_s, Json(toStd(account))},
                                 {u"last_account"_s, Json(toStd(account))},
                                 {u"device_secrets"_s, _storedSecrets()}};
    co_await _store.putAll(std::move(signedInEntries));
    co_await _saveCache();

    if (!_identity.identifying()) {
        // Identification may take long (hardware reads); sign-in never waits more than this.
        co_await withTimeLimit(identifyDevice(), identifyAfterLoginTimeout);
    }
    Q_EMIT changed();
    fireAndForget(refreshConfig());
    fireAndForget(refreshUnread());
}

// An absent object keeps the current user state; it does not clear it.
void AccountController::_adoptUser(const std::optional<Json>& object) {
    if (object) {
        user = UserState::fromJson(*object, _clock);
    }
}

QCoro::Task<bool> AccountController::signInAgain() {
    co_await _secretsReady();
    if (signedInAccount.isEmpty() || deviceSecret().isEmpty()) {
        co_return false;
    }
    co_return co_await _silentLogin();
}

void AccountController::reached(bool answered) {
    if (!answered && mode == AccountMode::online) {
        mode = AccountMode::offline;
        Q_EMIT changed();
    } else if (answered && mode == AccountMode::offline) {
        mode = AccountMode::online;
        Q_EMIT changed();
    }
}

QCoro::Task<void> AccountController::signedOutRemotely(BackendResult answer) {
    if (_handlingRemoteSignOut || (mode == AccountMode::signedOut && !_client.hasToken())) {
        co_return;
    }
    FlagGuard guard(_handlingRemoteSignOut);
    co_await _secretsReady();
    const bool wasActive = tunnelActive;
    const QString account = signedInAccount;
    co_await _resetSession();
    mode = AccountMode::signedOut;
    signInNotice = answer.message();
    _secrets.remove(account);
    signedInAccount.clear();
    StoreEntries signedOutEntries{
        {u"gmail"_s, nullptr}, {u"cache"_s, nullptr}, {u"device_secrets"_s, _storedSecrets()}};
    co_await _store.putAll(std::move(signedOutEntries));
    Q_EMIT changed();
    if (wasActive) {
        Q_EMIT forcedStop(ForcedStop{answer.code(), answer.message()});
    }
}

QCoro::Task<void> AccountController::_resetSession() {
    ++_sessionEpoch;
    _client.forget();
    user.reset();
    _lease.endConnection();
    runtime.reset();
    _identity.forget();
    _lease.forgetUnreported();
    co_await _store.put(u"unreported"_s, nullptr);
    blockCode.clear();
    blockMessage.clear();
    unreadMessages = 0;
    co_await _tunnel.clearRuntime();
}

QCoro::Task<LoginResult> AccountController::setPassword(QString currentPassword, QString newPassword) {
    if (!signedIn()) {
        co_return _refused(u"no_session"_s, AuthAction::password);
    }
    const QString problem = passwordProblem(newPassword, signedInAccount);
    if (!problem.isEmpty()) {
        co_return _refused(problem, AuthAction::password);
    }
    const bool needsCurrent = !(user && user->hasPassword == false);
    if (needsCurrent && currentPassword.isEmpty()) {
        co_return _refused(u"current_required"_s, AuthAction::password);
    }
    const int epoch = _sessionEpoch;
    Json body = Json::object();
    if (needsCurrent) {
        body["current_password"] = toStd(currentPassword);
    }
    body["new_password"] = toStd(newPassword);
    const BackendResult answer = co_await _client.authed(kPost, u"/api/auth/password"_s, body);
    const bool alreadySet = !answer.ok() && answer.code() == u"bad_password"_s && !needsCurrent;
    if (!answer.ok() && !alreadySet) {
        co_return LoginResult{false, answer.code(),
                              authErrorMessage(answer.code(), AuthAction::password, answer.message()),
                              std::nullopt};
    }
    if (user && _sessionEpoch == epoch) {
        user = user->withHasPassword();
        co_await _saveCache();
    }
    Q_EMIT changed();
    co_return alreadySet ? _refused(u"password_already_set"_s, AuthAction::password) : LoginResult::success();
}

QCoro::Task<void> AccountController::signOut() {
    co_await _secretsReady();
    co_await _endLiveTunnel();
    if (signedIn() && _client.hasToken()) {
        if (unreportedSeconds > 0) {
            Json body{{"connection_id", 0}};
            body.update(_lease.reportFields(unreportedSeconds));
            // At most this long in all, whatever the server does; the answer is ignored.
            co_await withTimeLimit(
                _client.sessionRequest(kPost, u"/api/tunnel/stop"_s, body, signOutReportTimeout),
                signOutReportTimeout);
        }
        co_await _client.sessionRequest(kPost, u"/api/auth/logout"_s, Json::object());
    }
    co_await _resetSession();
    _secrets.remove(signedInAccount);
    signedInAccount.clear();
    mode = AccountMode::signedOut;
    StoreEntries signedOutEntries{
        {u"gmail"_s, nullptr}, {u"cache"_s, nullptr}, {u"device_secrets"_s, _storedSecrets()}};
    co_await _store.putAll(std::move(signedOutEntries));
    Q_EMIT changed();
}

} // namespace quorvia
