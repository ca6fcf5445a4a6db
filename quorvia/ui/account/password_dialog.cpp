/*
 * Builds a form that gives the signed-in account its first password or changes the one it has, and
 * sends it to the AccountController. The mode is not stored: _hasPassword() derives it from the
 * user state, and sync() draws the title, prompt, fields and toggles from that mode and from
 * _busy, _error and _showPassword. Code that changes one of those three calls sync() afterwards.
 * _save() checks the fields, waits for the controller's answer, then either finishes with true or
 * shows the message and lets the user try again. showPasswordDialog() waits for that result and
 * turns a save into a notice.
 */
#include "quorvia/ui/account/password_dialog.h"
#include "quorvia/base/fire_and_forget.h"

#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/account/account_format.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/ui/account/account_widgets.h"

#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorvia {

namespace {

// The layout makes the widgets children of the returned box, so hiding the box hides caption and
// field together; sync() relies on this for the current password.
QWidget* fieldColumn(QWidget* parent, std::initializer_list<QWidget*> widgets) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    for (QWidget* w : widgets) {
        layout->addWidget(w);
    }
    return box;
}

} // namespace

// The widget pointers have no initialisers in the class, so each must be assigned here before
// anything runs sync() or retranslate(), which use them unchecked.
PasswordDialog::PasswordDialog(AccountController& account)
    : AccountDialog(u"password-dialog"_s, 380), _account(account) {
    QWidget* content = body()->parentWidget();
    _accountLine = styledLabel({}, smallGrey(), content, false);
    _accountLine->setObjectName(u"password-account"_s);
    body()->addWidget(_accountLine);
    _prompt = styledLabel({}, boldColour(account_colours::warning), content);
    _prompt->setObjectName(u"password-prompt"_s);
    body()->addWidget(_prompt);

    _currentCaption = fieldCaption(content);
    _current = new PasswordEdit(content);
    _current->setObjectName(u"password-current"_s);
    _current->addToggle(u"password-show"_s);
    _currentCaption->setBuddy(_current); // the captions name the fields for screen readers
    _currentBox = fieldColumn(content, {_currentCaption, _current});
    body()->addWidget(_currentBox);

    _newCaption = fieldCaption(content);
    _new = new PasswordEdit(content);
    _new->setObjectName(u"password-new"_s);
    _new->addToggle(u"password-show-new"_s);
    _newCaption->setBuddy(_new);
    _newNote = fieldNote(content);
    body()->addWidget(fieldColumn(content, {_newCaption, _new, _newNote}));

    _repeatCaption = fieldCaption(content);
    _repeat = new PasswordEdit(content);
    _repeat->setObjectName(u"password-repeat"_s);
    _repeatCaption->setBuddy(_repeat);
    body()->addWidget(fieldColumn(content, {_repeatCaption, _repeat}));

    _errorLine = errorLine(u"password-error"_s, content);
    body()->addWidget(_errorLine);
    body()->addStretch(1);

    _cancel = new QPushButton(this);
    _cancel->setObjectName(u"password-cancel"_s);
    setButtonKind(_cancel, ButtonKind::text);
    _saveButton = new BusyButton(this);
    _saveButton->setObjectName(u"password-save"_s);
    setButtonKind(_saveButton, ButtonKind::filled);
    actions()->addWidget(_cancel);
    actions()->addWidget(_saveButton);

    connect(_cancel, &QPushButton::clicked, this, [this] { finish(false); });
    connect(_saveButton, &QPushButton::clicked, this, [this] { fireAndForget(_save()); });
    // One flag serves the three fields, so a click on either toggle shows or hides all of them.
    // textEdited fires for typing but not for setText().
    for (PasswordEdit* edit : {_current, _new, _repeat}) {
        connect(edit, &QLineEdit::textEdited, this, &PasswordDialog::_clearError);
        connect(edit, &PasswordEdit::toggleClicked, this, [this] {
            _showPassword = !_showPassword;
            sync();
        });
    }
    setEnterAction(_current, [this] { _new->setFocus(Qt::OtherFocusReason); });
    setEnterAction(_new, [this] { _repeat->setFocus(Qt::OtherFocusReason); });
    setEnterAction(_repeat, [this] { fireAndForget(_save()); });
    setDefaultButton(_saveButton);
    // The mode follows the user state; a refreshed state redraws the dialog.
    connect(&account, &AccountController::changed, this, [this] {
        if (!isClosed()) {
            sync();
        }
    });
    finishBuilding();
}

// hasPassword is an optional bool, and an empty optional compared with false gives false. Unknown
// therefore counts as having a password, and the form asks for the current one.
bool PasswordDialog::_hasPassword() const {
    return !(_account.state().user && _account.state().user->hasPassword == false);
}

void PasswordDialog::opened() {
    (_hasPassword() ? _current : _new)->setFocus(Qt::OtherFocusReason);
}

