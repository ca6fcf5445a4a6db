/*
 * Paints the shared controls and holds the helpers for icons, text direction and keyboard focus
 * that go with them. Motion has two sources: LoopClock gives a repeating value, and its ticked()
 * signal makes a ClockedWidget repaint; one-way changes use a QVariantAnimation that writes the
 * current value into a member and asks for an update. The paint handlers only read those values,
 * so a repaint at any moment shows the right frame. Show and hide events tell the clock whether
 * its widget is on screen, and it runs no timer while it is off screen.
 */
#include "quorvia/ui/theme/components.h"

#include "quorvia/base/json_read.h"
#include "quorvia/ui/theme/wrapping_label.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRadioButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

using namespace Qt::StringLiterals;

namespace quorvia {

// Asks isHidden(), the widget's own flag, and not isVisible(), which is also false while merely
// the parent is hidden. A child waiting for its parent's first show therefore counts as shown
// already and is not touched.
void setShown(QWidget* widget, bool shown) {
    if (widget->isHidden() == shown) {
        widget->setVisible(shown);
    }
}

void setTextInItsDirection(QLabel* label, const QString& text) {
    const bool rtl = json_read::_hasArabicScript(text);
    label->setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
    const Qt::Alignment vertical = label->alignment() & Qt::AlignVertical_Mask;
    // Qt mirrors AlignLeft and AlignRight in a right-to-left label. AlignAbsolute turns that off;
    // without it a right-to-left text, given AlignRight here, would land on the left.
    const Qt::Alignment horizontal = (label->alignment() & Qt::AlignHCenter)
                                         ? Qt::Alignment(Qt::AlignHCenter)
                                         : Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft);
    label->setAlignment(horizontal | vertical);
    // The label holds the direction mark as well, so text() comes back one character longer than
    // the text passed in. Comparing the marked string is what lets a repeated call skip setText().
    const QString shown = (rtl ? QChar(0x200F) : QChar(0x200E)) + text;
    if (label->text() != shown) {
        label->setText(shown);
    }
}

QPixmap tintedPixmap(const QIcon& icon, int size, const QColor& color, qreal devicePixelRatio) {
    QImage image = icon.pixmap(QSize(size, size), devicePixelRatio)
                       .toImage()
                       .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    // SourceIn replaces the colour but multiplies it by the alpha already in the image, so soft
    // edges stay soft and empty pixels stay empty.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), color);
    p.end();
    // The image has size × ratio pixels a side; with the ratio set it is drawn at `size` logical
    // pixels. The painter has to end before the image is changed and converted.
    image.setDevicePixelRatio(devicePixelRatio);
    return QPixmap::fromImage(image);
}

void paintSpinner(QPainter& painter, const QRectF& box, const QColor& color, qreal stroke, qreal phase) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, stroke, Qt::SolidLine, Qt::FlatCap));
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on the arc, so half its width would fall outside the box without this
    // inset.
    const qreal inset = stroke / 2;
    const QRectF arcBox = box.adjusted(inset, inset, -inset, -inset);
    // Two turns per period; the arc grows from 30° to 270° and back once.
    const qreal length = 30 + 240 * (0.5 - 0.5 * std::cos(2 * M_PI * phase));
    // The head is the clockwise end. Half the length is added so that the arc's middle turns
    // evenly while both ends breathe around it: at phase 0.25 the length is 150, the head 255 and
    // the middle 180, which is 6 o'clock. At phase 1 the head is 735, the same angle as 15 at
    // phase 0, so the loop has no jump. drawArc() takes sixteenths of a degree.
    const qreal head = 720 * phase + length / 2;
    // QPainter measures angles counter-clockwise from 3 o'clock; turn clockwise from 12.
    painter.drawArc(arcBox, int((90 - head) * 16), int(length * 16));
    painter.restore();
}

// --- LoopClock ---------------------------------------------------------------------------------

