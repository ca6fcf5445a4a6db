// The upsell, the after-purchase invitation and the share dialog.
#include "quorvia/base/fire_and_forget.h"
#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/home/promo_text.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/ui/promo/promo_text_style.h"
#include "quorvia/ui/promo/promo_ui.h"
#include "quorvia/ui/theme/components.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorvia {

namespace {

// The row is made without a parent, so the caller must add it to a card's layout, which then takes
// it over. Stretch 1 gives the title all the width left beside the 26 px icon, and word wrap lets
// a long title grow downwards instead of widening the card.
QHBoxLayout* titleRow(PromoIcon icon, QLabel* title, QWidget* parent) {
    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    row->addWidget(promoIcon(icon, 26, parent));
    title->setWordWrap(true);
    promoTitleStyle(20).applyTo(title);
    row->addWidget(title, 1);
    return row;
}

// The leading stretch takes up the spare width, so buttons added afterwards gather at the end of
// the row in the order they are added.
QHBoxLayout* actionRow() {
    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    row->addStretch(1);
    return row;
}

// The text may be empty: the dialogs create their buttons blank and fill them in from the function
// that also runs on a language change, so each wording is kept in one place.
QPushButton* actionButton(const QString& name, const QString& text, ButtonKind kind, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    setButtonKind(button, kind);
    return button;
}

// ---- upsell ----

class UpsellDialog : public Overlay {
public:
    // Builds the widgets once and leaves the offers area empty until the first load answers. The
    // label and button pointers have no initial values, so each must be assigned before
    // `_showTexts()` runs on the last line. The account is held by reference and must outlive the
    // dialog.
    UpsellDialog(AccountController& account) : _account(account) {
        setObjectName(u"upsell"_s);
        QFrame* card = makeCard(460);
        // The cast is unchecked: it relies on `makeCard` giving the card a vertical box layout.
        auto* layout = static_cast<QVBoxLayout*>(card->layout());
        layout->setSpacing(12);
        _title = new QLabel(card);
        _title->setObjectName(u"upsell-title"_s);
        layout->addLayout(titleRow(PromoIcon::premium, _title, card));

        // The offers are few; the card grows with them (the host keeps it inside the window).
        auto* content = new QWidget(card);
        _content = new QVBoxLayout(content);
        _content->setContentsMargins(0, 0, 4, 0);
        _content->setSpacing(10);
        _body = new QLabel(content);
        _body->setObjectName(u"upsell-body"_s);
        _body->setWordWrap(true);
        promoBodyStyle().applyTo(_body);
        _benefits = new QLabel(content);
        // Plain text is set explicitly so that the line breaks between the bullets are kept and
        // nothing in the string is read as markup.
        _benefits->setTextFormat(Qt::PlainText);
        TextStyle{baseFont(14, 600), QColor::fromRgba(palette::ink), 1.6}.applyTo(_benefits);
        _spinner = new Spinner(20, QColor::fromRgba(palette::greyText), 2, content);
        _offersBox = new QVBoxLayout();
        _offersBox->setSpacing(8);
        _error = new QLabel(content);
        _error->setObjectName(u"upsell-error"_s);
        _error->setWordWrap(true);
        TextStyle{baseFont(13, 600), QColor::fromRgba(palette::red), std::nullopt}.applyTo(_error);
        // Stays hidden until `_showOffers()` finds a message in `_errorText`, so an empty label
        // takes no room in the card.
        _error->hide();
        _content->addWidget(_body);
        _content->addWidget(_benefits);
        _content->addWidget(_spinner, 0, Qt::AlignHCenter);
        _content->addLayout(_offersBox);
        _content->addWidget(_error);
        layout->addWidget(content, 1);

        auto* actions = actionRow();
        _later = actionButton(u"upsell-later"_s, QString(), ButtonKind::text, card);
        _buy = actionButton(u"upsell-buy"_s, QString(), ButtonKind::filled, card);
        actions->addWidget(_later);
        actions->addWidget(_buy);
        layout->addLayout(actions);
        // The value passed to `finish` is what `showUpsell` receives: only true leads on to the
        // purchase flow.
        connect(_later, &QPushButton::clicked, this, [this] { finish(false); });
        connect(_buy, &QPushButton::clicked, this, [this] { finish(true); });
        setDefaultButton(_buy);
        _showTexts();
    }

