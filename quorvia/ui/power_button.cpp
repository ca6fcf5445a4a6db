// The animated connect button of the home screen.
#include "quorvia/core/l10n.h"
#include "quorvia/ui/components.h"

#include <QConicalGradient>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>

using namespace Qt::StringLiterals;

namespace quorvia {

namespace {

// Blends every channel, alpha included, on its own: k = 0 gives a, k = 1 gives b. k is not clamped
// here, so callers have to keep it within 0 to 1. The look animation does, because its OutCubic
// curve does not overshoot.
QColor mix(const QColor& a, const QColor& b, qreal k) {
    return QColor::fromRgbF(
        float(a.redF() + (b.redF() - a.redF()) * k), float(a.greenF() + (b.greenF() - a.greenF()) * k),
        float(a.blueF() + (b.blueF() - a.blueF()) * k), float(a.alphaF() + (b.alphaF() - a.alphaF()) * k));
}

// These are the two ends of the range that shadowOffset() moves through as _look goes from 0 to 1.
constexpr QPointF kIdleShadow(5, 6);
constexpr QPointF kConnectedShadow(3, 3);

} // namespace

PowerButton::PowerButton(QWidget* parent)
    : QAbstractButton(parent), _clock(new LoopClock(kPeriodMs, this)),
      _lookAnimation(new QVariantAnimation(this)) {
    setObjectName(u"power-button"_s);
    setFixedSize(kSize, kSize);
    setFocusPolicy(Qt::TabFocus); // the focus ring is for keyboard users
    _lookAnimation->setDuration(kFillMs);
    _lookAnimation->setEasingCurve(QEasingCurve::OutCubic);
    // _look keeps the last animated value, so an animation that is cut short leaves behind the
    // exact point from which the next one can start.
    connect(_lookAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        _look = value.toReal();
        update();
    });
    connect(_clock, &LoopClock::ticked, this, qOverload<>(&QWidget::update));
    // Programmatic and accessibility clicks come through here too; a busy button ignores them.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (!_busy) {
            Q_EMIT tapped();
        }
    });
    connect(&AppLocale::instance(), &AppLocale::changed, this, &PowerButton::refresh);
    refresh();
}

void PowerButton::setConnected(bool connected) {
    setState(connected, _busy);
}

void PowerButton::setBusy(bool busy) {
    setState(_connected, busy);
}

void PowerButton::setState(bool connected, bool busy) {
    // Compared before _connected is overwritten. A change of busy alone therefore leaves a running
    // colour animation undisturbed.
    const bool lookChanged = connected != _connected;
    _connected = connected;
    _busy = busy;
    if (lookChanged) {
        _lookAnimation->stop();
        // Starts from the look on screen, not from the opposite end. If a disconnect arrives at
        // _look = 0.4, the fill runs from 0.4 back to 0 without a jump.
        _lookAnimation->setStartValue(_look);
        _lookAnimation->setEndValue(connected ? 1.0 : 0.0);
        _lookAnimation->start();
    }
    refresh();
}

void PowerButton::refresh() {
    // Only the ripples, the sweep and the spinner read the clock, and they are painted just while
    // connected or busy. An idle button needs no frames.
    _clock->setWanted(_connected || _busy);
    setCursor(_busy ? Qt::ArrowCursor : Qt::PointingHandCursor);
    setAccessibleName(_connected ? quorvia::tr(u"Disconnect"_s, u"قطع اتصال"_s)
                                 : quorvia::tr(u"Connect"_s, u"برقراری اتصال"_s));
    update();
}

QColor PowerButton::fillColor() const {
    return mix(QColor::fromRgba(palette::cream), QColor::fromRgba(palette::orange), _look);
}

// Linear between the two offsets: at _look = 0.5 the result is (5, 6) + (-2, -3) * 0.5 = (4, 4.5).
QPointF PowerButton::shadowOffset() const {
    return kIdleShadow + (kConnectedShadow - kIdleShadow) * _look;
}

// Only the circle inscribed in the square widget reacts, not its corners. The limit is kSize, so
// the area around the painted disc of diameter kCircle is included.
bool PowerButton::hitButton(const QPoint& pos) const {
    if (_busy) {
        return false;
    }
    const QPointF d = QPointF(pos) - QRectF(rect()).center();
    return std::hypot(d.x(), d.y()) <= kSize / 2.0;
}