void PasswordDialog::_clearError() {
    // Typing without an error on screen skips the redraw.
    if (!_error.isEmpty()) {
        _error.clear();
        sync();
    }
}

QCoro::Task<void> PasswordDialog::_save() {
    if (_busy || isClosed()) {
        co_return;
    }
    // The mode is read once, so the checks and the request agree on whether a current password is
    // part of this save.
    const bool change = _hasPassword();
    const QString current = change ? _current->text() : QString();
    const QString fresh = _new->text();
    QString code;
    // The first failing check decides the message: in change mode with an empty current password,
    // a mismatch in the repeat field is not reported yet.
    if (change && current.isEmpty()) {
        code = u"current_required"_s;
    } else {
        code = passwordProblem(fresh, _account.state().signedInAccount);
        if (code.isEmpty() && fresh != _repeat->text()) {
            code = u"password_mismatch"_s;
        }
    }
    if (!code.isEmpty()) {
        _error = authErrorMessage(code, AuthAction::password);
        sync();
        co_return;
    }
    // Set before the wait, so a second Enter or click meanwhile returns at the top of this method.
    _busy = true;
    _error.clear();
    sync();
    QPointer<PasswordDialog> self(this);
    AccountController& account = _account;
    // The dialog may be closed (an outside click) while the request runs; its answer is dropped.
    const LoginResult result = co_await account.setPassword(current, fresh);
    // The pointer is tested first: if the dialog was destroyed during the wait, no member may be
    // read, not even through isClosed().
    if (!self || self->isClosed()) {
        co_return;
    }
    if (result.ok) {
        finish(true);
        co_return;
    }
    // After a refusal the fields are enabled again with their text kept, so the user can correct
    // it and save once more.
    _busy = false;
    _error = result.message;
    sync();
}

void PasswordDialog::retranslate() {
    _currentCaption->setText(quorvia::tr(u"Current password"_s, u"رمز فعلی"_s));
    _newCaption->setText(quorvia::tr(u"New password"_s, u"رمز تازه"_s));
    _newNote->setText(quorvia::tr(u"At least 6 characters."_s, u"دست\u200cکم ۶ نویسه."_s));
    _repeatCaption->setText(quorvia::tr(u"Repeat the new password"_s, u"تکرار رمز تازه"_s));
    _cancel->setText(quorvia::tr(u"Cancel"_s, u"انصراف"_s));
    _saveButton->setText(quorvia::tr(u"Save"_s, u"ذخیره"_s));
    // The title and the prompt depend on the mode as well as the language, so sync() writes them.
    sync();
}

void PasswordDialog::sync() {
    const bool change = _hasPassword();
    setTitle(change ? quorvia::tr(u"Change password"_s, u"تغییر رمز"_s)
                    : quorvia::tr(u"Set a password"_s, u"ساختن رمز"_s));
    alignLeftToRight(_accountLine);
    setTextIfChanged(_accountLine, _account.state().signedInAccount);
    _prompt->setVisible(!change);
    setTextIfChanged(_prompt, setPasswordPromptText());
    _currentBox->setVisible(change);
    // The one show/hide toggle sits on the first field of the mode.
    _current->toggle()->setVisible(change);
    _new->toggle()->setVisible(!change);
    // The names move with the mode, so "password-show" is the visible toggle in both: on the
    // current password when changing, on the new password when setting the first one.
    _current->toggle()->setObjectName(change ? u"password-show"_s : u"password-show-current"_s);
    _new->toggle()->setObjectName(change ? u"password-show-new"_s : u"password-show"_s);
    // In set mode the new field shows its toggle, and 26 pixels on the right keep the text from
    // running under it.
    _new->setTextMargins(0, 0, change ? 0 : 26, 0);
    for (PasswordEdit* edit : {_current, _new, _repeat}) {
        edit->setShown(_showPassword);
        edit->setEnabled(!_busy);
    }
    // Must be worked out before the label is updated, because it compares the label's old text
    // with the new error. Failing the same local check twice in a row does not scroll to the line
    // again; a different message does.
    const bool newError = !_error.isEmpty() && (_errorLine->isHidden() || _errorLine->text() != _error);
    setTextIfChanged(_errorLine, _error);
    _errorLine->setVisible(!_error.isEmpty());
    if (newError) {
        reveal(_errorLine);
    }
    _cancel->setEnabled(!_busy);
    _saveButton->setBusy(_busy);
}

QCoro::Task<bool> showPasswordDialog(OverlayHost& host, AccountController& account) {
    QPointer<OverlayHost> notices(&host);
    const std::optional<QVariant> result = co_await host.show(new PasswordDialog(account));
    // Both no result at all and the false from Cancel count as not saved.
    const bool saved = result && result->toBool();
    if (saved && notices) {
        notices->hideNotice();
        notices->showNotice(quorvia::tr(u"Your password was saved."_s, u"رمز شما ذخیره شد."_s));
    }
    co_return saved;
}

} // namespace quorvia
