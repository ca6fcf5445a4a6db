/*
 * Builds the sign-in form and keeps it a mirror of a LoginDialogState, which makes the decisions.
 * What the user types goes to the state through textEdited and Enter; the state answers with
 * changed(), and sync() then copies its values back into the widgets. The constructor creates the
 * widgets first and connects them last, because sync() and retranslate() use them without null
 * checks. The dialog ends with finish(true) when the state reports success or finish(false) on
 * Cancel, and showLoginDialog() turns that result into a plain bool for its caller.
 */
#include "quorvia/ui/account/login_dialog.h"
#include "quorvia/base/fire_and_forget.h"

#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/ui/account/account_icons.h"
#include "quorvia/ui/account/account_widgets.h"
#include "quorvia/ui/account/captcha_image.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QValidator>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorvia {

namespace {

using Field = LoginDialogState::Field;

// Keeps only the accepted digits, at most eight, wherever they were typed or pasted.
class CaptchaDigitsValidator : public QValidator {
public:
    using QValidator::QValidator;
    // QLineEdit passes its text by reference and takes over what is changed here, so the rejected
    // characters are gone before textEdited is emitted.
    State validate(QString& input, int& pos) const override {
        const QString kept = filterCaptchaDigits(input);
        if (kept != input) {
            // The cursor steps back by the number of rejected characters before it. In "12a3" with
            // the cursor after the "a" (3), the part to its left filters to "12", so the cursor
            // lands at 2 in "123".
            pos = int(std::min<qsizetype>(filterCaptchaDigits(input.left(pos)).size(), kept.size()));
            input = kept;
        }
        // Invalid would make the field refuse the whole edit, and a pasted "12 34" would be lost
        // instead of becoming "1234".
        return Acceptable;
    }
};

// sync() also runs while the user types, and setText() moves the cursor to the end and drops the
// selection and undo history. Skipping equal text keeps editing in the middle of a field possible.
void setFieldText(QLineEdit* edit, const QString& text) {
    if (edit->text() != text) {
        edit->setText(text);
    }
}

// Stacks the widgets from top to bottom in one box without margins. The layout makes the box their
// parent, so hiding or disabling the box covers the whole group, as sync() does with the repeated
// password.
QWidget* column(QWidget* parent, std::initializer_list<QWidget*> widgets, int spacing = 4) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* w : widgets) {
        layout->addWidget(w);
    }
    return box;
}

} // namespace

// --- CaptchaPicture -----------------------------------------------------------------------------

CaptchaPicture::CaptchaPicture(QWidget* parent) : QWidget(parent) {
    setObjectName(u"login-captcha-image"_s);
}

// A null image is valid and clears the picture: paintEvent() then draws nothing.
void CaptchaPicture::setImage(const QImage& image) {
    _image = image;
    update();
}

void CaptchaPicture::paintEvent(QPaintEvent*) {
    if (_image.isNull()) {
        return; // the frame's light background shows through
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Without the clip the picture's square corners would cover the rounded corners of the frame
    // around it. The radius of 8 sits just inside the frame's 9.
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 8, 8);
    p.setClipPath(clip);
    p.drawImage(QRectF(rect()), _image); // stretched to fill
}

// --- LoginDialog --------------------------------------------------------------------------------