LoopClock::LoopClock(int periodMs, QObject* parent, int framesPerSecond)
    : QObject(parent), _periodMs(std::max(1, periodMs)), _frameMs(1000 / std::max(1, framesPerSecond)),
      _timer(new QTimer(this)) {
    // Period and frame rate are raised to at least 1, so neither is ever a zero divisor. The
    // default 30 frames a second give an interval of 1000 / 30 = 33 ms.
    connect(_timer, &QTimer::timeout, this, &LoopClock::tick);
}

// This and setOnScreen() only record an input; sync() derives the state from both. They may come
// in either order, and repeating a value changes nothing.
void LoopClock::setWanted(bool wanted) {
    _wanted = wanted;
    sync();
}

void LoopClock::setOnScreen(bool onScreen) {
    _onScreen = onScreen;
    sync();
}

void LoopClock::setSteps(int stepsPerPeriod) {
    // A negative count means the same as 0: follow the frame rate.
    stepsPerPeriod = std::max(0, stepsPerPeriod);
    if (stepsPerPeriod == _steps) {
        return;
    }
    _steps = stepsPerPeriod;
    // A stopped or paused clock needs nothing now: the next start reads the new count.
    if (_state == QAbstractAnimation::Running) {
        // Going back to 0 needs the stop: in frame mode tick() starts the timer only when it is
        // inactive, so a pending single shot would otherwise keep its old wait.
        _timer->stop();
        tick(); // takes the new kind of value and times the next tick for it
    }
}

void LoopClock::startTimer(qint64 elapsedMs) {
    if (_steps == 0) {
        // A coarse repeating timer will do, since tick() works `t` out from the time really
        // elapsed: a late tick does not add up to a drift.
        _timer->setSingleShot(false);
        _timer->setTimerType(Qt::CoarseTimer);
        _timer->start(_frameMs);
        return;
    }
    // Once, at the start of the next step (the first millisecond at or after it).
    const qint64 inPeriod = elapsedMs % _periodMs;
    const qint64 step = inPeriod * _steps / _periodMs;
    // Rounded up, because a wake-up one millisecond early would still find the old step. With a
    // period of 2600 and 60 steps, 50 ms in is step 1; step 2 begins at 86.67, so next is 87 and
    // the wait 37 ms.
    const qint64 next = ((step + 1) * _periodMs + _steps - 1) / _steps;
    _timer->setSingleShot(true);
    _timer->setTimerType(Qt::PreciseTimer);
    _timer->start(int(std::max<qint64>(1, next - inPeriod)));
}

void LoopClock::tick() {
    const bool running = _state == QAbstractAnimation::Running;
    // Time from earlier stretches plus the present one; while paused or stopped only the stored
    // part counts.
    const qint64 ms = _elapsedMs + (running ? _running.elapsed() : 0);
    const qint64 inPeriod = ms % _periodMs;
    // With steps, the integer division comes first and drops the part within a step: 50 ms of 2600
    // with 60 steps gives 1 / 60. That keeps `t` on exact repeated values, which the comparison
    // below relies on.
    const qreal t = _steps == 0 ? qreal(inPeriod) / _periodMs : qreal(inPeriod * _steps / _periodMs) / _steps;
    // The step timer is a single shot and must be set again on each tick; the frame timer repeats
    // by itself and is started only if it is not running.
    if (running && (_steps != 0 || !_timer->isActive())) {
        startTimer(ms);
    }
    if (_steps != 0 && t == _t) {
        return; // still the same step: nothing changed
    }
    _t = t;
    Q_EMIT ticked();
}

void LoopClock::sync() {
    if (!_wanted) {
        _timer->stop();
        _state = QAbstractAnimation::Stopped;
        _elapsedMs = 0;
        // Signals only when the value really moves, so that the owner repaints once in its resting
        // look and not on every call.
        if (_t != 0) {
            _t = 0;
            Q_EMIT ticked();
        }
        return;
    }
    if (_onScreen && _state != QAbstractAnimation::Running) {
        // From stopped this starts at 0; from paused it goes on where it was.
        _state = QAbstractAnimation::Running;
        _running.start();
        startTimer(_elapsedMs);
    } else if (!_onScreen && _state == QAbstractAnimation::Running) {
        // The stretch has to be added before the state changes, as a resume restarts the elapsed
        // timer and would lose it.
        _elapsedMs += _running.elapsed();
        _timer->stop();
        _state = QAbstractAnimation::Paused;
        // With the state already Paused, tick() settles `t` from the stored time alone: it neither
        // counts the last stretch twice nor starts the timer again.
        tick();
    } else if (!_onScreen && _state == QAbstractAnimation::Stopped) {
        _state = QAbstractAnimation::Paused; // wanted, waiting to be shown
    }
}

