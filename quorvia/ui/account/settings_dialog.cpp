/*
 * Runs four dialogs on an OverlayHost: the account settings, a confirmation before signing out,
 * the support messages and the problem report. The settings dialog keeps little state of its own:
 * sync() reads the account, the store, the platform bridge and the locale again, and retranslate()
 * sets the fixed texts and ends in sync(). Buttons that lead to another dialog go through
 * closeThen(), which closes the settings first. Work that waits for an answer is a coroutine
 * started with fireAndForget(); after the wait it tests its QPointers before touching a dialog or
 * host, since either may be gone by then.
 */
#include "quorvia/ui/account/settings_dialog.h"
#include "quorvia/base/fire_and_forget.h"

#include "quorvia/core/state/desktop_options.h"

#include "quorvia/base/version.h"
#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/account/account_format.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/ui/account/account_icons.h"
#include "quorvia/ui/account/account_widgets.h"
#include "quorvia/ui/account/password_dialog.h"
#include "quorvia/ui/theme/flow_layout.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextBlock>
#include <QTextOption>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorvia {

// The switch has no default; the empty string at the end is the answer for a value outside the
// three modes.
QString _modeLabel(const AccountController& account) {
    switch (account.state().mode) {
    case AccountMode::signedOut:
        return quorvia::tr(u"Signed out"_s, u"وارد نشده"_s);
    case AccountMode::online:
        return quorvia::tr(u"Online"_s, u"آنلاین"_s);
    case AccountMode::offline:
        return quorvia::tr(u"Offline (server unreachable)"_s, u"آفلاین (سرور در دسترس نیست)"_s);
    }
    return {};
}

// Takes down the notice on screen before showing the new one, so a repeated failure in the report
// dialog replaces its earlier message.
void _toast(OverlayHost& host, const QString& text) {
    host.hideNotice();
    host.showNotice(text);
}

namespace {

// Shared by the rows of the settings dialog, so their values start at the same x position.
constexpr int kKvLabelWidth = 96;

// `_kv`: the label in a fixed column, then the value, always laid out left to right.
QWidget* kvLine(QWidget* parent, QLabel** label, QLabel** value, const QString& valueName) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    *label = styledLabel({}, smallGrey(), row, false);
    (*label)->setFixedWidth(kKvLabelWidth);
    *value = styledLabel({}, TextStyle{baseFont(13, 600), QColor::fromRgba(palette::ink), std::nullopt}, row);
    (*value)->setObjectName(valueName);
    (*value)->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(*label, 0, Qt::AlignVCenter);
    layout->addWidget(*value, 1, Qt::AlignVCenter);
    // The row is returned so that a caller can hide label and value in one step, as sync() does
    // with the account row when signed out.
    return row;
}

// Leaves the text empty: retranslate() fills it, or sync() where the wording depends on the
// account.
QPushButton* outlined(const QString& name, QWidget* parent, AccountGlyph glyph) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    setButtonKind(button, ButtonKind::outlined);
    button->setIcon(accountIcon(glyph));
    button->setStyleSheet(u"QPushButton { padding: 7px 14px; }"_s);
    return button;
}

// A single character from U+0600 to U+06FF is enough, so a mostly English message with one Persian
// word counts as Arabic script. Empty text gives false.
bool hasArabicScript(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() >= 0x0600 && c.unicode() <= 0x06FF) {
            return true;
        }
    }
    return false;
}

} // namespace

// --- Settings -----------------------------------------------------------------------------------

Switch* SettingsDialog::switchRow(QWidget* content, const QString& name, QLabel** title, QLabel** text) {
    // Title and note share a column that takes the spare width; the switch stays at the top right
    // of it, or top left when mirrored, even when the note wraps over several lines. The two
    // labels go back through the out parameters because their texts are set in retranslate().
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    *title = fieldCaption(content);
    *text = fieldNote(content);
    texts->addWidget(*title);
    texts->addWidget(*text);
    row->addLayout(texts, 1);
    auto* toggle = new Switch(content);
    toggle->setObjectName(name);
    row->addWidget(toggle, 0, Qt::AlignTop);
    body()->addLayout(row);
    return toggle;
}

// Unlike the other two switches, this one waits for the outcome, because the system may refuse the
// change and the user has to be told.
QCoro::Task<void> SettingsDialog::chooseStartAtLogin(bool on) {
    QPointer self(this);
    const bool changed = co_await setStartAtLogin(_account.store(), _bridge.loginItem(), on);
    if (!self) {
        co_return;
    }
    if (!changed && _host) {
        _host->showNotice(quorvia::tr(u"The start at sign-in could not be changed."_s,
                                      u"اجرای zentrel هنگام ورود به سیستم تغییر نکرد."_s));
    }
    // Runs after success and failure alike: the switch is set to what startAtLogin() reports, so a
    // click that had no effect does not stay on screen.
    sync();
}