LoginDialog::LoginDialog(AccountController& account, bool startInCreate)
    : AccountDialog(u"login-dialog"_s, 380), _state(new LoginDialogState(account, startInCreate, this)) {
    // The widget that carries the body layout. The fields are created as its children and are then
    // placed by the layout, in the order of the addWidget() calls below.
    QWidget* content = body()->parentWidget();

    addModeTabs(content);

    _nameCaption = fieldCaption(content);
    _name = new QLineEdit(content);
    _name->setObjectName(u"login-username"_s);
    makePlainField(_name);
    _nameCaption->setBuddy(_name); // the caption names the field for screen readers
    _usernameRule = fieldNote(content);
    _usernameRule->setObjectName(u"username-rule"_s);
    body()->addWidget(column(content, {_nameCaption, _name, _usernameRule}));

    _passwordCaption = fieldCaption(content);
    _password = new PasswordEdit(content);
    _password->setObjectName(u"login-password"_s);
    _password->addToggle(u"login-show-password"_s);
    _passwordCaption->setBuddy(_password);
    _passwordNote = fieldNote(content);
    _passwordNote->setObjectName(u"login-password-note"_s);
    body()->addWidget(column(content, {_passwordCaption, _password, _passwordNote}));

    body()->addWidget(buildCaptchaBox(content));

    // This field gets no show/hide toggle of its own: sync() applies the state's one flag to both
    // password fields. Caption and field share a box so that they disappear together when signing
    // in.
    _repeatCaption = fieldCaption(content);
    _repeat = new PasswordEdit(content);
    _repeat->setObjectName(u"login-password2"_s);
    _repeatBox = column(content, {_repeatCaption, _repeat});
    body()->addWidget(_repeatBox);

    body()->addWidget(buildGiftNotice(content));

    // Starts empty because the wording depends on whether there is a support link; sync() fills it
    // in.
    _forgot = styledLabel({}, TextStyle{baseFont(12), QColor::fromRgba(palette::greyText), std::nullopt}, content);
    _forgot->setObjectName(u"forgot-password"_s);
    body()->addWidget(_forgot);
    _support = new QPushButton(content);
    _support->setObjectName(u"forgot-support"_s);
    setButtonKind(_support, ButtonKind::text);
    _support->setIcon(QIcon(tintedPixmap(accountIcon(AccountGlyph::send), 16, QColor::fromRgba(palette::deepGreen),
                                         devicePixelRatioF())));
    _support->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    body()->addWidget(_support, 0, Qt::AlignLeading);
    // The link is read at the click and not captured here, since the configuration may be
    // refreshed while the dialog is open. An empty link opens nothing.
    connect(_support, &QPushButton::clicked, this, [this] {
        const QString link = _state->supportLink();
        if (!link.isEmpty()) {
            fireAndForget(_state->account().bridge().openUrl(link));
        }
    });
    _gmailNote = fieldNote(content);
    _gmailNote->setObjectName(u"gmail-users-note"_s);
    body()->addWidget(_gmailNote);
    _error = errorLine(u"login-error"_s, content);
    body()->addWidget(_error);
    // The stretch takes up spare height, so the fields stay together at the top when some of them
    // are hidden.
    body()->addStretch(1);

    _cancel = new QPushButton(this);
    _cancel->setObjectName(u"login-cancel"_s);
    setButtonKind(_cancel, ButtonKind::text);
    _submit = new BusyButton(this);
    _submit->setObjectName(u"login-submit"_s);
    setButtonKind(_submit, ButtonKind::filled);
    actions()->addWidget(_cancel);
    actions()->addWidget(_submit);
    connect(_cancel, &QPushButton::clicked, this, [this] { finish(false); });
    // Repeated clicks need no guard here: _submit() returns at once while a request is running.
    connect(_submit, &QPushButton::clicked, this, [this] { fireAndForget(_state->_submit()); });

    // Comes after the last widget is created, because the connections and the default button need
    // valid pointers.
    wireState();
    finishBuilding();
}

// The two chips that switch between signing in and creating an account.
void LoginDialog::addModeTabs(QWidget* content) {
    auto* tabs = new QHBoxLayout;
    tabs->setSpacing(8);
    _tabSignIn = makeChip(u"auth-tab-signin"_s, content);
    _tabCreate = makeChip(u"auth-tab-create"_s, content);
    tabs->addWidget(_tabSignIn);
    tabs->addWidget(_tabCreate);
    tabs->addStretch(1);
    body()->addLayout(tabs);
    connect(_tabSignIn, &QPushButton::clicked, this, [this] {
        // _setMode() returns without emitting changed() when the mode is already chosen or a
        // request is running. The click may still have toggled the chip, so sync() is called
        // directly to set both chips from the state.
        _state->_setMode(false);
        sync(); // a click on the chosen chip leaves it chosen
    });
    connect(_tabCreate, &QPushButton::clicked, this, [this] {
        _state->_setMode(true);
        sync();
    });
}

