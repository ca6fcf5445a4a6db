// The animated connect button of the home screen.
#include "quorvia/core/state/l10n.h"
#include "quorvia/ui/theme/components.h"

#include <QConicalGradient>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>

using namespace Qt::StringLiterals;

namespace quorvia {

namespace {

QColor mix(const QColor& a, const QColor& b, qreal k) {
    return QColor::fromRgbF(
        float(a.redF() + (b.redF() - a.redF()) * k), float(a.greenF() + (b.greenF() - a.greenF()) * k),
        float(a.blueF() + (b.blueF() - a.blueF()) * k), float(a.alphaF() + (b.alphaF() - a.alphaF()) * k));
}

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
    if (connected == _connected && busy == _busy) {
        return; // the page's periodic refresh sets the same state again: nothing to draw anew
    }
    const bool lookChanged = connected != _connected;
    _connected = connected;
    _busy = busy;
    if (lookChanged && !isOnScreen(this)) {
        _lookAnimation->stop(); // nothing to watch: take the new look at once
        _look = connected ? 1.0 : 0.0;
    } else if (lookChanged) {
        _lookAnimation->stop();
        _lookAnimation->setStartValue(_look);
        _lookAnimation->setEndValue(connected ? 1.0 : 0.0);
        _lookAnimation->start();
    }
    refresh();
    update();
}

void PowerButton::setBackdrop(AppBackground* backdrop) {
    _backdrop = backdrop;
    setAttribute(Qt::WA_OpaquePaintEvent, backdrop != nullptr);
    update();
}

bool PowerButton::event(QEvent* event) {
    const bool done = QAbstractButton::event(event);
    // A style sheet around the button clears the attribute when it polishes the button.
    if (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange) {
        setAttribute(Qt::WA_OpaquePaintEvent, _backdrop != nullptr);
    }
    return done;
}

// What follows the state and the language; nothing of it is drawn, so no repaint here.
void PowerButton::refresh() {
    // The busy arc and spinner turn smoothly; the ripples alone move in radius steps.
    _clock->setSteps(_busy ? 0 : kRippleSteps);
    _clock->setWanted(_connected || _busy);
    // Ripple and sweep images are kept only while they are in use.
    for (auto it = _sprites.begin(); it != _sprites.end();) {
        const quint32 kind = it.key() >> 24;
        const bool used = kind == 1 || (kind == 2 && _connected) || (kind == 3 && _busy);
        it = used ? std::next(it) : _sprites.erase(it);
    }
    setCursor(_busy ? Qt::ArrowCursor : Qt::PointingHandCursor);
    setAccessibleName(_connected ? quorvia::tr(u"Disconnect"_s, u"قطع اتصال"_s)
                                 : quorvia::tr(u"Connect"_s, u"برقراری اتصال"_s));
    setAccessibleDescription(_connected ? quorvia::tr(u"Ends the secure connection"_s, u"اتصال امن را قطع می\u200cکند"_s)
                                        : quorvia::tr(u"Starts the secure connection in the chosen mode"_s,
                                                      u"اتصال امن را با حالت انتخاب\u200cشده برقرار می\u200cکند"_s));
}

QColor PowerButton::fillColor() const {
    return mix(QColor::fromRgba(palette::cream), QColor::fromRgba(palette::orange), _look);
}

QPointF PowerButton::shadowOffset() const {
    return kIdleShadow + (kConnectedShadow - kIdleShadow) * _look;
}

bool PowerButton::hitButton(const QPoint& pos) const {
    if (_busy) {
        return false;
    }
    const QPointF d = QPointF(pos) - QRectF(rect()).center();
    return std::hypot(d.x(), d.y()) <= kSize / 2.0;
}

void PowerButton::keyPressEvent(QKeyEvent* event) {
    if (_busy) {
        event->ignore();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void PowerButton::showEvent(QShowEvent* event) {
    _clock->setOnScreen(isOnScreen(this, event));
    QAbstractButton::showEvent(event);
}

void PowerButton::hideEvent(QHideEvent* event) {
    // Also sent (spontaneously) when the window is minimised: no frame is painted then.
    _clock->setOnScreen(false);
    QAbstractButton::hideEvent(event);
}

const QImage& PowerButton::sprite(quint32 key, qreal radius, qreal stroke,
                                  const std::function<void(QPainter&, QPointF)>& draw) {
    auto it = _sprites.find(key);
    if (it == _sprites.end()) {
        // An even number of device pixels, so the image centre falls on the button's centre.
        const int side = 2 * int(std::ceil((radius + stroke) * _spriteRatio));
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        image.setDevicePixelRatio(_spriteRatio);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        draw(p, QPointF(side / 2.0 / _spriteRatio, side / 2.0 / _spriteRatio));
        p.end();
        it = _sprites.insert(key, image);
    }
    return *it;
}

void PowerButton::drawCentred(QPainter& p, const QImage& image) const {
    const qreal half = image.width() / 2.0 / image.devicePixelRatio();
    p.drawImage(QPointF(kSize / 2.0 - half, kSize / 2.0 - half), image);
}

void PowerButton::paintPowerSymbol(QPainter& p, QPointF centre) const {
    const QColor color = QColor::fromRgba(_connected ? palette::ink : palette::greyText);
    // Drawn on a 60 px square: an open ring with a bar through its gap.
    constexpr qreal size = 60, stroke = 5.5;
    const qreal r = size * 0.36;
    p.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    const QRectF ring(centre.x() - r, centre.y() - r + size * 0.04, 2 * r, 2 * r);
    p.drawArc(ring, (90 + 38) * 16, (360 - 2 * 38) * 16);
    p.drawLine(QPointF(centre.x(), centre.y() - size * 0.43), QPointF(centre.x(), centre.y() - size * 0.06));
}

void PowerButton::paintCircle(QPainter& p, QPointF centre) const {
    const qreal radius = kCircle / 2.0;
    QPainterPath circle;
    circle.addEllipse(centre, radius, radius);
    p.setPen(Qt::NoPen);
    p.setBrush(hardShadow().color);
    p.drawPath(circle.translated(shadowOffset()));
    p.setPen(QPen(QColor::fromRgba(palette::ink), 3));
    p.setBrush(fillColor());
    p.drawPath(circle);
    if (!_busy) {
        paintPowerSymbol(p, centre);
    }
    if (hasFocus()) {
        p.setPen(QPen(QColor::fromRgba(palette::deepGreen), 2, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(centre, radius + 6, radius + 6);
    }
}

void PowerButton::paintEvent(QPaintEvent*) {

    enum : quint32 { baseRing = 1u << 24, ripple = 2u << 24, sweep = 3u << 24 };
    const qreal ratio = devicePixelRatioF();
    if (ratio != _spriteRatio) {
        _sprites.clear();
        _circleKey = 0;
        _spriteRatio = ratio;
    }
    const QColor green = QColor::fromRgba(palette::deepGreen);
    QPainter p(this);
    if (_backdrop && _backdrop->isAncestorOf(this)) {
        _backdrop->paintUnder(p, this);
    }
    p.setRenderHint(QPainter::Antialiasing);

    // Always: a thin faint ring.
    drawCentred(p, sprite(baseRing, 78, 1.5, [](QPainter& sp, QPointF c) {
                    sp.setPen(QPen(withOpacity(palette::ink, 0.14), 1.5));
                    sp.drawEllipse(c, 78, 78);
                }));
    const qreal t = _clock->t();
    if (_connected) {
        // Three ripples a third of a period apart, growing outwards and fading. Radii are kept to
        // half pixels (kRippleSteps a period) so that one period needs at most 61 images.
        for (int i = 0; i < 3; ++i) {
            const qreal phase = std::fmod(i / 3.0 + t, 1.0);
            const int halfPixels = qRound((70 + 30 * phase) * 2);
            const qreal r = halfPixels / 2.0;
            p.setOpacity(0.45 * (1 - phase));
            drawCentred(p, sprite(ripple | quint32(halfPixels), r, 2.5, [r, green](QPainter& sp, QPointF c) {
                            sp.setPen(QPen(green, 2.5));
                            sp.drawEllipse(c, r, r);
                        }));
        }
        p.setOpacity(1);
    }
    if (_busy) {
        // A sweep from transparent to opaque green around the ring, turning clockwise; in 5° steps.
        const int step = int(t * 72) % 72;
        drawCentred(p, sprite(sweep | quint32(step), 78, 4, [step, green](QPainter& sp, QPointF c) {
                        QConicalGradient gradient(c, -5.0 * step);
                        QColor clear = green;
                        clear.setAlpha(0);
                        gradient.setColorAt(0, green);
                        gradient.setColorAt(1, clear);
                        sp.setPen(QPen(QBrush(gradient), 4, Qt::SolidLine, Qt::RoundCap));
                        sp.drawEllipse(c, 78, 78);
                    }));
    }

    // The circle changes only with the inputs and during the 250 ms fill animation.
    const quint32 circleKey = (quint32(qRound(_look * 1000)) << 3) | (_connected ? 4u : 0u) |
                              (_busy ? 2u : 0u) | (hasFocus() ? 1u : 0u) | (1u << 31);
    if (circleKey != _circleKey) {
        _circleLayer = QImage(QSize(kSize, kSize) * ratio, QImage::Format_ARGB32_Premultiplied);
        _circleLayer.fill(Qt::transparent);
        _circleLayer.setDevicePixelRatio(ratio);
        QPainter cp(&_circleLayer);
        cp.setRenderHint(QPainter::Antialiasing);
        paintCircle(cp, QPointF(kSize / 2.0, kSize / 2.0));
        cp.end();
        _circleKey = circleKey;
    }
    p.drawImage(QPointF(0, 0), _circleLayer);

    if (_busy) {
        QRectF box(0, 0, 40, 40);
        box.moveCenter(QPointF(kSize / 2.0, kSize / 2.0));
        paintSpinner(p, box, QColor::fromRgba(palette::ink), 3.5, t);
    }
}

} // namespace quorvia
