#pragma once

// The sign-in dialog's state and rules, without any widget: the two modes, the local checks,
// the submit and captcha-refresh operations with their handling of the server's answers, and the
// filter of the security-code digits. The dialog widget (login_dialog.h) draws it and forwards
// typing to it; tests drive it alone.

#include "quorvia/core/backend/auth_rules.h"

#include <QObject>
#include <QString>
#include <qcorotask.h>

#include <optional>

namespace quorvia {

class AccountController;

// At most this many digits are accepted in the security-code field.
inline constexpr int kCaptchaDigitsMax = 8;
// The digits 0 to 9, the Persian digits U+06F0 to U+06F9 and the Arabic-Indic digits U+0660 to
// U+0669.
bool isCaptchaDigit(QChar c);
// `text` with every other character removed, cut to kCaptchaDigitsMax digits.
QString filterCaptchaDigits(const QString& text);

class LoginDialogState : public QObject {
    Q_OBJECT
public:
    enum class Field { username, password, repeat, captcha };
    Q_ENUM(Field)

    // Reads the prefill from the controller (the signed-in account, else the last account) and
    // listens to it: every notification is a change of what the dialog shows (configuration).
    explicit LoginDialogState(AccountController& account, bool startInCreate = false,
                              QObject* parent = nullptr);

    AccountController& account() const { return _account; }

    const QString& prefill() const { return _prefill; }
    const QString& name() const { return _name; }
    const QString& password() const { return _password; }
    const QString& repeat() const { return _repeat; }
    const QString& captchaCode() const { return _captchaCode; }
    bool create() const { return _create; }
    const std::optional<CaptchaChallenge>& captcha() const { return _captcha; }
    // The security-code box is on screen: sign-in mode with a challenge.
    bool captchaShown() const { return !_create && _captcha.has_value(); }
    bool captchaLoading() const { return _captchaLoading; }
    bool busy() const { return _busy; }
    bool showPassword() const { return _showPassword; }
    const QString& error() const { return _error; }
    bool isOpen() const { return _open; }

    // The configuration's Telegram support link (empty: none) and the create-mode gift notice.
    QString supportLink() const;
    QString giftNotice() const;

    // Typing. Each clears the error; the digits go through filterCaptchaDigits.
    void setName(const QString& text);
    void setPassword(const QString& text);
    void setRepeat(const QString& text);
    void setCaptchaCode(const QString& text);
    void toggleShowPassword();

    // Enter in a field: the focus moves on, or the form is submitted.
    void enterPressed(Field field);

    void _setMode(bool create);
    // Runs the local checks, then the request; applies the answer only while the dialog is open.
    QCoro::Task<void> _submit();
    QCoro::Task<void> _refreshCaptcha();
    void _clearError();

    // The dialog closed: every answer that arrives from now on is dropped.
    void close();

Q_SIGNALS:
    // One change of the state; the dialog redraws.
    void changed();
    void focusRequested(quorvia::LoginDialogState::Field field);
    // The dialog closes itself after a successful sign-in or registration.
    void succeeded();

private:
    void _setCaptcha(std::optional<CaptchaChallenge> challenge);
    // The checks made before any request; false (with the message shown) when one fails.
    bool _checkLocally();

    AccountController& _account;
    QString _prefill;
    QString _name;
    bool _create;
    QString _password;
    QString _repeat;
    QString _captchaCode;
    std::optional<CaptchaChallenge> _captcha;
    bool _captchaLoading = false;
    bool _busy = false;
    bool _showPassword = false;
    QString _error;
    bool _open = true;
};

} // namespace quorvia
