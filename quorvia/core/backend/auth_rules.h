#pragma once

#include "quorvia/base/json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorvia {

// Selects the wording of "rate_limited". (`register` is a C++ keyword, hence `registerAccount`.)
enum class AuthAction { signIn, registerAccount, password };

// A captcha the server asked for: its id and the PNG picture of digits.
struct CaptchaChallenge {
    QString id;
    QByteArray image;

    // A challenge only from an object whose "id" is 16 to 64 of [A-Za-z0-9_-] and whose "image" is
    // a PNG data link of at most 200000 characters decoding to at least 16 bytes with the PNG
    // signature; nothing for anything else. Never throws.
    static std::optional<CaptchaChallenge> tryParse(const Json& value);
};

// The outcome of every sign-in, registration and password operation.
struct LoginResult {
    bool ok = false;
    QString code;    // empty on success
    QString message; // text for the user in the current language; empty on success
    std::optional<CaptchaChallenge> captcha;

    static LoginResult success() { return LoginResult{true, {}, {}, std::nullopt}; }
};

inline constexpr int kCaptchaImageMaxLength = 200000;
inline constexpr int kPasswordMinLength = 6;
inline constexpr int kPasswordMaxLength = 128;

// Lower-case English letters, digits, "_" and "."; 3 to 24 long, starting with a letter.
extern const QString kUsernamePattern;
// Older accounts named by a Gmail address.
extern const QString kGmailPattern;
extern const QStringList kReservedUsernames;
// Compared in lower case.
extern const QStringList kCommonPasswords;

// Surrounding white space removed, lower-cased.
QString normalizeAccountName(const QString& text);
// A Gmail address without "..", or a user name.
bool isValidAccountName(const QString& name);
// "invalid_username", "username_reserved" or empty.
QString usernameProblem(const QString& name);
// "password_length" (code points, not bytes), "password_is_username", "password_common" or empty.
QString passwordProblem(const QString& password, const QString& username);
// "empty_account", a username problem, a password problem, or empty.
QString registrationProblem(const QString& username, const QString& password);
QString usernameRuleText();

// The text for a sign-in code in the current language; `fallback` (else a generic text) for
// codes without one of their own.
QString authErrorMessage(const QString& code, AuthAction action = AuthAction::signIn,
                         const QString& fallback = {});

} // namespace quorvia
