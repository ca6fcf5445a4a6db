/*
 * Stacks cards, bottom sheets and full-window layers over a parent widget and hands their outcome
 * to the coroutine that waits for it. An overlay builds its panel with one of the make functions,
 * then the host adopts it through show() or open(), sizes it, focuses it and pushes it on the
 * stack. Closing runs from finish() or dismiss() through close() into the host's closed(), which
 * removes the entry, puts the focus back and completes the entry's Waiter, whose coroutine resumes
 * later from the event loop. The stack decides the host's visibility, its mouse mask and whether
 * the application-wide event filter blocks input below a modal overlay. The host also carries one
 * timed notice bar above the overlays.
 */
#include "quorvia/ui/overlay/overlay_host.h"

#include "quorvia/ui/theme/components.h"
#include "quorvia/ui/theme/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <coroutine>

using namespace Qt::StringLiterals;

namespace quorvia {

// --- Overlay -----------------------------------------------------------------------------------

Overlay::Overlay(QWidget* parent) : QWidget(parent) {
    // The overlay itself must be able to hold the focus: the host focuses it on opening, and
    // Escape, Enter and the scroll keys are then handled here.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_NoSystemBackground);
}

// An overlay deleted while still open must leave the stack and release its waiter. Passing
// `destroying` keeps the host from hiding it or scheduling a second deletion, and closed() is not
// emitted on this path.
Overlay::~Overlay() {
    if (!_closed && _host) {
        _closed = true;
        _host->closed(this, std::nullopt, true);
    }
}

// Modality changes both the mouse mask and the application-wide filter, so an overlay that is
// already open has the host recompute the two.
void Overlay::setModal(bool modal) {
    _modal = modal;
    update();
    if (_host) {
        _host->updateVisibility();
        _host->updateInputBlock();
    }
}

namespace {

// The full-window layer's panel: plain paper that paints itself, so that the repaint logic
// knows it hides what lies under it (the connected power button's ripples paint nothing then).
class LayerPanel : public QFrame {
public:
    using QFrame::QFrame;

protected:
    bool event(QEvent* event) override {
        const bool done = QFrame::event(event);
        // Its style sheet clears the attribute whenever it polishes the panel.
        if (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange) {
            setAttribute(Qt::WA_OpaquePaintEvent);
        }
        return done;
    }
    // An opaque widget has to cover its exposed area itself, since Qt no longer clears it first.
    // The painter ends before the base class paints, because only one painter may be active on a
    // widget.
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.fillRect(event->rect(), QColor::fromRgba(palette::paper));
        p.end();
        QFrame::paintEvent(event);
    }
};

// Gives a panel its name and a vertical layout with default margins. A caller needing a QFrame
// subclass passes it ready made; `parent` is then unused, so that panel must already have its
// parent.
QFrame* newPanel(QWidget* parent, const QString& name, QFrame* panel = nullptr) {
    panel = panel ? panel : new QFrame(parent);
    panel->setObjectName(name);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(22, 20, 22, 20);
    layout->setSpacing(12);
    return panel;
}

} // namespace

// Only a card installs the overlay as its panel's event filter: eventFilter() needs the layout
// requests to follow the content's height and the first paint to fix the top edge.
QFrame* Overlay::makeCard(int maxWidth) {
    _kind = Kind::card;
    _cardMaxWidth = maxWidth;
    _panel = newPanel(this, u"overlay-card"_s);
    setSurface(_panel, Surface::dialog);
    _panel->installEventFilter(this);
    return _panel;
}

// The sheet starts at the fraction `geometry.open`; `min` and `max` come into play once it is
// dragged. The width limit shares its field with the card's.
QFrame* Overlay::makeSheet(SheetGeometry geometry, int maxWidth) {
    _kind = Kind::sheet;
    _sheet = geometry;
    _sheetFraction = geometry.open;
    _cardMaxWidth = maxWidth;
    _panel = newPanel(this, u"overlay-sheet"_s);
    _panel->layout()->setContentsMargins(18, 10, 18, 0);
    setSurface(_panel, Surface::sheet);
    return _panel;
}