ClockedWidget::ClockedWidget(int periodMs, QWidget* parent)
    : QWidget(parent), _clock(new LoopClock(periodMs, this)) {
    connect(_clock, &LoopClock::ticked, this, qOverload<>(&QWidget::update));
}

bool isOnScreen(const QWidget* widget) {
    // Minimising sends hide events but leaves the widgets "visible".
    return widget->isVisible() && !widget->window()->isMinimized();
}

bool isOnScreen(const QWidget* widget, const QShowEvent* event) {
    // A spontaneous show is the window coming back on screen; its expose can arrive before
    // the window's state says it is no longer minimised, and then no other show follows.
    return event->spontaneous() || isOnScreen(widget);
}

bool clickFocusedButton(QWidget* focus) {
    auto* button = qobject_cast<QAbstractButton*>(focus);
    // The cast of a null pointer is null, so having no focused widget gives false too, and the
    // caller can let Enter go on to the default button.
    if (!button || !button->isEnabled() || qobject_cast<QCheckBox*>(button) ||
        qobject_cast<QRadioButton*>(button) || qobject_cast<Switch*>(button)) {
        return false;
    }
    // A slot run by the click may delete the button, so it is not used after this.
    button->click();
    return true;
}

QList<QWidget*> tabStopsUnder(const QWidget* root) {
    QList<QWidget*> stops;
    QWidget* top = root->window();
    // The focus chain is a ring through the whole window, so the walk starts at the window, ends
    // on coming back to it, and picks out the descendants of `root`.
    for (QWidget* w = top->nextInFocusChain(); w && w != top; w = w->nextInFocusChain()) {
        // Visibility is judged relative to `root`, so the list is right even before `root` itself
        // is shown. A widget with a focus proxy is left out because its focus goes to the proxy.
        if (w != root && root->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() &&
            w->isVisibleTo(root) && !w->focusProxy()) {
            stops.append(w);
        }
    }
    return stops;
}

bool focusRound(const QList<QWidget*>& stops, bool next) {
    if (stops.isEmpty()) {
        return false;
    }
    const qsizetype at = stops.indexOf(QApplication::focusWidget());
    const qsizetype n = stops.size();
    // Adding n - 1 steps back without going negative: of 3 stops, next from 2 is 3 % 3 = 0 and
    // previous from 0 is 2 % 3 = 2. An index of -1 means the focus is on none of them.
    const qsizetype to = at < 0 ? (next ? 0 : n - 1) : (at + (next ? 1 : n - 1)) % n;
    QWidget* target = stops[to];
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // Goes through all ancestors, so nested scroll areas each bring the target into view, the
    // innermost first.
    for (QWidget* p = target->parentWidget(); p; p = p->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(p)) {
            scroll->ensureWidgetVisible(target, 0, 8);
        }
    }
    return true;
}

void ClockedWidget::showEvent(QShowEvent* event) {
    _clock->setOnScreen(isOnScreen(this, event));
    QWidget::showEvent(event);
}

void ClockedWidget::hideEvent(QHideEvent* event) {
    _clock->setOnScreen(false);
    QWidget::hideEvent(event);
}

Spinner::Spinner(int diameter, QColor color, qreal stroke, QWidget* parent)
    : ClockedWidget(2600, parent), _diameter(diameter), _color(color), _stroke(stroke) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Wanted for its whole life: from here on only the show and hide events start and pause it.
    // One period of 2600 ms is two turns.
    mutableClock().setWanted(true);
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QRectF box(0, 0, _diameter, _diameter);
    box.moveCenter(QRectF(rect()).center());
    paintSpinner(p, box, _color, _stroke, clock().t());
}