// Widgets appear in the order they are added here. The two callbacks are kept until their button
// is clicked and may be empty; wireActions() tests them before calling.
SettingsDialog::SettingsDialog(OverlayHost& host, AccountController& account, PlatformBridge& bridge,
                               std::function<QString()> logs, std::function<QCoro::Task<void>()> login)
    : AccountDialog(u"settings-dialog"_s, 460), _host(&host), _account(account), _bridge(bridge),
      _logs(std::move(logs)), _login(std::move(login)) {
    QWidget* content = body()->parentWidget();

    addLanguageChips(content);

    body()->addWidget(divider(content));
    body()->addWidget(kvLine(content, &_statusLabel, &_status, u"settings-status"_s));
    body()->addWidget(kvLine(content, &_versionLabel, &_version, u"settings-version"_s));
    body()->addWidget(kvLine(content, &_deviceLabel, &_device, u"settings-device"_s));
    _accountRow = kvLine(content, &_accountLabel, &_accountValue, u"settings-account"_s);
    body()->addWidget(_accountRow);

    addSwitches(content);

    // Both boxes are built once and stay in the layout; sync() shows the one that fits, so signing
    // in or out while the dialog is open needs no rebuild.
    body()->addWidget(buildSignedInBox(content));
    body()->addWidget(buildSignedOutBox(content));
    body()->addStretch(1);

    _close = new QPushButton(this);
    _close->setObjectName(u"settings-close"_s);
    setButtonKind(_close, ButtonKind::text);
    actions()->addWidget(_close);

    wireActions();
    finishBuilding();
}

// The language caption and its two chips.
void SettingsDialog::addLanguageChips(QWidget* content) {
    _languageCaption = fieldCaption(content);
    body()->addWidget(_languageCaption);
    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    _english = makeChip(u"settings-lang-en"_s, content);
    _farsi = makeChip(u"settings-lang-fa"_s, content);
    // Set once here and not in retranslate(): each language is written in its own script whichever
    // one is active, so a user can find it without reading the other.
    _english->setText(u"English"_s);
    _farsi->setText(u"فارسی"_s);
    chips->addWidget(_english);
    chips->addWidget(_farsi);
    chips->addStretch(1);
    body()->addLayout(chips);
    connect(_english, &QPushButton::clicked, this, [this] { chooseLanguage(true); });
    connect(_farsi, &QPushButton::clicked, this, [this] { chooseLanguage(false); });
}

// The three switches: shared domain lists, start at login, connect at start.
void SettingsDialog::addSwitches(QWidget* content) {
    _share = switchRow(content, u"settings-share-domains"_s, &_shareTitle, &_shareText);
    connect(_share, &Switch::clicked, this, [this](bool on) {
        // Stored at once; the engine gets the flag at its next start.
        fireAndForget(_account.setShareDomains(on));
        // Does not wait for the task above to finish; the switch takes the value that
        // state().shareDomains holds at this moment.
        sync();
    });
    _startAtLogin = switchRow(content, u"settings-start-at-login"_s, &_startAtLoginTitle, &_startAtLoginText);
    // The click only starts the coroutine; the redraw comes at its end, once the outcome is known.
    connect(_startAtLogin, &Switch::clicked, this, [this](bool on) { fireAndForget(chooseStartAtLogin(on)); });
    _autoConnect = switchRow(content, u"settings-auto-connect"_s, &_autoConnectTitle, &_autoConnectText);
    connect(_autoConnect, &Switch::clicked, this, [this](bool on) {
        fireAndForget(setAutoConnect(_account.store(), on)); // memory at once, the file right after
        sync();
    });
}

// What a signed-in user may do: the password warning and the account's buttons.
QWidget* SettingsDialog::buildSignedInBox(QWidget* content) {
    // Holds widgets whose visibility differs by account: sync() decides on the warning, the
    // password button and the admin button one by one, and on the box as a whole.
    _signedInBox = new QWidget(content);
    auto* signedIn = new QVBoxLayout(_signedInBox);
    signedIn->setContentsMargins(0, 0, 0, 0);
    signedIn->setSpacing(8);
    signedIn->addWidget(divider(_signedInBox));
    _passwordWarning = styledLabel({}, boldColour(account_colours::warning), _signedInBox);
    _passwordWarning->setObjectName(u"settings-password-warning"_s);
    signedIn->addWidget(_passwordWarning);
    auto* buttons = new QWidget(_signedInBox);
    // The buttons wrap onto further rows when their texts are too wide for one, which differs
    // between the two languages.
    auto* flow = new FlowLayout(buttons, 8);
    _password = outlined(u"settings-password"_s, buttons, AccountGlyph::key);
    _report = outlined(u"settings-report"_s, buttons, AccountGlyph::flag);
    _messages = outlined(u"settings-messages"_s, buttons, AccountGlyph::mail);
    _admin = outlined(u"settings-admin"_s, buttons, AccountGlyph::lock);
    _signOutButton = new BusyButton(buttons);
    _signOutButton->setObjectName(u"settings-sign-out"_s);
    setButtonKind(_signOutButton, ButtonKind::outlined);
    // The colour in the first rule applies to the disabled state too, so the second rule is needed
    // to make the button look grey while a sign-out runs.
    _signOutButton->setStyleSheet(u"QPushButton { padding: 7px 14px; color: #C62828; border-color: #C62828; }"
                                  "QPushButton:disabled { color: #6F7B74; border-color: #6F7B74; }"_s);
    // The cast gives the list one element type; a mix of QPushButton* and BusyButton* could not be
    // deduced in a range-for.
    for (QPushButton* b : {_password, _report, _messages, _admin, static_cast<QPushButton*>(_signOutButton)}) {
        flow->addWidget(b);
    }
    signedIn->addWidget(buttons);
    return _signedInBox;
}

