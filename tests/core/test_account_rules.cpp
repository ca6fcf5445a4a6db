// Sign-in rules: name and password validation, the sign-in error texts, captcha decoding.
#include "quorvia/core/state/app_store.h"
#include "quorvia/core/backend/auth_rules.h"
#include "quorvia/core/state/l10n.h"
#include "tests/support/test_env.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {
// Sets the process-wide language through a throwaway store file, so the choice outlives this call
// but its file does not. `dir` is declared before `store`, so the store is destroyed before its
// folder.
void useLanguage(AppLang lang) {
    TempFolder dir;
    auto store = AppStore::openNow(dir.file(u"app_state.json"_s));
    await(AppLocale::instance().set(lang, *store));
}

// The PNG signature followed by filler up to `size` bytes, where a byte's value is its index
// modulo 256 (byte 8 is 8, byte 256 is 0). It is not a decodable picture, just enough for a
// signature and length check. A `size` below 8 still gives the 8 signature bytes.
QByteArray pngBytes(int size) {
    QByteArray b("\x89PNG\r\n\x1a\n", 8);
    while (b.size() < size) {
        b.append(char(b.size()));
    }
    return b;
}

// Takes the whole image string, so a row can pass a wrong prefix or broken base64 as easily as a
// good data link.
Json captcha(const std::string& id, const QByteArray& image) {
    return Json{{"id", id}, {"image", image.toStdString()}};
}
} // namespace

// Qt Test pairs the slots by name: a `_data` slot fills the table and its namesake runs once per
// row.
class AccountRulesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs after every row. A failed comparison leaves `errorTexts` early, with English still set
    // in the shared `AppLocale`; this puts Persian back for the next row.
    void cleanup() { useLanguage(AppLang::fa); }
    void accountNames_data();
    void accountNames();
    void registrationProblems_data();
    void registrationProblems();
    void errorTexts_data();
    void errorTexts();
    void captchaDecoding_data();
    void captchaDecoding();
};

void AccountRulesTest::accountNames_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("valid");
    // Valid only after normalizing: the outer spaces go and the capitals are lowered, which leaves
    // "alice_1.x", 9 characters.
    QTest::newRow("spaces and capitals") << u"  Alice_1.x "_s << true;
    QTest::newRow("starts with digit") << u"1alice"_s << false;
    QTest::newRow("two letters") << u"al"_s << false;
    // This row and the next fix the upper bound: 24 characters pass and 25 do not.
    QTest::newRow("24 letters") << QString(24, u'a') << true;
    QTest::newRow("25 letters") << QString(25, u'a') << false;
    QTest::newRow("persian letters") << u"علیرضا"_s << false;
    QTest::newRow("gmail") << u"John.Doe+vpn@Gmail.com"_s << true;
    // An address needs a longer local part than a plain name: "abcde" with 5 characters is refused
    // although 3 are enough for a username, and 6 pass.
    QTest::newRow("gmail local part of 5") << u"abcde@gmail.com"_s << false;
    QTest::newRow("gmail local part of 6") << u"abcdef@gmail.com"_s << true;
    QTest::newRow("gmail with two dots") << u"john..doe@gmail.com"_s << false;
    QTest::newRow("gmail ending in a dot") << u"johndoe.@gmail.com"_s << false;
    QTest::newRow("other mail domain") << u"johndoe@example.com"_s << false;
    // The domain has to match up to the end of the text; a check that merely looked for
    // "@gmail.com" inside it would accept this row.
    QTest::newRow("gmail lookalike") << u"johndoe@gmail.com.evil"_s << false;
}

// Validation is tested on normalized input, the way the two functions are chained here; the rows
// say nothing about validating raw text.
void AccountRulesTest::accountNames() {
    QFETCH(QString, typed);
    QFETCH(bool, valid);
    QCOMPARE(isValidAccountName(normalizeAccountName(typed)), valid);
}

