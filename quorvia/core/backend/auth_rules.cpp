/*
 * Checks names and passwords for sign-in and registration, turns result codes into text in two
 * languages, and reads a captcha out of a JSON value. The user name and password checks return a
 * short code, empty when nothing is wrong, which authErrorMessage puts into words. The patterns
 * accept lower case alone, so a name goes through normalizeAccountName before isValidAccountName
 * or usernameProblem; registrationProblem does that step itself. The regular expressions and the
 * message table are built on first use and then shared unchanged.
 */
#include "quorvia/core/backend/auth_rules.h"

#include "quorvia/core/state/l10n.h"

#include <QHash>
#include <QRegularExpression>

#include <utility>

using namespace Qt::StringLiterals;

namespace quorvia {

// One letter plus 2 to 23 more characters makes 3 to 24. Upper case fails: "Ali" is refused where
// "ali" passes.
const QString kUsernamePattern = u"^[a-z][a-z0-9_.]{2,23}$"_s;
// Local part 6 to 64 long, beginning and ending with a letter or digit.
const QString kGmailPattern = u"^[a-z0-9][a-z0-9._+-]{4,62}[a-z0-9]@gmail\\.com$"_s;
// usernameProblem searches this list with a name that already passed the lower-case pattern, so an
// entry with a capital letter would never match.
const QStringList kReservedUsernames = {
    u"admin"_s,     u"administrator"_s, u"root"_s, u"support"_s, u"zentrel"_s, u"system"_s,
    u"moderator"_s, u"help"_s,          u"info"_s, u"owner"_s,   u"quorvia"_s,
};
// passwordProblem lower-cases the password before searching, so entries must be lower case. One
// shorter than 6 characters would have no effect, because the length check returns first.
const QStringList kCommonPasswords = {
    u"123456"_s, u"1234567"_s,  u"12345678"_s, u"123456789"_s, u"111111"_s,
    u"qwerty"_s, u"password"_s, u"abc123"_s,   u"1q2w3e"_s,    u"a1b2c3"_s,
};

namespace {

const QRegularExpression& usernameRe() {
    static const QRegularExpression re(kUsernamePattern);
    return re;
}

const QRegularExpression& gmailRe() {
    static const QRegularExpression re(kGmailPattern);
    return re;
}

const QRegularExpression& captchaIdRe() {
    static const QRegularExpression re(u"^[A-Za-z0-9_-]{16,64}$"_s);
    return re;
}

} // namespace

std::optional<CaptchaChallenge> CaptchaChallenge::tryParse(const Json& value) {
    try {
        if (!value.is_object()) {
            return std::nullopt;
        }
        const auto id = value.find("id");
        const auto image = value.find("image");
        if (id == value.end() || image == value.end() || !id->is_string() || !image->is_string()) {
            return std::nullopt;
        }
        const QString idText = fromStd(id->get<std::string>());
        if (!captchaIdRe().match(idText).hasMatch()) {
            return std::nullopt;
        }
        // A reference, so that a long link is not copied before its size is checked. The limit
        // counts the 22 characters of the prefix too, which leaves 199978 for the base64 text,
        // about 150000 bytes of picture.
        const std::string& link = image->get_ref<const std::string&>();
        static const std::string prefix = "data:image/png;base64,";
        if (link.size() > static_cast<size_t>(kCaptchaImageMaxLength) ||
            link.compare(0, prefix.size(), prefix) != 0) {
            return std::nullopt;
        }
        const QByteArray encoded = QByteArray::fromStdString(link.substr(prefix.size()));
        // Without this flag Qt skips characters outside the base64 alphabet and decodes the rest.
        // With it one stray character, even a line break, refuses the picture.
        const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.size() < 16) {
            return std::nullopt;
        }
        // The escape \x89 ends before "P", which is not a hex digit, so the literal holds exactly
        // the eight signature bytes.
        static const QByteArray pngSignature("\x89PNG\r\n\x1a\n", 8);
        if (!decoded.decoded.startsWith(pngSignature)) {
            return std::nullopt;
        }
        return CaptchaChallenge{idText, decoded.decoded};
    } catch (...) {
        return std::nullopt;
    }
}