    // True until the first load has answered. Later reloads leave it false, so the list stays on
    // screen without the large spinner.
    bool loading() const { return _loading; }

protected:
    void opened() override { fireAndForget(_load(this, true)); }
    // The tiles are rebuilt rather than relabelled, because their durations and button captions
    // are in the interface's language. `_showOffers()` works from stored state alone, so a
    // language change sends no new request.
    void languageChanged() override {
        _showTexts();
        _showOffers();
    }

private:
    void _showTexts() {
        // The user is read afresh on each call, so title and body fit the account as it is now and
        // not as it was when the dialog was built.
        const UpsellText text = upsellText(_account.state().user);
        _title->setText(text.title);
        _body->setText(text.body);
        _benefits->setText(quorvia::tr(u"• Unlimited time every day\n• No ads\n• All high-speed servers"_s,
                                       u"• زمان نامحدود هر روز\n• بدون تبلیغ\n• همهٔ سرور‌های پرسرعت"_s));
        _later->setText(quorvia::tr(u"Not now"_s, u"فعلاً نه"_s));
        _buy->setText(quorvia::tr(u"See plans"_s, u"دیدن بسته\u200cها"_s));
    }

    // Static, with a `QPointer` in place of `this`, because the dialog can be destroyed while the
    // request is under way; `self` must be checked again after each `co_await`. `first` ends the
    // loading state; a reload after a failed claim passes false, as offers, and so claim buttons,
    // exist only once the first load is over.
    static QCoro::Task<void> _load(QPointer<UpsellDialog> self, bool first) {
        AccountController& account = self->_account;
        const QList<FreeOffer> offers = co_await account.freeOffers();
        // The pointer turns null when the dialog is deleted; `isClosed()` covers a dialog that has
        // finished but still exists. Either way the answer is dropped.
        if (!self || self->isClosed()) {
            co_return;
        }
        self->_offers = offers;
        if (first) {
            self->_loading = false;
        }
        self->_showOffers();
    }

    // Claims one offer: marks it, redraws, waits for the backend, then closes on success or shows
    // the message and reloads on failure. While offer 7 is being claimed, its tile shows a spinner
    // and the buttons of the other claimable tiles are disabled.
    static QCoro::Task<void> _claim(QPointer<UpsellDialog> self, qint64 id) {
        if (self->_claimingId) {
            co_return; // one claim at a time
        }
        // Set before the first suspension, so a second click that arrives while the request runs
        // meets the check above and returns.
        self->_claimingId = id;
        self->_errorText.clear();
        self->_showOffers();
        AccountController& account = self->_account;
        const BackendResult result = co_await account.claimFree(id);
        if (!self || self->isClosed()) {
            co_return;
        }
        if (result.ok()) {
            // False even though the claim succeeded: true would make `showUpsell` open the
            // purchase flow for a user who has just received a free offer.
            self->finish(false);
            co_return;
        }
        // The lock is released before the redraw, otherwise the tile would keep its spinner and
        // the other buttons would stay disabled.
        self->_claimingId.reset();
        self->_errorText = result.message();
        self->_showOffers();
        // Fetches the list again so that the tiles reflect the backend's present answer. `_load`
        // does not touch `_errorText`, so the message survives the redraw that follows.
        co_await _load(self, false);
    }

    // Redraws the whole offers area from `_loading`, `_offers`, `_claimingId` and `_errorText`.
    // Change those fields first and then call this; nothing else updates the tiles.
    void _showOffers() {
        _spinner->setVisible(_loading);
        // `takeAt` hands over the layout item and returns null once the box is empty, which ends
        // the loop. The item does not own its widget, so the two are deleted separately.
        while (QLayoutItem* item = _offersBox->takeAt(0)) {
            if (item->widget()) {
                // Deletion has to be deferred: a click on a claim button runs `_claim`, which gets
                // here while that button's `clicked` signal is still being delivered. Deleting the
                // tile at once would destroy the sender under its own signal.
                item->widget()->deleteLater();
            }
            delete item;
        }
        for (const FreeOffer& offer : _offers) {
            _offersBox->addWidget(_offerTile(offer));
        }
        _error->setText(_errorText);
        _error->setVisible(!_errorText.isEmpty());
    }