// The security-code box: the picture in its frame, the refresh button with its spinner, and the
// field with its caption and note.
QWidget* LoginDialog::buildCaptchaBox(QWidget* content) {
    // The whole box is shown or hidden as one by sync(), depending on whether the state wants a
    // security code.
    _captchaBox = new QWidget(content);
    _captchaBox->setObjectName(u"login-captcha-box"_s);
    auto* captcha = new QVBoxLayout(_captchaBox);
    captcha->setContentsMargins(0, 4, 0, 0);
    captcha->setSpacing(6);
    _captchaHeading = fieldCaption(_captchaBox);
    captcha->addWidget(_captchaHeading);
    auto* pictureRow = new QHBoxLayout;
    pictureRow->setSpacing(8);
    _captchaFrame = new QFrame(_captchaBox);
    _captchaFrame->setObjectName(u"login-captcha-frame"_s);
    _captchaFrame->setFixedSize(kCaptchaWidth, kCaptchaHeight);
    // The id selector keeps the border and background on the frame itself; a bare rule would also
    // reach the widgets inside it.
    _captchaFrame->setStyleSheet(
        u"#login-captcha-frame { background: #F4F0E8; border: 1.5px solid #15201C; border-radius: 9px; }"_s);
    auto* frameLayout = new QVBoxLayout(_captchaFrame);
    frameLayout->setContentsMargins(2, 2, 2, 2);
    _captchaImage = new CaptchaPicture(_captchaFrame);
    frameLayout->addWidget(_captchaImage);
    pictureRow->addWidget(_captchaFrame);
    _captchaRefresh = new QToolButton(_captchaBox);
    _captchaRefresh->setObjectName(u"login-captcha-refresh"_s);
    _captchaRefresh->setCursor(Qt::PointingHandCursor);
    _captchaRefresh->setFixedSize(38, 38);
    _captchaRefresh->setIconSize(QSize(20, 20));
    _captchaRefresh->setStyleSheet(u"QToolButton { background: #FFFDF8; border: 2px solid #15201C; border-radius: 10px; }"
                                   "QToolButton:disabled { border-color: #6F7B74; }"_s);
    _captchaRefresh->setIcon(accountIcon(AccountGlyph::refresh));
    // The spinner is a child of the button and lies on top of it, outside any layout. Its position
    // is worked out by hand: (38 - 16) / 2 = 11 on both axes centres it, so a change of either
    // size needs a new offset.
    _captchaSpinner = new Spinner(16, QColor::fromRgba(palette::greyText), 2, _captchaRefresh);
    _captchaSpinner->setGeometry(11, 11, 16, 16);
    _captchaSpinner->hide();
    pictureRow->addWidget(_captchaRefresh, 0, Qt::AlignVCenter);
    pictureRow->addStretch(1);
    captcha->addLayout(pictureRow);
    _captchaCaption = fieldCaption(_captchaBox);
    _captchaCode = new QLineEdit(_captchaBox);
    _captchaCode->setObjectName(u"login-captcha"_s);
    makePlainField(_captchaCode);
    // The hint merely asks an on-screen keyboard for digits. Physical keyboards and pasting ignore
    // it, which is why the field has a validator as well.
    _captchaCode->setInputMethodHints(_captchaCode->inputMethodHints() | Qt::ImhDigitsOnly);
    _captchaCode->setValidator(new CaptchaDigitsValidator(_captchaCode));
    _captchaNote = fieldNote(_captchaBox);
    captcha->addWidget(column(_captchaBox, {_captchaCaption, _captchaCode, _captchaNote}));
    return _captchaBox;
}

