// The purchase dialog: its frame, the plan and method steps and the gift code. The invoice views
// are in purchase_ui_invoice.cpp.
#include "quorvia/ui/purchase/purchase_ui.h"
#include "quorvia/base/fire_and_forget.h"

#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/account/purchase_format.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/ui/purchase/purchase_parts.h"
#include "quorvia/ui/theme/components.h"
#include "quorvia/ui/theme/components_icons.h"
#include "quorvia/ui/theme/theme.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorvia {

using namespace purchase_widgets;

// Draws a PurchaseState as an overlay card and turns clicks into calls on it. The entry coroutine
// refreshes the configuration, shows the dialog on the host and waits for its result. Each
// changed() signal compares a key of the drawn content with the key of the last drawing: a new key
// rebuilds the content, an equal one touches only the countdown label. A rebuild asks one step
// builder for a fresh widget, may add the gift tile, and takes the Enter button from the builder
// through a shared pointer. Window events and application state are merged into one lifecycle
// value for the state object.
QCoro::Task<bool> showPurchaseDialog(OverlayHost& hostRef, AccountController& account, PlatformBridge& bridge,
                                     PurchaseDialogOptions options) {
    // The coroutine holds only a reference to the host, and the host can be destroyed while the
    // refresh is awaited. The guarded pointer then reads null, where the plain reference would
    // dangle.
    QPointer<OverlayHost> host(&hostRef);
    co_await account.refreshConfig(); // plans and methods as they are now
    if (!host) {
        co_return false; // the screen went away meanwhile
    }
    auto* dialog = new PurchaseDialog(account, bridge, std::move(options));
    // A dialog closed without a result gives an empty optional, which becomes false here just like
    // a stored false.
    const std::optional<QVariant> result = co_await host->show(dialog);
    co_return result && result->toBool();
}

// The state is a member, so the intervals and onClose must be set before initState() runs, and the
// frame widgets must exist before the first _rebuild(), which writes to the title, the account
// line, the Close button and the scroll area without null checks.
PurchaseDialog::PurchaseDialog(AccountController& account, PlatformBridge& bridge, PurchaseDialogOptions options)
    : _account(account), _bridge(bridge), _state(account, bridge, options.clock) {
    setObjectName(u"purchase-dialog"_s);
    _state.pollInterval = options.pollInterval;
    _state.tickInterval = options.tickInterval;
    _state.onClose = [this](bool result) {
        // Confirmed while another screen is on top: the dialog is removed from under it without a
        // result, so that nothing follows it (the after-purchase dialog) over what the user does.
        if (result && host() && host()->top() == this) {
            finish(true);
        } else {
            dismiss();
        }
    };

    QFrame* card = makeCard(460 + 2 * 22);
    // The cast is unchecked: it relies on makeCard() giving the card a QVBoxLayout.
    auto* layout = static_cast<QVBoxLayout*>(card->layout());
    layout->setSpacing(10);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    auto* mark = new QLabel(card);
    mark->setFixedSize(34, 34);
    mark->setAlignment(Qt::AlignCenter);
    mark->setPixmap(tintedPixmap(glyphIcon(Glyph::premium), 20, QColor::fromRgba(palette::ink), devicePixelRatioF()));
    mark->setStyleSheet(u"QLabel { background: %1; border: 2px solid %2; border-radius: 10px; }"_s.arg(
        QColor::fromRgba(palette::yellow).name(), QColor::fromRgba(palette::ink).name()));
    _title = new QLabel(card);
    _title->setObjectName(u"purchase-title"_s);
    titleRow->addWidget(mark);
    titleRow->addWidget(_title, 1);
    layout->addLayout(titleRow);

    _accountLine = new QLabel(card);
    _accountLine->setObjectName(u"purchase-account"_s);
    _accountLine->setLayoutDirection(Qt::LeftToRight);
    TextStyle{baseFont(13, 600), QColor::fromRgba(palette::greyText), std::nullopt}.applyTo(_accountLine);
    layout->addWidget(_accountLine);

    _scroll = new FitScrollArea(card);
    _scroll->setObjectName(u"purchase-scroll"_s);
    // The stretch gives spare height to the scroll area alone, so the title, the account line and
    // Close stay in view while a long step scrolls between them.
    layout->addWidget(_scroll, 1);

    _closeButton = new QPushButton(card);
    _closeButton->setObjectName(u"purchase-close"_s);
    setButtonKind(_closeButton, ButtonKind::text);
    connect(_closeButton, &QPushButton::clicked, this, [this] { dismiss(); });
    layout->addWidget(_closeButton);

    connect(&_state, &PurchaseState::changed, this, &PurchaseDialog::_onStateChanged);
    // Disposing on close, and not only in the destructor, stops polling and the countdown even if
    // the closed widget lives on for a while.
    connect(this, &Overlay::closed, this, [this] { _state.dispose(); });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &PurchaseDialog::_reportLifecycle);

    // The state comes first so that the first drawing shows the initialised step and choice. The
    // direct _rebuild() means that drawing doesn't depend on changed() having been emitted.
    _state.initState();
    _rebuild();
}