QFrame* Overlay::makeLayer() {
    _kind = Kind::layer;
    _panel = newPanel(this, u"overlay-layer"_s, new LayerPanel(this));
    _panel->setAttribute(Qt::WA_StyledBackground, true);
    _panel->setStyleSheet(u"#overlay-layer { background: %1; }"_s.arg(QColor::fromRgba(palette::paper).name()));
    return _panel;
}

qreal Overlay::sheetFraction() const {
    return _kind == Kind::sheet ? _sheetFraction : 0;
}

// The sheet stands on the window's bottom edge, centred. In a 1000 x 800 overlay with a maximum
// width of 600, the fraction 0.88 gives a height of 704, so the rectangle starts at x 200, y 96.
QRect Overlay::sheetRect(qreal fraction) const {
    const int w = std::min(width(), _cardMaxWidth);
    const int h = std::clamp(int(std::lround(height() * fraction)), 0, height());
    return QRect((width() - w) / 2, height() - h, w, h);
}

// Computes the panel's geometry from the overlay's current size, so the overlay must be sized
// first. `animate` matters only to a sheet; a plain overlay has nothing to place.
void Overlay::place(bool animate) {
    if (!_panel) {
        return;
    }
    switch (_kind) {
    case Kind::plain:
        return;
    case Kind::layer:
        _panel->setGeometry(rect());
        return;
    case Kind::card: {
        const int w = std::max(0, std::min(_cardMaxWidth, width() - 32));
        int h = _panel->hasHeightForWidth() ? _panel->heightForWidth(w) : _panel->sizeHint().height();
        // The lower bound is itself capped at the window height less 32, because std::clamp needs
        // its lower bound not to exceed the upper one, even in a very small window.
        h = std::clamp(h, std::min(_panel->minimumSizeHint().height(), height() - 32), std::max(0, height() - 32));
        const int centred = (height() - h) / 2;
        int top = centred;
        if (_cardSeen && _cardTop) {
            // Once seen, the card keeps its top edge when its content changes height (an error
            // line appears or goes, another tab), so the fields stay under the pointer; it moves
            // up only as far as it must to stay inside the window.
            const int lowest = std::min(16, centred);
            // In a 600 high window a 200 high card sits at 200. Grown to 300 it stays there, as
            // the limit is 600 - 16 - 300 = 284; grown to 450 it moves up to 134. Shrinking again
            // leaves it at 134, since the new top is what gets stored.
            top = std::clamp(*_cardTop, lowest, std::max(lowest, height() - 16 - h));
        }
        _cardTop = top;
        _panel->setGeometry((width() - w) / 2, top, w, h);
        return;
    }
    case Kind::sheet: {
        const QRect target = sheetRect(_sheetFraction);
        // A slide still running would overwrite the geometry set below, so it stops first.
        if (_slide) {
            _slide->stop();
        }
        if (animate && window()->isVisible()) {
            if (!_slide) {
                _slide = new QPropertyAnimation(_panel, "geometry", this);
                _slide->setDuration(240);
                _slide->setEasingCurve(QEasingCurve::OutCubic);
            }
            // The slide starts one sheet height below the target, which is just under the window's
            // bottom edge.
            _slide->setStartValue(target.translated(0, target.height()));
            _slide->setEndValue(target);
            _slide->start();
        } else {
            _panel->setGeometry(target);
        }
        return;
    }
    }
}

// Settles the sheet at a fraction. With the limits 0.5 and 0.96, a value of 0.45 dismisses it and
// 0.99 is cut to 0.96.
void Overlay::dragSheetTo(qreal fraction) {
    if (_kind != Kind::sheet || _closed) {
        return;
    }
    if (fraction < _sheet.min) {
        dismiss();
        return;
    }
    _sheetFraction = std::min(fraction, _sheet.max);
    place(false);
}

void Overlay::finish(QVariant value) {
    close(std::move(value));
}