    QWidget* _offerTile(const FreeOffer& offer) {
        // Made without a parent; adding it to `_offersBox` places it under the content widget.
        auto* tile = new QFrame();
        tile->setObjectName(u"free-offer-%1"_s.arg(offer.id));
        // The selector repeats the object name set above, so the two must change together. It
        // limits the background and border to the tile itself; without it, the labels inside would
        // get them too.
        tile->setStyleSheet(u"#free-offer-%1 { background: %2; border: 1px solid %3; border-radius: 12px; }"_s.arg(
            QString::number(offer.id), QColor::fromRgba(palette::paper).name(), QColor::fromRgba(palette::line).name()));
        auto* layout = new QVBoxLayout(tile);
        layout->setContentsMargins(12, 10, 12, 10);
        layout->setSpacing(6);
        // The name is the server's, in either script; the duration is in the interface's language.
        // The line reads in the interface's direction with the name isolated in it, so that a
        // Persian name does not turn an English "2 days" into "days 2".
        const QChar direction = AppLocale::instance().isFa() ? QChar(0x200F) : QChar(0x200E);
        // The direction mark has to come first, because the label takes its base direction from
        // the first strong character in its text. The isolated name cannot then decide the order
        // of the duration that follows it.
        auto* name = new QLabel(QString(direction) + quorvia::isolated(offer.name) + u" · "_s +
                                    offerDuration(offer.hours),
                                tile);
        name->setObjectName(u"free-offer-name-%1"_s.arg(offer.id));
        name->setWordWrap(true);
        TextStyle{baseFont(14, 700), QColor::fromRgba(palette::ink), std::nullopt}.applyTo(name);
        layout->addWidget(name);
        if (!offer.description.isEmpty()) {
            auto* description = new QLabel(offer.description, tile);
            description->setWordWrap(true);
            promoBodyStyle().applyTo(description);
            layout->addWidget(description);
        }
        if (offer.claimable) {
            // An empty `_claimingId` equals no id, so with no claim running every claimable tile
            // takes the button branch.
            if (_claimingId == offer.id) {
                auto* spinner = new Spinner(20, QColor::fromRgba(palette::greyText), 2, tile);
                layout->addWidget(spinner, 0, Qt::AlignLeading);
            } else {
                auto* claim = actionButton(u"free-claim-%1"_s.arg(offer.id),
                                           quorvia::tr(u"Activate for free"_s, u"فعال\u200cسازی رایگان"_s),
                                           ButtonKind::outlined, tile);
                claim->setEnabled(!_claimingId);
                // The id is copied for the lambda because `offer` refers to an element of
                // `_offers`, a list that the next load replaces.
                const qint64 id = offer.id;
                connect(claim, &QPushButton::clicked, this, [this, id] { fireAndForget(_claim(this, id)); });
                layout->addWidget(claim, 0, Qt::AlignLeading);
            }
        } else {
            auto* blocked = new QLabel(offer.blockedMessage, tile);
            blocked->setObjectName(u"free-blocked-%1"_s.arg(offer.id));
            blocked->setWordWrap(true);
            TextStyle{baseFont(13, 600), QColor::fromRgba(palette::burntOrange), std::nullopt}.applyTo(blocked);
            layout->addWidget(blocked);
        }
        return tile;
    }