// Covers a dialog destroyed without having been closed. After a normal close this is the second
// dispose() call, so that method has to tolerate repetition. It runs in the destructor body
// because the members that the state's signals lead to still exist here.
PurchaseDialog::~PurchaseDialog() {
    _state.dispose();
}

// Work that needs the host and the real top-level window waits for this call, as the constructor
// has neither. The notice callback captures a guarded host pointer instead of asking the dialog
// for its host, because a notice can follow the closing of the dialog.
void PurchaseDialog::opened() {
    QPointer<OverlayHost> onHost(host());
    _state.onToast = [onHost](QString text) {
        if (onHost) {
            onHost->showNotice(text);
        }
    };
    // Show, hide and minimise events go to the top-level window, not to this child, hence the
    // filter. Qt drops the filter by itself when the dialog is destroyed.
    window()->installEventFilter(this);
    // Reports the starting value: _lifecycle is still empty if nothing was reported before, so the
    // comparison can't suppress the first report.
    _reportLifecycle();
}

// Texts are chosen while drawing, including the title and the Close label of the frame, so one
// rebuild translates the whole dialog.
void PurchaseDialog::languageChanged() {
    _rebuild();
}

// Only watches: the event goes on to the base class, whose answer decides whether it is consumed.
bool PurchaseDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window() && (event->type() == QEvent::Show || event->type() == QEvent::Hide ||
                                event->type() == QEvent::WindowStateChange)) {
        _reportLifecycle();
    }
    return Overlay::eventFilter(watched, event);
}

// Combines two sources, the window and the application, and passes on changes only. One user
// action can trigger both the event filter and the application signal; the comparison with
// _lifecycle then lets a single report through.
void PurchaseDialog::_reportLifecycle() {
    if (isClosed()) {
        return;
    }
    const QWidget* w = window();
    AppLifecycle now = AppLifecycle::resumed;
    // The window outranks the application: with another window of the program active and this one
    // minimised, the application is still active, yet the result is hidden.
    if (!w->isVisible() || w->isMinimized()) {
        now = AppLifecycle::hidden;
    } else {
        switch (QGuiApplication::applicationState()) {
        case Qt::ApplicationActive:
            now = AppLifecycle::resumed;
            break;
        case Qt::ApplicationInactive:
            now = AppLifecycle::inactive;
            break;
        case Qt::ApplicationHidden:
            now = AppLifecycle::hidden;
            break;
        case Qt::ApplicationSuspended:
            now = AppLifecycle::paused;
            break;
        }
    }
    if (_lifecycle == now) {
        return;
    }
    _lifecycle = now;
    _state.didChangeAppLifecycleState(now);
}

// What is drawn, not the stored flag: while purchase is off the tile is open even with _giftOpen
// false. The flag is left alone, so the user's own choice applies again once purchase is on.
bool PurchaseDialog::giftExpanded() const {
    return _giftOpen || !_state.purchaseOn();
}

