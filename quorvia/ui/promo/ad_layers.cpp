// The house-ad layer and the external-ad dialog.
#include "quorvia/base/fire_and_forget.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/ui/promo/ad_image.h"
#include "quorvia/ui/promo/promo_text_style.h"
#include "quorvia/ui/promo/promo_ui.h"
#include "quorvia/ui/theme/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorvia {

namespace {

// The digits come from QString::number() in both languages, and the Persian text passes them
// through isolated() before placing them in its right-to-left sentence. With 5 left the English
// label reads "Please wait (5s)…".
QString waitText(qint64 left) {
    const QString n = QString::number(left);
    return quorvia::tr(u"Please wait ("_s + n + u"s)…"_s, u"صبر کنید ("_s + quorvia::isolated(n) + u" ثانیه)..."_s);
}

} // namespace

// ---- house-ad layer ----

HouseAdView::HouseAdView(PlatformBridge& bridge, HouseCreative creative, QString baseUrl,
                         std::function<void(QString)> onEvent, Clock clock)
    : _bridge(bridge), _creative(std::move(creative)), _onEvent(std::move(onEvent)), _clock(std::move(clock)),
      _countdown(_creative.countdown, _clock()) {
    // The initialiser of _countdown reads _creative.countdown and calls _clock(), so the class
    // must declare both members ahead of _countdown: members initialise in declaration order, not
    // in the order of this list.
    setObjectName(u"house-ad"_s);
    setDismissOnOutsideClick(false); // only the close button closes it
    const bool fullscreen = _creative.format == u"fullscreen"_s;
    // Only "fullscreen" gets the whole window. Every other format, "link" included, is a card. The
    // cast below relies on the promise of Overlay that a panel's layout is a QVBoxLayout.
    QFrame* panel = fullscreen ? makeLayer() : makeCard(420);
    auto* outer = static_cast<QVBoxLayout*>(panel->layout());
    QVBoxLayout* layout = outer;
    if (fullscreen) {
        // The content is centred in the window, at most 520 wide.
        auto* column = new QWidget(panel);
        column->setMaximumWidth(520);
        // From here on `layout` means the column, so the code below fills either format alike.
        // Widgets created with `panel` as parent are moved under the column when they are added to
        // its layout.
        layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        outer->addStretch(1);
        outer->addWidget(column, 0, Qt::AlignHCenter);
        outer->addStretch(1);
        // A widget added with an alignment gets its preferred size, not the full width, so short
        // texts would make the column shrink. It stays between 320 and 520.
        column->setMinimumWidth(320);
    }
    layout->setSpacing(12);

    const QString picture = _creative.imageUrl(baseUrl);
    if (!picture.isEmpty()) {
        // Height 0 keeps the picture's own aspect at the column's width, while a card crops it to
        // 180 high. AdImage stays hidden until its picture has loaded, so a failed download leaves
        // no gap.
        layout->addWidget(new AdImage(QUrl(picture), fullscreen ? 0 : 180, panel));
    }
    if (!_creative.title.isEmpty()) {
        _title = new QLabel(panel);
        _title->setObjectName(u"house-ad-title"_s);
        _title->setAlignment(Qt::AlignHCenter);
        _title->setWordWrap(true);
        promoTitleStyle(22).applyTo(_title);
        setTextInItsDirection(_title, _creative.title);
        layout->addWidget(_title);
    }
    if (!_creative.body.isEmpty()) {
        auto* body = new QLabel(panel);
        body->setObjectName(u"house-ad-body"_s);
        body->setAlignment(Qt::AlignHCenter);
        body->setWordWrap(true);
        promoBodyStyle().applyTo(body);
        setTextInItsDirection(body, _creative.body);
        layout->addWidget(body);
    }
    // Parsed once and kept even when there is no button text, because opened() uses the link for
    // the "link" format.
    _ctaLink = parseCtaUrl(_creative.ctaUrl);
    // The button needs both a text and a link that parsed. This test is what lets the click
    // handler dereference _ctaLink without checking again.
    if (!_creative.ctaText.isEmpty() && _ctaLink) {
        _cta = new QPushButton(_creative.ctaText, panel);
        _cta->setObjectName(u"house-ad-cta"_s);
        setButtonKind(_cta, ButtonKind::outlined);
        layout->addWidget(_cta);
        connect(_cta, &QPushButton::clicked, this, [this] {
            // The click is reported before the link is opened, whatever comes of the opening. The
            // layer stays up and its countdown goes on.
            if (_onEvent) {
                _onEvent(u"click"_s);
            }
            fireAndForget(openCta(_bridge, *_ctaLink));
        });
    }
    _close = new QPushButton(panel);
    _close->setObjectName(u"house-ad-close"_s);
    setButtonKind(_close, ButtonKind::filled);
    layout->addWidget(_close);
    connect(_close, &QPushButton::clicked, this, [this] {
        // The button is disabled until the countdown is done, so this normally passes. It keeps
        // the rule beside the action, should something else enable the button early.
        if (!_countdown.done()) {
            return;
        }
        _timer.stop();
        if (_onEvent) {
            _onEvent(u"close"_s);
        }
        // This value becomes the result of showHouseAd(): true means that the wait was completed
        // and the user closed the layer.
        finish(true);
    });
    setDefaultButton(_close); // once the countdown has run out
    _timer.setInterval(1000);
    connect(&_timer, &QTimer::timeout, this, &HouseAdView::_tick);
    // Gives the close button its first text and disabled state, as the timer does not run before
    // opened().
    _showCountdown();
}

