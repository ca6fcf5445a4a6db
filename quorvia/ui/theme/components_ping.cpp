// The latency badge and the signal bars.
#include "quorvia/core/state/l10n.h"
#include "quorvia/ui/theme/components.h"

#include <QEvent>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace quorvia {

// --- PingBadge ---------------------------------------------------------------------------------

PingBadge::Look PingBadge::lookFor(const std::optional<PingResult>& result, bool measuring, bool large) {
    // The font sizes derive from this base: a large badge shows its value at 17 px and the unit at
    // 12, a normal one at 15 and 10, and a failure sits one pixel below the base.
    const int base = large ? 15 : 13;
    Look look;
    if (!result) {
        // The spinner needs both a running measurement and no earlier result; once there is a
        // result, measuring fades it instead.
        look.kind = measuring ? Kind::spinner : Kind::dash;
        look.text = measuring ? QString() : u"—"_s;
        look.color = QColor::fromRgba(measuring ? palette::greyText : palette::muted);
        look.textFont = baseFont(base);
        return look;
    }
    look.color = qualityColor(result->quality());
    // An old value waiting for a new measurement is shown faded.
    look.opacity = measuring ? 0.45 : 1.0;
    // A result without a time is shown as failed, while its colour still comes from the quality
    // set above.
    if (const std::optional<int> ms = result->ms()) {
        look.kind = Kind::value;
        look.text = QString::number(*ms);
        look.unit = u"ms"_s;
        look.textFont = baseFont(base + 2, 800);
        look.unitFont = baseFont(base - 3, 600);
    } else {
        look.kind = Kind::failed;
        look.text = quorvia::tr(u"Failed"_s, u"ناموفق"_s);
        look.textFont = baseFont(base - 1, 700);
    }
    return look;
}

PingBadge::PingBadge(std::optional<PingResult> result, bool measuring, bool large, QWidget* parent)
    : ClockedWidget(2600, parent), _result(std::move(result)), _measuring(measuring), _large(large) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    refresh();
}

void PingBadge::setResult(std::optional<PingResult> result) {
    _result = std::move(result);
    refresh();
}

void PingBadge::setMeasuring(bool measuring) {
    _measuring = measuring;
    refresh();
}

void PingBadge::setLarge(bool large) {
    _large = large;
    refresh();
}

// The constructor and the setters end here, so the clock, the accessible name, the size and the
// picture follow the same look. The clock is wanted for the spinner alone, and updateGeometry() is
// needed because the size hint changes with the text.
void PingBadge::refresh() {
    const Look l = look();
    mutableClock().setWanted(l.kind == Kind::spinner);
    setAccessibleName(l.kind == Kind::value ? l.text + u" ms"_s : l.text);
    updateGeometry();
    update();
}

void PingBadge::changeEvent(QEvent* event) {
    // textRect() anchors the content by layout direction, so a change moves it without altering
    // its size, and a repaint is enough.
    if (event->type() == QEvent::LayoutDirectionChange) {
        update();
    }
    ClockedWidget::changeEvent(event);
}

// Ascent and descent are maximised separately because number and unit share a baseline: ascents of
// 14 and 10 with descents of 4 and 3 need 18 px. Rounding up keeps fractional text from being cut.
QSize PingBadge::sizeHint() const {
    const Look l = look();
    if (l.kind == Kind::spinner) {
        return QSize(kSpinnerSize, kSpinnerSize);
    }
    const QFontMetricsF tm(l.textFont);
    qreal width = tm.horizontalAdvance(l.text);
    qreal ascent = tm.ascent(), descent = tm.descent();
    if (!l.unit.isEmpty()) {
        const QFontMetricsF um(l.unitFont);
        width += kUnitGap + um.horizontalAdvance(l.unit);
        ascent = std::max(ascent, um.ascent());
        descent = std::max(descent, um.descent());
    }
    return QSize(int(std::ceil(width)), int(std::ceil(ascent + descent)));
}

// In a right-to-left badge 100 px wide with 40 px of content, the rectangle starts at x = 60. It
// covers the number without the unit, which unitRect() places to its right in both directions.
QRectF PingBadge::textRect() const {
    const Look l = look();
    const QFontMetricsF tm(l.textFont);
    const QSizeF content = sizeHint();
    // The content keeps to the leading edge when the badge is given more room than it needs.
    const qreal x0 = layoutDirection() == Qt::RightToLeft ? width() - content.width() : 0;
    const qreal y0 = (height() - content.height()) / 2;
    return QRectF(x0, y0, tm.horizontalAdvance(l.text), content.height());
}