// Compares the stored flag, not giftExpanded(). With purchase off and the flag false, passing
// false does nothing and the tile stays open.
void PurchaseDialog::setGiftExpanded(bool expanded) {
    if (_giftOpen != expanded) {
        _giftOpen = expanded;
        _rebuild();
    }
}

// Redraws even when the key is unchanged, which is needed for values the key leaves out, such as a
// coupon text set from outside the field.
void PurchaseDialog::refresh() {
    _rebuild();
}

// A value that changes the drawing must be part of this key, or the old content stays on screen.
// The countdown enters only as present or absent: going from one remaining time to the next keeps
// the key, while its disappearance changes it. The coupon and transaction texts are left out on
// purpose of typing: otherwise the next tick after a keystroke would replace the field being
// edited.
QString PurchaseDialog::_shapeKey() const {
    const PurchaseState& s = _state;
    QStringList parts{AppLocale::instance().code(),
                      QString::number(int(s._step)),
                      s._planId ? QString::number(*s._planId) : u"-"_s,
                      s._currency,
                      s._busy ? u"b"_s : u""_s,
                      s._message,
                      QString::number(_account.state().configVersion),
                      _account.state().signedInAccount,
                      _giftOpen ? u"g"_s : u""_s};
    if (s._invoice) {
        const Invoice& i = *s._invoice;
        parts << i.orderId << i.status << (s.lapsed() ? u"lapsed"_s : u"live"_s)
              << (s.remaining().isEmpty() ? u"-"_s : u"t"_s) << s.amountText() << i.walletHash
              << i.invoiceUrl << i.planName;
    }
    // The control character keeps neighbouring fields apart, so that for instance currency "AB"
    // with an empty next field can't equal "A" followed by "B".
    return parts.join(u'\x1f');
}

void PurchaseDialog::_onStateChanged() {
    if (isClosed()) {
        return;
    }
    // The rebuild creates every label with current values, the countdown included, so nothing is
    // left to update after it.
    if (_shapeKey() != _shownKey) {
        _rebuild();
        return;
    }
    // The once-a-second redraw: only the countdown moves.
    if (_validity) {
        _validity->setText(validityText(_state.remaining()));
    }
}

