#pragma once

// The password dialog: give the signed-in account a first password, or change it.

#include "quorvia/ui/account/account_dialog.h"

#include <qcorotask.h>

class QLabel;
class QToolButton;

namespace quorvia {

class AccountController;
class OverlayHost;

class PasswordDialog : public AccountDialog {
    Q_OBJECT
public:
    explicit PasswordDialog(AccountController& account);

    // False only when the user state says the account has no password: set mode. True (change
    // mode) when it has one, when that is not known, and without a user state.
    bool _hasPassword() const;
    // Checks locally in a fixed order (current password, new password, repeat), then saves.
    QCoro::Task<void> _save();
    bool busy() const { return _busy; }
    QString error() const { return _error; }

protected:
    void retranslate() override;
    void opened() override;

private:
    void sync();
    void _clearError();

    AccountController& _account;
    bool _busy = false;
    bool _showPassword = false;
    QString _error;

    QLabel* _accountLine;
    QLabel* _prompt;
    QWidget* _currentBox;
    QLabel* _currentCaption;
    PasswordEdit* _current;
    QLabel* _newCaption;
    PasswordEdit* _new;
    QLabel* _newNote;
    QLabel* _repeatCaption;
    PasswordEdit* _repeat;
    QLabel* _errorLine;
    QPushButton* _cancel;
    BusyButton* _saveButton;
};

// Shows the password dialog on `host`; after a successful save, and while the host still exists,
// the notice "Your password was saved." replaces the one showing. True after a save.
QCoro::Task<bool> showPasswordDialog(OverlayHost& host, AccountController& account);

} // namespace quorvia