void Overlay::dismiss() {
    close(std::nullopt);
}

void Overlay::close(std::optional<QVariant> result) {
    if (_closed) {
        return;
    }
    // Set before the signal goes out, so that a slot which closes the overlay again returns at
    // once and the first result stands.
    _closed = true;
    Q_EMIT closed(result);
    if (_host) {
        _host->closed(this, std::move(result));
    }
}

// Serves clicks beside the panel and the Escape key alike. When such dismissal is switched off,
// the attempt is only counted.
void Overlay::outsideClick() {
    if (_dismissOnOutside) {
        dismiss();
    } else {
        ++_refused;
    }
}

void Overlay::paintEvent(QPaintEvent*) {
    // A layer's panel fills the whole overlay, so dimming beneath it would never show.
    if (!_modal || _kind == Kind::layer) {
        return;
    }
    QPainter p(this);
    p.fillRect(rect(), withOpacity(palette::ink, 0.45));
}

// Accepting the event keeps it from travelling on to the widgets below. Presses on the panel get
// here when no child took them, and on a sheet they begin a drag.
void Overlay::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const QPoint pos = event->position().toPoint();
    if (_panel && _panel->geometry().contains(pos)) {
        if (_kind == Kind::sheet) {
            _dragStartY = pos.y();
            _dragStartFraction = _sheetFraction;
            // Stops an opening slide from pulling against the pointer; the release then puts the
            // panel at its proper place.
            if (_slide) {
                _slide->stop();
            }
        }
        return;
    }
    if (_kind == Kind::card || _kind == Kind::sheet) {
        outsideClick();
    }
}

void Overlay::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (!_dragStartY || height() <= 0) {
        return;
    }
    const qreal moved = qreal(*_dragStartY - event->position().y()) / height();
    // Dragging up enlarges the sheet: 80 pixels upwards in an 800 high overlay add 0.1. The lower
    // bound is 0 and not `_sheet.min`, so the sheet follows the pointer below its minimum and the
    // release decides whether to dismiss it.
    _sheetFraction = std::clamp(_dragStartFraction + moved, 0.0, _sheet.max);
    _panel->setGeometry(sheetRect(_sheetFraction));
}

void Overlay::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (!_dragStartY) {
        return;
    }
    // The drag ends before dragSheetTo(), which may dismiss the overlay. A press without movement
    // passes the unchanged fraction and merely places the sheet again.
    _dragStartY.reset();
    dragSheetTo(_sheetFraction);
}

void Overlay::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && (_kind == Kind::card || _kind == Kind::sheet)) {
        outsideClick();
        event->accept();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && enterPressed()) {
        event->accept();
        return;
    }
    if (scrollKey(event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The paging and arrow keys scroll the overlay's body also when the focus is outside it (on
// the overlay itself or its action row): a scrolling body is not a Tab stop of its own.
bool Overlay::scrollKey(QKeyEvent* event) {
    QAbstractSlider::SliderAction action = QAbstractSlider::SliderNoAction;
    switch (event->key()) {
    case Qt::Key_PageUp:
        action = QAbstractSlider::SliderPageStepSub;
        break;
    case Qt::Key_PageDown:
        action = QAbstractSlider::SliderPageStepAdd;
        break;
    case Qt::Key_Up:
        action = QAbstractSlider::SliderSingleStepSub;
        break;
    case Qt::Key_Down:
        action = QAbstractSlider::SliderSingleStepAdd;
        break;
    default:
        return false;
    }
    // The keypad flag is tolerated because the keypad's arrows carry it; with Shift, Ctrl or Alt
    // the key is left to others.
    if (event->modifiers() & ~Qt::KeypadModifier) {
        return false;
    }
    for (QScrollArea* scroll : findChildren<QScrollArea*>()) {
        QScrollBar* bar = scroll->verticalScrollBar();
        // The first visible area with something to scroll takes the key, even when it already
        // stands at its end.
        if (scroll->isVisible() && bar->maximum() > bar->minimum()) {
            bar->triggerAction(action);
            return true;
        }
    }
    return false;
}

namespace {

// Runs a field's own Enter and keeps the key from its dialog: the action may disable the field
// (a request starts) and move the focus, and the dialog's default button must not act as well.
class EnterAction : public QObject {
public:
    // The field is the parent, so this filter lives exactly as long as the field and
    // setEnterAction() need not keep a pointer.
    EnterAction(QLineEdit* field, std::function<void()> action) : QObject(field), _action(std::move(action)) {
        field->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                !(key->modifiers() & ~Qt::KeypadModifier)) {
                _action();
                return true;
            }
        }
        return false;
    }

private:
    std::function<void()> _action;
};

} // namespace