// The sign-in button for a signed-out user.
QWidget* SettingsDialog::buildSignedOutBox(QWidget* content) {
    _signedOutBox = new QWidget(content);
    auto* signedOut = new QVBoxLayout(_signedOutBox);
    signedOut->setContentsMargins(0, 0, 0, 0);
    signedOut->setSpacing(8);
    signedOut->addWidget(divider(_signedOutBox));
    _signIn = new QPushButton(_signedOutBox);
    _signIn->setObjectName(u"settings-sign-in"_s);
    setButtonKind(_signIn, ButtonKind::filled);
    signedOut->addWidget(_signIn, 0, Qt::AlignLeading);
    return _signedOutBox;
}

// The buttons' actions (the dialogs they open replace this one) and the account's changes.
void SettingsDialog::wireActions() {
    // Choices in this dialog take effect when clicked, so closing needs no result and no saving
    // step.
    connect(_close, &QPushButton::clicked, this, [this] { finish(); });
    setDefaultButton(_close); // the choices apply at once: Enter is done
    connect(_password, &QPushButton::clicked, this, [this] {
        // A local reference, so the lambda captures the account and not this dialog, which is
        // already finished when the lambda runs. The account must outlive the dialog that opens
        // next. The handlers below follow the same pattern.
        AccountController& account = _account;
        closeThen([&account](OverlayHost& host) { fireAndForget(showPasswordDialog(host, account)); });
    });
    connect(_report, &QPushButton::clicked, this, [this] {
        AccountController& account = _account;
        // The log is taken at the click, before this dialog closes, so the report carries the
        // lines up to that moment. Without a callback it is empty.
        const QString log = _logs ? _logs() : QString();
        closeThen([&account, log](OverlayHost& host) { fireAndForget(showReportDialog(host, account, log)); });
    });
    connect(_messages, &QPushButton::clicked, this, [this] {
        AccountController& account = _account;
        closeThen([&account](OverlayHost& host) { fireAndForget(showMessagesDialog(host, account)); });
    });
    connect(_admin, &QPushButton::clicked, this, [this] {
        // The address is asked for again at the click, since the account may have changed after
        // the button was drawn. This action leaves the dialog open.
        if (const std::optional<QString> url = _account.adminUrl()) {
            fireAndForget(_bridge.openUrl(*url));
        }
    });
    connect(_signOutButton, &QPushButton::clicked, this, [this] { fireAndForget(_signOut()); });
    connect(_signIn, &QPushButton::clicked, this, [this] {
        // A copy, because the lambda runs after finish() and must not reach back into the dialog
        // for _login.
        std::function<QCoro::Task<void>()> login = _login;
        closeThen([login](OverlayHost&) {
            if (login) {
                fireAndForget(login());
            }
        });
    });
    connect(&_account, &AccountController::changed, this, [this] {
        // The account can go on sending changes after finish(); a closed dialog ignores them.
        if (!isClosed()) {
            sync();
        }
    });
}

// Closes this dialog, then runs `next` on the host, if that still exists. `next` must not capture
// the dialog.
void SettingsDialog::closeThen(std::function<void(OverlayHost&)> next) {
    // Copied before finish(), so that nothing after that call reads a member of the dialog.
    QPointer<OverlayHost> host = _host;
    finish();
    if (host) {
        next(*host);
    }
}

// Picking the other language applies it, hands it to the store and closes the dialog; picking the
// active one changes nothing.
void SettingsDialog::chooseLanguage(bool english) {
    const AppLang lang = english ? AppLang::en : AppLang::fa;
    // A click may have flipped the chip's checked state even though the language is the same, so
    // the chips have to be set from the locale again.
    if (lang == AppLocale::instance().lang()) {
        sync(); // the chosen chip stays chosen; the dialog stays open
        return;
    }
    fireAndForget(AppLocale::instance().set(lang, _account.store()));
    finish();
}