// An empty `problem` means the pair is accepted. Names are passed as typed, so
// `registrationProblem` has to normalize them itself.
void AccountRulesTest::registrationProblems_data() {
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("problem");
    QTest::newRow("good") << u" Sara.K "_s << u"correct horse"_s << QString();
    // Three spaces count as no name at all, so the code is `empty_account` and not
    // `invalid_username`, although an empty name also breaks the length rule.
    QTest::newRow("empty name") << u"   "_s << u"correct horse"_s << u"empty_account"_s;
    QTest::newRow("reserved") << u"Admin"_s << u"correct horse"_s << u"username_reserved"_s;
    QTest::newRow("two letters") << u"ab"_s << u"correct horse"_s << u"invalid_username"_s;
    // `accountNames` accepts Gmail addresses, but registration does not: an existing account may
    // have one, a new username may not.
    QTest::newRow("gmail is not a new username")
        << u"sara.k@gmail.com"_s << u"correct horse"_s << u"invalid_username"_s;
    // The password is compared with the name without regard to case; an exact comparison would let
    // "SARA_K" through for "sara_k".
    QTest::newRow("password is username") << u"sara_k"_s << u"SARA_K"_s << u"password_is_username"_s;
    QTest::newRow("common with capital") << u"sara_k"_s << u"Qwerty"_s << u"password_common"_s;
    QTest::newRow("common digits") << u"sara_k"_s << u"123456789"_s << u"password_common"_s;
    // Five letters take 10 bytes in UTF-8, so a length counted in bytes would wrongly pass the
    // minimum of 6.
    QTest::newRow("5 persian letters") << u"sara_k"_s << u"سلامت"_s << u"password_length"_s;
    QTest::newRow("6 persian letters") << u"sara_k"_s << u"سلامتی"_s << QString();
    // Length is counted in code points. `QString::size()` gives 10 here, which would pass the
    // minimum of 6, while the user typed 5 characters.
    QTest::newRow("5 emoji are 10 UTF-16 units") << u"sara_k"_s << u"😀😀😀😀😀"_s << u"password_length"_s;
    QTest::newRow("128 characters") << u"sara_k"_s << QString(128, u'x') << QString();
    QTest::newRow("129 characters") << u"sara_k"_s << QString(129, u'x') << u"password_length"_s;
}

void AccountRulesTest::registrationProblems() {
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(QString, problem);
    QCOMPARE(registrationProblem(username, password), problem);
}

void AccountRulesTest::errorTexts_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<AuthAction>("action");
    QTest::addColumn<QString>("fallback");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("persian");
    QTest::newRow("invalid_account")
        << u"invalid_account"_s << AuthAction::signIn << QString()
        << u"Usernames use only English letters, digits, dot and underscore. Check your keyboard language."_s
        << u"نام کاربری فقط حروف انگلیسی، عدد، نقطه و زیرخط دارد؛ زبان صفحه\u200cکلید را بررسی کنید."_s;
    // A known code wins over the fallback: "server text" must not show up in either language.
    QTest::newRow("invalid_username is the rule text")
        << u"invalid_username"_s << AuthAction::registerAccount << u"server text"_s
        << u"Username: 3 to 24 characters, English letters, digits, dot or underscore, starting with a letter."_s
        << u"نام کاربری: ۳ تا ۲۴ نویسه از حروف انگلیسی، عدد، نقطه یا زیرخط؛ با حرف شروع شود."_s;
    QTest::newRow("bad_device_secret")
        << u"bad_device_secret"_s << AuthAction::signIn << u"server text"_s
        << u"Please sign in with your username and password."_s << u"لطفاً با نام کاربری و رمز وارد شوید."_s;
    QTest::newRow("password_login_off")
        << u"password_login_off"_s << AuthAction::signIn << QString()
        << u"Signing in with a username and password is not available on the server right now. Please try again later."_s
        << u"ورود با نام کاربری و رمز فعلاً روی سرور فعال نیست؛ کمی بعد دوباره امتحان کنید."_s;
    // The same code gives three texts depending on the action. This row and the next two keep
    // sign-in, registration and password changes apart.
    QTest::newRow("rate_limited sign-in")
        << u"rate_limited"_s << AuthAction::signIn << QString()
        << u"Too many sign-in attempts. Please wait a few minutes and try again."_s
        << u"تلاش\u200cهای ورود زیاد بود؛ چند دقیقه صبر کنید و دوباره امتحان کنید."_s;
    QTest::newRow("rate_limited register")
        << u"rate_limited"_s << AuthAction::registerAccount << QString()
        << u"Too many new accounts from this device or network. Please try again later."_s
        << u"از این دستگاه یا شبکه حساب زیادی ساخته شده است؛ بعداً دوباره امتحان کنید."_s;
    QTest::newRow("rate_limited password")
        << u"rate_limited"_s << AuthAction::password << QString()
        << u"Too many tries. Please try again later."_s << u"تلاش\u200cها زیاد بود؛ بعداً دوباره امتحان کنید."_s;
    // The fallback is returned as it stands, so both languages expect the same Persian string.
    QTest::newRow("other code uses the fallback")
        << u"device_limit"_s << AuthAction::signIn << u"سقف دستگاه"_s << u"سقف دستگاه"_s << u"سقف دستگاه"_s;
    QTest::newRow("other code without fallback")
        << u"bad_response"_s << AuthAction::signIn << QString()
        << u"Something went wrong. Please try again."_s << u"مشکلی پیش آمد؛ دوباره امتحان کنید."_s;
}

