/*
 * Keeps the form's values and rules apart from its widgets and runs the account requests. Actions
 * check their conditions, change the fields and then emit changed(), followed by focusRequested()
 * where the user should continue. The two coroutines mark themselves as running before they wait,
 * and afterwards check that the object still exists and is open before touching it.
 */
#include "quorvia/ui/account/login_state.h"
#include "quorvia/base/fire_and_forget.h"

#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/account/account_format.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace quorvia {

// Accepts ASCII, Persian (U+06F0 to U+06F9) and Arabic-Indic (U+0660 to U+0669) digits.
bool isCaptchaDigit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= 0x06F0 && u <= 0x06F9) || (u >= 0x0660 && u <= 0x0669);
}

// The limit counts accepted digits, not characters read, so "a1-b2" gives "12". Digits stay in the
// script they were typed in.
QString filterCaptchaDigits(const QString& text) {
    QString digits;
    for (const QChar c : text) {
        if (digits.size() >= kCaptchaDigitsMax) {
            break;
        }
        if (isCaptchaDigit(c)) {
            digits += c;
        }
    }
    return digits;
}

namespace {

// Failures that say nothing about the challenge: it and the typed digits stay.
bool keepsChallenge(const QString& code) {
    // A code missing from this list makes a failed sign-in replace or drop the challenge.
    static const QStringList codes{u"empty_account"_s, u"invalid_account"_s, u"empty_password"_s,
                                   u"captcha_empty"_s, u"no_server"_s,       u"network"_s,
                                   u"bad_response"_s};
    return codes.contains(code);
}

} // namespace

// The controller is held by reference and must outlive this object. _name copies _prefill, so
// _prefill has to be declared before it.
LoginDialogState::LoginDialogState(AccountController& account, bool startInCreate, QObject* parent)
    : QObject(parent), _account(account),
      _prefill(account.state().signedInAccount.isEmpty() ? account.state().lastAccount
                                                         : account.state().signedInAccount),
      _name(_prefill), _create(startInCreate) {
    connect(&account, &AccountController::changed, this, [this] {
        if (_open) {
            Q_EMIT changed();
        }
    });
}

QString LoginDialogState::supportLink() const {
    return _account.state().config.supportLink;
}

QString LoginDialogState::giftNotice() const {
    return giftNoticeText(_account.state().config);
}

// Silent without an error, so ordinary typing causes no redraw.
void LoginDialogState::_clearError() {
    if (!_error.isEmpty()) {
        _error.clear();
        Q_EMIT changed();
    }
}

void LoginDialogState::setName(const QString& text) {
    _name = text;
    _clearError();
}

void LoginDialogState::setPassword(const QString& text) {
    _password = text;
    _clearError();
}

void LoginDialogState::setRepeat(const QString& text) {
    _repeat = text;
    _clearError();
}

void LoginDialogState::setCaptchaCode(const QString& text) {
    const QString digits = filterCaptchaDigits(text);
    const bool filtered = digits != text;
    _captchaCode = digits;
    // Clearing the error already emits changed(), which shows the filtered text too; hence one
    // signal, not two.
    if (!_error.isEmpty()) {
        _clearError();
    } else if (filtered) {
        Q_EMIT changed(); // the field shows the filtered text
    }
}

void LoginDialogState::toggleShowPassword() {
    _showPassword = !_showPassword;
    Q_EMIT changed();
}

void LoginDialogState::enterPressed(Field field) {
    switch (field) {
    case Field::username:
        Q_EMIT focusRequested(Field::password);
        return;
    case Field::password:
        if (_create) {
            Q_EMIT focusRequested(Field::repeat);
        } else if (captchaShown()) {
            Q_EMIT focusRequested(Field::captcha);
        } else {
            fireAndForget(_submit());
        }
        return;
    case Field::repeat:
    case Field::captcha:
        fireAndForget(_submit());
        return;
    }
}