// Asks first when the account is known to have no password, then signs out. Cancel leaves the
// dialog open as it was, choosing to set a password swaps it for the password dialog without
// signing out, and the remaining answer falls through to the sign-out below.
QCoro::Task<void> SettingsDialog::_signOut() {
    if (_busy || isClosed()) {
        co_return;
    }
    QPointer<SettingsDialog> self(this);
    // The question appears only when the password is known to be missing. An unknown value, an
    // empty optional, is not equal to false and goes straight to the sign-out.
    if (_account.state().user && _account.state().user->hasPassword == false && _host) {
        // The confirmation opens above this dialog, which may be gone when it answers.
        const std::optional<_NoPasswordSignOut> answer = co_await _confirmSignOutWithoutPassword(*_host);
        // The order matters: `self` is tested before isClosed() is called on it. An empty answer
        // means the user backed out.
        if (!self || self->isClosed() || !answer) {
            co_return;
        }
        if (*answer == _NoPasswordSignOut::setPassword) {
            AccountController& account = _account;
            closeThen([&account](OverlayHost& host) { fireAndForget(showPasswordDialog(host, account)); });
            co_return;
        }
    }
    // Not reset later, since the dialog is finished as soon as the sign-out returns.
    _busy = true;
    sync();
    // Account and host are copied into the coroutine before the wait, because the notice at the
    // end is shown even when the dialog and its members no longer exist.
    AccountController& account = _account;
    const QPointer<OverlayHost> host = _host;
    // Sign-out always completes; the dialog may have been closed meanwhile.
    co_await account.signOut();
    if (self && !self->isClosed()) {
        self->finish();
    }
    // The account's state is checked again rather than assumed: if it is signed in at this point,
    // the notice would be untrue and is left out.
    if (host && !account.signedIn()) {
        host->showNotice(quorvia::tr(u"You are signed out."_s, u"از حساب خارج شدید."_s));
    }
}

// Writes the texts that depend on the language alone. Those that also depend on the account, such
// as the mode or the password button, are left to the sync() at the end, so a language change
// refreshes them as well.
void SettingsDialog::retranslate() {
    setTitle(quorvia::tr(u"Settings"_s, u"تنظیمات حساب و سرور"_s));
    _languageCaption->setText(quorvia::tr(u"Language"_s, u"زبان"_s));
    _statusLabel->setText(quorvia::tr(u"Status"_s, u"وضعیت"_s));
    _versionLabel->setText(quorvia::tr(u"App version"_s, u"نسخهٔ برنامه"_s));
    _deviceLabel->setText(quorvia::tr(u"Device ID"_s, u"شناسهٔ دستگاه"_s));
    _accountLabel->setText(quorvia::tr(u"Account"_s, u"حساب"_s));
    // These hold values such as the device ID and the account name, which keep their left-to-right
    // order in the Persian interface too.
    for (QLabel* value : {_status, _version, _device, _accountValue}) {
        alignLeftToRight(value);
    }
    _shareTitle->setText(quorvia::tr(u"Help improve the site list"_s, u"کمک به بهبود فهرست سایت\u200cها"_s));
    _shareText->setText(quorvia::tr(
        u"When on, the names of sites that needed the proxy are reported to the admin without your identity. Off by "
        u"default. Anonymous proxy-health reports (with no site names) are always sent."_s,
        u"اگر روشن باشد، نام سایت\u200cهایی که موتور برایشان مجبور به عبور از پروکسی شده، بدون هویت شما به مدیر گزارش "
        u"می\u200cشود. پیش\u200cفرض خاموش است. گزارش سلامت پروکسی و توکن (بدون نام سایت) همیشه ناشناس ارسال می\u200cشود."_s));
    // The accessible texts are copied from the labels, so they have to follow the lines that set
    // those; the other two switches do the same.
    _share->setAccessibleName(_shareTitle->text());
    _share->setAccessibleDescription(_shareText->text());
    _startAtLoginTitle->setText(quorvia::tr(u"Start when I sign in"_s, u"اجرا هنگام ورود به سیستم"_s));
    _startAtLoginText->setText(quorvia::tr(
        u"zentrel opens in the tray when you sign in to your computer. Off by default."_s,
        u"با ورود به رایانه، zentrel در سینی سیستم باز می‌شود. پیش‌فرض خاموش است."_s));
    _startAtLogin->setAccessibleName(_startAtLoginTitle->text());
    _startAtLogin->setAccessibleDescription(_startAtLoginText->text());
    _autoConnectTitle->setText(quorvia::tr(u"Connect on start"_s, u"اتصال خودکار هنگام اجرا"_s));
    _autoConnectText->setText(quorvia::tr(
        u"When zentrel starts and you are signed in with time left, it connects by itself. Off by default."_s,
        u"وقتی zentrel اجرا می‌شود و وارد حساب هستید و زمان دارید، خودش وصل می‌شود. پیش‌فرض خاموش است."_s));
    _autoConnect->setAccessibleName(_autoConnectTitle->text());
    _autoConnect->setAccessibleDescription(_autoConnectText->text());
    _passwordWarning->setText(setPasswordPromptText());
    _report->setText(quorvia::tr(u"Report a problem"_s, u"گزارش مشکل"_s));
    _messages->setText(quorvia::tr(u"Messages"_s, u"پیام\u200cها"_s));
    _admin->setText(quorvia::tr(u"Admin panel"_s, u"پنل مدیریت"_s));
    _signOutButton->setText(quorvia::tr(u"Sign out"_s, u"خروج از حساب"_s));
    _signIn->setText(quorvia::tr(u"Sign in or create an account"_s, u"ورود یا ساخت حساب"_s));
    _close->setText(quorvia::tr(u"Close"_s, u"بستن"_s));
    sync();
}