// The text is looked up when the function is called, so switching the language between two
// identical calls has to change the answer.
void AccountRulesTest::errorTexts() {
    QFETCH(QString, code);
    QFETCH(AuthAction, action);
    QFETCH(QString, fallback);
    QFETCH(QString, english);
    QFETCH(QString, persian);
    useLanguage(AppLang::en);
    QCOMPARE(authErrorMessage(code, action, fallback), english);
    useLanguage(AppLang::fa);
    QCOMPARE(authErrorMessage(code, action, fallback), persian);
}

// Each row breaks one thing in an otherwise good challenge, so a failing row points to the check
// that is gone. The good id has 18 characters and includes both an underscore and a hyphen.
void AccountRulesTest::captchaDecoding_data() {
    const QByteArray prefix = "data:image/png;base64,";
    const std::string id = "Abc_def-0123456789";
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("decodes");
    QTest::newRow("good") << dumpJson(captcha(id, prefix + pngBytes(64).toBase64())) << true;
    // 16 bytes is the smallest image accepted: 8 of signature and 8 of filler. The next row has 15
    // and fails.
    QTest::newRow("16 bytes") << dumpJson(captcha(id, prefix + pngBytes(16).toBase64())) << true;
    QTest::newRow("15 bytes") << dumpJson(captcha(id, prefix + pngBytes(15).toBase64())) << false;
    // Correct base64 of a sufficient length, but the decoded bytes lack the PNG signature.
    QTest::newRow("not a png") << dumpJson(captcha(id, prefix + QByteArray(64, 'G').toBase64())) << false;
    // `*` is outside the base64 alphabet. Qt's default decoding skips such characters, so this row
    // fails only if the decoder is strict.
    QTest::newRow("not base64") << dumpJson(captcha(id, prefix + "iVBORw0K*GgoAAAANSUhEUg==")) << false;
    // The bytes are a good PNG; the declared media type alone has to cause the refusal.
    QTest::newRow("jpeg data link") << dumpJson(
                                           captcha(id, "data:image/jpeg;base64," + pngBytes(64).toBase64()))
                                    << false;
    QTest::newRow("id too short") << dumpJson(captcha("short", prefix + pngBytes(64).toBase64())) << false;
    QTest::newRow("id with slash") << dumpJson(
                                          captcha("Abc/def-0123456789", prefix + pngBytes(64).toBase64()))
                                   << false;
    // 160000 bytes become 213336 base64 characters, with a correct signature, so nothing but an
    // upper size limit can refuse it.
    QTest::newRow("oversized") << dumpJson(captcha(id, prefix + pngBytes(160000).toBase64())) << false;
    QTest::newRow("image is a number") << QByteArray(R"({"id":"Abc_def-0123456789","image":5})") << false;
    // The last two rows are valid JSON but not objects, so parsing must check the type before it
    // looks up a member.
    QTest::newRow("array") << QByteArray("[1,2]") << false;
    QTest::newRow("null") << QByteArray("null") << false;
}

void AccountRulesTest::captchaDecoding() {
    QFETCH(QByteArray, value);
    QFETCH(bool, decodes);
    const auto parsed = parseJson(value);
    // Every row has to be readable JSON. This keeps a typing error in the table from passing as a
    // refused challenge.
    QVERIFY(parsed);
    const auto challenge = CaptchaChallenge::tryParse(*parsed);
    QCOMPARE(challenge.has_value(), decodes);
    if (challenge) {
        QCOMPARE(challenge->id, u"Abc_def-0123456789"_s);
        // `image` holds the decoded bytes, not the data link.
        QVERIFY(challenge->image.startsWith("\x89PNG"));
    }
}

// Runs on a `QCoreApplication` without a GUI, which supplies the event loop that awaited tasks
// need. The moc output is included below because the `Q_OBJECT` class is defined in a .cpp file.
QTEST_GUILESS_MAIN(AccountRulesTest)
#include "test_account_rules.moc"