// The timer starts only once the layer is on screen, and not at all when the countdown is already
// done.
void HouseAdView::opened() {
    if (!_countdown.done()) {
        _timer.start();
    }
    // The "link" format opens its call to action at once (no click event).
    if (_creative.format == u"link"_s && _ctaLink) {
        fireAndForget(openCta(_bridge, *_ctaLink));
    }
}

void HouseAdView::_tick() {
    // A closed overlay is deleted later, not at once, so a timeout can still arrive in between.
    if (isClosed()) {
        _timer.stop();
        return;
    }
    // The countdown is handed the clock's current reading, not a number of timer ticks.
    _countdown.tick(_clock());
    _showCountdown();
    if (_countdown.done()) {
        _timer.stop();
    }
}

// Derives the button's text and enabled state from the countdown alone, so it can be called at any
// moment: on construction, on each tick and after a language change.
void HouseAdView::_showCountdown() {
    const bool done = _countdown.done();
    _close->setEnabled(done);
    _close->setText(done ? quorvia::tr(u"Close and continue"_s, u"بستن و ادامه"_s) : waitText(_countdown.left()));
}

// Title, body and button text come from the creative and stay as they are; only the close button
// has a text in both languages.
void HouseAdView::languageChanged() {
    _showCountdown();
}

QCoro::Task<bool> showHouseAd(OverlayHost& host, PlatformBridge& bridge, HouseCreative creative, QString baseUrl,
                              std::function<void(QString)> onEvent, Clock clock) {
    // Reported before the view is even created, so "shown" precedes any "click" or "close" from
    // it. The view gets its own copy of the callback.
    if (onEvent) {
        onEvent(u"shown"_s);
    }
    auto* view = new HouseAdView(bridge, std::move(creative), std::move(baseUrl), onEvent, std::move(clock));
    const std::optional<QVariant> result = co_await host.show(view);
    // A layer that was dismissed, or whose host went away, yields no value and so returns false.
    // The view is not touched after the await, since the host owns and deletes it.
    co_return result && result->toBool();
}

// ---- external-ad dialog ----