// Brings the widgets in line with the current state and may be called at any time after
// construction. Apart from _busy, what it draws is read afresh from its source, so a caller
// changes the source first and then calls this.
void SettingsDialog::sync() {
    const bool en = AppLocale::instance().lang() == AppLang::en;
    _english->setChecked(en);
    _farsi->setChecked(!en);
    setTextIfChanged(_status, _modeLabel(_account));
    setTextIfChanged(_version, kAppVersion.toString());
    setTextIfChanged(_device, _account.deviceId());
    const bool signedIn = _account.signedIn();
    _accountRow->setVisible(signedIn);
    setTextIfChanged(_accountValue, _account.state().signedInAccount);
    _share->setChecked(_account.state().shareDomains);
    _startAtLogin->setChecked(startAtLogin(_account.store()));
    // Without a login item from the platform there is nothing to switch, so the row stays visible
    // but cannot be clicked.
    _startAtLogin->setEnabled(_bridge.loginItem() != nullptr);
    _autoConnect->setChecked(autoConnect(_account.store()));

    _signedInBox->setVisible(signedIn);
    _signedOutBox->setVisible(!signedIn);
    // Three cases: false shows the warning and "Set password", true shows "Change password" alone,
    // and empty (no user state, or not known) hides both the warning and the button.
    const std::optional<bool> hasPassword =
        _account.state().user ? _account.state().user->hasPassword : std::nullopt;
    // An empty optional is not equal to false, so an unknown password state does not raise the
    // warning.
    _passwordWarning->setVisible(hasPassword == false);
    _password->setVisible(hasPassword.has_value());
    setTextIfChanged(_password, hasPassword.value_or(false) ? quorvia::tr(u"Change password"_s, u"تغییر رمز"_s)
                                                            : quorvia::tr(u"Set password"_s, u"ساختن رمز"_s));
    _admin->setVisible(_account.adminUrl().has_value());
    _signOutButton->setBusy(_busy);
}

// The task ends when the dialog closes. Its result is dropped because the choices were applied
// while it was open.
QCoro::Task<void> showAccountSettings(OverlayHost& host, AccountController& account, PlatformBridge& bridge,
                                      std::function<QString()> logs, std::function<QCoro::Task<void>()> login) {
    (void)co_await host.show(new SettingsDialog(host, account, bridge, std::move(logs), std::move(login)));
}

// --- Confirmation -------------------------------------------------------------------------------

