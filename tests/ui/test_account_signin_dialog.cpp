// The sign-in dialog as drawn: its controls by identifier in both modes, Enter routing through
// the real fields, the security-code box with good and hostile pictures, the configuration
// followed while open, the result of showLoginDialog, and a language change while open.
#include "quorvia/core/account/account_controller.h"
#include "quorvia/ui/account/login_dialog.h"
#include "tests/ui/account_ui_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

// The refusal and the refreshed picture carry the same identifier, so the tests tell them apart by
// the image that is drawn.
const std::string kId = "captcha-one-0123456789";

// Builds the body of a refusal that demands the security code. The picture can be replaced, which
// is how a test hands the dialog a damaged one.
Json captchaRefusal(const QByteArray& png = pngBytes()) {
    return Json{{"ok", false}, {"code", "captcha_required"}, {"captcha", captchaJson(kId, png)}};
}

// Opens the sign-in dialog over a fresh controller, optionally with a given stored state, and
// keeps the outcome of its coroutine for the test to poll. Construction ends with the dialog on
// the screen, and destruction waits for both the dialog's coroutine and its configuration refresh,
// since each of them uses the controller held here.
struct DialogRig {
    QuietAccountFixture f;
    Screen screen;
    std::shared_ptr<Outcome<bool>> result;

    explicit DialogRig(const Json& state = Json::object()) : f(state) {
        f.make();
        // Taken before the dialog is opened, so the refresh that the dialog starts is the one
        // being counted. From version 0, for example, the destructor waits for version 1.
        configs = f.controller->state().configVersion + 1;
        result = start(showLoginDialog(*screen.host, *f.controller));
        QTRY_VERIFY(screen.host->top());
    }
    // The dialog's configuration refresh runs on its own; it ends before the controller goes.
    ~DialogRig() {
        // Dismissing lets a dialog that is still open finish, so tests may end without closing it.
        // The refresh is independent of that and needs its own wait, with a longer limit than the
        // five seconds QTRY_VERIFY uses by default.
        screen.host->dismissAll();
        QTRY_VERIFY(result->done);
        QTRY_VERIFY_WITH_TIMEOUT(f.controller->state().configVersion >= configs, 10000);
    }
    int configs = 0;
    LoginDialog* dialog() const { return qobject_cast<LoginDialog*>(screen.host->top()); }
    QLineEdit* field(const QString& name) const { return screen.find<QLineEdit>(name); }
    QString label(const QString& name) const {
        auto* l = screen.shown<QLabel>(name);
        return l ? l->text() : QString();
    }
    // Selects the old content first, so typing replaces it. That matters for the user name, which
    // can be filled in from the last account.
    void type(const QString& name, const QString& text) {
        QLineEdit* edit = field(name);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
};

} // namespace

class SignInDialogTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test, as some of them leave the application in Persian while the next one
    // compares English texts.
    void init() { useLanguage(AppLang::en); }

    void modesShowTheirControls() {
        DialogRig rig(Json{{"last_account", "bob"}});
        const QStringList always{u"auth-tab-signin"_s, u"auth-tab-create"_s, u"login-username"_s,
                                 u"login-password"_s,  u"login-show-password"_s, u"login-cancel"_s,
                                 u"login-submit"_s};
        const QStringList signInOnly{u"forgot-password"_s, u"gmail-users-note"_s};
        const QStringList createOnly{u"username-rule"_s, u"login-password2"_s, u"gift-notice"_s,
                                     u"login-password-note"_s};
        // QVERIFY returns from the function it stands in, here the lambda: a failure is recorded,
        // but the test goes on after the call.
        auto check = [&](bool create) {
            for (const QString& name : always) {
                QVERIFY2(rig.screen.shown(name), qPrintable(name));
            }
            for (const QString& name : signInOnly) {
                QVERIFY2(bool(rig.screen.shown(name)) == !create, qPrintable(name));
            }
            for (const QString& name : createOnly) {
                QVERIFY2(bool(rig.screen.shown(name)) == create, qPrintable(name));
            }
            QVERIFY(!rig.screen.shown(u"forgot-support"_s)); // no Telegram link configured
            QVERIFY(!rig.screen.shown(u"login-captcha-box"_s));
        };
        check(false);
        // The name comes from last_account in the stored state. It is offered for signing in and
        // must be gone in create mode, where a new name is wanted.
        QCOMPARE(rig.field(u"login-username"_s)->text(), u"bob"_s);
        QCOMPARE(rig.screen.find<QPushButton>(u"login-submit"_s)->text(), u"Sign in"_s);
        QCOMPARE(rig.label(u"forgot-password"_s),
                 u"Forgot your password? Contact support and they will set a new one for you."_s);
        QTest::mouseClick(rig.screen.find<QPushButton>(u"auth-tab-create"_s), Qt::LeftButton);
        check(true);
        QVERIFY(rig.field(u"login-username"_s)->text().isEmpty());
        QCOMPARE(rig.screen.find<QPushButton>(u"login-submit"_s)->text(), u"Create account"_s);
        QVERIFY(rig.screen.find<QPushButton>(u"auth-tab-create"_s)->isChecked());
        QVERIFY(!rig.screen.find<QPushButton>(u"auth-tab-signin"_s)->isChecked());
        QVERIFY(rig.label(u"gift-notice-text"_s).startsWith(u"Free gift: each device gets 24 hours"_s));
        // Fields stay left to right in the Persian layout too.
        useLanguage(AppLang::fa);
        QCOMPARE(rig.field(u"login-username"_s)->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(rig.dialog()->layoutDirection(), Qt::RightToLeft);
    }

    void showHideMasksBothFields() {
        DialogRig rig;
        // Create mode is chosen because the repeat field belongs to it, and the one toggle has to
        // switch both fields.
        QTest::mouseClick(rig.screen.find<QPushButton>(u"auth-tab-create"_s), Qt::LeftButton);
        auto* toggle = rig.screen.find<QToolButton>(u"login-show-password"_s);
        QCOMPARE(toggle->toolTip(), u"Show password"_s);
        QCOMPARE(rig.field(u"login-password"_s)->echoMode(), QLineEdit::Password);
        toggle->click();
        QCOMPARE(rig.field(u"login-password"_s)->echoMode(), QLineEdit::Normal);
        QCOMPARE(rig.field(u"login-password2"_s)->echoMode(), QLineEdit::Normal);
        QCOMPARE(toggle->toolTip(), u"Hide password"_s);
        toggle->click();
        QCOMPARE(rig.field(u"login-password2"_s)->echoMode(), QLineEdit::Password);
    }

    void enterMovesFocusThenSubmits() {
        DialogRig rig;
        rig.f.server.script("POST", "/api/auth/password-login", 403, captchaRefusal());
        rig.type(u"login-username"_s, u"alice"_s);
        // Enter in the user name moves on to the password and does not submit; the request counts
        // below would otherwise be one too high.
        QTest::keyClick(rig.field(u"login-username"_s), Qt::Key_Return);
        QTRY_VERIFY(rig.field(u"login-password"_s)->hasFocus());
        QTest::keyClicks(rig.field(u"login-password"_s), u"secret-pass"_s);
        QTest::keyClick(rig.field(u"login-password"_s), Qt::Key_Return);
        // captcha_required: the picture is shown, the digits field empty and focused.
        QTRY_VERIFY(rig.screen.shown(u"login-captcha-box"_s));
        QTRY_VERIFY(rig.field(u"login-captcha"_s)->hasFocus());
        // The frame has the same size as the decoded picture, 200 by 70, so the picture is drawn
        // without scaling.
        QCOMPARE(rig.screen.find<CaptchaPicture>(u"login-captcha-image"_s)->image().size(), QSize(200, 70));
        QVERIFY(rig.screen.find(u"login-captcha-frame"_s)->isAncestorOf(rig.screen.find(u"login-captcha-image"_s)));
        QCOMPARE(rig.screen.find(u"login-captcha-frame"_s)->size(), QSize(200, 70));
        QCOMPARE(rig.label(u"login-error"_s), u"To continue, also type the digits shown in the picture."_s);
        // The digits field takes digits only, eight at most.
        typeText(rig.field(u"login-captcha"_s), u"12ab۳٤56789"_s);
        // The two letters are dropped, which leaves nine digits, and the last one is cut to keep
        // eight. The Persian ۳ and the Arabic ٤ count as digits and stay as typed.
        QCOMPARE(rig.field(u"login-captcha"_s)->text(), u"12۳٤5678"_s);
        // Enter in the password field now goes to the digits.
        rig.field(u"login-password"_s)->setFocus();
        QTest::keyClick(rig.field(u"login-password"_s), Qt::Key_Return);
        QTRY_VERIFY(rig.field(u"login-captcha"_s)->hasFocus());
        // Still one request: while a security code is asked for, Enter in the password field must
        // not submit.
        QCOMPARE(rig.f.server.count("POST", "/api/auth/password-login"), 1);
        // And Enter in the digits submits with the challenge.
        QTest::keyClick(rig.field(u"login-captcha"_s), Qt::Key_Return);
        QTRY_COMPARE(rig.f.server.count("POST", "/api/auth/password-login"), 2);
        // The answer is sent as typed; the client does not turn the Persian and Arabic digits into
        // Latin ones.
        QCOMPARE(rig.f.server.requests().last().json().value("captcha_answer", std::string()), "12۳٤5678");
    }

    // A picture that cannot be decoded leaves the empty box with its refresh action.
    void hostilePictureShowsEmptyBox() {
        DialogRig rig;
        // Starts from a good picture and alters its header. In a PNG the width is stored
        // big-endian in bytes 16 to 19, after the 8-byte signature and the 8 bytes of chunk length
        // and type; 0x7530 is 30000.
        QByteArray huge = pngBytes();
        // The header claims a width of 30000 pixels.
        huge[16] = char(0x00);
        huge[17] = char(0x00);
        huge[18] = char(0x75);
        huge[19] = char(0x30);
        rig.f.server.script("POST", "/api/auth/password-login", 403, captchaRefusal(huge));
        rig.type(u"login-username"_s, u"alice"_s);
        rig.type(u"login-password"_s, u"secret-pass"_s);
        QTest::mouseClick(rig.screen.find<QPushButton>(u"login-submit"_s), Qt::LeftButton);
        QTRY_VERIFY(rig.screen.shown(u"login-captcha-box"_s));
        // The box is shown although there is no image, so the user keeps the refresh button and is
        // not left without a way on.
        QVERIFY(rig.screen.find<CaptchaPicture>(u"login-captcha-image"_s)->image().isNull());
        auto* refresh = rig.screen.shown<QToolButton>(u"login-captcha-refresh"_s);
        QVERIFY(refresh && refresh->isEnabled());
        QCOMPARE(refresh->toolTip(), u"New picture"_s);
        // A new picture replaces it.
        rig.f.server.script("POST", "/api/auth/captcha", 200, Json{{"ok", true}, {"captcha", captchaJson(kId)}});
        refresh->click();
        // The image was null before the click, so a non-null one proves that the new picture has
        // arrived and been decoded.
        QTRY_VERIFY(!rig.screen.find<CaptchaPicture>(u"login-captcha-image"_s)->image().isNull());
        QTRY_VERIFY(rig.field(u"login-captcha"_s)->hasFocus());
    }

    void telegramHelpFollowsTheConfiguration() {
        DialogRig rig;
        QVERIFY(!rig.screen.shown(u"forgot-support"_s));
        rig.f.server.script("GET", "/api/public/config", 200,
                            Json{{"ok", true},
                                 {"support", {{"telegram", "https://t.me/+AbCdEfGh12"}}},
                                 {"free", {{"gift_hours", 1500}, {"gift_days", 14}}}});
        // This test runs a refresh of its own besides the one the dialog starts, so the destructor
        // has to wait for one version more.
        ++rig.configs;
        await(rig.f.controller->refreshConfig());
        // Checked straight after the refresh, so the open dialog must take up the new
        // configuration as the controller's state changes.
        QVERIFY(rig.screen.shown(u"forgot-support"_s));
        QCOMPARE(rig.label(u"forgot-password"_s),
                 u"Forgot your password? Message support on Telegram and they will set a new one for you."_s);
        QCOMPARE(rig.screen.find<QPushButton>(u"forgot-support"_s)->text(), u"Support on Telegram"_s);
        QTest::mouseClick(rig.screen.find<QPushButton>(u"auth-tab-create"_s), Qt::LeftButton);
        // The numbers are put into words for the reader: 1500 hours get a thousands separator, and
        // 14 days become 2 weeks.
        QVERIFY(rig.label(u"gift-notice-text"_s).contains(u"1,500 hours"_s));
        QVERIFY(rig.label(u"gift-notice-text"_s).contains(u"within 2 weeks"_s));
    }

    void successReturnsTrue() {
        DialogRig rig;
        rig.f.server.script("POST", "/api/auth/password-login", 200, loginAnswer("alice"));
        rig.type(u"login-username"_s, u"alice"_s);
        rig.type(u"login-password"_s, u"secret-pass"_s);
        QTest::mouseClick(rig.screen.find<QPushButton>(u"login-submit"_s), Qt::LeftButton);
        QTRY_VERIFY(rig.result->done);
        QCOMPARE(rig.result->value, std::optional<bool>(true));
        QVERIFY(rig.screen.host->isTopmost());
        QCOMPARE(rig.f.controller->state().signedInAccount, u"alice"_s);
    }

    void cancelAndOutsideClickReturnFalse() {
        {
            // Each case has its own block, so the first rig is fully closed before the second one
            // opens its dialog.
            DialogRig rig;
            QTest::mouseClick(rig.screen.find<QPushButton>(u"login-cancel"_s), Qt::LeftButton);
            QTRY_VERIFY(rig.result->done);
            QCOMPARE(rig.result->value, std::optional<bool>(false));
        }
        {
            // Closed while a sign-in runs: false, and the late answer changes nothing.
            DialogRig rig;
            // The delay keeps the sign-in running while the controls are checked and the dialog is
            // closed.
            rig.f.server.script("POST", "/api/auth/password-login", Answer::json(200, loginAnswer("alice")).after(200));
            rig.type(u"login-username"_s, u"alice"_s);
            rig.type(u"login-password"_s, u"secret-pass"_s);
            QTest::mouseClick(rig.screen.find<QPushButton>(u"login-submit"_s), Qt::LeftButton);
            // Cancel and the fields are locked while the request runs; a click outside the card
            // must still close the dialog.
            QVERIFY(!rig.screen.find<QPushButton>(u"login-cancel"_s)->isEnabled());
            QVERIFY(!rig.field(u"login-username"_s)->isEnabled());
            // The dialog widget reaches beyond its card, so a click near its own corner lands
            // outside the card but still on the dialog.
            QTest::mouseClick(rig.dialog(), Qt::LeftButton, {}, QPoint(5, 5)); // outside the card
            QTRY_VERIFY(rig.result->done);
            QCOMPARE(rig.result->value, std::optional<bool>(false));
            // Waits past the 200 of the delayed answer, so that it arrives while the controller
            // and the screen still exist.
            rig.f.settle(350);
        }
    }

    void languageChangeKeepsTypedText() {
        DialogRig rig;
        QTest::mouseClick(rig.screen.find<QPushButton>(u"auth-tab-create"_s), Qt::LeftButton);
        rig.type(u"login-username"_s, u"newuser"_s);
        rig.type(u"login-password"_s, u"good-pass-1"_s);
        rig.type(u"login-password2"_s, u"good-pass-2"_s);
        QTest::mouseClick(rig.screen.find<QPushButton>(u"login-submit"_s), Qt::LeftButton);
        // The mismatch is found locally: the message is there at once, and the count below shows
        // that no registration was sent.
        QCOMPARE(rig.label(u"login-error"_s), u"The two passwords don't match."_s);
        QCOMPARE(rig.f.server.count("POST", "/api/auth/register"), 0);
        // The same pointer after the change shows that the dialog was retranslated in place. A
        // rebuilt dialog would have lost the typed texts, the repeated password among them.
        LoginDialog* before = rig.dialog();
        useLanguage(AppLang::fa);
        QCOMPARE(rig.dialog(), before);
        QCOMPARE(rig.field(u"login-username"_s)->text(), u"newuser"_s);
        QCOMPARE(rig.field(u"login-password2"_s)->text(), u"good-pass-2"_s);
        QCOMPARE(rig.screen.find<QPushButton>(u"login-submit"_s)->text(), u"ساخت حساب"_s);
        QCOMPARE(rig.screen.find<QLabel>(u"login-dialog-title"_s)->text(), u"حساب کاربری"_s);
        // The expected text is fetched after the language change, so it is the rule in the current
        // language.
        QCOMPARE(rig.label(u"username-rule"_s), usernameRuleText());
        QVERIFY(rig.label(u"gift-notice-text"_s).startsWith(u"هدیهٔ رایگان"_s));
        QCOMPARE(rig.dialog()->layoutDirection(), Qt::RightToLeft);
    }
};

// Supplies main() with the QApplication the dialogs need; the moc output follows because the
// Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(SignInDialogTest)
#include "test_account_signin_dialog.moc"
