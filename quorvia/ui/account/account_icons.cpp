/*
 * Draws the icons as vector strokes through a QIconEngine, so each requested size is painted
 * afresh rather than scaled from a bitmap. accountIcon() wraps a glyph value in an engine and
 * hands it to a QIcon. When a picture is needed, the engine maps the 24 × 24 drawing grid onto the
 * target rectangle and calls drawAccountGlyph(). Pixmap requests take the same path, painting onto
 * a transparent image. The glyph value is the engine's whole state, so a clone needs nothing more.
 */
#include "quorvia/ui/account/account_icons.h"

#include "quorvia/ui/theme/theme.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quorvia {

namespace {

// Works in grid units, so the painter must already be moved and scaled; the pen width of 2 grows
// with the icon too. With no brush, closed shapes stay outlines and do not cover strokes beneath
// them.
void drawAccountGlyph(QPainter& p, AccountGlyph glyph) {
    p.setPen(QPen(QColor::fromRgba(palette::ink), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    switch (glyph) {
    case AccountGlyph::accountCircle:
        p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
        p.drawEllipse(QPointF(12, 9.5), 3.2, 3.2);
        path.moveTo(6, 18.5);
        path.cubicTo(7.5, 15, 16.5, 15, 18, 18.5);
        p.drawPath(path);
        return;
    case AccountGlyph::verified: {
        // A twelve-pointed rosette around a check mark.
        QPolygonF star;
        // Points lie 15 degrees apart, alternating between radius 10 and 8. The cosine is
        // subtracted because y grows downwards: i = 0 gives (12, 2), the top, and i = 6 gives (22,
        // 12), the right.
        for (int i = 0; i < 24; ++i) {
            const double r = i % 2 == 0 ? 10 : 8;
            const double a = M_PI * i / 12.0;
            star << QPointF(12 + r * std::sin(a), 12 - r * std::cos(a));
        }
        p.drawPolygon(star);
        p.drawPolyline(QPolygonF({QPointF(8, 12.3), QPointF(10.8, 15), QPointF(16, 9.5)}));
        return;
    }
    case AccountGlyph::key:
        p.drawEllipse(QPointF(7.5, 12), 4, 4);
        p.drawLine(QPointF(11.5, 12), QPointF(21, 12));
        p.drawLine(QPointF(18, 12), QPointF(18, 15.5));
        p.drawLine(QPointF(21, 12), QPointF(21, 15));
        return;
    case AccountGlyph::eye:
    case AccountGlyph::eyeOff:
        path.moveTo(2.5, 12);
        path.cubicTo(5.5, 6, 18.5, 6, 21.5, 12);
        path.cubicTo(18.5, 18, 5.5, 18, 2.5, 12);
        p.drawPath(path);
        p.drawEllipse(QPointF(12, 12), 3, 3);
        if (glyph == AccountGlyph::eyeOff) {
            p.drawLine(QPointF(4, 4), QPointF(20, 20));
        }
        return;
    case AccountGlyph::gift:
        p.drawRect(QRectF(4, 10, 16, 10.5));
        p.drawRect(QRectF(3, 7, 18, 3));
        p.drawLine(QPointF(12, 7), QPointF(12, 20.5));
        path.moveTo(12, 7);
        path.cubicTo(9, 2, 5, 4.5, 8, 7);
        path.moveTo(12, 7);
        path.cubicTo(15, 2, 19, 4.5, 16, 7);
        p.drawPath(path);
        return;
    case AccountGlyph::send:
        path.moveTo(21, 3.5);
        path.lineTo(2.5, 11);
        path.lineTo(9.5, 13.5);
        path.lineTo(12.5, 20.5);
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(QPointF(21, 3.5), QPointF(9.5, 13.5));
        return;
    case AccountGlyph::refresh:
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The
        // arc runs from 60 to 350 degrees, leaving a gap of 70 with the arrowhead at its upper
        // end.
        p.drawArc(QRectF(4, 4, 16, 16), 60 * 16, 290 * 16);
        p.drawPolyline(QPolygonF({QPointF(16, 2.5), QPointF(16.2, 6.2), QPointF(12.5, 6.6)}));
        return;
    case AccountGlyph::logout:
        p.drawPolyline(QPolygonF({QPointF(13, 4), QPointF(5, 4), QPointF(5, 20), QPointF(13, 20)}));
        p.drawLine(QPointF(10, 12), QPointF(21, 12));
        p.drawPolyline(QPolygonF({QPointF(17.5, 8.5), QPointF(21, 12), QPointF(17.5, 15.5)}));
        return;
    case AccountGlyph::mail:
        p.drawRoundedRect(QRectF(3, 5.5, 18, 13), 2, 2);
        p.drawPolyline(QPolygonF({QPointF(3.5, 6.5), QPointF(12, 13), QPointF(20.5, 6.5)}));
        return;
    case AccountGlyph::flag:
        p.drawLine(QPointF(5, 21), QPointF(5, 3.5));
        path.moveTo(5, 4);
        path.cubicTo(10, 1.5, 13, 6.5, 19, 4);
        path.lineTo(19, 13);
        path.cubicTo(13, 15.5, 10, 10.5, 5, 13);
        p.drawPath(path);
        return;
    case AccountGlyph::lock:
        p.drawRoundedRect(QRectF(5, 10.5, 14, 10), 2, 2);
        // The upper half of an 8 × 12 ellipse, from (16, 10) over (12, 4) to (8, 10); the two
        // short lines then join it to the body at y = 10.5.
        p.drawArc(QRectF(8, 4, 8, 12), 0, 180 * 16);
        p.drawLine(QPointF(8, 10), QPointF(8, 10.5));
        p.drawLine(QPointF(16, 10), QPointF(16, 10.5));
        return;
    }
}

class AccountGlyphEngine : public QIconEngine {
public:
    explicit AccountGlyphEngine(AccountGlyph glyph) : _glyph(glyph) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (mode == QIcon::Disabled) {
            painter->setOpacity(0.45);
        }
        // Moving comes before scaling, so the offset stays in the caller's units. A 48 × 48
        // rectangle gives a scale of 2 and strokes 4 units wide; a rectangle that is not square
        // stretches the glyph.
        painter->translate(rect.topLeft());
        painter->scale(rect.width() / 24.0, rect.height() / 24.0);
        drawAccountGlyph(*painter, _glyph);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        // The image is sized in device pixels: 16 × 16 at scale 2 becomes 32 × 32, and the pixel
        // ratio set below makes it count as 16 × 16 again.
        QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so it must be cleared before the strokes are drawn.
        image.fill(Qt::transparent);
        QPainter p(&image);
        paint(&p, image.rect(), mode, state);
        p.end();
        QPixmap pm = QPixmap::fromImage(image);
        pm.setDevicePixelRatio(scale);
        return pm;
    }

    QIconEngine* clone() const override { return new AccountGlyphEngine(_glyph); }

private:
    AccountGlyph _glyph;
};

} // namespace

QIcon accountIcon(AccountGlyph glyph) {
    // The QIcon takes ownership of the engine.
    return QIcon(new AccountGlyphEngine(glyph));
}

} // namespace quorvia
