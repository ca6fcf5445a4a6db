#pragma once

// The account card of the home screen: who is signed in and how much time is left, with one
// action button, the settings behind the avatar, the offline line and the set-password reminder.
// It draws only what the account controller says and keeps nothing of its own.

#include "quorvia/ui/theme/components.h"

#include <functional>

class QBoxLayout;
class QLabel;
class QPushButton;

namespace quorvia {

class AccountController;
class Avatar;
class AllowanceBar;
class ElidedLabel;
class LinkButton;

// The set-password reminder ("set-password-prompt"): a key and the underlined orange-red text of
// setPasswordPromptText(). A tap runs the given action (the card opens the password dialog).
LinkButton* makeSetPasswordPrompt(QWidget* parent = nullptr);

class AccountCard : public GlassCard {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> onSignIn;       // the sign-in dialog
        std::function<void()> onUpgrade;      // the purchase dialog
        std::function<void()> onOpenSettings; // the settings dialog
        std::function<void()> onSetPassword;  // the password dialog
    };

    // Draws itself at once and again on every notification of the controller and every language
    // change; refresh() may also be called by the screen.
    AccountCard(AccountController& account, Actions actions, QWidget* parent = nullptr);

    void refresh();

    static constexpr int kButtonPaddingX = 14;
    static constexpr int kButtonPaddingY = 8;

private:
    void build();

    AccountController& _account;
    Actions _actions;

    // Signed out.
    QWidget* _signedOut = nullptr;
    QLabel* _outTitle = nullptr;
    // The invitation and the sign-in notice (one shows), each styled once when built: a style set
    // after the first polish is undone when the card is placed or styled again.
    QLabel* _outInvite = nullptr;
    QLabel* _outNotice = nullptr;
    QPushButton* _signIn = nullptr;
    // Signed in.
    QWidget* _signedIn = nullptr;
    Avatar* _avatar = nullptr;
    ElidedLabel* _name = nullptr;
    QWidget* _premiumRow = nullptr;
    ElidedLabel* _premiumLine = nullptr;
    QLabel* _allowance = nullptr;
    AllowanceBar* _bar = nullptr;
    QLabel* _offline = nullptr;
    LinkButton* _prompt = nullptr;
    QPushButton* _upgrade = nullptr;
};

} // namespace quorvia