AdDialog::AdDialog(PlatformBridge& bridge, std::optional<QUrl> link, qint64 watchSeconds, QString title,
                   std::function<void()> onPurchase, Clock clock)
    : _bridge(bridge), _link(std::move(link)), _titleText(std::move(title)), _onPurchase(std::move(onPurchase)),
      _clock(std::move(clock)), _countdown(watchSeconds, _clock()) {
    setObjectName(u"ad-dialog"_s);
    setDismissOnOutsideClick(false);
    // Must come before _showState(), which writes into the widgets created here.
    _build();
    _timer.setInterval(1000);
    connect(&_timer, &QTimer::timeout, this, &AdDialog::_tick);
    _showState();
}

void AdDialog::_build() {
    QFrame* card = makeCard(420);
    auto* layout = static_cast<QVBoxLayout*>(card->layout());
    layout->setSpacing(12);
    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(10);
    titleRow->addWidget(promoIcon(PromoIcon::announcement, 26, card));
    _title = new QLabel(_titleText, card);
    _title->setObjectName(u"ad-title"_s);
    _title->setWordWrap(true);
    promoTitleStyle(19).applyTo(_title);
    titleRow->addWidget(_title, 1);
    layout->addLayout(titleRow);
    // Without a link there is neither a note nor an open button. The two exist together, so
    // _showState() tests only _note before it uses both.
    if (_link) {
        _note = new QLabel(card);
        _note->setObjectName(u"ad-note"_s);
        _note->setWordWrap(true);
        promoBodyStyle().applyTo(_note);
        layout->addWidget(_note);
        _openAd = new QPushButton(card);
        _openAd->setObjectName(u"ad-open"_s);
        setButtonKind(_openAd, ButtonKind::outlined);
        layout->addWidget(_openAd);
        connect(_openAd, &QPushButton::clicked, this, [this] { fireAndForget(_open(this)); });
    }
    _pitch = new QLabel(card);
    _pitch->setObjectName(u"ad-pitch"_s);
    _pitch->setWordWrap(true);
    _pitch->setTextFormat(Qt::PlainText);
    promoBodyStyle().applyTo(_pitch);
    auto* pitchBox = new QFrame(card);
    pitchBox->setObjectName(u"ad-pitch-box"_s);
    // The object name in the selector keeps the background off the label inside. HexArgb is needed
    // because the default colour name drops the alpha, which would paint the box in solid yellow.
    pitchBox->setStyleSheet(u"#ad-pitch-box { background: %1; border-radius: 12px; }"_s.arg(
        withOpacity(palette::yellow, 0.35).name(QColor::HexArgb)));
    auto* pitchLayout = new QVBoxLayout(pitchBox);
    pitchLayout->setContentsMargins(14, 12, 14, 12);
    pitchLayout->addWidget(_pitch);
    layout->addWidget(pitchBox);
    _premium = new QPushButton(card);
    _premium->setObjectName(u"ad-premium"_s);
    setButtonKind(_premium, ButtonKind::outlined);
    layout->addWidget(_premium);
    // This way out ignores the countdown. The callback is copied first so that it no longer
    // depends on the dialog, which is closed before the purchase starts. The host delivers results
    // from the event loop, so purchase() is called before the code awaiting showAdDialog()
    // receives its false.
    connect(_premium, &QPushButton::clicked, this, [this] {
        _timer.stop();
        const std::function<void()> purchase = _onPurchase;
        finish(false);
        if (purchase) {
            purchase();
        }
    });
    _close = new QPushButton(card);
    _close->setObjectName(u"ad-close"_s);
    setButtonKind(_close, ButtonKind::filled);
    layout->addWidget(_close);
    connect(_close, &QPushButton::clicked, this, [this] {
        if (!_countdown.done()) {
            return;
        }
        _timer.stop();
        finish(true);
    });
    setDefaultButton(_close); // once the countdown has run out
}

void AdDialog::opened() {
    if (!_countdown.done()) {
        _timer.start();
    }
    if (_link) {
        fireAndForget(_open(this)); // never holds up the countdown
    }
}

