// Stand-ins for the home screen's slots until the account and promotion screens replace them:
// a plain account card, a plain house banner and small dialogs. Each one is deleted here when its
// real version is defined elsewhere.
#include "quorvia/ui/home/home_slots.h"

#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/account/account_format.h"
#include "quorvia/core/home/home_page.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/ui/home/home_widgets.h"
#include "quorvia/ui/shell/overlay_host.h"
#include "quorvia/ui/theme/components.h"
#include "quorvia/ui/theme/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorvia {

namespace {

using home_detail::TextBlock;

class PlainAccountCard : public HomeSlot {
public:
    PlainAccountCard(AccountController& account, AccountCardActions actions, QWidget* parent)
        : HomeSlot(parent), _account(account), _actions(std::move(actions)) {
        setObjectName(u"account-card"_s);
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        _card = new GlassCard(this);
        outer->addWidget(_card);
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        static_cast<QVBoxLayout*>(_card->contentLayout())->addLayout(row);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        _title = new TextBlock(_card);
        _title->setObjectName(u"account-name"_s);
        _title->setTextFont(baseFont(15, 800));
        _title->setMaxLines(1);
        _line = new TextBlock(_card);
        _line->setObjectName(u"account-status"_s);
        _line->setTextFont(baseFont(12, 600));
        texts->addWidget(_title);
        texts->addWidget(_line);
        row->addLayout(texts, 1);
        _button = new QPushButton(_card);
        setButtonKind(_button, ButtonKind::filled);
        row->addWidget(_button, 0, Qt::AlignVCenter);
        connect(_button, &QPushButton::clicked, this, [this] {
            const auto& action = _account.signedIn() ? _actions.purchase : _actions.login;
            if (action) {
                action();
            }
        });
        refresh();
    }

    void refresh() override {
        const bool signedIn = _account.signedIn();
        _button->setObjectName(signedIn ? u"card-upgrade"_s : u"card-sign-in"_s);
        if (!signedIn) {
            _title->setTextDirection(std::nullopt);
            _title->setText(quorvia::tr(u"You're not signed in"_s, u"وارد نشدهاید"_s));
            const bool notice = !_account.signInNotice.isEmpty();
            _line->setText(notice ? _account.signInNotice
                                  : quorvia::tr(u"Sign in or create an account to connect."_s,
                                                u"برای اتصال وارد شوید یا یک حساب بسازید."_s));
            _line->setColor(QColor::fromRgba(notice ? palette::brick : palette::greyText));
            setButtonText(quorvia::tr(u"Sign in"_s, u"ورود"_s));
            return;
        }
        _title->setTextDirection(Qt::LeftToRight);
        _title->setText(_account.signedInAccount);
        const bool premium = _account.user && _account.user->isPremium;
        _line->setText(_account.user ? (premium ? premiumStatusText(*_account.user) : allowanceText(*_account.user))
                                     : QString());
        _line->setColor(QColor::fromRgba(palette::greyText));
        const QColor fill = premium ? QColor(0xFF, 0xF4, 0xD2) : QColor::fromRgba(palette::cream);
        if (_card->fill() != fill) {
            _card->setFill(fill);
        }
        setButtonText(premium ? quorvia::tr(u"Renew"_s, u"تمدید"_s) : quorvia::tr(u"Upgrade"_s, u"ارتقا"_s));
    }

private:
    void setButtonText(const QString& text) {
        if (_button->text() != text) {
            _button->setText(text);
        }
    }

    AccountController& _account;
    AccountCardActions _actions;
    GlassCard* _card;
    TextBlock* _title;
    TextBlock* _line;
    QPushButton* _button;
};

class PlainHouseBanner : public HomeSlot {
public:
    PlainHouseBanner(HomePage& page, QWidget* parent) : HomeSlot(parent), _page(page) {
        setObjectName(u"house-banner"_s);
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        auto* card = new GlassCard(this, QColor::fromRgba(palette::yellow).lighter(112));
        outer->addWidget(card);
        auto* row = new QHBoxLayout;
        static_cast<QVBoxLayout*>(card->contentLayout())->addLayout(row);
        auto* texts = new QVBoxLayout;
        _title = new TextBlock(card);
        _title->setTextFont(baseFont(14, 800));
        _body = new TextBlock(card);
        _body->setTextFont(baseFont(12, 500));
        _body->setMaxLines(2);
        texts->addWidget(_title);
        texts->addWidget(_body);
        row->addLayout(texts, 1);
        _open = new QPushButton(card);
        _open->setObjectName(u"house-banner-open"_s);
        setButtonKind(_open, ButtonKind::text);
        row->addWidget(_open, 0, Qt::AlignVCenter);
        auto* close = new QPushButton(u"×"_s, card);
        close->setObjectName(u"house-banner-close"_s);
        close->setAccessibleName(quorvia::tr(u"Close"_s, u"بستن"_s));
        setButtonKind(close, ButtonKind::text);
        row->addWidget(close, 0, Qt::AlignTop);
        connect(_open, &QPushButton::clicked, this, [this] { _page.bannerTapped(); });
        connect(close, &QPushButton::clicked, this, [this] { _page.bannerClosed(); });
        refresh();
    }