QString normalizeAccountName(const QString& text) {
    return text.trimmed().toLower();
}

bool isValidAccountName(const QString& name) {
    if (name.contains(u'@')) {
        // The pattern lets dots follow each other: the local part "a..bcde" matches it, so the
        // second test has to refuse it. User names have no such test, and "a..b" is valid.
        return gmailRe().match(name).hasMatch() && !name.contains(u".."_s);
    }
    return usernameRe().match(name).hasMatch();
}

QString usernameProblem(const QString& name) {
    if (!usernameRe().match(name).hasMatch()) {
        return u"invalid_username"_s;
    }
    if (kReservedUsernames.contains(name)) {
        return u"username_reserved"_s;
    }
    return {};
}

QString passwordProblem(const QString& password, const QString& username) {
    // Counts code points: six emoji that QString stores as two units each have length 6 here, not
    // 12.
    const auto length = password.toUcs4().size();
    if (length < kPasswordMinLength || length > kPasswordMaxLength) {
        return u"password_length"_s;
    }
    // Both comparisons below ignore case: "A1B2C3" becomes "a1b2c3" and is refused as common, and
    // "ALI_2024" is refused for the user ali_2024.
    const QString lower = password.toLower();
    if (!username.isEmpty() && lower == username.toLower()) {
        return u"password_is_username"_s;
    }
    if (kCommonPasswords.contains(lower)) {
        return u"password_common"_s;
    }
    return {};
}

// Reports one problem at a time, the name first: " Admin " becomes "admin" and gives
// "username_reserved" before the password is looked at. The normalised name is not handed back, so
// a caller that needs it has to normalise again.
QString registrationProblem(const QString& username, const QString& password) {
    const QString name = normalizeAccountName(username);
    if (name.isEmpty()) {
        return u"empty_account"_s;
    }
    const QString problem = usernameProblem(name);
    if (!problem.isEmpty()) {
        return problem;
    }
    return passwordProblem(password, name);
}

// The limits are written out in both texts and must change together with kUsernamePattern.
QString usernameRuleText() {
    return tr(
        u"Username: 3 to 24 characters, English letters, digits, dot or underscore, starting with a letter."_s,
        u"نام کاربری: ۳ تا ۲۴ نویسه از حروف انگلیسی، عدد، نقطه یا زیرخط؛ با حرف شروع شود."_s);
}