// With "user1" prefilled, switching to create empties the name and switching back restores it. A
// different typed name survives both ways.
void LoginDialogState::_setMode(bool create) {
    if (_busy || create == _create) {
        return;
    }
    _create = create;
    _error.clear();
    _repeat.clear();
    const QString typed = _name.trimmed();
    if (create && !typed.isEmpty() && typed == _prefill) {
        _name.clear(); // a new account starts from an empty name
    } else if (!create && typed.isEmpty()) {
        _name = _prefill;
    }
    Q_EMIT changed();
}

// The typed digits belonged to the previous picture, so they go with it.
void LoginDialogState::_setCaptcha(std::optional<CaptchaChallenge> challenge) {
    _captcha = std::move(challenge);
    _captchaCode.clear();
}

// A mismatch is reported only once the name and password pass registrationProblem().
bool LoginDialogState::_checkLocally() {
    if (_create) {
        QString code = registrationProblem(_name, _password);
        if (code.isEmpty() && _password != _repeat) {
            code = u"password_mismatch"_s;
        }
        if (!code.isEmpty()) {
            _error = authErrorMessage(code, AuthAction::registerAccount);
            Q_EMIT changed();
            return false;
        }
    } else if (_captcha && _captchaCode.trimmed().isEmpty()) {
        _error = authErrorMessage(u"captcha_empty"_s);
        Q_EMIT changed();
        Q_EMIT focusRequested(Field::captcha);
        return false;
    }
    return true;
}

QCoro::Task<void> LoginDialogState::_submit() {
    if (_busy || !_open || !_checkLocally()) {
        co_return;
    }
    // Set before the first co_await, so a second click or Enter finds it and returns.
    _busy = true;
    _error.clear();
    Q_EMIT changed();

    const bool create = _create;
    QPointer<LoginDialogState> self(this);
    // The dialog may close while the request runs; its answer is then dropped.
    // (No co_await inside a conditional expression: g++ 12 miscompiles it.)
    const QString captchaId = _captcha ? _captcha->id : QString();
    LoginResult result;
    if (create) {
        result = co_await _account.registerAccount(_name, _password);
    } else {
        result = co_await _account.signInWithPassword(_name, _password, _captchaCode, captchaId);
    }
    // The pointer is tested first because _open is itself a member of the object that may be gone.
    if (!self || !_open) {
        co_return;
    }
    if (result.ok) {
        _busy = false;
        Q_EMIT succeeded();
        co_return;
    }
    _busy = false;
    _error = result.message;
    if (!create) {
        // A new challenge replaces the old one; "network" without one keeps picture and digits; an
        // unlisted code without one removes the box's challenge.
        if (result.captcha || !keepsChallenge(result.code)) {
            _setCaptcha(result.captcha);
        }
    }
    Q_EMIT changed();
    // Follows changed(), since the field must be visible and enabled before it can take the focus.
    if (result.captcha && (result.code == u"captcha_required"_s || result.code == u"captcha_wrong"_s)) {
        Q_EMIT focusRequested(Field::captcha);
    }
}

QCoro::Task<void> LoginDialogState::_refreshCaptcha() {
    if (_busy || _captchaLoading || !_open) {
        co_return;
    }
    _captchaLoading = true;
    Q_EMIT changed();
    QPointer<LoginDialogState> self(this);
    // The dialog may close while the picture is fetched; the answer is then dropped.
    const QString captchaId = _captcha ? _captcha->id : QString();
    const LoginResult result = co_await _account.refreshCaptcha(captchaId);
    if (!self || !_open) {
        co_return;
    }
    _captchaLoading = false;
    // Success without a picture counts as a failure, which leaves the current picture and digits
    // in place.
    const bool fresh = result.ok && result.captcha;
    if (fresh) {
        _setCaptcha(result.captcha);
        _error.clear();
    } else {
        _error = result.message;
    }
    Q_EMIT changed();
    if (fresh) {
        Q_EMIT focusRequested(Field::captcha);
    }
}

// Cancels nothing: a running request finishes, and its coroutine then sees the flag and stops.
void LoginDialogState::close() {
    _open = false;
}

} // namespace quorvia