    AccountController& _account;
    QList<FreeOffer> _offers;
    bool _loading = true;
    // Empty when no claim is running. It serves both as the lock in `_claim` and as the mark of
    // which tile shows the spinner.
    std::optional<qint64> _claimingId;
    // Kept outside the label so that it outlasts redraws; cleared when the next claim starts.
    QString _errorText;
    QLabel* _title;
    QLabel* _body;
    QLabel* _benefits;
    Spinner* _spinner;
    QVBoxLayout* _content;
    QVBoxLayout* _offersBox;
    QLabel* _error;
    QPushButton* _later;
    QPushButton* _buy;
};

// ---- after purchase ----

class AfterPurchaseDialog : public Overlay {
public:
    AfterPurchaseDialog() {
        setObjectName(u"after-purchase"_s);
        QFrame* card = makeCard(420);
        auto* layout = static_cast<QVBoxLayout*>(card->layout());
        layout->setSpacing(12);
        _title = new QLabel(card);
        _title->setObjectName(u"after-purchase-title"_s);
        layout->addLayout(titleRow(PromoIcon::verified, _title, card));
        _text = new QLabel(card);
        _text->setWordWrap(true);
        promoBodyStyle().applyTo(_text);
        layout->addWidget(_text);
        auto* actions = actionRow();
        _later = actionButton(u"after-purchase-later"_s, QString(), ButtonKind::text, card);
        _join = actionButton(u"after-purchase-join"_s, QString(), ButtonKind::filled, card);
        actions->addWidget(_later);
        actions->addWidget(_join);
        layout->addLayout(actions);
        connect(_later, &QPushButton::clicked, this, [this] { finish(false); });
        // True makes `showAfterPurchase` open the channel link; the dialog itself opens nothing.
        connect(_join, &QPushButton::clicked, this, [this] { finish(true); });
        setDefaultButton(_join);
        // Fills in the texts for the first time, so it must come after all the labels and buttons
        // exist. Called from a constructor, it runs this class's own version.
        languageChanged();
    }

protected:
    void languageChanged() override {
        _title->setText(quorvia::tr(u"Premium is active"_s, u"اشتراک شما فعال شد"_s));
        _text->setText(quorvia::tr(
            u"Join our Telegram channel for news and notices. You will also always have the link to share the app "
            u"with friends."_s,
            u"به کانال تلگرام ما بپیوندید تا خبر‌ها و اطلاعیه\u200cها به دستتان برسد. لینک برنامه هم همیشه آنجاست تا برای "
            u"دوستانتان بفرستید."_s));
        _later->setText(quorvia::tr(u"Later"_s, u"بعداً"_s));
        _join->setText(quorvia::tr(u"Join the channel"_s, u"پیوستن به کانال"_s));
    }

private:
    QLabel* _title;
    QLabel* _text;
    QPushButton* _later;
    QPushButton* _join;
};

// ---- share ----

// The message with each line in its own direction: Persian lines right to left even when they
// begin with the brand's Latin name, links left to right but on the interface's side, so that a
// link between Persian lines sits under them.
QString shareHtml(const QString& message) {
    // Only the alignment of non-Persian lines follows the interface; their reading direction stays
    // left to right in both languages.
    const QString latinAlign = AppLocale::instance().isFa() ? u"right"_s : u"left"_s;
    QString html;
    for (const QString& line : message.split(u'\n')) {
        bool persian = false;
        for (const QChar c : line) {
            // One character from the Arabic block, U+0600 to U+06FF, is enough to make the whole
            // line Persian, wherever it stands. A Latin name followed by Persian words therefore
            // becomes a right-to-left paragraph, while a bare link or an empty line stays left to
            // right.
            persian = persian || (c.unicode() >= 0x0600 && c.unicode() <= 0x06FF);
        }
        html += persian ? u"<p dir=\"rtl\" align=\"right\">"_s : u"<p dir=\"ltr\" align=\"%1\">"_s.arg(latinAlign);
        // Escaped because the label shows rich text: an `&` or `<` in the message must appear as
        // itself and not be read as markup.
        html += line.toHtmlEscaped() + u"</p>"_s;
    }
    return html;
}

// Only reports the choice, as "copy", "telegram" or an empty string; `showShareDialog` acts on it
// after the dialog has closed. The strings in the two places must match.
class ShareDialog : public Overlay {
public:
    explicit ShareDialog(PublicConfig config) : _config(std::move(config)) {
        setObjectName(u"share"_s);
        QFrame* card = makeCard(440);
        auto* layout = static_cast<QVBoxLayout*>(card->layout());
        layout->setSpacing(12);
        _title = new QLabel(card);
        _title->setObjectName(u"share-title"_s);
        _title->setWordWrap(true);
        promoTitleStyle(20).applyTo(_title);
        layout->addWidget(_title);
        _text = new QLabel(card);
        _text->setObjectName(u"share-text"_s);
        _text->setWordWrap(true);
        _text->setTextFormat(Qt::RichText);
        _text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        TextStyle{baseFont(14), QColor::fromRgba(palette::ink), 1.5}.applyTo(_text);
        auto* box = new QFrame(card);
        box->setObjectName(u"share-box"_s);
        box->setStyleSheet(u"#share-box { background: %1; border: 1px solid %2; border-radius: 12px; }"_s.arg(
            QColor::fromRgba(palette::paper).name(), QColor::fromRgba(palette::line).name()));
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(12, 10, 12, 10);
        boxLayout->addWidget(_text);
        layout->addWidget(box);
        auto* actions = actionRow();
        _closeButton = actionButton(u"share-close"_s, QString(), ButtonKind::text, card);
        _copy = actionButton(u"share-copy"_s, QString(), ButtonKind::outlined, card);
        _telegram = actionButton(u"share-telegram"_s, QString(), ButtonKind::filled, card);
        actions->addWidget(_closeButton);
        actions->addWidget(_copy);
        actions->addWidget(_telegram);
        layout->addLayout(actions);
        connect(_closeButton, &QPushButton::clicked, this, [this] { finish(QString()); });
        connect(_copy, &QPushButton::clicked, this, [this] { finish(u"copy"_s); });
        connect(_telegram, &QPushButton::clicked, this, [this] { finish(u"telegram"_s); });
        setDefaultButton(_telegram);
        languageChanged();
    }

protected:
    void languageChanged() override {
        _title->setText(quorvia::tr(u"Tell a friend"_s, u"معرفی به دوستان"_s));
        // Rebuilt on a language change because `shareHtml` picks the alignment of the links from
        // the interface's language.
        _text->setText(shareHtml(shareMessage(_config)));
        _closeButton->setText(quorvia::tr(u"Close"_s, u"بستن"_s));
        _copy->setText(quorvia::tr(u"Copy"_s, u"کپی"_s));
        _telegram->setText(quorvia::tr(u"Send in Telegram"_s, u"ارسال در تلگرام"_s));
    }

private:
    // Kept for the dialog's lifetime, since the message is composed anew on each language change.
    PublicConfig _config;
    QLabel* _title;
    QLabel* _text;
    QPushButton* _closeButton;
    QPushButton* _copy;
    QPushButton* _telegram;
};

} // namespace