QString authErrorMessage(const QString& code, AuthAction action, const QString& fallback) {
    using Texts = std::pair<QString, QString>;
    // Built once, so it holds both languages and leaves the choice to tr at each call; choosing
    // here would freeze the language of the first call. The 6 and 128 in the texts repeat
    // kPasswordMinLength and kPasswordMaxLength.
    static const QHash<QString, Texts> texts = {
        {u"empty_account"_s, {u"Enter your username."_s, u"نام کاربری را وارد کنید."_s}},
        {u"invalid_account"_s,
         {u"Usernames use only English letters, digits, dot and underscore. Check your keyboard language."_s,
          u"نام کاربری فقط حروف انگلیسی، عدد، نقطه و زیرخط دارد؛ زبان صفحه\u200cکلید را بررسی کنید."_s}},
        {u"empty_password"_s, {u"Enter your password."_s, u"رمز را وارد کنید."_s}},
        {u"username_reserved"_s,
         {u"This username is not available. Choose another one."_s,
          u"این نام کاربری در دسترس نیست؛ نام دیگری انتخاب کنید."_s}},
        {u"username_taken"_s,
         {u"This username is already taken. Choose another one."_s,
          u"این نام کاربری قبلاً گرفته شده است؛ نام دیگری انتخاب کنید."_s}},
        {u"password_length"_s,
         {u"The password must be 6 to 128 characters."_s, u"رمز باید ۶ تا ۱۲۸ نویسه باشد."_s}},
        {u"password_is_username"_s,
         {u"The password must not be the same as the username."_s, u"رمز نباید با نام کاربری یکی باشد."_s}},
        {u"password_common"_s,
         {u"This password is too common. Choose a harder one."_s,
          u"این رمز خیلی رایج است؛ رمز سخت\u200cتری انتخاب کنید."_s}},
        {u"weak_password"_s,
         {u"Choose a stronger password: 6 to 128 characters, not the username and not a common one."_s,
          u"رمز قوی\u200cتری انتخاب کنید: ۶ تا ۱۲۸ نویسه، غیر از نام کاربری و غیر از رمز‌های رایج."_s}},
        {u"password_mismatch"_s, {u"The two passwords don't match."_s, u"دو رمز یکی نیستند."_s}},
        {u"current_required"_s, {u"Enter your current password."_s, u"رمز فعلی را وارد کنید."_s}},
        {u"bad_credentials"_s, {u"The username or password is wrong."_s, u"نام کاربری یا رمز درست نیست."_s}},
        {u"captcha_required"_s,
         {u"To continue, also type the digits shown in the picture."_s,
          u"برای ادامه، رقم\u200cهای داخل تصویر را هم بنویسید."_s}},
        {u"captcha_wrong"_s,
         {u"Those digits did not match. Type the digits from the new picture."_s,
          u"رقم\u200cهای تصویر درست نبود؛ رقم\u200cهای تصویر تازه را بنویسید."_s}},
        {u"captcha_empty"_s,
         {u"Type the digits shown in the picture."_s, u"رقم\u200cهای داخل تصویر را بنویسید."_s}},
        {u"bad_password"_s, {u"The current password is wrong."_s, u"رمز فعلی درست نیست."_s}},
        {u"password_already_set"_s,
         {u"This account already has a password. Enter your current password to change it."_s,
          u"این حساب از قبل رمز دارد؛ برای عوض کردنش رمز فعلی را وارد کنید."_s}},
        {u"password_login_off"_s,
         {u"Signing in with a username and password is not available on the server right now. Please try again later."_s,
          u"ورود با نام کاربری و رمز فعلاً روی سرور فعال نیست؛ کمی بعد دوباره امتحان کنید."_s}},
        {u"password_required"_s,
         {u"Please sign in with your username and password."_s, u"لطفاً با نام کاربری و رمز وارد شوید."_s}},
        {u"google_required"_s,
         {u"Please sign in with your username and password."_s, u"لطفاً با نام کاربری و رمز وارد شوید."_s}},
        {u"bad_device_secret"_s,
         {u"Please sign in with your username and password."_s, u"لطفاً با نام کاربری و رمز وارد شوید."_s}},
        {u"network"_s,
         {u"Couldn't reach the server. Check your internet connection."_s,
          u"اتصال به سرور برقرار نشد. اینترنت را بررسی کنید."_s}},
        {u"no_session"_s, {u"Please sign in first."_s, u"ابتدا وارد حساب خود شوید."_s}},
    };
    if (code == u"invalid_username"_s) {
        return usernameRuleText();
    }
    if (code == u"rate_limited"_s) {
        // Each action returns its own text and there is no default. A new action without a case
        // would run on to the table, which has no "rate_limited" entry, and end at the fallback or
        // the generic text.
        switch (action) {
        case AuthAction::signIn:
            return tr(u"Too many sign-in attempts. Please wait a few minutes and try again."_s,
                      u"تلاش\u200cهای ورود زیاد بود؛ چند دقیقه صبر کنید و دوباره امتحان کنید."_s);
        case AuthAction::registerAccount:
            return tr(u"Too many new accounts from this device or network. Please try again later."_s,
                      u"از این دستگاه یا شبکه حساب زیادی ساخته شده است؛ بعداً دوباره امتحان کنید."_s);
        case AuthAction::password:
            return tr(u"Too many tries. Please try again later."_s,
                      u"تلاش\u200cها زیاد بود؛ بعداً دوباره امتحان کنید."_s);
        }
    }
    const auto found = texts.constFind(code);
    if (found != texts.constEnd()) {
        return tr(found->first, found->second);
    }
    if (!fallback.isEmpty()) {
        return fallback;
    }
    return tr(u"Something went wrong. Please try again."_s, u"مشکلی پیش آمد؛ دوباره امتحان کنید."_s);
}

} // namespace quorvia
