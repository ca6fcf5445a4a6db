#include "quorvia/ui/account/account_card.h"

#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/account/account_format.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/ui/account/account_icons.h"
#include "quorvia/ui/account/account_widgets.h"
#include "quorvia/ui/theme/wrapping_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorvia {

namespace {

// The card's compact button (`_btn`): 14 by 8 pixels around the label, no minimum size.
QPushButton* compactButton(QWidget* parent, bool tonal) {
    auto* button = new QPushButton(parent);
    // Maximum keeps the button from growing past its size hint, so the free width of the row goes
    // to the text column.
    button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    if (tonal) {
        // A style sheet gives vertical padding before horizontal, hence the Y constant fills %1
        // and X fills %2: "padding: 8px 14px".
        button->setStyleSheet(withBaseWeights(u"QPushButton { background: #F6D77A; color: #15201C; font-weight: 800;"
                              " border: 2px solid #15201C; border-radius: 12px; padding: %1px %2px; min-width: 0; }"
                              "QPushButton:hover { background: #F8E09A; }"_s.arg(AccountCard::kButtonPaddingY)
                                  .arg(AccountCard::kButtonPaddingX)));
    } else {
        setButtonKind(button, ButtonKind::filled);
        button->setStyleSheet(u"QPushButton { padding: %1px %2px; min-width: 0; }"_s.arg(AccountCard::kButtonPaddingY)
                                  .arg(AccountCard::kButtonPaddingX));
    }
    return button;
}

// `_shell`: the leading element, the text column taking the free width, then the button.
QWidget* shell(QWidget* leading, QLayout* column, QWidget* button) {
    // The row starts without a parent. Its layout adopts the leading element, the column's widgets
    // and the button, and build() then places the row in its own layout, which adopts it in turn.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(leading, 0, Qt::AlignVCenter);
    layout->addLayout(column, 1);
    layout->addWidget(button, 0, Qt::AlignVCenter);
    return row;
}

// The pixmap is tinted once, for the pixel ratio known at construction; the fixed size keeps the
// icon from stretching with its row.
class IconLabel : public QLabel {
public:
    IconLabel(const QIcon& icon, int size, const QColor& colour, QWidget* parent = nullptr) : QLabel(parent) {
        setPixmap(tintedPixmap(icon, size, colour, devicePixelRatioF()));
        setFixedSize(size, size);
    }
};

} // namespace

LinkButton* makeSetPasswordPrompt(QWidget* parent) {
    // The text is in the language of the moment, so an owner that outlives a language change must
    // set it again, as refresh() does. No click handler is attached here.
    auto* prompt = new LinkButton(accountIcon(AccountGlyph::key), setPasswordPromptText(),
                                  QColor::fromRgba(account_colours::warning), parent);
    prompt->setObjectName(u"set-password-prompt"_s);
    return prompt;
}

AccountCard::AccountCard(AccountController& account, Actions actions, QWidget* parent)
    : GlassCard(parent), _account(account), _actions(std::move(actions)) {
    setObjectName(u"account-card"_s);
    setPadding(14);
    build();
    // With the card as context object, both connections end when it is destroyed. The controller
    // is held by reference and must outlive any refresh.
    connect(&account, &AccountController::changed, this, &AccountCard::refresh);
    connect(&AppLocale::instance(), &AppLocale::changed, this, &AccountCard::refresh);
    refresh();
}