namespace {

// Asks what to do before an account without a password signs out. Two buttons finish with an
// enumerator as an int, which the QVariant result can carry; Cancel dismisses and gives no number.
// _confirmSignOutWithoutPassword() turns this back into the enum, so a new choice needs a button
// here and an enumerator there.
class NoPasswordConfirm : public AccountDialog {
public:
    NoPasswordConfirm() : AccountDialog(u"signout-confirm"_s, 380) {
        _text = styledLabel({}, TextStyle{baseFont(14), QColor::fromRgba(palette::ink), std::nullopt},
                            body()->parentWidget());
        _text->setObjectName(u"signout-confirm-text"_s);
        body()->addWidget(_text);
        _cancel = new QPushButton(this);
        _cancel->setObjectName(u"signout-confirm-cancel"_s);
        setButtonKind(_cancel, ButtonKind::text);
        _anyway = new QPushButton(this);
        _anyway->setObjectName(u"signout-confirm-anyway"_s);
        setButtonKind(_anyway, ButtonKind::text);
        _anyway->setStyleSheet(u"QPushButton { color: #C62828; }"_s);
        _setPassword = new QPushButton(this);
        _setPassword->setObjectName(u"signout-confirm-set-password"_s);
        setButtonKind(_setPassword, ButtonKind::filled);
        actions()->addWidget(_cancel);
        actions()->addWidget(_anyway);
        actions()->addWidget(_setPassword);
        connect(_cancel, &QPushButton::clicked, this, [this] { dismiss(); });
        // The cast to int must match the one in _confirmSignOutWithoutPassword(), which reads the
        // number with toInt().
        connect(_anyway, &QPushButton::clicked, this, [this] { finish(int(_NoPasswordSignOut::signOut)); });
        connect(_setPassword, &QPushButton::clicked, this, [this] { finish(int(_NoPasswordSignOut::setPassword)); });
        // Enter picks setting a password, so a hasty key press does not sign the user out of an
        // account they cannot get back into alone.
        setDefaultButton(_setPassword);
        finishBuilding();
    }

protected:
    void retranslate() override {
        setTitle(quorvia::tr(u"Set a password first"_s, u"اول یک رمز بسازید"_s));
        _text->setText(quorvia::tr(u"This account has no password yet. Signing back in after you sign out needs a "
                                   u"password, so without one only support can let you in again."_s,
                                   u"این حساب هنوز رمز ندارد. ورود دوباره بعد از خروج رمز می\u200cخواهد؛ پس بدون رمز فقط "
                                   u"پشتیبانی می\u200cتواند دوباره واردتان کند."_s));
        _cancel->setText(quorvia::tr(u"Cancel"_s, u"انصراف"_s));
        _anyway->setText(quorvia::tr(u"Sign out anyway"_s, u"خروج بدون رمز"_s));
        _setPassword->setText(quorvia::tr(u"Set password"_s, u"ساختن رمز"_s));
    }

private:
    QLabel* _text;
    QPushButton* _cancel;
    QPushButton* _anyway;
    QPushButton* _setPassword;
};

} // namespace

QCoro::Task<std::optional<_NoPasswordSignOut>> _confirmSignOutWithoutPassword(OverlayHost& host) {
    const std::optional<QVariant> answer = co_await host.show(new NoPasswordConfirm);
    // The validity test is needed: toInt() on an invalid QVariant returns 0, which the cast below
    // would turn into an enumerator instead of a cancelled question.
    if (!answer || !answer->isValid()) {
        co_return std::nullopt;
    }
    co_return static_cast<_NoPasswordSignOut>(answer->toInt());
}

// --- Messages -----------------------------------------------------------------------------------

MessagesDialog::MessagesDialog(QList<SupportMessage> messages)
    : AccountDialog(u"messages-dialog"_s, 420) {
    QWidget* content = body()->parentWidget();
    // Built for a full list too, and shown further down only if there are no messages.
    _empty = styledLabel({}, smallGrey(), content);
    _empty->setObjectName(u"messages-empty"_s);
    body()->addWidget(_empty);
    for (int index = 0; index < messages.size(); ++index) {
        const SupportMessage& message = messages[index];
        // Dividers stand between messages, not around them: three messages get two.
        if (index > 0) {
            body()->addWidget(divider(content));
        }
        // A message without a time gets no date label. The names carry the message's index, so
        // "message-date-2" belongs to "message-2" even when earlier messages have no date.
        if (message.at) {
            // In the interface's language and direction, like the dialog's title; written in
            // retranslate() so that a language switch redates it.
            QLabel* date = styledLabel({}, smallGrey(), content);
            date->setObjectName(u"message-date-%1"_s.arg(index));
            body()->addWidget(date);
            // The time is kept next to its label so that retranslate() can format it again without
            // the message list, which the dialog does not store.
            _dates.append({date, message.at->toLocalTime()});
        }
        QLabel* paragraph = styledLabel(message.text,
                                        TextStyle{baseFont(14), QColor::fromRgba(palette::ink), std::nullopt}, content);
        paragraph->setObjectName(u"message-%1"_s.arg(index));
        paragraph->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Messages are written in either language; each reads in its own direction.
        const bool rtl = hasArabicScript(message.text);
        paragraph->setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
        // Without AlignAbsolute, Qt swaps left and right in a right-to-left widget, and a Persian
        // paragraph aligned right would land on the left.
        paragraph->setAlignment(Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft));
        body()->addWidget(paragraph);
    }
    _empty->setVisible(messages.isEmpty());
    body()->addStretch(1);
    _close = new QPushButton(this);
    _close->setObjectName(u"messages-close"_s);
    setButtonKind(_close, ButtonKind::text); // Close is a text button in every dialog
    actions()->addWidget(_close);
    connect(_close, &QPushButton::clicked, this, [this] { finish(); });
    setDefaultButton(_close);
    finishBuilding();
}

void MessagesDialog::retranslate() {
    setTitle(quorvia::tr(u"Messages"_s, u"پیام\u200cها"_s));
    _empty->setText(quorvia::tr(u"No messages."_s, u"پیامی نیست."_s));
    // The date labels were created empty, so this loop gives them their first text as well as
    // later ones.
    for (const auto& [label, at] : _dates) {
        label->setText(formatDateTime(at));
    }
    _close->setText(quorvia::tr(u"Close"_s, u"بستن"_s));
}