// --- GlassCard ---------------------------------------------------------------------------------

GlassCard::GlassCard(QWidget* parent, QColor fill) : QFrame(parent), _fill(fill) {
    setFrameShape(QFrame::NoFrame);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    // Sets the margins on the layout, so the layout must exist by now.
    setPadding(_padding);
}

void GlassCard::setFill(const QColor& fill) {
    if (fill == _fill) {
        return;
    }
    _fill = fill;
    update();
}

QLayout* GlassCard::contentLayout() const {
    return layout();
}

void GlassCard::setContent(QWidget* content) {
    // takeAt() hands over the layout item, which is deleted here. The widget goes by
    // deleteLater(), because the call may come from a signal of the very content being replaced.
    while (QLayoutItem* item = layout()->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->deleteLater();
        }
        delete item;
    }
    layout()->addWidget(content);
}

void GlassCard::setPadding(int padding) {
    _padding = padding;
    // With padding 16 and a (4, 4) shadow the margins are 16, 16, 20 and 20.
    const QPoint shadow = hardShadow().offset;
    // The shadow sits outside the bordered body, so the content keeps clear of it.
    layout()->setContentsMargins(padding, padding, padding + shadow.x(), padding + shadow.y());
}

void GlassCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const HardShadow shadow = hardShadow();
    // One pixel on each side holds the outer half of the 2 px border; right and bottom also leave
    // room for the shadow, which is painted first so that the body covers it.
    const QRectF body = QRectF(rect()).adjusted(1, 1, -1 - shadow.offset.x(), -1 - shadow.offset.y());
    QPainterPath shape;
    shape.addRoundedRect(body, kRadius, kRadius);
    paintHardShadow(p, shape, shadow);
    p.setPen(QPen(QColor::fromRgba(palette::ink), 2));
    p.setBrush(_fill);
    p.drawPath(shape);
}

// --- AppBackground -----------------------------------------------------------------------------

AppBackground::AppBackground(bool active, QWidget* parent)
    : QWidget(parent), _active(active), _topColor(topDiscTarget(active)),
      _animation(new QVariantAnimation(this)) {
    setAutoFillBackground(false);
    _animation->setDuration(600);
    _animation->setEasingCurve(QEasingCurve::InOutQuad);
    // The new colour also makes the cached image out of date, as painted() compares it, so no
    // separate reset is needed.
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        _topColor = value.value<QColor>();
        update();
    });
}

QColor AppBackground::topDiscTarget(bool active) {
    return active ? withOpacity(palette::deepGreen, 0.10) : withOpacity(palette::yellow, 0.55);
}

void AppBackground::setActive(bool active) {
    if (active == _active) {
        return;
    }
    _active = active;
    _animation->stop();
    // Starts from the colour shown now, so a change back in mid-animation turns round without a
    // jump.
    _animation->setStartValue(_topColor);
    _animation->setEndValue(topDiscTarget(active));
    _animation->start();
}

const QImage& AppBackground::painted() {
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = size() * ratio;
    // The image is redrawn when the size, the pixel ratio or the disc colour differs from the last
    // one, as on a resize, a move to another screen or a frame of the colour animation.
    if (_cache.size() != pixels || _cache.devicePixelRatio() != ratio || _cacheColor != _topColor.rgba()) {
        _cache = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        // Set before the painter starts, so that paintDiscs() can work in logical coordinates.
        _cache.setDevicePixelRatio(ratio);
        _cacheColor = _topColor.rgba();
        QPainter cp(&_cache);
        paintDiscs(cp);
    }
    return _cache;
}

void AppBackground::paintEvent(QPaintEvent* event) {
    const QImage& image = painted();
    const qreal ratio = image.devicePixelRatio();
    QPainter p(this);
    const QRect area = event->rect();
    // The target is in logical pixels and the source in image pixels: at ratio 2 an area of 30 ×
    // 40 at (10, 20) is copied from 60 × 80 at (20, 40). Only the exposed part is drawn.
    p.drawImage(area.topLeft(), image, QRectF(QPointF(area.topLeft()) * ratio, QSizeF(area.size()) * ratio));
}

