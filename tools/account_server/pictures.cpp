/*
 * Paints pictures in memory and hands each back as PNG bytes, keeping nothing between calls but
 * the constant digit shapes. The digit picture is built in layers whose order matters: background,
 * speckles, jittered digits in cells of their own, then curves over everything. It draws on the
 * system random generator, so the same digits look different each time, while the gradient picture
 * depends on its arguments alone. Both end their painter before the shared encoder reads the
 * image.
 */
#include "tools/account_server/pictures.h"

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>

#include <array>
#include <vector>

namespace accountserver {

namespace {

// The upper bound of bounded() is exclusive, so an amount of 1.5 draws from 0 up to 3 and gives
// -1.5 up to just under 1.5. The amount must be positive.
qreal jitter(QRandomGenerator* rnd, qreal amount) {
    return rnd->bounded(2 * amount) - amount;
}

using Stroke = std::vector<QPointF>;

// Each digit as strokes on a unit box (x right, y down).
const std::array<std::vector<Stroke>, 10>& glyphs() {
    // Built on the first call and shared afterwards. The index is the digit itself, so the order
    // of the rows must not change; a row with two strokes lifts the pen between them.
    static const std::array<std::vector<Stroke>, 10> g = {{
        {{{0.5, 0}, {0.1, 0.2}, {0.1, 0.8}, {0.5, 1}, {0.9, 0.8}, {0.9, 0.2}, {0.5, 0}}},
        {{{0.25, 0.25}, {0.55, 0}, {0.55, 1}}, {{0.25, 1}, {0.85, 1}}},
        {{{0.1, 0.2}, {0.5, 0}, {0.9, 0.2}, {0.9, 0.4}, {0.1, 1}, {0.9, 1}}},
        {{{0.1, 0.1}, {0.8, 0}, {0.4, 0.45}, {0.9, 0.7}, {0.5, 1}, {0.1, 0.9}}},
        {{{0.7, 1}, {0.7, 0}, {0.1, 0.7}, {0.95, 0.7}}},
        {{{0.9, 0}, {0.15, 0}, {0.1, 0.45}, {0.7, 0.45}, {0.9, 0.75}, {0.5, 1}, {0.1, 0.9}}},
        {{{0.8, 0}, {0.2, 0.4}, {0.1, 0.8}, {0.5, 1}, {0.9, 0.8}, {0.8, 0.5}, {0.4, 0.45}, {0.15, 0.6}}},
        {{{0.1, 0}, {0.9, 0}, {0.4, 1}}, {{0.3, 0.5}, {0.8, 0.5}}},
        {{{0.5, 0.48},
          {0.15, 0.25},
          {0.5, 0},
          {0.85, 0.25},
          {0.5, 0.48},
          {0.1, 0.75},
          {0.5, 1},
          {0.9, 0.75},
          {0.5, 0.48}}},
        {{{0.85, 0.45}, {0.5, 0.55}, {0.1, 0.3}, {0.5, 0}, {0.9, 0.25}, {0.85, 0.6}, {0.3, 1}}},
    }};
    return g;
}

QByteArray toPng(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

QByteArray renderCaptchaPng(const QString& digits) {
    QRandomGenerator* rnd = QRandomGenerator::system();
    const int w = 180, h = 64;
    QImage image(w, h, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, so the background must be filled before anything is
    // drawn.
    image.fill(QColor(246, 243, 236));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 260; ++i) { // speckles
        p.setPen(QColor(rnd->bounded(120, 220), rnd->bounded(120, 220), rnd->bounded(120, 220)));
        p.drawPoint(rnd->bounded(w), rnd->bounded(h));
    }
    // A margin of 10 pixels stays free on each side: five digits get (180 - 20) / 5 = 32 pixels
    // each. The max keeps an empty string from dividing by zero.
    const qreal cell = static_cast<qreal>(w - 20) / std::max<qsizetype>(1, digits.size());
    for (qsizetype i = 0; i < digits.size(); ++i) {
        const int d = digits[i].digitValue();
        // digitValue() gives -1 for a character that is no digit; its cell then stays blank and
        // the others keep their places.
        if (d < 0 || d > 9) {
            continue;
        }
        p.save();
        // Moves the origin to the middle of the cell, so that the rotation below turns the digit
        // about its own centre. With five digits the first centre is 10 + 16 = 26, shifted by -3
        // to 3.
        p.translate(10 + cell * static_cast<qreal>(i) + cell / 2 + rnd->bounded(-3, 4),
                    h / 2.0 + rnd->bounded(-5, 6));
        p.rotate(rnd->bounded(-18, 19));
        const qreal gw = cell * 0.62, gh = h * 0.58;
        QPen pen(QColor(rnd->bounded(20, 90), rnd->bounded(30, 80), rnd->bounded(60, 130)));
        pen.setWidthF(2.2 + rnd->bounded(1.6));
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        for (const Stroke& s : glyphs()[static_cast<size_t>(d)]) {
            QPainterPath path;
            for (size_t k = 0; k < s.size(); ++k) {
                // Subtracting 0.5 centres the unit box on the origin. In a 32 pixel cell gw is
                // 19.84, so x = 0.1 lands at about -7.9 before the jitter.
                const QPointF pt((s[k].x() - 0.5) * gw + jitter(rnd, 1.5),
                                 (s[k].y() - 0.5) * gh + jitter(rnd, 1.5));
                k == 0 ? path.moveTo(pt) : path.lineTo(pt);
            }
            p.drawPath(path);
        }
        p.restore();
    }
    for (int i = 0; i < 5; ++i) { // crossing lines
        QPen pen(QColor(rnd->bounded(60, 160), rnd->bounded(60, 160), rnd->bounded(60, 160)));
        pen.setWidthF(1.0 + rnd->bounded(1.0));
        p.setPen(pen);
        QPainterPath path;
        path.moveTo(0, rnd->bounded(h));
        path.cubicTo(w / 3.0, rnd->bounded(h), 2 * w / 3.0, rnd->bounded(h), w, rnd->bounded(h));
        p.drawPath(path);
    }
    p.end();
    return toPng(image);
}

QByteArray renderCreativePng(int hue, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, width, height);
    // The hue wraps around the colour circle: 350 starts at 350 and ends at 390 % 360 = 30. It
    // must not be negative, because % keeps the sign.
    g.setColorAt(0, QColor::fromHsv(hue % 360, 170, 230));
    g.setColorAt(1, QColor::fromHsv((hue + 40) % 360, 200, 120));
    p.fillRect(image.rect(), g);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 6; ++i) {
        p.setBrush(QColor(255, 255, 255, 28 + 10 * i));
        // Integer arithmetic: at a height of 320 the first r is 106 and the last 106 + 133 = 239.
        // Half of r is the radius, and a third of it moves the centres alternately above and below
        // the middle.
        const int r = height / 3 + i * height / 12;
        p.drawEllipse(QPoint(width * (i + 1) / 7, height / 2 + ((i % 2) ? r / 3 : -r / 3)), r / 2, r / 2);
    }
    p.setBrush(QColor(255, 255, 255, 200));
    QPainterPath shield;
    // All but the centre come from the height, so the shield keeps its proportions in a wide
    // banner. At 640 by 320 it runs from y = 64 to 256 and reaches 70.4 to each side of x = 320.
    const qreal cx = width / 2.0, top = height * 0.2, bottom = height * 0.8, half = height * 0.22;
    shield.moveTo(cx, top);
    shield.lineTo(cx + half, top + half * 0.4);
    shield.quadTo(cx + half, bottom - half * 0.4, cx, bottom);
    shield.quadTo(cx - half, bottom - half * 0.4, cx - half, top + half * 0.4);
    shield.closeSubpath();
    p.drawPath(shield);
    p.end();
    return toPng(image);
}

} // namespace accountserver