void Overlay::setDefaultButton(QAbstractButton* button) {
    _defaultButton = button;
}

void Overlay::setEnterAction(QLineEdit* field, std::function<void()> action) {
    new EnterAction(field, std::move(action));
}

// Enter reached the overlay: the focused control did not take it.
bool Overlay::enterPressed() {
    // A focused button inside the overlay goes before the default button, so Enter acts on what
    // the user has selected. A hidden or disabled default button leaves the key unhandled.
    QWidget* focus = QApplication::focusWidget();
    if (focus && isAncestorOf(focus) && clickFocusedButton(focus)) {
        return true;
    }
    if (_defaultButton && _defaultButton->isVisibleTo(this) && _defaultButton->isEnabled()) {
        _defaultButton->click();
        return true;
    }
    return false;
}

QList<QWidget*> Overlay::tabStops() const {
    return tabStopsUnder(this);
}

// Returning true tells Qt that the move is done, so Tab does not leave a modal overlay. A
// non-modal one keeps Qt's usual order through the window.
bool Overlay::focusNextPrevChild(bool next) {
    if (!_modal) {
        return QWidget::focusNextPrevChild(next);
    }
    // Tab goes round the overlay's own controls; without any the focus stays on the overlay.
    focusRound(tabStops(), next);
    return true;
}

void Overlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _cardTop.reset(); // a new window size centres the card again
    place(false);
}

bool Overlay::eventFilter(QObject* watched, QEvent* event) {
    // A card follows its content's height.
    if (watched == _panel && event->type() == QEvent::LayoutRequest && _kind == Kind::card) {
        // The filter sees the request before the panel does. Waiting one turn of the event loop
        // lets the layout refresh its size hints before place() reads them.
        QTimer::singleShot(0, this, [this] { place(false); });
    }
    if (watched == _panel && event->type() == QEvent::Paint) {
        // Until the first paint the card is centred anew on each placement; from then on place()
        // keeps its top edge.
        _cardSeen = true;
    }
    return QWidget::eventFilter(watched, event);
}

// --- OverlayHost -------------------------------------------------------------------------------

// One awaited show(): the coroutine waiting for the overlay's result.
struct OverlayHost::Waiter {
    // Stays empty for an overlay started with open(), where no coroutine waits.
    std::coroutine_handle<> handle;
    std::optional<QVariant> result;
    bool done = false;

    void complete(std::optional<QVariant> value) {
        if (done) {
            return;
        }
        done = true;
        result = std::move(value);
        // Taking the handle out leaves nothing to resume a second time. Without an application
        // object there is no event loop to queue on, so nothing is resumed.
        if (const std::coroutine_handle<> h = std::exchange(handle, {}); h && QCoreApplication::instance()) {
            // Resumed from the event loop: the code that closed the overlay (a button's click
            // handler, the host's destructor) finishes first.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
        }
    }
};

namespace {

struct WaiterAwaitable {
    // Shared with the stack entry, so the result outlives the entry, which is gone before the
    // coroutine resumes.
    std::shared_ptr<OverlayHost::Waiter> waiter;
    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> h) noexcept;
    void await_resume() const noexcept {}
};

} // namespace