void AppBackground::paintUnder(QPainter& painter, const QWidget* child) {
    const QImage& image = painted();
    const qreal ratio = image.devicePixelRatio();
    // mapTo() needs this widget to be an ancestor of `child`.
    const QPoint at = child->mapTo(this, QPoint());
    painter.drawImage(QPoint(0, 0), image, QRectF(QPointF(at) * ratio, QSizeF(child->size()) * ratio));
}

void AppBackground::paintDiscs(QPainter& p) const {
    p.setRenderHint(QPainter::Antialiasing);
    // Covers the whole widget first: a new QImage holds undefined pixels.
    p.fillRect(rect(), QColor::fromRgba(palette::paper));
    // Soft discs: full colour to 70 % of the radius, then fading out at the rim.
    const auto disc = [&p](QPointF centre, qreal diameter, const QColor& color) {
        QRadialGradient gradient(centre, diameter / 2);
        QColor rim = color;
        rim.setAlpha(0);
        gradient.setColorAt(0, color);
        gradient.setColorAt(0.7, color);
        gradient.setColorAt(1, rim);
        p.setPen(Qt::NoPen);
        p.setBrush(gradient);
        p.drawEllipse(centre, diameter / 2, diameter / 2);
    };
    // The radius is 180, so the disc runs past the top and right edges and is cut off there. The
    // positions are absolute: the discs do not change sides in a right-to-left layout.
    disc(QPointF(width() - 70, 50), 360, _topColor);
    disc(QPointF(40, height() - 30), 340, withOpacity(palette::orange, 0.10));
}

// --- SectionTitle ------------------------------------------------------------------------------

namespace components_detail {

// The rounded square with the section's icon.
class IconTile : public QWidget {
public:
    IconTile(const QIcon& icon, const QColor& color, QWidget* parent)
        : QWidget(parent), _icon(icon), _color(color) {
        setFixedSize(34, 34);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor::fromRgba(palette::ink), 1.5));
        p.setBrush(_color);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 10, 10);
        // Tinted on each paint, with the pixel ratio of the moment, so the icon stays sharp after
        // a move to another screen.
        const QPixmap glyph =
            tintedPixmap(_icon, 18, SectionTitle::iconColorFor(_color), devicePixelRatioF());
        p.drawPixmap(QPointF((width() - 18) / 2.0, (height() - 18) / 2.0), glyph);
    }

private:
    QIcon _icon;
    QColor _color;
};

} // namespace components_detail

SectionTitle::SectionTitle(const QIcon& icon, const QString& text, const QColor& color, QWidget* trailing,
                           QWidget* parent)
    : QWidget(parent), _color(color), _label(new LineLabel(text)), _trailing(trailing) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* tile = new components_detail::IconTile(icon, color, this);
    tile->setObjectName(u"section-icon"_s);
    row->addWidget(tile);
    TextStyle{baseFont(15, 800), QColor::fromRgba(palette::ink), std::nullopt}.applyTo(_label);
    _label->setObjectName(u"section-text"_s);
    // The stretch gives the title all spare width, which pushes a trailing widget to the end of
    // the row.
    row->addWidget(_label, 1);
    if (trailing) {
        row->addWidget(trailing);
    }
}

QColor SectionTitle::iconColorFor(const QColor& color) {
    return QColor::fromRgba(relativeLuminance(color) > 0.45 ? palette::ink : palette::cream);
}

QString SectionTitle::text() const {
    return _label->text();
}

// --- StatChip ----------------------------------------------------------------------------------

