// Line icons painted from vectors on a 24 × 24 grid.
#include "quorvia/ui/theme/components_icons.h"
#include "quorvia/ui/theme/theme.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quorvia {

namespace icons_detail {

// Expects a painter already scaled so that one unit is one grid step, as GlyphEngine::paint sets
// it up. It replaces the pen and brush and does not put them back, so the caller has to save and
// restore around it. Each case draws its strokes and returns; a value without a case draws
// nothing.
void drawGlyph(QPainter& p, Glyph glyph) {
    // The width of 2 is in grid units and scales with the painter: a 48 pixel icon gets 4 pixel
    // strokes. The round cap also turns each drawPoint below into a round dot 2 units across.
    QPen pen(QColor::fromRgba(palette::ink), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    // Closed shapes below would otherwise be filled with whatever brush the painter came with.
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    switch (glyph) {
    case Glyph::power:
        // Arc angles are in sixteenths of a degree, counted counter-clockwise from three o'clock.
        // This one starts at 130° and spans 280°, ending at 50°, which leaves an 80° gap centred
        // on the top for the bar.
        p.drawArc(QRectF(4, 5, 16, 16), (90 + 40) * 16, (360 - 80) * 16);
        p.drawLine(QPointF(12, 3), QPointF(12, 11));
        return;
    case Glyph::shield:
        // The outline runs clockwise from the top, and its right and left halves mirror each other
        // about x = 12. adminShield repeats the same points, so a change of shape belongs in both.
        path.moveTo(12, 2.5);
        path.lineTo(20, 5.5);
        path.lineTo(20, 11);
        path.cubicTo(20, 16, 16.5, 19.5, 12, 21.5);
        path.cubicTo(7.5, 19.5, 4, 16, 4, 11);
        path.lineTo(4, 5.5);
        path.closeSubpath();
        p.drawPath(path);
        p.drawPolyline(QPolygonF({QPointF(8.5, 12), QPointF(11, 14.5), QPointF(15.5, 9.5)}));
        return;
    case Glyph::timer:
        p.drawEllipse(QPointF(12, 13.5), 7.5, 7.5);
        p.drawLine(QPointF(12, 13.5), QPointF(12, 9.5));
        p.drawLine(QPointF(9.5, 2.5), QPointF(14.5, 2.5));
        p.drawLine(QPointF(18.5, 6), QPointF(19.8, 4.7));
        return;
    case Glyph::hourglass:
        p.drawLine(QPointF(6, 3), QPointF(18, 3));
        p.drawLine(QPointF(6, 21), QPointF(18, 21));
        path.moveTo(7, 3);
        path.cubicTo(7, 8, 11, 10, 12, 12);
        path.cubicTo(13, 10, 17, 8, 17, 3);
        // A second moveTo starts a separate bulb in the same path. Both bulbs touch at (12, 12),
        // and their open ends are closed by the two bars drawn above.
        path.moveTo(7, 21);
        path.cubicTo(7, 16, 11, 14, 12, 12);
        path.cubicTo(13, 14, 17, 16, 17, 21);
        p.drawPath(path);
        return;
    case Glyph::router:
        p.drawRoundedRect(QRectF(3, 13, 18, 7), 2, 2);
        p.drawLine(QPointF(15, 13), QPointF(17, 5));
        p.drawPoint(QPointF(7, 16.5));
        p.drawPoint(QPointF(10.5, 16.5));
        // The highest stroke of the set: the arc peaks at y = 1, so the pen's half width of 1 just
        // reaches the grid's edge. Anything further out would be cut off in a pixmap, which is
        // exactly as large as the grid.
        p.drawArc(QRectF(12.5, 1, 9, 9), 30 * 16, 120 * 16);
        return;
    case Glyph::tune:
        // Each pair is a track's y and the x of its knob.
        for (const auto& [y, knob] : {std::pair{6.0, 15.0}, std::pair{12.0, 8.0}, std::pair{18.0, 13.0}}) {
            p.drawLine(QPointF(3, y), QPointF(21, y));
            // Keeps the solid brush to the knob, so that the outline-only brush set at the top is
            // back afterwards.
            p.save();
            p.setBrush(QColor::fromRgba(palette::ink));
            p.drawEllipse(QPointF(knob, y), 2.2, 2.2);
            p.restore();
        }
        return;
    case Glyph::server:
        p.drawRoundedRect(QRectF(3, 3.5, 18, 7), 2, 2);
        p.drawRoundedRect(QRectF(3, 13.5, 18, 7), 2, 2);
        p.drawPoint(QPointF(7, 7));
        p.drawPoint(QPointF(7, 17));
        p.drawLine(QPointF(11, 7), QPointF(17, 7));
        p.drawLine(QPointF(11, 17), QPointF(17, 17));
        return;
    case Glyph::refresh:
        // From 60° through 290° to 350°, leaving a 70° gap at the upper right. The arrowhead sits
        // at the arc's start, near (16, 5).
        p.drawArc(QRectF(4, 4, 16, 16), 60 * 16, 290 * 16);
        p.drawPolyline(QPolygonF({QPointF(16, 2.5), QPointF(16.2, 6.2), QPointF(12.5, 6.6)}));
        return;
    case Glyph::warning:
        path.moveTo(12, 3);
        path.lineTo(22, 20.5);
        path.lineTo(2, 20.5);
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(QPointF(12, 9.5), QPointF(12, 14));
        p.drawPoint(QPointF(12, 17.3));
        return;
    case Glyph::bolt:
        path.moveTo(13.5, 2.5);
        path.lineTo(5, 13.5);
        path.lineTo(11.5, 13.5);
        path.lineTo(10.5, 21.5);
        path.lineTo(19, 10.5);
        path.lineTo(12.5, 10.5);
        path.closeSubpath();
        p.drawPath(path);
        return;
    case Glyph::globe:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        // The narrow ellipse has the same height as the circle, so the two meet at the top and
        // bottom like a meridian.
        p.drawEllipse(QPointF(12, 12), 4, 9);
        p.drawLine(QPointF(3, 12), QPointF(21, 12));
        return;
    case Glyph::person:
        p.drawEllipse(QPointF(12, 8), 4, 4);
        path.moveTo(4, 21);
        path.cubicTo(4, 15.5, 8, 13.5, 12, 13.5);
        path.cubicTo(16, 13.5, 20, 15.5, 20, 21);
        p.drawPath(path);
        return;
    case Glyph::check:
        p.drawPolyline(QPolygonF({QPointF(4.5, 12.5), QPointF(9.5, 17.5), QPointF(19.5, 6.5)}));
        return;
    case Glyph::close:
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        return;
    case Glyph::chevronDown:
        p.drawPolyline(QPolygonF({QPointF(6, 9), QPointF(12, 15), QPointF(18, 9)}));
        return;
    case Glyph::translate:
        // A Latin "A" and a speech box: switching the language.
        p.drawPolyline(QPolygonF({QPointF(2.5, 20), QPointF(7, 8), QPointF(11.5, 20)}));
        p.drawLine(QPointF(4.2, 15.5), QPointF(9.8, 15.5));
        p.drawRoundedRect(QRectF(12.5, 3, 9, 9), 2, 2);
        p.drawLine(QPointF(15, 6.2), QPointF(19, 6.2));
        p.drawLine(QPointF(17, 6.2), QPointF(17, 9.5));
        p.drawLine(QPointF(14, 12), QPointF(14, 15));
        return;
    // The braces are required: without them the later case labels would jump over the construction
    // of a local variable, which does not compile.
    case Glyph::gear: {
        // Eight tapered teeth on a round body (four read as a diamond at icon sizes).
        QPolygonF teeth;
        const auto at = [](qreal angle, qreal r) { return QPointF(12 + r * std::cos(angle), 12 + r * std::sin(angle)); };
        for (int k = 0; k < 8; ++k) {
            // Teeth are 45° apart. Each adds four points, foot, tip, tip, foot, at angles in
            // radians around its middle: the foot is 0.60 wide at radius 7.4 and the tip 0.34 wide
            // at radius 9.6. About 0.19 is left between neighbouring feet, which the polygon
            // bridges with a straight edge.
            const qreal base = k * M_PI / 4;
            teeth << at(base - 0.30, 7.4) << at(base - 0.17, 9.6) << at(base + 0.17, 9.6) << at(base + 0.30, 7.4);
        }
        p.drawPolygon(teeth);
        p.drawEllipse(QPointF(12, 12), 3, 3);
        return;
    }
    case Glyph::adminShield:
        path.moveTo(12, 2.5);
        path.lineTo(20, 5.5);
        path.lineTo(20, 11);
        path.cubicTo(20, 16, 16.5, 19.5, 12, 21.5);
        path.cubicTo(7.5, 19.5, 4, 16, 4, 11);
        path.lineTo(4, 5.5);
        path.closeSubpath();
        p.drawPath(path);
        p.drawEllipse(QPointF(12, 10), 2.2, 2.2);
        // The key's stem starts at 12.2, the lower edge of its ring (10 + 2.2), so no line crosses
        // the hole.
        p.drawLine(QPointF(12, 12.2), QPointF(12, 16.5));
        p.drawLine(QPointF(12, 14.5), QPointF(14, 14.5));
        return;
    case Glyph::premium: {
        // A crown.
        p.drawPolygon(QPolygonF({QPointF(3, 8), QPointF(8, 12.5), QPointF(12, 5), QPointF(16, 12.5),
                                 QPointF(21, 8), QPointF(19, 18), QPointF(5, 18)}));
        p.drawLine(QPointF(5.5, 21), QPointF(18.5, 21));
        return;
    }
    case Glyph::hand:
        path.moveTo(7, 13);
        path.lineTo(7, 6.5);
        path.cubicTo(7, 5, 9.5, 5, 9.5, 6.5);
        // Down the finger's side and then up again along the same line, so neighbouring fingers
        // share one stroke.
        path.lineTo(9.5, 11.5);
        path.lineTo(9.5, 4.5);
        path.cubicTo(9.5, 3, 12, 3, 12, 4.5);
        path.lineTo(12, 11.5);
        path.lineTo(12, 5.5);
        path.cubicTo(12, 4, 14.5, 4, 14.5, 5.5);
        path.lineTo(14.5, 12);
        path.lineTo(14.5, 8);
        path.cubicTo(14.5, 6.5, 17, 6.5, 17, 8);
        path.lineTo(17, 15);
        path.cubicTo(17, 19, 14.5, 21.5, 11.5, 21.5);
        path.cubicTo(8.5, 21.5, 7, 19.5, 5.5, 17);
        path.lineTo(3.8, 14);
        path.cubicTo(3.2, 12.8, 4.8, 11.8, 5.8, 12.8);
        // The path stays open, ending one unit below its start at (7, 13); the round caps, each of
        // radius 1, cover that gap.
        path.lineTo(7, 14);
        p.drawPath(path);
        return;
    case Glyph::info:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
        p.drawPoint(QPointF(12, 7.6));
        return;
    case Glyph::error:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(12, 7), QPointF(12, 13));
        p.drawPoint(QPointF(12, 16.6));
        return;
    case Glyph::megaphone:
        path.moveTo(3.5, 9.5);
        path.lineTo(8, 9.5);
        path.lineTo(17.5, 4.5);
        path.lineTo(17.5, 18.5);
        path.lineTo(8, 13.5);
        path.lineTo(3.5, 13.5);
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(QPointF(7, 13.5), QPointF(8.5, 19.5));
        // From -60° to 60°, the right-hand side of the ellipse only: a sound wave in front of the
        // horn.
        p.drawArc(QRectF(17, 8.5, 4.5, 6), -60 * 16, 120 * 16);
        return;
    case Glyph::noEntry:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(7, 12), QPointF(17, 12));
        return;
    case Glyph::update:
        // A circular arrow around a downward arrow: a new version to fetch.
        p.drawArc(QRectF(3.5, 3.5, 17, 17), 110 * 16, 290 * 16);
        p.drawPolyline(QPolygonF({QPointF(6.5, 2.8), QPointF(8.6, 5.3), QPointF(5.9, 7.2)}));
        p.drawLine(QPointF(12, 8), QPointF(12, 15.5));
        p.drawPolyline(QPolygonF({QPointF(9, 12.8), QPointF(12, 15.8), QPointF(15, 12.8)}));
        return;
    case Glyph::sparkles: {
        const auto sparkle = [&p](QPointF c, qreal r) {
            QPainterPath s;
            s.moveTo(c.x(), c.y() - r);
            // Using the centre as control point pulls each side inwards, giving a four-pointed
            // star. Halfway along, the curve is r / 4 from the centre on both axes, 1.875 for the
            // large star.
            s.quadTo(c.x(), c.y(), c.x() + r, c.y());
            s.quadTo(c.x(), c.y(), c.x(), c.y() + r);
            s.quadTo(c.x(), c.y(), c.x() - r, c.y());
            s.quadTo(c.x(), c.y(), c.x(), c.y() - r);
            p.drawPath(s);
        };
        sparkle(QPointF(10, 13), 7.5);
        sparkle(QPointF(18.5, 5.5), 3.2);
        sparkle(QPointF(19, 17.5), 2.4);
        return;
    }
    case Glyph::chat:
        path.moveTo(4, 5);
        path.lineTo(20, 5);
        path.lineTo(20, 16);
        path.lineTo(11, 16);
        path.lineTo(6.5, 20);
        path.lineTo(6.5, 16);
        path.lineTo(4, 16);
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(QPointF(8, 9.5), QPointF(16, 9.5));
        p.drawLine(QPointF(8, 12.5), QPointF(13, 12.5));
        return;
    case Glyph::share:
        p.drawEllipse(QPointF(18, 5.5), 2.6, 2.6);
        p.drawEllipse(QPointF(6, 12), 2.6, 2.6);
        p.drawEllipse(QPointF(18, 18.5), 2.6, 2.6);
        // The ends lie about 2.6 from the node centres, on the circles' edges, because the
        // unfilled circles would show a line running to the centre.
        p.drawLine(QPointF(8.3, 10.8), QPointF(15.7, 6.8));
        p.drawLine(QPointF(8.3, 13.2), QPointF(15.7, 17.2));
        return;
    }
}