OverlayHost::OverlayHost(QWidget* parent) : QWidget(parent) {
    setObjectName(u"overlay-host"_s);
    setAttribute(Qt::WA_NoSystemBackground);
    if (parent) {
        setGeometry(parent->rect());
        // The parent's resize events reach eventFilter(), which keeps the host as large as its
        // parent.
        parent->installEventFilter(this);
    }

    _bar = new QFrame(this);
    _bar->setObjectName(u"message-bar"_s);
    setSurface(_bar, Surface::messageBar);
    auto* row = new QHBoxLayout(_bar);
    row->setContentsMargins(16, 10, 10, 10);
    row->setSpacing(8);
    _barText = new QLabel(_bar);
    _barText->setObjectName(u"message-text"_s);
    _barText->setWordWrap(true);
    row->addWidget(_barText, 1);
    _barAction = new QPushButton(_bar);
    _barAction->setObjectName(u"message-action"_s);
    _barAction->setCursor(Qt::PointingHandCursor);
    row->addWidget(_barAction);
    connect(_barAction, &QPushButton::clicked, this, [this] {
        // The copy is needed because hideNotice() clears `_barCallback`. Hiding first also lets
        // the action put up a notice of its own without losing it.
        const std::function<void()> action = _barCallback;
        hideNotice();
        if (action) {
            action();
        }
    });
    _bar->hide();
    _barTimer.setSingleShot(true);
    connect(&_barTimer, &QTimer::timeout, this, &OverlayHost::hideNotice);
    QWidget::hide();
}

OverlayHost::~OverlayHost() {
    if (_filtering) {
        qApp->removeEventFilter(this);
    }
    // The overlays are children and are destroyed after this body. Clearing their `_host` keeps
    // their destructors from calling back into a host that is already being torn down; the waiting
    // coroutines get an empty result.
    const QList<Entry> stack = std::exchange(_stack, {});
    for (const Entry& entry : stack) {
        if (entry.overlay) {
            entry.overlay->_host = nullptr;
        }
        entry.waiter->complete(std::nullopt);
    }
}

// Takes ownership: the overlay becomes the host's child and is deleted after closing. It may be
// gone when the caller continues, so whatever is needed from it belongs in the result. A null
// overlay gives an empty result at once.
QCoro::Task<std::optional<QVariant>> OverlayHost::show(Overlay* overlay) {
    auto waiter = std::make_shared<Waiter>();
    if (!overlay) {
        co_return std::nullopt;
    }
    attach(overlay, waiter);
    // Named first: g++ 12 destroys an aggregate temporary of a co_await operand twice.
    WaiterAwaitable awaitable{waiter};
    co_await awaitable;
    co_return waiter->result;
}

void OverlayHost::open(Overlay* overlay) {
    if (overlay) {
        attach(overlay, std::make_shared<Waiter>());
    }
}

void OverlayHost::attach(Overlay* overlay, std::shared_ptr<Waiter> waiter) {
    // Read before anything else, since reparenting and focusing the overlay change it. It is kept
    // only if it lies in this window, for closed() to return to.
    QWidget* focus = QApplication::focusWidget();
    overlay->setParent(this);
    overlay->_host = this;
    overlay->_closed = false;
    overlay->setGeometry(rect());
    _stack.append(Entry{overlay, std::move(waiter), focus && focus->window() == window() ? focus : nullptr});
    // The host has to be visible before the overlay is shown and focused, and the new entry must
    // be on the stack for that.
    updateVisibility();
    overlay->place(true);
    overlay->show();
    overlay->raise();
    _bar->raise();
    overlay->setFocus(Qt::OtherFocusReason);
    updateInputBlock();
    // Called once the stack, focus and input block are in place, so an overlay may even close
    // itself here; show() then finds the waiter done and does not suspend.
    overlay->opened();
    Q_EMIT stackChanged();
}