// Replaces the content as a whole instead of patching it. The order matters: remember the focus
// while the old widgets exist, build and install the new ones, store the key, then restore tab
// order, Enter button and focus on the new widgets.
void PurchaseDialog::_rebuild() {
    // Keep the typing place across the rebuild.
    QString focusName;
    int cursor = -1;
    if (QWidget* f = focusWidget(); f && isAncestorOf(f)) {
        // The widget itself won't survive, so its object name stands in for it. Controls therefore
        // need names that stay the same from one drawing to the next, as "coupon-field" does; an
        // unnamed control loses the focus.
        focusName = f->objectName();
        if (auto* edit = qobject_cast<QLineEdit*>(f)) {
            cursor = edit->cursorPosition();
        }
    }

    if (AppLocale::instance().isFa()) {
        TextStyle{baseFont(20, 800), QColor::fromRgba(palette::ink), std::nullopt}.applyTo(_title);
    } else {
        serifStyle(22).applyTo(_title);
    }
    // The namespace has to be spelled out: inside a QObject subclass a bare tr would find the
    // static QObject member instead of this two-language function.
    _title->setText(quorvia::tr(u"Premium"_s, u"اشتراک ویژه"_s));
    _accountLine->setText(_account.state().signedInAccount);
    // Written left to right, placed at the start of the line in either language.
    _accountLine->setAlignment(Qt::AlignAbsolute | Qt::AlignVCenter |
                               (layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft));
    _accountLine->setVisible(!_account.state().signedInAccount.isEmpty());
    _closeButton->setText(quorvia::tr(u"Close"_s, u"بستن"_s));

    // Created without a parent; the scroll area takes it over further down. The step builders
    // likewise return parentless widgets, which get their parent when they are added to this
    // column.
    auto* content = new QWidget;
    content->setObjectName(u"purchase-content"_s);
    content->setAttribute(Qt::WA_StyledBackground, false);
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(12);
    // Both pointers refer to the outgoing content. Clearing them lets a step without a countdown
    // or main button leave them null, so no later tick or Enter reaches a widget of the previous
    // step.
    _validity.clear();
    _mainAction.clear();

    if (_state.purchaseOn()) {
        column->addWidget(new PurchaseStepper(_state.stepLabels(), _state.stepPosition(), content));
        switch (_state._step) {
        case PurchaseStep::plan:
            column->addWidget(_planStep());
            break;
        case PurchaseStep::method:
            column->addWidget(_methodStep());
            break;
        case PurchaseStep::invoice:
            column->addWidget(_invoiceStep());
            break;
        }
        // The collapsible gift tile belongs to the plan step alone; the method and invoice steps
        // don't offer it.
        if (_state._step == PurchaseStep::plan) {
            column->addWidget(_giftCode(true));
        }
    } else {
        QLabel* off = note(quorvia::tr(u"Online purchase is not available right now. You can redeem a gift code or "
                                       u"contact support."_s,
                                       u"خرید آنلاین فعلاً فعال نیست. می\u200cتوانید با کد هدیه اشتراک بگیرید یا با "
                                       u"پشتیبانی تماس بگیرید."_s));
        off->setObjectName(u"payments-off"_s);
        column->addWidget(off);
        column->addWidget(_giftCode(false));
    }

    if (!_state._message.isEmpty()) {
        auto* message = new QLabel(_state._message, content);
        message->setObjectName(u"purchase-message"_s);
        message->setWordWrap(true);
        TextStyle{baseFont(13, 800), QColor::fromRgba(palette::brick), std::nullopt}.applyTo(message);
        column->addWidget(message);
    }

    // Copied so that the click handler owns its link. A changed configuration raises
    // configVersion, which is in the key, so the next changed() redraws the button with the new
    // link.
    const QString support = _account.state().config.supportLink;
    if (!support.isEmpty()) {
        auto* button = new WrapButton(quorvia::tr(u"Questions or a payment problem? Talk to support"_s,
                                                  u"سؤال یا مشکل پرداخت دارید؟ پشتیبانی در تلگرام"_s),
                                      content);
        button->setObjectName(u"purchase-support"_s);
        setButtonKind(button, ButtonKind::outlined);
        connect(button, &QPushButton::clicked, this, [this, support] { openLink(_bridge, support); });
        column->addWidget(button);
    }

    _scroll->setWidget(content);
    content->setAutoFillBackground(false); // the card shows through (setWidget turned it on)
    // Stored on every path into this method, also for the language and gift toggles, so the next
    // tick finds equal keys and doesn't rebuild a second time.
    _shownKey = _shapeKey();
    // The new content joined the end of the focus chain; Close, below it, comes after it again
    // (after its last control: the tab order is set between controls that take the focus).
    if (const QList<QWidget*> stops = tabStopsUnder(content); !stops.isEmpty()) {
        QWidget::setTabOrder(stops.last(), _closeButton);
    }
    // The pointer is null when the builder returned early, for example with an empty plan list.
    setDefaultButton(_mainAction);

    if (!focusName.isEmpty()) {
        // The search comes after the swap so that it finds the new control. A disabled one is
        // passed over because it can't take the focus, as with the create button while a request
        // runs.
        if (auto* again = findChild<QWidget*>(focusName); again && again->isEnabled()) {
            again->setFocus();
            if (auto* edit = qobject_cast<QLineEdit*>(again); edit && cursor >= 0) {
                edit->setCursorPosition(cursor);
            }
        }
    }
}

// --- Plan step ---------------------------------------------------------------------------------