QRectF PingBadge::unitRect() const {
    const Look l = look();
    if (l.unit.isEmpty()) {
        return {};
    }
    const QRectF number = textRect();
    const QFontMetricsF um(l.unitFont);
    return QRectF(number.right() + kUnitGap, number.top(), um.horizontalAdvance(l.unit), number.height());
}

void PingBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const Look l = look();
    if (l.kind == Kind::spinner) {
        QRectF box(0, 0, kSpinnerSize, kSpinnerSize);
        // The spinner is centred in the spare room, unlike text, which keeps to the leading edge.
        box.moveCenter(QRectF(rect()).center());
        paintSpinner(p, box, l.color, 2, clock().t());
        return;
    }
    p.setOpacity(l.opacity);
    const QRectF number = textRect();
    // Both parts share one baseline: that of the larger font, centred in the box.
    const QFontMetricsF tm(l.textFont);
    qreal ascent = tm.ascent(), descent = tm.descent();
    if (!l.unit.isEmpty()) {
        const QFontMetricsF um(l.unitFont);
        ascent = std::max(ascent, um.ascent());
        descent = std::max(descent, um.descent());
    }
    // The box height was rounded up, so the middle term splits the leftover fraction: height 18,
    // ascent 13.5 and descent 4 put the baseline at 0.25 + 13.5 = 13.75 below the top.
    const qreal baseline = number.top() + (number.height() - ascent - descent) / 2 + ascent;
    if (l.kind == Kind::value) {
        p.setLayoutDirection(Qt::LeftToRight); // the number and its unit read left to right everywhere
    }
    p.setFont(l.textFont);
    p.setPen(l.color);
    p.drawText(QPointF(number.left(), baseline), l.text);
    if (!l.unit.isEmpty()) {
        QColor unitColor = l.color;
        // The alpha is scaled, and the painter's opacity multiplies it again: while measuring, an
        // opaque unit ends at 0.45 * 0.85, about 0.38.
        unitColor.setAlphaF(unitColor.alphaF() * 0.85f);
        p.setFont(l.unitFont);
        p.setPen(unitColor);
        p.drawText(QPointF(unitRect().left(), baseline), l.unit);
    }
}

// --- SignalBars --------------------------------------------------------------------------------

SignalBars::SignalBars(std::optional<PingQuality> quality, bool measuring, QWidget* parent)
    : QWidget(parent), _quality(quality), _measuring(measuring) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
}

// An unknown quality and a failed one both light no bar; in paintEvent() they differ in nothing,
// since the unlit colour ignores the quality.
int SignalBars::litBars(std::optional<PingQuality> quality) {
    if (!quality) {
        return 0;
    }
    switch (*quality) {
    case PingQuality::excellent:
        return 4;
    case PingQuality::good:
        return 3;
    case PingQuality::fair:
        return 2;
    case PingQuality::poor:
        return 1;
    case PingQuality::failed:
        break;
    }
    return 0;
}

void SignalBars::setQuality(std::optional<PingQuality> quality) {
    _quality = quality;
    update();
}

void SignalBars::setMeasuring(bool measuring) {
    _measuring = measuring;
    update();
}

// Bars stand on a common bottom edge at y = 16. Left to right, index 3 starts at x = 18 and ends
// at the box edge, 22; right to left the row is mirrored, so index 0 starts at 18 and index 3 at
// 0.
QRectF SignalBars::barRect(int index) const {
    constexpr qreal barWidth = 4, step = 6, boxWidth = 22, boxHeight = 16;
    const qreal x = layoutDirection() == Qt::RightToLeft ? boxWidth - barWidth - index * step : index * step;
    const qreal h = kHeights[index];
    return QRectF(x, boxHeight - h, barWidth, h);
}

void SignalBars::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(_measuring ? 0.45 : 1.0);
    p.setPen(Qt::NoPen);
    const int lit = litBars(_quality);
    // Without a quality this colour is invalid, but then no bar is lit and it goes unused.
    const QColor on = _quality ? qualityColor(*_quality) : QColor();
    const QColor off = withOpacity(palette::ink, 0.14);
    for (int i = 0; i < 4; ++i) {
        p.setBrush(i < lit ? on : off);
        p.drawRoundedRect(barRect(i), 2, 2);
    }
}

} // namespace quorvia
