#pragma once

// The sign-in dialog: sign in with a username and password or create an account, with the
// security-code box the server may ask for, the forgotten-password help and, when creating an
// account, the free-gift notice. Its rules live in LoginDialogState.

#include "quorvia/ui/account/account_dialog.h"
#include "quorvia/ui/account/login_state.h"

#include <QByteArray>
#include <QImage>
#include <qcorotask.h>

class QLabel;
class QToolButton;

namespace quorvia {

class AccountController;
class OverlayHost;
class Spinner;

// The picture of the security code, stretched to fill its box; empty when there is none or it
// could not be decoded.
class CaptchaPicture : public QWidget {
    Q_OBJECT
public:
    explicit CaptchaPicture(QWidget* parent = nullptr);
    void setImage(const QImage& image);
    const QImage& image() const { return _image; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage _image;
};

class LoginDialog : public AccountDialog {
    Q_OBJECT
public:
    explicit LoginDialog(AccountController& account, bool startInCreate = false);
    LoginDialogState& state() const { return *_state; }

    // The frame of the picture: 20:7, at most 200 wide.
    static constexpr int kCaptchaWidth = 200;
    static constexpr int kCaptchaHeight = 70;

protected:
    void retranslate() override;
    void opened() override;

private:
    void addModeTabs(QWidget* content);
    QWidget* buildCaptchaBox(QWidget* content);
    QWidget* buildGiftNotice(QWidget* content);
    void wireState();
    void sync();
    void focusField(LoginDialogState::Field field);
    QLineEdit* fieldFor(LoginDialogState::Field field) const;

    LoginDialogState* _state;

    QPushButton* _tabSignIn;
    QPushButton* _tabCreate;
    QLabel* _nameCaption;
    QLineEdit* _name;
    QLabel* _usernameRule;
    QLabel* _passwordCaption;
    PasswordEdit* _password;
    QLabel* _passwordNote;
    QWidget* _captchaBox;
    QLabel* _captchaHeading;
    QFrame* _captchaFrame;
    CaptchaPicture* _captchaImage;
    QToolButton* _captchaRefresh;
    Spinner* _captchaSpinner;
    QLabel* _captchaCaption;
    QLineEdit* _captchaCode;
    QLabel* _captchaNote;
    QWidget* _repeatBox;
    QLabel* _repeatCaption;
    PasswordEdit* _repeat;
    QWidget* _giftNotice;
    QLabel* _giftText;
    QLabel* _forgot;
    QPushButton* _support;
    QLabel* _gmailNote;
    QLabel* _error;
    QPushButton* _cancel;
    BusyButton* _submit;

    // The challenge whose picture is decoded, so that a redraw does not decode it again.
    QString _decodedId;
    QByteArray _decodedBytes;
};

// Shows the sign-in dialog on `host` and asks the controller for a fresh configuration; true only
// when the dialog closed itself after a successful sign-in or registration.
QCoro::Task<bool> showLoginDialog(OverlayHost& host, AccountController& account);

} // namespace quorvia