void PowerButton::keyPressEvent(QKeyEvent* event) {
    if (_busy) {
        // An ignored key event goes on to the parent widget instead of being swallowed here.
        event->ignore();
        return;
    }
    // The base class takes care of Space. Return and keypad Enter are added here and go through
    // click(), so they reach the same clicked handler as a mouse click.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void PowerButton::showEvent(QShowEvent* event) {
    _clock->setOnScreen(true);
    QAbstractButton::showEvent(event);
}

void PowerButton::hideEvent(QHideEvent* event) {
    // Also sent (spontaneously) when the window is minimised: no frame is painted then.
    _clock->setOnScreen(false);
    QAbstractButton::hideEvent(event);
}

void PowerButton::paintRings(QPainter& p, QPointF centre) const {
    const QColor green = QColor::fromRgba(palette::deepGreen);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withOpacity(palette::ink, 0.14), 1.5));
    p.drawEllipse(centre, 78, 78);
    const qreal t = _clock->t();
    if (_connected) {
        // Three ripples a third of a period apart, growing outwards and fading.
        for (int i = 0; i < 3; ++i) {
            // With t = 0.5 the phases are 0.5, 0.83 and 0.17, giving radii of 85, 95 and 75. A
            // ripple reaches zero opacity at radius 100, so its return to 70 is not seen as a
            // jump.
            const qreal phase = std::fmod(i / 3.0 + t, 1.0);
            QColor c = green;
            c.setAlphaF(float(0.45 * (1 - phase)));
            p.setPen(QPen(c, 2.5));
            const qreal r = 70 + 30 * phase;
            p.drawEllipse(centre, r, r);
        }
    }
    if (_busy) {
        // A sweep from transparent to opaque green around the ring, turning clockwise.
        QConicalGradient sweep(centre, -360.0 * t);
        QColor clear = green;
        clear.setAlpha(0);
        // Conical angles count counter-clockwise from three o'clock, hence the negative start
        // angle: at t = 0.25 it is -90 degrees, which puts the opaque end at six o'clock.
        sweep.setColorAt(0, green);
        sweep.setColorAt(1, clear);
        p.setPen(QPen(QBrush(sweep), 4, Qt::SolidLine, Qt::RoundCap));
        p.drawEllipse(centre, 78, 78);
    }
}

void PowerButton::paintPowerSymbol(QPainter& p, QPointF centre) const {
    const QColor color = QColor::fromRgba(_connected ? palette::ink : palette::greyText);
    // Drawn on a 60 px square: an open ring with a bar through its gap.
    constexpr qreal size = 60, stroke = 5.5;
    const qreal r = size * 0.36;
    p.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // The radius is 21.6 and the ring sits 2.4 below the centre, which makes room for the bar that
    // sticks out at the top.
    const QRectF ring(centre.x() - r, centre.y() - r + size * 0.04, 2 * r, 2 * r);
    // drawArc counts in sixteenths of a degree. The arc starts at 128 degrees and spans 284,
    // ending at 52, which leaves a 76 degree gap centred on the top.
    p.drawArc(ring, (90 + 38) * 16, (360 - 2 * 38) * 16);
    p.drawLine(QPointF(centre.x(), centre.y() - size * 0.43), QPointF(centre.x(), centre.y() - size * 0.06));
}

void PowerButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    // The order is the stacking: rings at the bottom, then the shadow, the disc over it, and the
    // symbol or spinner last.
    paintRings(p, centre);

    const qreal radius = kCircle / 2.0;
    QPainterPath circle;
    circle.addEllipse(centre, radius, radius);
    HardShadow shadow = hardShadow();
    const QPointF offset = shadowOffset();
    p.setPen(Qt::NoPen);
    p.setBrush(shadow.color);
    p.drawPath(circle.translated(offset));
    p.setPen(QPen(QColor::fromRgba(palette::ink), 3));
    p.setBrush(fillColor());
    p.drawPath(circle);

    if (_busy) {
        QRectF box(0, 0, 40, 40);
        box.moveCenter(centre);
        paintSpinner(p, box, QColor::fromRgba(palette::ink), 3.5, _clock->t());
    } else {
        paintPowerSymbol(p, centre);
    }
    if (hasFocus()) {
        p.setPen(QPen(QColor::fromRgba(palette::deepGreen), 2, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(centre, radius + 6, radius + 6);
    }
}

} // namespace quorvia
