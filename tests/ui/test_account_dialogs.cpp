// The password, settings, sign-out confirmation, messages and report dialogs as drawn: their
// modes, the order of the local checks, what is sent, what closes and what stays, and a language
// change while open.
#include "quorvia/core/account/account_controller.h"
#include "quorvia/ui/account/password_dialog.h"
#include "quorvia/ui/account/settings_dialog.h"
#include "quorvia/ui/theme/components.h"
#include "tests/ui/account_ui_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>
#include <QToolButton>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

// Gives a test one signed-out account controller, a screen to draw on and short ways to reach
// widgets by object name. Tests start a dialog's coroutine, drive the widgets as a user would,
// then poll the outcome and look at what the scripted server or the stored state received. The
// members go in reverse order, so the screen is destroyed before the fixture that owns the
// controller, and the destructor dismisses open dialogs first so that their coroutines can end
// while both still exist.
struct Rig {
    QuietAccountFixture f;
    Screen screen;
    int signIns = 0;

    Rig() { f.make(); }
    ~Rig() {
        screen.host->dismissAll();
        f.settle(100);
    }
    AccountController& account() { return *f.controller; }
    // Signed in as "alice" at the scripted server (token "tok-1") with `user` as the user state;
    // the requests of the sign-in are over and forgotten on return.
    void signInAtServer(Json user, int unread = 0) {
        // Answers set up by a test before this call survive it: the clearing below forgets
        // recorded requests, not scripted answers.
        f.server.script("POST", "/api/auth/password-login", 200, loginAnswer("alice", "tok-1", "secret-1", user));
        f.server.script("GET", "/api/user/state", 200, Json{{"ok", true}, {"unread_messages", unread}});
        // qFail records the failure but does not leave the function, so the lines below and the
        // calling test still run after it.
        if (!await(account().signInWithPassword(u"alice"_s, u"pw"_s)).ok) {
            QTest::qFail("the sign-in failed", __FILE__, __LINE__);
        }
        // Wait first, then clear. A request still on its way when the list is emptied would be
        // recorded afterwards and show up among those the test itself causes.
        settleRequests(f.server);
        f.server.clearRequests();
    }
    // Gives an empty string both for a label that is not shown and for a shown label without text,
    // so tests that care about absence ask the screen directly.
    QString label(const QString& name) const {
        auto* l = screen.shown<QLabel>(name);
        return l ? l->text() : QString();
    }
    QPushButton* button(const QString& name) const { return screen.shown<QPushButton>(name); }
    // Uses find rather than shown, so it also reaches hidden fields; passwordModes reads the echo
    // mode of the current-password field in set mode, where that field is not on view. The result
    // goes unchecked in most callers, so the name must exist.
    QLineEdit* field(const QString& name) const { return screen.find<QLineEdit>(name); }
    // Types at the cursor and does not clear the field first, so it suits fields that are still
    // empty. An empty text just moves the focus there.
    void fill(const QString& name, const QString& text) {
        QLineEdit* edit = field(name);
        edit->setFocus();
        QTest::keyClicks(edit, text);
    }
    // Handed to the settings dialog as its sign-in action. It finishes without suspending, so the
    // count tells how often the dialog called it.
    QCoro::Task<void> countSignIn() {
        ++signIns;
        co_return;
    }
    // Empty when no dialog is open, which lets a data row state "nothing is open" as an empty
    // QString.
    QString topName() const { return screen.top() ? screen.top()->objectName() : QString(); }

    // Starts the settings and returns a flag that turns true when their coroutine ends, which
    // tests read as "the settings are closed". The result of the wait is dropped, so most callers
    // compare topName() again to fail with a clear message. The callbacks capture this, so the rig
    // must outlive the dialog.
    std::shared_ptr<bool> openSettings() {
        // The two-line text stands for the log; report() expects exactly these lines back as the
        // log tail.
        auto done = start(showAccountSettings(*screen.host, account(), f.bridge,
                                              [] { return u"line one\nline two"_s; }, [this] { return countSignIn(); }));
        (void)QTest::qWaitFor([this] { return topName() == u"settings-dialog"_s; });
        return done;
    }
};

} // namespace