QWidget* PurchaseDialog::_planStep() {
    auto* step = new QWidget;
    auto* v = new QVBoxLayout(step);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    const QList<Plan> plans = _state._plans();
    if (plans.isEmpty()) {
        QLabel* empty = note(quorvia::tr(u"No plans are available right now."_s, u"فعلاً پلنی برای خرید نیست."_s));
        empty->setObjectName(u"no-plans"_s);
        v->addWidget(empty);
        return step;
    }
    v->addWidget(heading(quorvia::tr(u"Choose a plan"_s, u"پلن را انتخاب کنید"_s)));

    const std::optional<qint64> best = _state._bestValueId();
    const bool bank = _state._bankOn();
    for (const Plan& plan : plans) {
        auto* tile = new ChoiceTile(step);
        tile->setObjectName(u"plan-"_s + QString::number(plan.id));
        // An empty optional equals no id, so with nothing chosen no tile is marked. The same
        // comparison leaves out the "Best value" pill when no best plan exists.
        tile->setSelected(_state._planId == plan.id);

        auto* nameRow = new QHBoxLayout;
        nameRow->setSpacing(8);
        auto* name = new QLabel(plan.name, tile);
        TextStyle{baseFont(15, 800), QColor::fromRgba(palette::ink), std::nullopt}.applyTo(name);
        nameRow->addWidget(name);
        if (best == plan.id) {
            nameRow->addWidget(pill(quorvia::tr(u"Best value"_s, u"به\u200cصرفه\u200cترین"_s), tile, u"plan-best"_s));
        }
        nameRow->addStretch(1);
        tile->body()->addLayout(nameRow);
        QString detail = trCount(plan.days);
        if (!plan.description.isEmpty()) {
            detail += u" · "_s + plan.description;
        }
        QLabel* sub = note(detail, tile);
        tile->body()->addWidget(sub);

        // Read out as the plan's name, then its length and price.
        tile->setAccessibleName(plan.name);
        const QString priceText = _state.planPrice(plan);
        // Only the Persian text isolates the price, so that the left-to-right amount isn't
        // reordered among right-to-left words.
        tile->setAccessibleDescription(
            quorvia::tr(detail + u" · "_s + priceText, detail + u" · "_s + quorvia::isolated(priceText)));
        auto* price = new QLabel(_state.planPrice(plan), tile);
        if (bank) {
            price->setObjectName(u"plan-price-"_s + QString::number(plan.id));
        }
        TextStyle{baseFont(16, 800), QColor::fromRgba(palette::ink), std::nullopt}.applyTo(price);
        price->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
        tile->trailing()->addWidget(price);
        if (const std::optional<QString> monthly = _state.monthlyPrice(plan)) {
            QLabel* perMonth = note(*monthly, tile);
            perMonth->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
            tile->trailing()->addWidget(perMonth);
        }
        tile->trailing()->addStretch(1);
        // The handler needs its own copy: the loop variable refers into a local list that is gone
        // by the time of a click.
        const qint64 id = plan.id;
        connect(tile, &QAbstractButton::clicked, this, [this, id] { _state.selectPlan(id); });
        v->addWidget(tile);
    }

    // One button serves two flows: with a method step it moves on, without one it creates the
    // invoice directly. The handler captures the choice made here, so label, object name and
    // action agree for as long as this button exists.
    const bool methodStep = _state._hasMethodStep();
    auto* next = new QPushButton(_state.planButtonText(), step);
    next->setObjectName(methodStep ? u"plan-next"_s : u"create-invoice"_s);
    setButtonKind(next, ButtonKind::filled);
    next->setEnabled(_state.planButtonEnabled());
    connect(next, &QPushButton::clicked, this, [this, methodStep] {
        if (methodStep) {
            _state._toMethod();
        } else {
            // A click handler can't wait for a coroutine, so the request runs on by itself and its
            // outcome reaches the dialog through changed().
            fireAndForget(_state._create());
        }
    });
    v->addWidget(next);
    _mainAction = next;
    return step;
}

// --- Method step -------------------------------------------------------------------------------