    void refresh() override {
        if (!_page.banner()) {
            return;
        }
        const HouseCreative& banner = *_page.banner();
        for (TextBlock* block : {_title, _body}) {
            block->setTextDirection(hasArabicScript(block == _title ? banner.title : banner.body)
                                        ? Qt::RightToLeft
                                        : Qt::LeftToRight);
        }
        _title->setText(banner.title);
        _body->setText(banner.body);
        const QString cta = banner.ctaText.isEmpty() ? quorvia::tr(u"Open"_s, u"باز کردن"_s) : banner.ctaText;
        if (_open->text() != cta) {
            _open->setText(cta);
        }
    }

private:
    HomePage& _page;
    TextBlock* _title;
    TextBlock* _body;
    QPushButton* _open;
};

// A card with a title, some lines and buttons; finishes with the index of the pressed button.
Overlay* simpleCard(const QString& name, const QString& title, const QStringList& lines,
                    const QList<std::pair<QString, QString>>& buttons) {
    auto* overlay = new Overlay;
    overlay->setObjectName(name);
    QFrame* card = overlay->makeCard(400);
    auto* layout = static_cast<QVBoxLayout*>(card->layout());
    auto* heading = new TextBlock(card);
    heading->setTextFont(baseFont(18, 800));
    heading->setText(title);
    layout->addWidget(heading);
    for (const QString& line : lines) {
        auto* text = new TextBlock(card);
        text->setTextFont(baseFont(13, 500));
        text->setTextDirection(hasArabicScript(line) ? Qt::RightToLeft : Qt::LeftToRight);
        text->setText(line);
        layout->addWidget(text);
    }
    for (int i = 0; i < buttons.size(); ++i) {
        auto* button = new QPushButton(buttons[i].second, card);
        button->setObjectName(buttons[i].first);
        setButtonKind(button, i == 0 ? ButtonKind::filled : ButtonKind::outlined);
        layout->addWidget(button);
        QObject::connect(button, &QPushButton::clicked, overlay, [overlay, i] { overlay->finish(i); });
    }
    return overlay;
}

} // namespace

HomeSlot* createAccountCard(AccountController& account, AccountCardActions actions, QWidget* parent) {
    return new PlainAccountCard(account, std::move(actions), parent);
}

HomeSlot* createHouseBanner(HomePage& page, PlatformBridge&, QWidget* parent) {
    return new PlainHouseBanner(page, parent);
}

QCoro::Task<void> showAccountSettings(OverlayHost& host, AccountController& account, PlatformBridge&,
                                      std::function<QString()>, std::function<QCoro::Task<void>()> login) {
    const bool signedIn = account.signedIn();
    QList<std::pair<QString, QString>> buttons;
    if (signedIn) {
        buttons.append({u"settings-sign-out"_s, quorvia::tr(u"Sign out"_s, u"خروج از حساب"_s)});
    } else {
        buttons.append({u"settings-sign-in"_s, quorvia::tr(u"Sign in"_s, u"ورود"_s)});
    }
    buttons.append({u"settings-close"_s, quorvia::tr(u"Close"_s, u"بستن"_s)});
    const QStringList lines{signedIn ? account.signedInAccount : quorvia::tr(u"Not signed in"_s, u"وارد نشدهاید"_s)};
    Overlay* card = simpleCard(u"settings-dialog"_s, quorvia::tr(u"Settings"_s, u"تنظیمات"_s), lines, buttons);
    const std::optional<QVariant> choice = co_await host.show(card);
    if (!choice || choice->toInt() != 0) {
        co_return;
    }
    if (signedIn) {
        co_await account.signOut();
    } else if (login) {
        co_await login();
    }
}

QCoro::Task<void> showMessagesDialog(OverlayHost& host, AccountController& account) {
    QPointer<OverlayHost> guard(&host);
    const QStringList messages = co_await account.fetchMessages();
    if (!guard) {
        co_return;
    }
    const QStringList lines =
        messages.isEmpty() ? QStringList{quorvia::tr(u"No messages."_s, u"پیامی نیست."_s)} : messages;
    const QList<std::pair<QString, QString>> buttons{{u"messages-close"_s, quorvia::tr(u"Close"_s, u"بستن"_s)}};
    Overlay* card = simpleCard(u"messages-dialog"_s, quorvia::tr(u"Messages"_s, u"پیام‌ها"_s), lines, buttons);
    (void)co_await guard->show(card);
}

QCoro::Task<void> showShareDialog(OverlayHost& host, PublicConfig config,
                                  std::function<QCoro::Task<void>(QString)> openUrl) {
    const QStringList lines{config.shareUrl};
    const QList<std::pair<QString, QString>> buttons{{u"share-open"_s, quorvia::tr(u"Open"_s, u"باز کردن"_s)},
                                                     {u"share-close"_s, quorvia::tr(u"Close"_s, u"بستن"_s)}};
    Overlay* card = simpleCard(u"share-dialog"_s, quorvia::tr(u"Tell a friend"_s, u"معرفی"_s), lines, buttons);
    const std::optional<QVariant> choice = co_await host.show(card);
    if (choice && choice->toInt() == 0 && openUrl) {
        co_await openUrl(config.shareUrl);
    }
}

} // namespace quorvia