// Fetches before anything is shown, so the dialog opens with a finished list and needs no loading
// state. Messages that arrive while it is open do not appear in it.
QCoro::Task<void> showMessagesDialog(OverlayHost& host, AccountController& account) {
    QPointer<OverlayHost> screen(&host);
    const QList<SupportMessage> messages = co_await account.fetchMessages();
    if (!screen) {
        co_return; // the screen that asked went away meanwhile
    }
    (void)co_await screen->show(new MessagesDialog(messages));
}

// --- Report -------------------------------------------------------------------------------------

ReportDialog::ReportDialog(OverlayHost& host, AccountController& account, QString logText)
    : AccountDialog(u"report-dialog"_s, 400), _host(&host), _account(account), _logText(std::move(logText)) {
    QWidget* content = body()->parentWidget();
    _text = new QPlainTextEdit(content);
    _text->setObjectName(u"report-text"_s);
    // Tab moves on to the checkbox and buttons instead of typing a tab character, so the field can
    // be left by keyboard.
    _text->setTabChangesFocus(true);
    _text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    body()->addWidget(_text);
    _attach = new QCheckBox(content);
    _attach->setObjectName(u"report-attach-log"_s);
    _attach->setChecked(true);
    body()->addWidget(_attach);
    body()->addStretch(1);
    _cancel = new QPushButton(this);
    _cancel->setObjectName(u"report-cancel"_s);
    setButtonKind(_cancel, ButtonKind::text);
    _sendButton = new BusyButton(this);
    _sendButton->setObjectName(u"report-send"_s);
    setButtonKind(_sendButton, ButtonKind::filled);
    actions()->addWidget(_cancel);
    actions()->addWidget(_sendButton);
    connect(_cancel, &QPushButton::clicked, this, [this] { finish(false); });
    connect(_sendButton, &QPushButton::clicked, this, [this] { fireAndForget(_send()); });
    // Enter starts a new line in the text; Ctrl+Enter, and Enter elsewhere, sends.
    setDefaultButton(_sendButton);
    _text->installEventFilter(this);
    // The limit comes first, because direction and height have to be worked out from the text that
    // remains after the cut.
    connect(_text, &QPlainTextEdit::textChanged, this, [this] {
        limitText();
        followTextDirection();
        fitHeight();
    });
    finishBuilding();
    // No text has changed yet, so the handler above has not run; these two calls give the empty
    // field its first alignment and height.
    followTextDirection();
    fitHeight();
}

void ReportDialog::opened() {
    // Measured again here because fitHeight() uses a fixed allowance for the frame until the field
    // is visible, and its real size afterwards.
    fitHeight();
    _text->setFocus(Qt::OtherFocusReason);
}

// Catches Ctrl+Enter before the text field handles it, while a plain Enter passes through and
// starts a new line.
bool ReportDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _text && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Key_Return is the main key and Key_Enter the one on the keypad; both count.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & Qt::ControlModifier)) {
            // Clicking the button takes the same path as the mouse. While it is disabled the key
            // press is still swallowed, so it does not reach the text.
            if (_sendButton->isEnabled()) {
                _sendButton->click();
            }
            return true;
        }
    }
    return AccountDialog::eventFilter(watched, event);
}

// Cuts the text to kMaxLength UTF-16 units after a change, which covers pasting as well as typing.
// Text of exactly that length is left alone.
void ReportDialog::limitText() {
    const QString text = _text->toPlainText();
    if (text.size() <= kMaxLength) {
        return;
    }
    // Cut at the limit without splitting a character made of two units.
    qsizetype keep = kMaxLength;
    // With a limit of 10, a character stored in units 9 and 10 (counting from 0) would lose its
    // second half, so the cut moves to 9 units and drops it whole.
    if (text.at(keep - 1).isHighSurrogate()) {
        --keep;
    }
    QTextCursor cursor = _text->textCursor();
    // setPlainText() puts the cursor back at the start, so its place is remembered, held within
    // the shorter text. With 10 units kept, a cursor at 12 goes to 10 and one at 4 stays at 4.
    const int position = std::min<int>(cursor.position(), int(keep));
    // Replacing the text would emit textChanged and enter this method again through its own
    // handler. The outer call goes on to update direction and height, so nothing is missed.
    const QSignalBlocker block(_text);
    _text->setPlainText(text.left(keep));
    cursor = _text->textCursor();
    cursor.setPosition(position);
    _text->setTextCursor(cursor);
}