void OverlayHost::closed(Overlay* overlay, std::optional<QVariant> result, bool destroying) {
    const auto it = std::find_if(_stack.begin(), _stack.end(),
                                 [overlay](const Entry& e) { return e.overlay.data() == overlay; });
    if (it == _stack.end()) {
        return;
    }
    // Copied, and its position compared, before erase() invalidates the iterator.
    const Entry entry = *it;
    const bool wasTop = it == _stack.end() - 1;
    _stack.erase(it);
    overlay->_host = nullptr;
    if (!destroying) {
        overlay->hide();
        // Deletion is deferred because closing often starts in a handler of one of the overlay's
        // own buttons, which must still return.
        overlay->deleteLater();
    }
    updateVisibility();
    updateInputBlock();
    // Only closing the topmost overlay moves the focus: to the next one down, or with none left to
    // the widget that had it before.
    if (wasTop) {
        if (Overlay* next = top()) {
            next->setFocus(Qt::OtherFocusReason);
        } else if (entry.focusBefore) {
            entry.focusBefore->setFocus(Qt::OtherFocusReason);
        }
    }
    entry.waiter->complete(std::move(result));
    Q_EMIT stackChanged();
}

Overlay* OverlayHost::top() const {
    for (auto it = _stack.rbegin(); it != _stack.rend(); ++it) {
        if (it->overlay) {
            return it->overlay;
        }
    }
    return nullptr;
}

// A separate list, bottom first, so that callers such as dismissAll() can close overlays in the
// loop while `_stack` shrinks.
QList<Overlay*> OverlayHost::overlays() const {
    QList<Overlay*> list;
    for (const Entry& entry : _stack) {
        if (entry.overlay) {
            list.append(entry.overlay);
        }
    }
    return list;
}

void OverlayHost::dismissAll() {
    for (Overlay* overlay : overlays()) {
        overlay->dismiss();
    }
}

void OverlayHost::languageChanged() {
    // A notice is one sentence in the language it was written in; it does not stay behind in
    // the other language's window.
    hideNotice();
    for (Overlay* overlay : overlays()) {
        overlay->languageChanged();
    }
}

// --- The notice bar ----------------------------------------------------------------------------

void OverlayHost::showNotice(const QString& text, const QString& actionText, std::function<void()> action) {
    // A new notice replaces the current one and restarts its time. The button needs both a caption
    // and an action to appear.
    _barText->setText(text);
    _barCallback = action ? std::move(action) : std::function<void()>();
    _barAction->setText(actionText);
    _barAction->setVisible(!actionText.isEmpty() && _barCallback);
    _bar->show();
    _bar->raise();
    relayout();
    _barTimer.start(noticeDuration);
}

void OverlayHost::hideNotice() {
    _barTimer.stop();
    _barCallback = nullptr;
    if (_bar->isVisible()) {
        _bar->hide();
        updateVisibility();
    }
}

QString OverlayHost::noticeText() const {
    return _bar->isVisibleTo(this) ? _barText->text() : QString();
}

bool OverlayHost::noticeVisible() const {
    return _bar->isVisibleTo(this);
}

// --- Geometry, visibility and the input block ---------------------------------------------------

void OverlayHost::relayout() {
    if (QWidget* p = parentWidget(); p && geometry() != p->rect()) {
        setGeometry(p->rect()); // the overlays follow in their resize events
    }
    for (Overlay* overlay : overlays()) {
        overlay->setGeometry(rect());
    }
    if (_bar->isVisibleTo(this)) {
        const int w = std::max(0, std::min(520, width() - 32));
        // Wrapped text makes the height depend on the width. In an 800 wide window the bar is 520
        // wide at x 140; in a 400 wide one it is 368, leaving 16 at both sides.
        const int h = _bar->heightForWidth(w) > 0 ? _bar->heightForWidth(w) : _bar->sizeHint().height();
        _bar->setGeometry((width() - w) / 2, height() - h - 20, w, h);
    }
    updateVisibility();
}