// Holds only the glyph's value and paints it anew for each request, so every size is drawn sharp
// instead of being scaled from a stored image. Both pixmap functions go through paint, which keeps
// the disabled look the same on every route.
class GlyphEngine : public QIconEngine {
public:
    explicit GlyphEngine(Glyph glyph) : _glyph(glyph) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        // Shields the caller's painter from the transform, opacity, pen and brush changed here and
        // in drawGlyph.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Only the disabled mode looks different; the other modes and the on/off state are drawn
        // alike.
        if (mode == QIcon::Disabled) {
            painter->setOpacity(0.45);
        }
        // Must come before the scale, or the offset would be scaled too. In a 48 × 48 rect at (10,
        // 10), the grid's centre (12, 12) lands at 10 + 12 × 2 = 34 on both axes.
        painter->translate(rect.topLeft());
        // The axes scale separately, so a rect that is not square stretches the glyph.
        painter->scale(rect.width() / 24.0, rect.height() / 24.0);
        drawGlyph(*painter, _glyph);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // `size` is already in device pixels: QIcon::pixmap(size, ratio) asks for size × ratio at
    // `scale`. Scaling it again drew icons half as large again at a ratio of 1.5 once their
    // pixmap was given the display's ratio.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined contents, and the glyph covers only part of it.
        image.fill(Qt::transparent);
        QPainter p(&image);
        paint(&p, image.rect(), mode, state);
        // The painter has to let go of the image before it is converted.
        p.end();
        QPixmap pm = QPixmap::fromImage(image);
        // Set only after painting, so that paint works in plain device pixels. A 36 × 36 request
        // at scale 1.5 fills all 36 pixels and then shows as 24 × 24 logical ones.
        pm.setDevicePixelRatio(scale);
        return pm;
    }

    // QIcon calls this when a shared icon has to be detached; the glyph is the whole state, so
    // nothing else needs copying.
    QIconEngine* clone() const override { return new GlyphEngine(_glyph); }

private:
    Glyph _glyph;
};

} // namespace icons_detail

QIcon glyphIcon(Glyph glyph) {
    // The QIcon takes ownership of the engine and deletes it.
    return QIcon(new icons_detail::GlyphEngine(glyph));
}

} // namespace quorvia