QCoro::Task<void> showUpsell(OverlayHost& host, AccountController& account,
                             std::function<QCoro::Task<void>()> openPurchase) {
    const std::optional<QVariant> result = co_await host.show(new UpsellDialog(account));
    // A missing result and a false one both end here. The callback is tested because calling an
    // empty `std::function` throws.
    if (result && result->toBool() && openPurchase) {
        co_await openPurchase();
    }
}

QCoro::Task<void> showAfterPurchase(OverlayHost& host, PublicConfig config, UrlOpener openUrl) {
    // Checked before the dialog is created, so the user is never invited to a channel that has no
    // link to open.
    if (config.channelLink.isEmpty()) {
        co_return;
    }
    const QString link = config.channelLink;
    const std::optional<QVariant> result = co_await host.show(new AfterPurchaseDialog());
    if (result && result->toBool() && openUrl) {
        co_await openUrl(link);
    }
}

QCoro::Task<void> showShareDialog(OverlayHost& host, PublicConfig config, UrlOpener openUrl) {
    // The host may be destroyed while the dialog is open, so after the wait it is reached only
    // through this pointer. Copying does not need the host; without it, only the notice is left
    // out.
    QPointer<OverlayHost> guard(&host);
    const std::optional<QVariant> result = co_await host.show(new ShareDialog(config));
    // No result becomes an empty string, the same as the Close button, and matches neither action.
    const QString action = result ? result->toString() : QString();
    if (action == u"copy"_s) {
        // The clipboard gets the plain message, not the HTML built for display.
        QGuiApplication::clipboard()->setText(shareMessage(config));
        if (guard) {
            guard->showNotice(quorvia::tr(u"Copied."_s, u"کپی شد."_s));
        }
    } else if (action == u"telegram"_s && openUrl) {
        // Full encoding turns spaces and Persian letters in the query into percent escapes, so the
        // address handed on is plain ASCII.
        const QString address = telegramShareUrl(config).toString(QUrl::FullyEncoded);
        co_await openUrl(address);
    }
}

} // namespace quorvia