StatChip::StatChip(const QIcon& icon, const QString& text, const QColor& iconColor, QWidget* parent)
    : QWidget(parent) {
    // Must come first: it creates the row that the label is added to.
    build(icon, iconColor);
    _label = new LineLabel(text);
    _label->setObjectName(u"chip-text"_s);
    TextStyle{contentFont(), QColor::fromRgba(palette::ink), std::nullopt}.applyTo(_label);
    // The label lies inside the pill's plain fill: filled with it, the label is opaque, and a
    // text that changes every second (a timer) repaints the label alone, not the screen beneath.
    QPalette fill = _label->palette();
    fill.setColor(QPalette::Window, QColor::fromRgba(palette::cream));
    _label->setPalette(fill);
    _label->setAutoFillBackground(true);
    _row->addWidget(_label);
}

StatChip::StatChip(const QIcon& icon, QWidget* content, const QColor& iconColor, QWidget* parent)
    : QWidget(parent) {
    // `_label` stays null in a chip made this way, so setText() does nothing on it.
    build(icon, iconColor);
    _row->addWidget(content);
}

QFont StatChip::contentFont() {
    return baseFont(12, 700);
}

void StatChip::build(const QIcon& icon, const QColor& iconColor) {
    // Maximum keeps the chip from growing wider than its content in a row with spare space.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(11, 6, 11, 6);
    _row->setSpacing(6);
    auto* glyph = new QLabel;
    glyph->setObjectName(u"chip-icon"_s);
    glyph->setPixmap(tintedPixmap(icon, 15, iconColor, devicePixelRatioF()));
    glyph->setFixedSize(15, 15);
    _row->addWidget(glyph);
}

void StatChip::setText(const QString& text) {
    if (_label) {
        _label->setText(text);
    }
}

void StatChip::addContent(QWidget* widget) {
    _row->addWidget(widget);
}

void StatChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF pill = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    // Half the height gives round ends up to a pill 60 px high; beyond that the radius stays at
    // 30.
    const qreal radius = std::min<qreal>(30, pill.height() / 2);
    p.setPen(QPen(QColor::fromRgba(palette::ink), 1.5));
    p.setBrush(QColor::fromRgba(palette::cream));
    p.drawRoundedRect(pill, radius, radius);
}

// --- Switch ------------------------------------------------------------------------------------

Switch::Switch(QWidget* parent) : QAbstractButton(parent), _animation(new QVariantAnimation(this)) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // A mouse click does not take the focus, so clicking does not bring up the dotted focus ring.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _animation->setDuration(160);
    _animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        _position = value.toReal();
        update();
    });
    // toggled() comes from clicks, keys and setChecked() alike, and only on a real change, so the
    // thumb follows whichever way the state was set.
    connect(this, &QAbstractButton::toggled, this, &Switch::animateThumb);
}

void Switch::animateThumb(bool on) {
    _animation->stop();
    // Out of sight the thumb jumps to its end, so a switch set before its first show appears in
    // place and does not slide.
    if (!isVisible()) {
        _position = on ? 1 : 0;
        update();
        return;
    }
    // Starts from where the thumb is, so a quick second toggle turns it back from mid-track.
    _animation->setStartValue(_position);
    _animation->setEndValue(on ? 1.0 : 0.0);
    _animation->start();
}

void Switch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.45);
    // The colours follow the checked state at once; only the thumb's place is animated.
    const bool on = isChecked();
    const QRectF track = QRectF(rect()).adjusted(2, 3, -2, -3);
    p.setPen(QPen(QColor::fromRgba(palette::ink), 2));
    p.setBrush(QColor::fromRgba(on ? palette::deepGreen : palette::sand));
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal diameter = track.height() - 8;
    // At 48 × 28 the track is 44 × 22, the thumb 14 and the travel 44 - 8 - 14 = 22, so a gap of 4
    // px is left at either end.
    const qreal travel = track.width() - 8 - diameter;
    // In a right-to-left layout off is on the right: position 0 gives the full travel.
    const qreal offset = layoutDirection() == Qt::RightToLeft ? (1 - _position) * travel : _position * travel;
    const QRectF thumb(track.left() + 4 + offset, track.top() + 4, diameter, diameter);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(on ? palette::cream : palette::ink));
    p.drawEllipse(thumb);
    if (hasFocus()) {
        p.setPen(QPen(QColor::fromRgba(palette::deepGreen), 1.5, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 14, 14);
    }
}

} // namespace quorvia