void AccountCard::build() {
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    // Signed out.
    auto* outColumn = new QVBoxLayout;
    outColumn->setSpacing(2);
    _outTitle = styledLabel({}, TextStyle{baseFont(15, 800), QColor::fromRgba(palette::ink), std::nullopt});
    _outInvite = new WrappingLabel;
    _outInvite->setObjectName(u"signed-out-invite"_s);
    smallGrey().applyTo(_outInvite);
    _outNotice = new WrappingLabel;
    _outNotice->setObjectName(u"signed-out-notice"_s);
    boldColour(account_colours::warning).applyTo(_outNotice);
    outColumn->addWidget(_outTitle);
    outColumn->addWidget(_outInvite);
    outColumn->addWidget(_outNotice);
    _signIn = compactButton(nullptr, false);
    _signIn->setObjectName(u"card-sign-in"_s);
    connect(_signIn, &QPushButton::clicked, this, [this] {
        if (_actions.onSignIn) {
            _actions.onSignIn();
        }
    });
    _signedOut = shell(new IconLabel(accountIcon(AccountGlyph::accountCircle), 36, QColor::fromRgba(palette::ink)),
                       outColumn, _signIn);

    // Signed in.
    auto* inColumn = new QVBoxLayout;
    inColumn->setSpacing(4);
    _name = new ElidedLabel;
    _name->setObjectName(u"account-name"_s);
    TextStyle{baseFont(15, 800), QColor::fromRgba(palette::ink), std::nullopt}.applyTo(_name);
    inColumn->addWidget(_name);

    _premiumRow = new QWidget;
    auto* premium = new QHBoxLayout(_premiumRow);
    premium->setContentsMargins(0, 0, 0, 0);
    premium->setSpacing(5);
    premium->addWidget(new IconLabel(accountIcon(AccountGlyph::verified), 16, QColor::fromRgba(palette::deepGreen)));
    _premiumLine = new ElidedLabel;
    _premiumLine->setObjectName(u"account-premium"_s);
    TextStyle{baseFont(13, 700), QColor::fromRgba(palette::deepGreen), std::nullopt}.applyTo(_premiumLine);
    premium->addWidget(_premiumLine, 1);
    inColumn->addWidget(_premiumRow);

    _allowance = styledLabel({}, TextStyle{baseFont(13, 600), QColor::fromRgba(palette::greyText), std::nullopt});
    _allowance->setObjectName(u"account-allowance"_s);
    inColumn->addWidget(_allowance);
    _bar = new AllowanceBar;
    _bar->setObjectName(u"account-allowance-bar"_s);
    inColumn->addWidget(_bar);

    _offline = styledLabel({}, TextStyle{baseFont(11), QColor::fromRgba(palette::muted), std::nullopt});
    _offline->setObjectName(u"account-offline"_s);
    inColumn->addWidget(_offline);

    _prompt = makeSetPasswordPrompt();
    connect(_prompt, &LinkButton::clicked, this, [this] {
        if (_actions.onSetPassword) {
            _actions.onSetPassword();
        }
    });
    inColumn->addWidget(_prompt);

    _avatar = new Avatar;
    _avatar->setObjectName(u"account-avatar"_s);
    // The initial says nothing to a screen reader: the avatar is named by what it opens.
    _avatar->setAccessibleName(quorvia::tr(u"Settings"_s, u"تنظیمات حساب و سرور"_s));
    _avatar->setAccessibleDescription(settingsDescription());
    connect(_avatar, &Avatar::clicked, this, [this] {
        if (_actions.onOpenSettings) {
            _actions.onOpenSettings();
        }
    });
    _upgrade = compactButton(nullptr, true);
    _upgrade->setObjectName(u"card-upgrade"_s);
    connect(_upgrade, &QPushButton::clicked, this, [this] {
        if (_actions.onUpgrade) {
            _actions.onUpgrade();
        }
    });
    _signedIn = shell(_avatar, inColumn, _upgrade);

    stack->addWidget(_signedOut);
    stack->addWidget(_signedIn);
    setContent(content);
}

void AccountCard::refresh() {
    // Parts are only hidden or shown when that changes them: the first refresh, before the window
    // is shown, leaves the card in its final state without laying it out on its own.
    const bool signedIn = _account.signedIn();
    setShown(_signedOut, !signedIn);
    setShown(_signedIn, signedIn);
    if (!signedIn) {
        setFill(QColor::fromRgba(palette::cream));
        setTextIfChanged(_outTitle, quorvia::tr(u"You're not signed in"_s, u"وارد نشده\u200cاید"_s));
        const bool notice = !_account.state().signInNotice.isEmpty();
        setShown(_outInvite, !notice);
        setShown(_outNotice, notice);
        setTextIfChanged(_outInvite, quorvia::tr(u"Sign in or create an account to connect."_s,
                                                 u"برای اتصال وارد شوید یا یک حساب بسازید."_s));
        setTextIfChanged(_outNotice, _account.state().signInNotice);
        setTextIfChanged(_signIn, quorvia::tr(u"Sign in"_s, u"ورود"_s));
        return;
    }

    const std::optional<UserState>& user = _account.state().user;
    const bool premium = user && user->isPremium;
    setFill(QColor::fromRgba(premium ? account_colours::premiumCard : palette::cream));
    _avatar->setAccount(_account.state().signedInAccount, premium);
    alignLeftToRight(_name);
    _name->setFullText(_account.state().signedInAccount);

    setShown(_premiumRow, premium);
    setShown(_allowance, !premium);
    setShown(_bar, !premium);
    const UserState shown = user.value_or(UserState{});
    if (premium) {
        _premiumLine->setFullText(premiumStatusText(shown));
    } else {
        setTextIfChanged(_allowance, allowanceText(shown));
        _bar->setValue(allowanceFraction(shown), allowanceIsLow(shown));
    }
    setShown(_offline, _account.state().mode == AccountMode::offline);
    // Only a tunnel that runs on the saved permit uses it; otherwise the server is simply unreachable.
    setTextIfChanged(_offline, _account.state().tunnelActive
                                   ? quorvia::tr(u"Offline · using the saved permit"_s, u"آفلاین · با مجوز ذخیره\u200cشده"_s)
                                   : quorvia::tr(u"Offline · the account server can't be reached"_s,
                                                 u"آفلاین · سرور حساب در دسترس نیست"_s));
    setShown(_prompt, user && user->hasPassword == false);
    setTextIfChanged(_prompt, setPasswordPromptText());
    setTextIfChanged(_upgrade, premium ? quorvia::tr(u"Renew"_s, u"تمدید"_s) : quorvia::tr(u"Upgrade"_s, u"ارتقا"_s));
}

} // namespace quorvia