// Each test builds its own controller, server and screen, so tests share no account state. What
// does outlive a test is the application-wide language, which init() sets back. A slot ending in
// _data fills the table for the slot of the same name, which then runs once per row.
class AccountDialogsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test function and each data row. Several tests end in
    // Persian, and without the reset the English texts compared by the next one would not match.
    void init() { useLanguage(AppLang::en); }

    // --- Password dialog ---------------------------------------------------------------------

    void passwordModes_data() {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<bool>("change");
        QTest::newRow("has a password") << QByteArray(R"({"has_password":true})") << true;
        // An absent has_password is not the same as false: the dialog must then ask for the
        // current password. The user state is kept as raw JSON text so that a row can leave the
        // key out.
        QTest::newRow("not known: change mode") << QByteArray(R"({})") << true;
        QTest::newRow("has none: set mode") << QByteArray(R"({"has_password":false})") << false;
    }
    void passwordModes() {
        QFETCH(QByteArray, user);
        QFETCH(bool, change);
        Rig rig;
        signIn(rig.account(), rig.f.server, u"alice"_s, *parseJson(user));
        // The coroutine runs beside the test and its outcome is polled. Awaiting it here would
        // block until the dialog closed, and the test could never reach the widgets.
        auto result = start(showPasswordDialog(*rig.screen.host, rig.account()));
        QTRY_COMPARE(rig.topName(), u"password-dialog"_s);
        QCOMPARE(rig.label(u"password-dialog-title"_s), change ? u"Change password"_s : u"Set a password"_s);
        // The two modes exclude each other: change mode shows the current-password field and no
        // prompt, set mode the reverse. The conversion to bool gives QCOMPARE two values of one
        // type.
        QCOMPARE(bool(rig.screen.shown(u"password-current"_s)), change);
        QCOMPARE(bool(rig.screen.shown(u"password-prompt"_s)), !change);
        QCOMPARE(rig.label(u"password-account"_s), u"alice"_s);
        // The one toggle sits on the first field of the mode and flips all three.
        auto* toggle = rig.screen.shown<QToolButton>(u"password-show"_s);
        QVERIFY(toggle);
        QVERIFY((change ? rig.field(u"password-current"_s) : rig.field(u"password-new"_s))->isAncestorOf(toggle));
        toggle->click();
        // In set mode the current-password field is hidden, yet its echo mode must follow the
        // toggle too.
        for (const QString& name : {u"password-current"_s, u"password-new"_s, u"password-repeat"_s}) {
            QCOMPARE(rig.field(name)->echoMode(), QLineEdit::Normal);
        }
        QCOMPARE(toggle->toolTip(), u"Hide password"_s);
    }

    // The first problem found, in order; nothing is sent.
    void passwordChecks_data() {
        QTest::addColumn<bool>("hasPassword");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("fresh");
        QTest::addColumn<QString>("repeat");
        QTest::addColumn<QString>("error");
        // Two things are wrong here, an empty current password and a repeat that differs; the
        // message for the first one must win.
        QTest::newRow("change: empty current first, even with a mismatch")
            << true << QString() << u"good-pass-1"_s << u"other-pass"_s << u"Enter your current password."_s;
        // "ALICE1" differs from the account name "alice1" by case alone, so the comparison has to
        // ignore case. It has six letters and so meets the length rule, which leaves the name as
        // the one thing wrong.
        QTest::newRow("set: the user name in other letters")
            << false << QString() << u"ALICE1"_s << u"ALICE1"_s
            << u"The password must not be the same as the username."_s;
        // Five letters are one short of the minimum of six; both entries agree, so the repeat
        // check has nothing to report.
        QTest::newRow("set: five letters") << false << QString() << u"abcde"_s << u"abcde"_s
                                           << u"The password must be 6 to 128 characters."_s;
        // "good-pass-1" has a valid length and is not the user name, so the differing repeat is
        // the one thing left to report.
        QTest::newRow("set: a mismatch last") << false << QString() << u"good-pass-1"_s << u"good-pass-2"_s
                                              << u"The two passwords don't match."_s;
    }
    void passwordChecks() {
        QFETCH(bool, hasPassword);
        QFETCH(QString, current);
        QFETCH(QString, fresh);
        QFETCH(QString, repeat);
        QFETCH(QString, error);
        Rig rig;
        // The name is "alice1" and not "alice" as elsewhere, because a password equal to a
        // five-letter name would also break the length rule.
        signIn(rig.account(), rig.f.server, u"alice1"_s, Json{{"has_password", hasPassword}});
        auto result = start(showPasswordDialog(*rig.screen.host, rig.account()));
        QTRY_COMPARE(rig.topName(), u"password-dialog"_s);
        // Set mode does not show the current-password field, so there is nothing to type into.
        if (hasPassword) {
            rig.fill(u"password-current"_s, current);
        }
        rig.fill(u"password-new"_s, fresh);
        rig.fill(u"password-repeat"_s, repeat);
        // Enter in the last field submits. The checks are local, so the message is compared at
        // once, without waiting for an answer.
        QTest::keyClick(rig.field(u"password-repeat"_s), Qt::Key_Return);
        QCOMPARE(rig.label(u"password-error"_s), error);
        QCOMPARE(rig.f.server.count("POST", "/api/auth/password"), 0);
        // Typing clears the message; the texts stay.
        QTest::keyClicks(rig.field(u"password-repeat"_s), u"x"_s);
        QVERIFY(!rig.screen.shown(u"password-error"_s));
        QCOMPARE(rig.field(u"password-new"_s)->text(), fresh);
    }

    // One dialog goes through a refusal and then a success. The two answers are queued, so the
    // first click on save gets the 403 and the second gets the 200.
    void passwordSavedNoticeAndServerRefusal() {
        Rig rig;
        // The server's message is Persian while the dialog is in English. The text expected below
        // is therefore the client's own wording for the code bad_password, not the server's.
        rig.f.server.enqueue("POST", "/api/auth/password",
                             Answer::json(403, refusal("bad_password", "رمز فعلی درست نیست.")));
        rig.f.server.enqueue("POST", "/api/auth/password", Answer::json(200, Json{{"ok", true}}));
        rig.signInAtServer(Json{{"has_password", true}});
        auto result = start(showPasswordDialog(*rig.screen.host, rig.account()));
        QTRY_COMPARE(rig.topName(), u"password-dialog"_s);
        rig.fill(u"password-current"_s, u"old-pass-1"_s);
        rig.fill(u"password-new"_s, u"new-pass-1"_s);
        rig.fill(u"password-repeat"_s, u"new-pass-1"_s);
        QTest::mouseClick(rig.button(u"password-save"_s), Qt::LeftButton);
        QTRY_COMPARE(rig.label(u"password-error"_s), u"The current password is wrong."_s);
        // The refusal must leave the typed texts and re-enable the button, because the second
        // click sends them again without any further typing.
        QCOMPARE(rig.field(u"password-current"_s)->text(), u"old-pass-1"_s);
        QVERIFY(rig.button(u"password-save"_s)->isEnabled());
        QTest::mouseClick(rig.button(u"password-save"_s), Qt::LeftButton);
        QTRY_VERIFY(result->done);
        QCOMPARE(result->value, std::optional<bool>(true));
        QCOMPARE(rig.screen.host->noticeText(), u"Your password was saved."_s);
        // Two requests were recorded, the refused one and the accepted one; last() takes the
        // accepted one.
        const Json sent = rig.f.server.requestsTo("POST", "/api/auth/password").last().json();
        QCOMPARE(sent.value("current_password", std::string()), "old-pass-1");
        QCOMPARE(sent.value("new_password", std::string()), "new-pass-1");
    }

    // The password is accepted by the server after the screen is gone. The coroutine must then end
    // with false and must not reach for the destroyed host to show its notice.
    void passwordNoticeOnlyOnALiveScreen() {
        Rig rig;
        // The delay keeps the request open long enough for the screen to be destroyed before the
        // answer comes.
        rig.f.server.script("POST", "/api/auth/password", Answer::json(200, Json{{"ok", true}}).after(150));
        rig.signInAtServer(Json{{"has_password", false}});
        // A screen of its own, held by pointer, because it has to be destroyed in the middle of
        // the test while the rig and its controller live on.
        auto screen = std::make_unique<Screen>();
        auto result = start(showPasswordDialog(*screen->host, rig.account()));
        QTRY_VERIFY(screen->host->top());
        for (const QString& name : {u"password-new"_s, u"password-repeat"_s}) {
            auto* edit = screen->find<QLineEdit>(name);
            edit->setFocus();
            QTest::keyClicks(edit, u"new-pass-1"_s);
        }
        // click() acts at once, and the event loop does not run again before the reset below, so
        // the answer cannot slip in between.
        screen->find<QPushButton>(u"password-save"_s)->click();
        screen.reset(); // the screen goes away while the request runs
        QTRY_VERIFY(result->done);
        QCOMPARE(result->value, std::optional<bool>(false));
        // Waits longer than the 150 of the delayed answer, so that it arrives while the controller
        // still exists and a late use of the dead screen would show up in this test.
        rig.f.settle(300);
    }

    // --- Settings ----------------------------------------------------------------------------

    void settingsSignedOut() {
        Rig rig;
        auto done = rig.openSettings();
        QCOMPARE(rig.topName(), u"settings-dialog"_s);
        QCOMPARE(rig.label(u"settings-status"_s), u"Signed out"_s);
        QCOMPARE(rig.label(u"settings-version"_s), u"5.6.10"_s);
        QCOMPARE(rig.label(u"settings-device"_s), rig.account().deviceId());
        QVERIFY(!rig.screen.shown(u"settings-account"_s));
        // These controls need an account. QVERIFY2 names the one that failed, which a bare check
        // inside a loop would not tell.
        for (const QString& name : {u"settings-password"_s, u"settings-report"_s, u"settings-messages"_s,
                                    u"settings-sign-out"_s, u"settings-admin"_s}) {
            QVERIFY2(!rig.screen.shown(name), qPrintable(name));
        }
        QTest::mouseClick(rig.button(u"settings-sign-in"_s), Qt::LeftButton);
        // Choosing to sign in closes the settings, and by then the callback must have run exactly
        // once.
        QTRY_VERIFY(*done);
        QCOMPARE(rig.signIns, 1);
    }

    void settingsSignedInLines() {
        Rig rig;
        // Offline mode keeps the account: the name and its actions stay on view, and the status
        // line alone speaks of the unreachable server.
        signIn(rig.account(), rig.f.server, u"alice"_s, Json{{"has_password", true}}, AccountMode::offline);
        auto done = rig.openSettings();
        QCOMPARE(rig.topName(), u"settings-dialog"_s);
        QCOMPARE(rig.label(u"settings-status"_s), u"Offline (server unreachable)"_s);
        QCOMPARE(rig.label(u"settings-account"_s), u"alice"_s);
        QCOMPARE(rig.button(u"settings-password"_s)->text(), u"Change password"_s);
        QVERIFY(!rig.screen.shown(u"settings-password-warning"_s));
        // The loopback test server's base URL gives the admin panel.
        QVERIFY(rig.button(u"settings-admin"_s));
        // Domain reporting: stored and redrawn.
        auto* share = rig.screen.shown<Switch>(u"settings-share-domains"_s);
        QVERIFY(!share->isChecked());
        share->click();
        // Waits for the controller to take the change; the later wait on the fixture's state
        // checks that it was stored as well.
        QTRY_VERIFY(rig.account().state().shareDomains);
        QVERIFY(share->isChecked());
        QTRY_COMPARE(rig.f.state().value("share_domains", false), true);
        // A language change while open redraws it in place.
        useLanguage(AppLang::fa);
        QCOMPARE(rig.topName(), u"settings-dialog"_s);
        // Read without waiting, so the open dialog has to change its texts within the language
        // call itself.
        QCOMPARE(rig.label(u"settings-status"_s), u"آفلاین (سرور در دسترس نیست)"_s);
        // The device identifier keeps its left-to-right direction although the Persian layout
        // around it runs from right to left.
        QCOMPARE(rig.screen.find(u"settings-device"_s)->layoutDirection(), Qt::LeftToRight);
    }

    // Start at login and auto-connect: off by default, stored, and the system's entry written.
    void settingsStartAtLoginAndAutoConnect() {
        Rig rig;
        auto done = rig.openSettings();
        auto* login = rig.screen.shown<Switch>(u"settings-start-at-login"_s);
        auto* autoConnect = rig.screen.shown<Switch>(u"settings-auto-connect"_s);
        QVERIFY(login && autoConnect);
        QVERIFY(!login->isChecked() && !autoConnect->isChecked());
        QCOMPARE(login->accessibleName(), u"Start when I sign in"_s);
        QCOMPARE(autoConnect->accessibleName(), u"Connect on start"_s);

        login->click();
        QTRY_COMPARE(rig.f.state().value("start_at_login", false), true);
        // Read without waiting once the setting is stored, so the system's entry must already be
        // in place by then.
        QVERIFY(rig.f.bridge.login.on);
        QVERIFY(login->isChecked());
        autoConnect->click();
        QTRY_COMPARE(rig.f.state().value("auto_connect", false), true);
        QVERIFY(autoConnect->isChecked());

        // The system refuses the change: the switch stays on, nothing is stored, the user is told.
        rig.f.bridge.login.fails = true;
        login->click();
        // The notice marks the end of the refused attempt. Checking the switch before it appears
        // would pass even if the switch flipped a moment later.
        QTRY_VERIFY(!rig.screen.host->noticeText().isEmpty());
        QVERIFY(login->isChecked());
        QVERIFY(rig.f.bridge.login.on);
        QCOMPARE(rig.f.state().value("start_at_login", false), true);
        QTRY_COMPARE(rig.screen.host->noticeText(), u"The start at sign-in could not be changed."_s);

        useLanguage(AppLang::fa);
        // The same two switch pointers are used after the language change, so the dialog must
        // rename its switches in place. Rebuilding them would leave these pointers dangling.
        QCOMPARE(login->accessibleName(), u"اجرا هنگام ورود به سیستم"_s);
        QCOMPARE(autoConnect->accessibleName(), u"اتصال خودکار هنگام اجرا"_s);
    }

    // The admin entry depends on the controller's base URL, so this test builds a controller with
    // an address that is not loopback.
    void settingsWithoutAdminOffLoopback() {
        QuietAccountFixture f;
        AccountController remote(f.bridge, f.tunnel, *f.store, *f.protector, systemClock(), u"https://accounts.example"_s);
        const QString url = f.server.url();
        // The factory ignores the address it is given and connects to the local test server.
        // Sign-in therefore works while the controller still holds the remote base URL. The URL is
        // captured by value, so the factory does not depend on the local variable.
        remote.setClientFactory([url](QString) { return std::make_unique<HttpBackendApi>(url); });
        Screen screen;
        signIn(remote, f.server, u"alice"_s, Json{{"has_password", true}});
        // The log and sign-in callbacks are left empty, as the test presses neither the report nor
        // the sign-in button.
        auto done = start(showAccountSettings(*screen.host, remote, f.bridge, {}, {}));
        QTRY_VERIFY(screen.top());
        QVERIFY(screen.shown(u"settings-report"_s));
        QVERIFY(!screen.shown(u"settings-admin"_s));
        // There is no Rig here to clean up, so the test closes the dialog and waits for its
        // coroutine, which refers to the local screen and controller, before they are destroyed.
        screen.host->dismissAll();
        QTRY_VERIFY(*done);
    }

    void languageChips() {
        Rig rig;
        auto done = rig.openSettings();
        QCOMPARE(rig.topName(), u"settings-dialog"_s);
        // The language already chosen: nothing changes, the dialog stays.
        QTest::mouseClick(rig.screen.shown<QPushButton>(u"settings-lang-en"_s), Qt::LeftButton);
        QVERIFY(rig.screen.find<QPushButton>(u"settings-lang-en"_s)->isChecked());
        QCOMPARE(rig.topName(), u"settings-dialog"_s);
        QCOMPARE(AppLocale::instance().lang(), AppLang::en);
        // Picking another language in the dialog closes the settings, whereas a language change
        // from elsewhere, as in settingsSignedInLines, leaves them open and redraws them.
        QTest::mouseClick(rig.screen.shown<QPushButton>(u"settings-lang-fa"_s), Qt::LeftButton);
        QTRY_VERIFY(*done);
        QCOMPARE(AppLocale::instance().lang(), AppLang::fa);
        QTRY_COMPARE(rig.f.state().value("lang", std::string()), "fa");
    }

    // With an empty user state it is unknown whether a password exists. The settings then offer
    // neither the password button nor the warning, and signing out goes ahead without the
    // confirmation that a known lack of a password brings up.
    void signOutWithUndeterminedPasswordAsksNothing() {
        Rig rig;
        rig.signInAtServer(Json::object());
        auto done = rig.openSettings();
        QCOMPARE(rig.topName(), u"settings-dialog"_s);
        QVERIFY(!rig.screen.shown(u"settings-password"_s));
        QVERIFY(!rig.screen.shown(u"settings-password-warning"_s));
        QTest::mouseClick(rig.button(u"settings-sign-out"_s), Qt::LeftButton);
        QTRY_VERIFY(*done);
        QCOMPARE(rig.account().state().mode, AccountMode::signedOut);
        QCOMPARE(rig.f.server.count("POST", "/api/auth/logout"), 1);
    }

    void signOutWithoutPassword_data() {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("signedOut");
        QTest::addColumn<QString>("openAfter");
        // The settings close as well here: the password dialog takes their place and the account
        // stays signed in.
        QTest::newRow("set password keeps the account") << u"signout-confirm-set-password"_s << false
                                                         << u"password-dialog"_s;
        QTest::newRow("sign out anyway") << u"signout-confirm-anyway"_s << true << QString();
        QTest::newRow("cancel keeps the settings") << u"signout-confirm-cancel"_s << false << u"settings-dialog"_s;
    }
    void signOutWithoutPassword() {
        QFETCH(QString, choice);
        QFETCH(bool, signedOut);
        QFETCH(QString, openAfter);
        Rig rig;
        rig.signInAtServer(Json{{"has_password", false}});
        auto done = rig.openSettings();
        QCOMPARE(rig.topName(), u"settings-dialog"_s);
        QCOMPARE(rig.label(u"settings-password-warning"_s), u"Set a password so you can sign in again later"_s);
        QCOMPARE(rig.button(u"settings-password"_s)->text(), u"Set password"_s);
        QTest::mouseClick(rig.button(u"settings-sign-out"_s), Qt::LeftButton);
        QTRY_COMPARE(rig.topName(), u"signout-confirm"_s);
        QCOMPARE(rig.label(u"signout-confirm-title"_s), u"Set a password first"_s);
        QTest::mouseClick(rig.button(choice), Qt::LeftButton);
        // Waits for the next dialog, or for none at all when the row's name is empty, before the
        // account and the request count are judged.
        QTRY_COMPARE(rig.topName(), openAfter);
        QTRY_COMPARE(rig.account().state().mode == AccountMode::signedOut, signedOut);
        // Logout is sent once when the user goes on without a password, and not at all for the
        // other two choices.
        QCOMPARE(rig.f.server.count("POST", "/api/auth/logout"), signedOut ? 1 : 0);
        // The settings' coroutine ends whenever something other than the settings is left on top:
        // true for "password-dialog" and for no dialog, false after cancel.
        QTRY_COMPARE(*done, openAfter != u"settings-dialog"_s);
    }

    // --- Messages and report -----------------------------------------------------------------

    void messages() {
        Rig rig;
        rig.signInAtServer(Json::object(), 2);
        QCOMPARE(rig.account().state().unreadMessages, 2);
        // 2 Jan 2027, 16:18 UTC, shown on a clock three and a half hours ahead (Iran's).
        ScopedEnv zone("TZ", QByteArray("<+0330>-03:30"));
        // The middle entry has an id but no text and must be skipped without leaving a gap, so the
        // third entry is drawn as message-1 and not as message-2.
        rig.f.server.script(
            "GET", "/api/user/messages", 200,
            Json{{"ok", true},
                 {"messages", Json::array({{{"text", "Hello"}, {"at", 1798906680}}, {{"id", 2}}, {{"text", "سلام"}}})}});
        auto done = rig.openSettings();
        QCOMPARE(rig.topName(), u"settings-dialog"_s);
        QTest::mouseClick(rig.button(u"settings-messages"_s), Qt::LeftButton);
        QTRY_COMPARE(rig.topName(), u"messages-dialog"_s);
        QCOMPARE(rig.label(u"message-0"_s), u"Hello"_s);
        // In a POSIX zone string the sign is reversed, so "-03:30" lies ahead of UTC: 16:18 plus
        // 3:30 gives 19:48 on the same day.
        QCOMPARE(rig.label(u"message-date-0"_s), u"2 Jan 2027, 19:48"_s);
        QCOMPARE(rig.label(u"message-1"_s), u"سلام"_s);
        QVERIFY(!rig.screen.find(u"message-date-1"_s)); // the server gave no date
        // The direction follows each message's own text: this one is Persian and runs from the
        // right even though the dialog is in English.
        QCOMPARE(rig.screen.find(u"message-1"_s)->layoutDirection(), Qt::RightToLeft);
        QVERIFY(!rig.screen.shown(u"messages-empty"_s));
        // The rig signed in with two unread messages; showing them must bring the count down to
        // zero.
        QCOMPARE(rig.account().state().unreadMessages, 0);
        // The date is written anew in Persian, in Iran's calendar, and read from the right like the dialog.
        useLanguage(AppLang::fa);
        // Each number sits between the Unicode marks U+2068 and U+2069, which isolate it so that
        // it keeps its place inside right-to-left text. 2 January 2027 is 12 Dey 1405.
        QCOMPARE(rig.label(u"message-date-0"_s),
                 u"\u206812\u2069 دی \u20681405\u2069، ساعت \u206819:48\u2069"_s);
        QCOMPARE(rig.screen.find(u"message-date-0"_s)->layoutDirection(), Qt::RightToLeft);
        // Back to English, because the empty-list text below is compared in English.
        useLanguage(AppLang::en);
        QTest::mouseClick(rig.button(u"messages-close"_s), Qt::LeftButton);
        // No dialog may be left on the host, so the settings from which the messages were opened
        // must be gone too.
        QTRY_VERIFY(rig.screen.host->isTopmost());
        // A failed fetch shows the empty dialog.
        rig.f.server.script("GET", "/api/user/messages", 500, refusal("server_error"));
        auto again = start(showMessagesDialog(*rig.screen.host, rig.account()));
        QTRY_COMPARE(rig.topName(), u"messages-dialog"_s);
        QCOMPARE(rig.label(u"messages-empty"_s), u"No messages."_s);
    }

    void report_data() {
        QTest::addColumn<bool>("attach");
        QTest::addColumn<std::string>("logTail");
        QTest::newRow("ticked: the log as taken") << true << std::string("line one\nline two");
        QTest::newRow("unticked: an empty log tail") << false << std::string();
    }
    void report() {
        QFETCH(bool, attach);
        QFETCH(std::string, logTail);
        Rig rig;
        rig.signInAtServer(Json::object());
        rig.f.server.script("POST", "/api/support/report", 200, Json{{"ok", true}});
        auto done = rig.openSettings();
        QCOMPARE(rig.topName(), u"settings-dialog"_s);
        QTest::mouseClick(rig.button(u"settings-report"_s), Qt::LeftButton);
        QTRY_COMPARE(rig.topName(), u"report-dialog"_s);
        auto* text = rig.screen.shown<QPlainTextEdit>(u"report-text"_s);
        QCOMPARE(text->placeholderText(), u"Briefly describe the problem…"_s);
        auto* box = rig.screen.shown<QCheckBox>(u"report-attach-log"_s);
        QVERIFY(box->isChecked());
        if (!attach) {
            box->click();
        }
        text->setFocus();
        // The blanks at both ends are typed on purpose: the message sent must come without them.
        QTest::keyClicks(text, u"  It drops every hour.  "_s);
        QTest::mouseClick(rig.button(u"report-send"_s), Qt::LeftButton);
        QTRY_VERIFY(rig.screen.host->isTopmost());
        QCOMPARE(rig.screen.host->noticeText(), u"Your report was sent."_s);
        const Json sent = rig.f.server.requestsTo("POST", "/api/support/report").last().json();
        QCOMPARE(sent.value("message", std::string()), "It drops every hour.");
        // The fallback "absent" tells a missing key from an empty one. With the box unticked,
        // log_tail must still be sent, as an empty string.
        QCOMPARE(sent.value("log_tail", std::string("absent")), logTail);
    }

    void reportTextDirection_data() {
        QTest::addColumn<AppLang>("lang");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("rightEdge");
        // The rows cross both dialog languages with both scripts. The expected edge depends on the
        // typed text alone, so a field that merely followed the dialog's language would fail two
        // of the four.
        QTest::newRow("Persian in English") << AppLang::en << u"اتصال قطع می\u200cشود"_s << true;
        QTest::newRow("Persian in Persian") << AppLang::fa << u"اتصال قطع می\u200cشود"_s << true;
        QTest::newRow("English in English") << AppLang::en << u"It drops"_s << false;
        QTest::newRow("English in Persian") << AppLang::fa << u"It drops"_s << false;
    }
    void reportTextDirection() {
        QFETCH(AppLang, lang);
        QFETCH(QString, typed);
        QFETCH(bool, rightEdge);
        // Set before the dialog is opened, so that it is built in this language rather than
        // switched to it later.
        useLanguage(lang);
        Rig rig;
        rig.signInAtServer(Json::object());
        auto done = start(showReportDialog(*rig.screen.host, rig.account(), u"log"_s));
        QTRY_COMPARE(rig.topName(), u"report-dialog"_s);
        auto* text = rig.screen.shown<QPlainTextEdit>(u"report-text"_s);
        text->setFocus();
        QInputMethodEvent typing; // what a keyboard layout hands the field
        // The text is committed through an input method event because QTest::keyClicks goes
        // through Latin-1 characters and cannot deliver Persian letters.
        typing.setCommitString(typed);
        QApplication::sendEvent(text, &typing);
        QCOMPARE(text->toPlainText(), typed);
        // Where the typed line lies inside the field: flush with one edge, far from the other.
        QTextCursor cursor(text->document());
        // A new cursor stands at position 0, so this is the x where the line begins; the second
        // reading is taken at its end. For right-to-left text the beginning has the larger x.
        const int begin = text->cursorRect(cursor).x();
        cursor.movePosition(QTextCursor::End);
        const int finish = text->cursorRect(cursor).x();
        const int left = std::min(begin, finish);
        const int right = std::max(begin, finish);
        const int width = text->viewport()->width();
        QCOMPARE(begin > finish, rightEdge); // the line starts at its own side
        if (rightEdge) {
            // In a viewport 300 wide, a right-aligned line must end beyond 288 and start beyond
            // 100; a left-aligned one must start before 12 and end before 200. The far limit rules
            // out a line that fills the field and touches both edges.
            QVERIFY2(width - right < 12 && left > width / 3, qPrintable(u"%1..%2 of %3"_s.arg(left).arg(right).arg(width)));
        } else {
            QVERIFY2(left < 12 && right < width * 2 / 3, qPrintable(u"%1..%2 of %3"_s.arg(left).arg(right).arg(width)));
        }
    }

    void reportLimitAndFailure() {
        Rig rig;
        rig.signInAtServer(Json::object());
        rig.f.server.script("POST", "/api/support/report", 400, refusal("invalid_message", "ابتدا پیام را بنویسید."));
        auto done = start(showReportDialog(*rig.screen.host, rig.account(), u"log"_s));
        QTRY_COMPARE(rig.topName(), u"report-dialog"_s);
        auto* text = rig.screen.shown<QPlainTextEdit>(u"report-text"_s);
        // The length counts UTF-16 units: 1499 letters, two for the emoji and one for "b" make
        // 1502. Cutting at 1500 would keep half of the emoji, so it is dropped whole, and the "b"
        // after it does not move up into the free place.
        text->setPlainText(QString(1499, u'a') + u"😀b"_s);
        QCOMPARE(text->toPlainText().size(), 1499); // a character made of two units is not split
        text->setPlainText(QString(1600, u'a'));
        QCOMPARE(text->toPlainText().size(), 1500);
        // The server's refusal: a notice with its message; the dialog stays for another try.
        text->clear();
        QTest::mouseClick(rig.button(u"report-send"_s), Qt::LeftButton);
        QTRY_COMPARE(rig.screen.host->noticeText(), u"Please write a message first."_s);
        QCOMPARE(rig.topName(), u"report-dialog"_s);
        // The button must work again after the refusal, or the dialog would stay open with no way
        // to send a corrected text.
        QVERIFY(rig.button(u"report-send"_s)->isEnabled());
    }
};

// QTEST_MAIN supplies main() with a QApplication, which widgets need. The test class is declared
// in this .cpp, so its moc output has to be included after it.
QTEST_MAIN(AccountDialogsTest)
#include "test_account_dialogs.moc"