void ReportDialog::followTextDirection() {
    // Plain text layout does not mirror alignment by itself: Persian typed in an English window
    // would sit at the left edge, away from where it reads from. Each paragraph keeps its own bidi
    // order; the field aligns to the text's first strong letter, or to the window while empty (the
    // placeholder's side).
    const QString text = _text->toPlainText();
    bool rightToLeft = text.isRightToLeft();
    // Covers more than an empty field: "123" or "?!" holds no letter to take a direction from and
    // follows the window as well.
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return c.isLetter(); })) {
        rightToLeft = _text->layoutDirection() == Qt::RightToLeft;
    }
    QTextOption option = _text->document()->defaultTextOption();
    const Qt::Alignment alignment = Qt::AlignAbsolute | (rightToLeft ? Qt::AlignRight : Qt::AlignLeft);
    // This runs on each change of the text, and setting the option makes the document lay itself
    // out again, so it is skipped when nothing would differ.
    if (option.textDirection() == Qt::LayoutDirectionAuto && option.alignment() == alignment) {
        return;
    }
    option.setTextDirection(Qt::LayoutDirectionAuto);
    option.setAlignment(alignment);
    _text->document()->setDefaultTextOption(option);
}

void ReportDialog::fitHeight() {
    // Three to six lines visible; more scroll inside the field.
    const QFontMetrics metrics(_text->font());
    int lines = 0;
    for (QTextBlock block = _text->document()->begin(); block.isValid(); block = block.next()) {
        // Counts lines as wrapped on screen, not paragraphs. A paragraph not laid out yet reports
        // 0 and counts as 1, so paragraphs of 1, 0 and 3 lines add up to 5.
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    }
    // An empty field counts 1 line and is drawn with 3; a text of 9 lines is drawn with 6 and
    // scrolls.
    lines = std::clamp(lines, 3, 6);
    // The frame, padding and document margins around the text.
    const int overhead = _text->isVisible() ? _text->height() - _text->viewport()->height() : 22;
    // For example, 4 lines at a spacing of 18, a margin of 4 on both sides and an overhead of 22
    // give 72 + 8 + 22 = 102 pixels.
    const int height = lines * metrics.lineSpacing() + 2 * int(_text->document()->documentMargin()) + overhead;
    if (_text->height() != height) {
        _text->setFixedHeight(height);
    }
}

// Sends the text once at a time. Success closes the dialog and shows a notice; failure keeps it
// open with the text and the checkbox untouched, so the user can try again.
QCoro::Task<void> ReportDialog::_send() {
    if (_sending || isClosed()) {
        co_return;
    }
    _sending = true;
    _sendButton->setBusy(true);
    // Text and log are taken before the wait, so typing while the report is on its way does not
    // alter what is sent. With the box unticked, an empty log goes out.
    const QString message = _text->toPlainText().trimmed();
    const QString log = _attach->isChecked() ? _logText : QString();
    QPointer<ReportDialog> self(this);
    AccountController& account = _account;
    // The dialog may close while the report is sent; then nothing changes on screen.
    const BackendResult result = co_await account.sendReport(message, log);
    if (!self || self->isClosed()) {
        co_return;
    }
    // Copied before finish(), since the notice is shown after the dialog has closed.
    QPointer<OverlayHost> host = _host;
    if (result.ok()) {
        finish(true);
        if (host) {
            _toast(*host, quorvia::tr(u"Your report was sent."_s, u"گزارش شما ارسال شد."_s));
        }
        co_return;
    }
    // Both the flag and the button have to be reset: the flag lets _send() start again, the button
    // shows that it can.
    _sending = false;
    _sendButton->setBusy(false);
    if (host) {
        _toast(*host, result.message());
    }
}

void ReportDialog::retranslate() {
    setTitle(quorvia::tr(u"Report a problem"_s, u"گزارش مشکل"_s));
    _text->setPlaceholderText(quorvia::tr(u"Briefly describe the problem…"_s, u"مشکل را کوتاه توضیح دهید…"_s));
    // A screen reader names the field by the dialog's title and reads the hint as its description.
    _text->setAccessibleName(quorvia::tr(u"Report a problem"_s, u"گزارش مشکل"_s));
    // Reads the hint back from the field, so it has to come after the line that sets the
    // placeholder.
    _text->setAccessibleDescription(_text->placeholderText());
    _attach->setText(quorvia::tr(u"Attach the end of the connection log"_s, u"پیوست انتهای گزارش موتور"_s));
    _cancel->setText(quorvia::tr(u"Cancel"_s, u"انصراف"_s));
    _sendButton->setText(quorvia::tr(u"Send"_s, u"ارسال"_s));
}

// `logText` is the log as it stood when the report button was clicked; the dialog keeps it and
// does not read a newer one. The result is dropped, because _send() has already told the user how
// it went.
QCoro::Task<void> showReportDialog(OverlayHost& host, AccountController& account, QString logText) {
    (void)co_await host.show(new ReportDialog(host, account, std::move(logText)));
}

} // namespace quorvia