void OverlayHost::updateVisibility() {
    // Asks whether the bar would show if the host did, because the host may still be hidden when a
    // notice is raised.
    const bool barShown = _bar->isVisibleTo(this);
    if (_stack.isEmpty() && !barShown) {
        clearMask();
        QWidget::hide();
        return;
    }
    // Modal overlays take the whole window; otherwise only the panels and the bar catch the mouse.
    bool modal = false;
    QRegion region;
    for (Overlay* overlay : overlays()) {
        if (overlay->modal() && overlay->kind() != Overlay::Kind::plain) {
            modal = true;
        } else if (overlay->kind() == Overlay::Kind::plain) {
            region += overlay->geometry();
        } else if (overlay->panel()) {
            region += overlay->panel()->geometry();
            // The overlay spans the whole host, so without its own mask it would catch clicks
            // meant for what lies beside its panel. Its origin is the host's, so the same
            // rectangle fits both masks.
            overlay->setMask(overlay->panel()->geometry());
        }
    }
    if (barShown) {
        region += _bar->geometry();
    }
    if (modal || region.isEmpty()) {
        clearMask();
    } else {
        setMask(region);
    }
    if (!isVisibleTo(parentWidget())) {
        QWidget::show();
    }
    raise();
}

// Unlike the mouse mask, this counts a modal overlay of the plain kind too. `_filtering` mirrors
// whether the filter is installed, so it is added and removed only on a change.
void OverlayHost::updateInputBlock() {
    bool modal = false;
    for (Overlay* overlay : overlays()) {
        modal = modal || overlay->modal();
    }
    if (modal != _filtering) {
        _filtering = modal;
        if (modal) {
            qApp->installEventFilter(this);
        } else {
            qApp->removeEventFilter(this);
        }
    }
}

bool OverlayHost::reachable(const QWidget* widget) const {
    if (widget->window() != window()) {
        return true; // tooltips, other windows
    }
    if (widget == _bar || _bar->isAncestorOf(widget)) {
        return true;
    }
    // Everything from the topmost modal overlay upwards is reachable.
    int firstReachable = 0;
    // Of three entries with the first two modal, the search from the top stops at index 1: the
    // second and third can be reached, the first cannot.
    for (int i = int(_stack.size()) - 1; i >= 0; --i) {
        if (_stack[i].overlay && _stack[i].overlay->modal()) {
            firstReachable = i;
            break;
        }
    }
    for (int i = firstReachable; i < _stack.size(); ++i) {
        const Overlay* overlay = _stack[i].overlay;
        if (overlay && (overlay == widget || overlay->isAncestorOf(widget))) {
            return true;
        }
    }
    return false;
}

// Serves two filters: the one on the parent, for its size, and the one on the application while a
// modal overlay is open. Only input and focus events are examined; painting, timers and the rest
// pass.
bool OverlayHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        relayout();
        return false;
    }
    if (!_filtering) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::FocusIn:
        break;
    default:
        return false;
    }
    QObject* object = watched;
    while (object && !object->isWidgetType()) {
        object = object->parent(); // a shortcut's owner
    }
    const auto* widget = static_cast<const QWidget*>(object);
    // An object with no widget among its ancestors cannot be placed in the window, so its event
    // passes.
    if (!widget || reachable(widget)) {
        return false;
    }
    if (event->type() == QEvent::FocusIn) {
        // Focus that wandered below (tab order) goes back to the top overlay.
        QTimer::singleShot(0, this, [self = QPointer(this)] {
            if (self && self->top()) {
                self->top()->setFocus(Qt::OtherFocusReason);
            }
        });
        // The focus event itself is delivered, because the focus change is still under way; the
        // correction follows from the event loop.
        return false;
    }
    // Both steps are needed: Qt offers a key or wheel event that was not accepted to the parent
    // widgets, even when a filter stopped it. An accepted ShortcutOverride also keeps the shortcut
    // from firing.
    event->accept();
    return true;
}

bool WaiterAwaitable::await_ready() const noexcept {
    // Already true when the overlay closed while it was being attached; suspending then would wait
    // for a completion that has passed.
    return waiter->done;
}

void WaiterAwaitable::await_suspend(std::coroutine_handle<> h) noexcept {
    waiter->handle = h;
}

} // namespace quorvia