QWidget* PurchaseDialog::_methodStep() {
    auto* step = new QWidget;
    auto* v = new QVBoxLayout(step);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    const std::optional<Plan> plan = _state._plan();
    // Plans are derived from the current configuration, so an earlier choice may no longer
    // resolve. The lines below dereference the plan and rely on this check.
    if (!plan) {
        return step;
    }
    // The amount isolated: it stays one left-to-right piece beside a Persian name.
    auto* planLine = new QLabel(plan->name + u"  ·  "_s + quorvia::isolated(_usd(plan->priceUsd)), step);
    planLine->setObjectName(u"method-plan"_s);
    TextStyle{baseFont(14, 700), QColor::fromRgba(palette::greyText), std::nullopt}.applyTo(planLine);
    v->addWidget(planLine);
    v->addWidget(heading(quorvia::tr(u"Choose a cryptocurrency"_s, u"ارز دیجیتال را انتخاب کنید"_s)));

    const QList<MethodTile> tiles = _state.methodTiles();
    if (tiles.isEmpty()) {
        QLabel* none = note(quorvia::tr(u"No payment method is available right now. Please try again later or use a "
                                        u"gift code."_s,
                                        u"فعلاً روش پرداختی در دسترس نیست. کمی بعد دوباره امتحان کنید یا از کد هدیه "
                                        u"استفاده کنید."_s));
        none->setObjectName(u"no-methods"_s);
        v->addWidget(none);
    }
    for (const MethodTile& t : tiles) {
        auto* tile = new ChoiceTile(step);
        tile->setObjectName(u"pay-"_s + t.code);
        tile->setAccessibleName(t.title);
        tile->setAccessibleDescription(t.subtitle);
        auto* title = new QLabel(t.title, tile);
        title->setObjectName(u"pay-title-"_s + t.code);
        // An ineligible tile reads greyed, yet its words keep 4.5:1 on the greyed fill: the title
        // in grey instead of ink, the warning in burnt orange (the brighter orange-red read 2.4:1).
        TextStyle{baseFont(15, 800), QColor::fromRgba(t.eligible ? palette::ink : palette::greyText), std::nullopt}
            .applyTo(title);
        tile->body()->addWidget(title);
        QLabel* sub = note(t.subtitle, tile);
        sub->setObjectName(u"pay-subtitle-"_s + t.code);
        if (!t.eligible) {
            TextStyle{baseFont(12, 700), QColor::fromRgba(palette::burntOrange), std::nullopt}.applyTo(sub);
        }
        tile->body()->addWidget(sub);
        tile->setSelected(t.selected);
        // A disabled tile emits no click, so selectCurrency() is called from here with eligible
        // currencies only.
        tile->setEnabled(t.eligible);
        const QString code = t.code;
        connect(tile, &QAbstractButton::clicked, this, [this, code] { _state.selectCurrency(code); });
        v->addWidget(tile);
    }
    // Differs from the empty list above: currencies are offered, but none fits this plan. With two
    // tiles, both ineligible, this note appears and createEnabled() is false, since it requires
    // anyEligible().
    if (!tiles.isEmpty() && !_state.anyEligible()) {
        QLabel* small = note(quorvia::tr(u"None of these currencies can pay for this plan (each has a minimum "
                                         u"amount). Choose a bigger plan."_s,
                                         u"هیچ\u200cکدام از این ارزها برای این پلن کافی نیست (هر ارز حداقل پرداخت "
                                         u"دارد). پلن بزرگ\u200cتری انتخاب کنید."_s));
        small->setObjectName(u"no-method-for-plan"_s);
        v->addWidget(small);
    }

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    auto* back = new QPushButton(quorvia::tr(u"Back"_s, u"بازگشت"_s), step);
    back->setObjectName(u"pay-back"_s);
    setButtonKind(back, ButtonKind::outlined);
    // Keeps the user from leaving the step with this button while an invoice is being created.
    back->setEnabled(!_state._busy);
    connect(back, &QPushButton::clicked, this, [this] { _state.back(); });
    auto* create = new QPushButton(_state._busy ? quorvia::tr(u"Creating…"_s, u"در حال ساخت…"_s)
                                                : quorvia::tr(u"Continue to payment"_s, u"ادامه به پرداخت"_s),
                                   step);
    create->setObjectName(u"create-invoice"_s);
    setButtonKind(create, ButtonKind::filled);
    create->setEnabled(_state.createEnabled());
    connect(create, &QPushButton::clicked, this, [this] { fireAndForget(_state._create()); });
    _mainAction = create;
    row->addWidget(back);
    row->addWidget(create, 1);
    v->addLayout(row);
    return step;
}

