#pragma once

// The settings dialog (language, status and identity, domain reporting, the account's actions,
// sign-out), the confirmation before signing out an account without a password, and the
// messages and problem-report dialogs.

#include "quorvia/core/backend/backend_records.h"
#include "quorvia/ui/account/account_dialog.h"

#include <QDateTime>
#include <QList>
#include <qcorotask.h>

#include <functional>
#include <optional>
#include <utility>

class QCheckBox;
class QLabel;
class QPlainTextEdit;

namespace quorvia {

class AccountController;
class FlowLayout;
class OverlayHost;
class PlatformBridge;
class Switch;

// The status text: signed out, online, or offline.
QString _modeLabel(const AccountController& account);

// The answer of the confirmation before signing out an account that has no password.
enum class _NoPasswordSignOut { setPassword, signOut };

class SettingsDialog : public AccountDialog {
    Q_OBJECT
public:
    // `logs` gives the connection log as it is now; `login` is the home page's sign-in action.
    SettingsDialog(OverlayHost& host, AccountController& account, PlatformBridge& bridge,
                   std::function<QString()> logs, std::function<QCoro::Task<void>()> login);

    bool busy() const { return _busy; }
    QCoro::Task<void> _signOut();

protected:
    void retranslate() override;

private:
    void addLanguageChips(QWidget* content);
    void addSwitches(QWidget* content);
    QWidget* buildSignedInBox(QWidget* content);
    QWidget* buildSignedOutBox(QWidget* content);
    void wireActions();
    void sync();
    // Closes this dialog, then runs `next` (which opens the following dialog on the host).
    void closeThen(std::function<void(OverlayHost&)> next);
    void chooseLanguage(bool english);
    QCoro::Task<void> chooseStartAtLogin(bool on);
    // A caption and a note beside a switch named `name`, added to the body.
    Switch* switchRow(QWidget* content, const QString& name, QLabel** title, QLabel** text);

    QPointer<OverlayHost> _host;
    AccountController& _account;
    PlatformBridge& _bridge;
    std::function<QString()> _logs;
    std::function<QCoro::Task<void>()> _login;
    bool _busy = false;

    QLabel* _languageCaption;
    QPushButton* _english;
    QPushButton* _farsi;
    QLabel* _statusLabel;
    QLabel* _status;
    QLabel* _versionLabel;
    QLabel* _version;
    QLabel* _deviceLabel;
    QLabel* _device;
    QWidget* _accountRow;
    QLabel* _accountLabel;
    QLabel* _accountValue;
    QLabel* _shareTitle;
    QLabel* _shareText;
    Switch* _share;
    QLabel* _startAtLoginTitle;
    QLabel* _startAtLoginText;
    Switch* _startAtLogin;
    QLabel* _autoConnectTitle;
    QLabel* _autoConnectText;
    Switch* _autoConnect;
    QWidget* _signedInBox;
    QLabel* _passwordWarning;
    QPushButton* _password;
    QPushButton* _report;
    QPushButton* _messages;
    QPushButton* _admin;
    BusyButton* _signOutButton;
    QWidget* _signedOutBox;
    QPushButton* _signIn;
    QPushButton* _close;
};

// The settings dialog on `host`; completes when it closes.
QCoro::Task<void> showAccountSettings(OverlayHost& host, AccountController& account, PlatformBridge& bridge,
                                      std::function<QString()> logs, std::function<QCoro::Task<void>()> login);

// "Set a password first": Cancel (nothing), "Sign out anyway", "Set password".
QCoro::Task<std::optional<_NoPasswordSignOut>> _confirmSignOutWithoutPassword(OverlayHost& host);

// The support messages, each its own paragraph under the date it was written (when the server
// gives one); "No messages." when there are none.
class MessagesDialog : public AccountDialog {
    Q_OBJECT
public:
    explicit MessagesDialog(QList<SupportMessage> messages);

protected:
    void retranslate() override;

private:
    QLabel* _empty;
    QList<std::pair<QLabel*, QDateTime>> _dates; // each date line and its moment in local time
    QPushButton* _close;
};

// Fetches the support messages, then shows them while the host still exists.
QCoro::Task<void> showMessagesDialog(OverlayHost& host, AccountController& account);

class ReportDialog : public AccountDialog {
    Q_OBJECT
public:
    ReportDialog(OverlayHost& host, AccountController& account, QString logText);

    static constexpr int kMaxLength = 1500;
    bool sending() const { return _sending; }
    QCoro::Task<void> _send();

protected:
    void retranslate() override;
    void opened() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void limitText();
    // Aligns the text to the side its first strong letter reads from.
    void followTextDirection();
    void fitHeight();

    QPointer<OverlayHost> _host;
    AccountController& _account;
    QString _logText;
    bool _sending = false;
    QPlainTextEdit* _text;
    QCheckBox* _attach;
    QPushButton* _cancel;
    BusyButton* _sendButton;
};

QCoro::Task<void> showReportDialog(OverlayHost& host, AccountController& account, QString logText);

// Hides the notice showing on `host` and shows `text` instead.
void _toast(OverlayHost& host, const QString& text);

} // namespace quorvia