// The free-gift notice: a gift icon beside the text, in a tinted, bordered box.
QWidget* LoginDialog::buildGiftNotice(QWidget* content) {
    _giftNotice = new QFrame(content);
    _giftNotice->setObjectName(u"gift-notice"_s);
    // As with the picture's frame, the id selector stops the border from being repeated around the
    // icon and the text.
    _giftNotice->setStyleSheet(u"#gift-notice { background: #FDF3D3; border: 1.5px solid #C9871A; border-radius: 12px; }"_s);
    auto* gift = new QHBoxLayout(_giftNotice);
    gift->setContentsMargins(10, 8, 10, 8);
    gift->setSpacing(8);
    auto* giftIcon = new QLabel(_giftNotice);
    giftIcon->setPixmap(tintedPixmap(accountIcon(AccountGlyph::gift), 20, QColor(0xC9, 0x87, 0x1A), devicePixelRatioF()));
    giftIcon->setFixedSize(20, 20);
    // Aligned to the top so that the icon stays beside the first line when the text wraps.
    gift->addWidget(giftIcon, 0, Qt::AlignTop);
    _giftText = styledLabel({}, TextStyle{baseFont(12, 600), QColor::fromRgba(palette::ink), std::nullopt}, _giftNotice);
    _giftText->setObjectName(u"gift-notice-text"_s);
    // The stretch factor gives the text all the width that the icon leaves.
    gift->addWidget(_giftText, 1);
    return _giftNotice;
}

// Typing goes to the state and its changes come back to the dialog; Enter moves on or submits.
void LoginDialog::wireState() {
    // textEdited is emitted for the user's edits but not for setText(), so the values that sync()
    // writes into the fields do not travel back to the state as new input.
    connect(_name, &QLineEdit::textEdited, _state, &LoginDialogState::setName);
    connect(_password, &QLineEdit::textEdited, _state, &LoginDialogState::setPassword);
    connect(_repeat, &QLineEdit::textEdited, _state, &LoginDialogState::setRepeat);
    connect(_captchaCode, &QLineEdit::textEdited, _state, &LoginDialogState::setCaptchaCode);
    // What Enter does depends on the mode and on the security code, so each field just reports
    // itself and the state either asks for the next focus or submits.
    setEnterAction(_name, [this] { _state->enterPressed(Field::username); });
    setEnterAction(_password, [this] { _state->enterPressed(Field::password); });
    setEnterAction(_repeat, [this] { _state->enterPressed(Field::repeat); });
    setEnterAction(_captchaCode, [this] { _state->enterPressed(Field::captcha); });
    setDefaultButton(_submit);
    connect(_password, &PasswordEdit::toggleClicked, _state, &LoginDialogState::toggleShowPassword);
    connect(_captchaRefresh, &QToolButton::clicked, this, [this] { fireAndForget(_state->_refreshCaptcha()); });

    // A direct call within the same thread: when the state emits changed() and then
    // focusRequested(), the widgets are already up to date before the focus moves.
    connect(_state, &LoginDialogState::changed, this, &LoginDialog::sync);
    connect(_state, &LoginDialogState::focusRequested, this, &LoginDialog::focusField);
    connect(_state, &LoginDialogState::succeeded, this, [this] { finish(true); });
    // Answers that arrive after the dialog closed are dropped.
    connect(this, &Overlay::closed, _state, &LoginDialogState::close);
}

// With a name already filled in, the password is the next thing to type.
void LoginDialog::opened() {
    focusField(_state->name().isEmpty() ? Field::username : Field::password);
}

// Maps the state's abstract field to its widget, so the state needs no knowledge of widgets. The
// return after the switch gives a usable field for a value outside the cases.
QLineEdit* LoginDialog::fieldFor(Field field) const {
    switch (field) {
    case Field::username:
        return _name;
    case Field::password:
        return _password;
    case Field::repeat:
        return _repeat;
    case Field::captcha:
        return _captchaCode;
    }
    return _name;
}

