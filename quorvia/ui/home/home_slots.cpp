// The home screen's slots, filled with the account screens' card and the promotion screens'
// house banner.
#include "quorvia/ui/home/home_slots.h"

#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/account/account_format.h"
#include "quorvia/core/home/home_page.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/ui/account/account_card.h"
#include "quorvia/ui/promo/house_banner.h"
#include "quorvia/ui/overlay/overlay_host.h"
#include "quorvia/ui/theme/components.h"
#include "quorvia/ui/theme/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorvia {

namespace {


// The account card of the account screens in the card's slot. It redraws itself on every
// notification of the account controller; the screen's redraws reach it too, because the
// one-second tick counts a free user's time down without a notification, and the card's
// allowance line counts with the hero's chip. Unchanged content is left alone.
class AccountCardSlot : public HomeSlot {
public:
    AccountCardSlot(AccountController& account, AccountCardActions actions, QWidget* parent) : HomeSlot(parent) {
        setObjectName(u"account-card-slot"_s);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        _card = new AccountCard(account,
                                AccountCard::Actions{std::move(actions.login), std::move(actions.purchase),
                                                     std::move(actions.settings), std::move(actions.setPassword)},
                                this);
        layout->addWidget(_card);
    }
    void refresh() override { _card->refresh(); }

private:
    AccountCard* _card;
};

// The promotion screens' banner for one creative; a new creative gets a new slot.
class HouseBannerSlot : public HomeSlot {
public:
    HouseBannerSlot(HomePage& page, const QString& baseUrl, QWidget* parent) : HomeSlot(parent) {
        setObjectName(u"house-banner-slot"_s);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        QPointer<HomePage> guard(&page);
        const auto call = [guard](void (HomePage::*member)()) {
            return [guard, member] {
                if (guard) {
                    ((*guard).*member)();
                }
            };
        };
        _page = &page;
        _banner = new HouseBanner(*page.banner(), baseUrl, call(&HomePage::bannerTapped),
                                  call(&HomePage::bannerClosed), call(&HomePage::bannerDrawn), this);
        layout->addWidget(_banner);
    }
    void refresh() override {
        if (_page && _page->bannerImpressionPending()) {
            _banner->update(); // its paint reports the new showing
        }
    }

private:
    QPointer<HomePage> _page;
    HouseBanner* _banner;
};

} // namespace

HomeSlot* createAccountCard(AccountController& account, AccountCardActions actions, QWidget* parent) {
    return new AccountCardSlot(account, std::move(actions), parent);
}

HomeSlot* createHouseBanner(HomePage& page, const QString& baseUrl, QWidget* parent) {
    return page.banner() ? new HouseBannerSlot(page, baseUrl, parent) : nullptr;
}

} // namespace quorvia
