// The home screen's slots: the account screens' card, and stand-ins until the promotion screens
// replace them (a plain house banner, a small share dialog). Each stand-in is deleted here when its
// real version is defined elsewhere.
#include "quorvia/ui/home/home_slots.h"

#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/account/account_format.h"
#include "quorvia/core/home/home_page.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/ui/account/account_card.h"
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

// The account card of the account screens in the card's slot. It redraws itself on every
// notification of the account controller, so a redraw of the screen leaves it alone.
class AccountCardSlot : public HomeSlot {
public:
    AccountCardSlot(AccountController& account, AccountCardActions actions, QWidget* parent) : HomeSlot(parent) {
        setObjectName(u"account-card-slot"_s);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new AccountCard(account,
                                          AccountCard::Actions{std::move(actions.login), std::move(actions.purchase),
                                                               std::move(actions.settings),
                                                               std::move(actions.setPassword)},
                                          this));
    }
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
    return new AccountCardSlot(account, std::move(actions), parent);
}

HomeSlot* createHouseBanner(HomePage& page, PlatformBridge&, QWidget* parent) {
    return new PlainHouseBanner(page, parent);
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