// --- Gift code ---------------------------------------------------------------------------------

QWidget* PurchaseDialog::_giftCode(bool collapsible) {
    auto* tile = new QFrame;
    tile->setObjectName(u"gift-tile"_s);
    tile->setStyleSheet(u"QFrame#gift-tile { background: %1; border: 1.5px solid %2; border-radius: 14px; }"_s.arg(
        QColor::fromRgba(palette::cream).name(), QColor::fromRgba(palette::line).name()));
    auto* v = new QVBoxLayout(tile);
    v->setContentsMargins(14, 10, 14, 12);
    v->setSpacing(8);
    const bool expanded = !collapsible || _giftOpen;

    const QString title = quorvia::tr(u"Have a gift code?"_s, u"کد هدیه دارید؟"_s);
    if (collapsible) {
        auto* toggle = new QPushButton(title, tile);
        toggle->setObjectName(u"gift-toggle"_s);
        setButtonKind(toggle, ButtonKind::text);
        toggle->setIcon(glyphIcon(Glyph::chevronDown));
        toggle->setLayoutDirection(layoutDirection());
        toggle->setStyleSheet(u"QPushButton { text-align: left; padding: 4px 2px; }"_s);
        connect(toggle, &QPushButton::clicked, this, [this] { setGiftExpanded(!_giftOpen); });
        v->addWidget(toggle);
    } else {
        v->addWidget(heading(title, tile));
    }
    // Collapsed, the field isn't created at all. A code typed earlier is kept in the state and
    // fills the field again when the tile reopens.
    if (!expanded) {
        return tile;
    }
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* field = new QLineEdit(_state._coupon, tile);
    field->setObjectName(u"coupon-field"_s);
    field->setPlaceholderText(quorvia::tr(u"e.g. "_s, u"مثلاً "_s) + u"NOWRUZ-30"_s);
    field->setAccessibleName(title);
    field->setLayoutDirection(Qt::LeftToRight);
    // These are hints to an input method and don't convert the text: a code typed in lower case
    // reaches the state in lower case.
    field->setInputMethodHints(Qt::ImhPreferUppercase | Qt::ImhNoPredictiveText);
    // textEdited fires for user edits, not for text set by code. The value is written without a
    // changed() signal, so typing never triggers a redraw.
    connect(field, &QLineEdit::textEdited, this, [this](const QString& text) { _state._coupon = text; });
    // Enter in this field redeems the code; on the plan step the dialog's default button is the
    // one that continues the purchase.
    setEnterAction(field, [this] { fireAndForget(_state._redeem()); });
    auto* redeem = new QPushButton(quorvia::tr(u"Redeem"_s, u"ثبت"_s), tile);
    redeem->setObjectName(u"redeem-coupon"_s);
    // Outlined on the plan step, where the filled style marks the button that goes on with the
    // purchase.
    setButtonKind(redeem, collapsible ? ButtonKind::outlined : ButtonKind::filled);
    redeem->setEnabled(!_state._busy);
    connect(redeem, &QPushButton::clicked, this, [this] { fireAndForget(_state._redeem()); });
    if (!collapsible) {
        _mainAction = redeem; // the only way to buy while online purchase is off
    }
    // Measured after the text and button kind are set, since both can affect the size hint.
    field->setMinimumHeight(redeem->sizeHint().height()); // one height for the row
    row->addWidget(field, 1);
    row->addWidget(redeem);
    v->addLayout(row);
    return tile;
}

} // namespace quorvia