// Works through `self` alone, because the dialog may be deleted while the browser is being opened.
// The link is copied for the same reason. Callers must pass a live dialog that has a link; both
// do, as the button exists only with a link and opened() checks for one.
QCoro::Task<void> AdDialog::_open(QPointer<AdDialog> self) {
    const QUrl link = *self->_link;
    PlatformBridge& bridge = self->_bridge; // long-lived: still there when the dialog is not
    const bool opened = co_await adLinkOpener()(bridge, link);
    // Both tests are needed: a closed dialog lives on until its deferred deletion, and after that
    // the pointer is null.
    if (!self || self->isClosed()) {
        co_return; // closed while the browser was being opened
    }
    // Set from each attempt's own outcome, so a successful retry replaces the failure note with
    // the normal one.
    self->_openFailed = !opened;
    self->_showState();
}

void AdDialog::_tick() {
    if (isClosed()) {
        _timer.stop();
        return;
    }
    _countdown.tick(_clock());
    _showState();
    if (_countdown.done()) {
        _timer.stop();
    }
}

// Rewrites every text from _openFailed, the countdown and the current language, without
// remembering what was shown before. The constructor, each tick, a finished opening attempt and a
// language change can therefore all call it. The title is not among them: it keeps the text given
// at construction.
void AdDialog::_showState() {
    if (_note) {
        _note->setText(_openFailed
                           ? quorvia::tr(u"Could not open the browser. Tap \"Open ad\" to try again."_s,
                                         u"مرورگر باز نشد. روی «باز کردن تبلیغ» بزنید تا دوباره امتحان شود."_s)
                           : quorvia::tr(u"The ad opens in your browser now, with the VPN off. When you are done, "
                                         u"come back to zentrel."_s,
                                         u"تبلیغ همین حالا در مرورگر باز می\u200cشود (وی\u200cپی\u200cان خاموش است). بعد از دیدن آن به "
                                         u"zentrel برگردید."_s));
        _openAd->setText(quorvia::tr(u"Open ad"_s, u"باز کردن تبلیغ"_s));
    }
    _pitch->setText(quorvia::tr(u"Go Premium: no ads and no daily limit\n"
                                u"• No ads when connecting or disconnecting\n"
                                u"• Unlimited time every day\n"
                                u"• All high-speed servers\n"
                                u"Watching an ad does not add time; it only keeps the service free."_s,
                                u"اشتراک ویژه zentrel: بدون تبلیغ و بدون سقف روزانه\n"
                                u"• حذف تبلیغات هنگام وصل و قطع شدن\n"
                                u"• اینترنت نامحدود بدون سقف روزانه\n"
                                u"• دسترسی به همهٔ سرور‌های پرسرعت\n"
                                u"دیدن تبلیغ زمان اضافه نمی\u200cکند؛ فقط سرویس را رایگان نگه می\u200cدارد."_s));
    _premium->setText(quorvia::tr(u"Get Premium"_s, u"خرید اشتراک"_s));
    const bool done = _countdown.done();
    _close->setEnabled(done);
    _close->setText(done ? quorvia::tr(u"Close ad and continue"_s, u"بستن تبلیغ و ادامه"_s)
                         : waitText(_countdown.left()));
}

void AdDialog::languageChanged() {
    _showState();
}

QCoro::Task<bool> showAdDialog(OverlayHost& host, PlatformBridge& bridge, std::optional<QUrl> link,
                               qint64 watchSeconds, std::function<void()> onPurchase, QString title, Clock clock) {
    auto* dialog = new AdDialog(bridge, std::move(link), watchSeconds, std::move(title), std::move(onPurchase),
                                std::move(clock));
    const std::optional<QVariant> result = co_await host.show(dialog);
    // True only after the close button. Get Premium finishes with false and a dismissal has no
    // value, so the caller cannot tell those two apart from this result.
    co_return result && result->toBool();
}

} // namespace quorvia