// A hidden field in a visible dialog is skipped, so the focus cannot vanish into it. While the
// dialog itself is not yet visible no field is either, so the request is let through and Qt
// applies it when the window is shown.
void LoginDialog::focusField(Field field) {
    QLineEdit* edit = fieldFor(field);
    if (edit->isVisible() || !isVisible()) {
        edit->setFocus(Qt::OtherFocusReason);
    }
}

// Sets the texts that depend on the language alone. Those that also depend on the state are chosen
// in sync(), which therefore runs at the end to bring them into the new language too.
void LoginDialog::retranslate() {
    setTitle(quorvia::tr(u"Your account"_s, u"حساب کاربری"_s));
    _tabSignIn->setText(quorvia::tr(u"Sign in"_s, u"ورود"_s));
    _tabCreate->setText(quorvia::tr(u"Create account"_s, u"ساخت حساب"_s));
    _nameCaption->setText(quorvia::tr(u"Username"_s, u"نام کاربری"_s));
    _passwordCaption->setText(quorvia::tr(u"Password"_s, u"رمز"_s));
    _passwordNote->setText(quorvia::tr(u"At least 6 characters."_s, u"دست\u200cکم ۶ نویسه."_s));
    _repeatCaption->setText(quorvia::tr(u"Repeat password"_s, u"تکرار رمز"_s));
    _captchaHeading->setText(quorvia::tr(u"Security code"_s, u"کد امنیتی"_s));
    _captchaImage->setAccessibleName(quorvia::tr(u"Security code picture: type the digits it shows in the box below"_s,
                                        u"تصویر کد امنیتی؛ رقم\u200cهای داخل آن را در کادر زیر بنویسید"_s));
    _captchaRefresh->setToolTip(quorvia::tr(u"New picture"_s, u"تصویر تازه"_s));
    // The button shows an icon and no text, so a screen reader needs this name.
    _captchaRefresh->setAccessibleName(_captchaRefresh->toolTip());
    _captchaRefresh->setAccessibleDescription(quorvia::tr(u"Shows another security code picture"_s,
                                                          u"تصویر کد امنیتی دیگری نشان می\u200cدهد"_s));
    _captchaCaption->setText(quorvia::tr(u"Digits in the picture"_s, u"رقم\u200cهای داخل تصویر"_s));
    _captchaNote->setText(quorvia::tr(u"Type the five digits shown in the picture."_s, u"پنج رقم داخل تصویر را بنویسید."_s));
    _support->setText(quorvia::tr(u"Support on Telegram"_s, u"پشتیبانی در تلگرام"_s));
    _gmailNote->setText(quorvia::tr(u"Used to sign in with Gmail? Your Gmail address is your username. If you have no password, "
                           u"message support."_s,
                           u"اگر قبلاً با جیمیل وارد می\u200cشدید، آدرس جیمیلتان نام کاربری شماست؛ اگر رمز ندارید به "
                           u"پشتیبانی پیام دهید."_s));
    _cancel->setText(quorvia::tr(u"Cancel"_s, u"انصراف"_s));
    sync();
}

// Copies the state into the widgets and changes nothing in the state, so it may run at any time
// and repeatedly. A new widget that depends on the state belongs here, not in the handler that
// caused the change.
void LoginDialog::sync() {
    const LoginDialogState& s = *_state;
    const bool create = s.create();
    const bool busy = s.busy();

    _tabSignIn->setChecked(!create);
    _tabCreate->setChecked(create);
    _tabSignIn->setEnabled(!busy);
    _tabCreate->setEnabled(!busy);

    setFieldText(_name, s.name());
    setFieldText(_password, s.password());
    setFieldText(_repeat, s.repeat());
    setFieldText(_captchaCode, s.captchaCode());
    // The fields are locked during a request, so they keep showing what was sent. The casts are
    // needed because a braced list in a range-for must have a single element type, and
    // PasswordEdit* differs from QLineEdit*.
    for (QLineEdit* edit : {static_cast<QLineEdit*>(_name), static_cast<QLineEdit*>(_password),
                            static_cast<QLineEdit*>(_repeat), _captchaCode}) {
        edit->setEnabled(!busy);
    }
    _password->setShown(s.showPassword());
    _repeat->setShown(s.showPassword());

    _usernameRule->setVisible(create);
    if (create) {
        setTextIfChanged(_usernameRule, usernameRuleText());
    }
    _passwordNote->setVisible(create);
    _repeatBox->setVisible(create);

    _captchaBox->setVisible(s.captchaShown());
    if (s.captcha()) {
        // Either a new id or new bytes count as a new picture. Both are stored before decoding, so
        // a picture that fails to decode is tried once and not again at each change.
        if (s.captcha()->id != _decodedId || s.captcha()->image != _decodedBytes) {
            _decodedId = s.captcha()->id;
            _decodedBytes = s.captcha()->image;
            _captchaImage->setImage(decodeCaptchaImage(_decodedBytes));
        }
    } else if (!_decodedId.isEmpty()) {
        // The challenge is gone: the old picture must not linger, and clearing the id makes this
        // branch run once.
        _decodedId.clear();
        _decodedBytes.clear();
        _captchaImage->setImage({});
    }
    // Matches the conditions under which _refreshCaptcha() would return without doing anything.
    _captchaRefresh->setEnabled(!busy && !s.captchaLoading());
    _captchaSpinner->setVisible(s.captchaLoading());
    // The icon is taken away during loading because the spinner is drawn over the same spot.
    _captchaRefresh->setIcon(s.captchaLoading() ? QIcon() : accountIcon(AccountGlyph::refresh));

    // An empty text stands for no gift and hides the whole box, which is also how sign-in mode
    // suppresses it.
    const QString gift = create ? s.giftNotice() : QString();
    _giftNotice->setVisible(!gift.isEmpty());
    setTextIfChanged(_giftText, gift);

    // One test decides both the wording and the button, so the text mentions Telegram exactly when
    // there is a link to open.
    const bool telegram = !s.supportLink().isEmpty();
    _forgot->setVisible(!create);
    setTextIfChanged(_forgot, telegram ? quorvia::tr(u"Forgot your password? Message support on Telegram and they will set a new "
                                            u"one for you."_s,
                                            u"رمز را فراموش کرده\u200cاید؟ در تلگرام به پشتیبانی پیام دهید تا رمز تازه\u200cای "
                                            u"برایتان بگذارند."_s)
                                       : quorvia::tr(u"Forgot your password? Contact support and they will set a new one for you."_s,
                                            u"رمز را فراموش کرده\u200cاید؟ به پشتیبانی پیام دهید تا رمز تازه\u200cای برایتان "
                                            u"بگذارند."_s));
    _support->setVisible(!create && telegram);
    _gmailNote->setVisible(!create);

    // Must be worked out before the label is updated, or the two texts would be equal. isHidden()
    // asks about the label's own flag, whereas isVisible() would also be false while the dialog is
    // not on screen. An unchanged error that is still showing does not scroll the form again.
    const bool newError = !s.error().isEmpty() && (_error->isHidden() || _error->text() != s.error());
    setTextIfChanged(_error, s.error());
    _error->setVisible(!s.error().isEmpty());
    if (newError) {
        reveal(_error);
    }

    _cancel->setEnabled(!busy);
    setTextIfChanged(_submit, create ? quorvia::tr(u"Create account"_s, u"ساخت حساب"_s) : quorvia::tr(u"Sign in"_s, u"ورود"_s));
    _submit->setBusy(busy);
}

// Gives false for Cancel and also when the dialog closes without a result, so callers need not
// tell the two apart.
QCoro::Task<bool> showLoginDialog(OverlayHost& host, AccountController& account) {
    auto* dialog = new LoginDialog(account);
    // Not awaited, so a slow server does not delay the dialog. New configuration reaches the form
    // through the controller's changed() signal, which the state passes on.
    fireAndForget(account.refreshConfig()); // the dialog follows the fresh configuration when it arrives
    const std::optional<QVariant> result = co_await host.show(dialog);
    co_return result && result->toBool();
}

} // namespace quorvia
