#include "quorvia/ui/theme/shaped_text.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QTextLayout>

#include <cmath>

namespace quorvia {

namespace {

// The flags whose bounds are measured here; with any other, QFontMetrics measures.
constexpr int kPlainFlags = Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter | Qt::AlignAbsolute | Qt::AlignTop |
                            Qt::TextWordWrap | Qt::TextWrapAnywhere | Qt::TextExpandTabs;

// Whether the lines laid here measure as QPainter's text formatting does. The first few answers
// of several lines are checked against QFontMetrics (a Qt whose formatting rounds otherwise is
// then left to measure everything itself).
bool g_exact = true;
int g_checksLeft = 2;

} // namespace

ShapedText::ShapedText() = default;
ShapedText::~ShapedText() = default;

void ShapedText::set(const QString& text, const QFont& font) {
    if (text == _text && font == _font && font.resolveMask() == _font.resolveMask()) {
        return;
    }
    _text = text;
    _font = font;
    _layout.reset();
}

bool ShapedText::plain(int flags) const {
    // Wrapped text without the characters QPainter's text formatting rewrites (tabs, length
    // variants, carriage returns); a line break becomes a line separator as it does there.
    return (flags & ~kPlainFlags) == 0 && (flags & (Qt::TextWordWrap | Qt::TextWrapAnywhere)) != 0 &&
           !_text.isEmpty() && !_text.contains(u'\t') && !_text.contains(u'\r') && !_text.contains(QChar(0x9c));
}

QRect ShapedText::bounds(const QRect& rect, int flags) const {
    if (!g_exact || !plain(flags) || rect.topLeft() != QPoint(0, 0)) {
        return QFontMetrics(_font).boundingRect(rect, flags, _text);
    }
    const int width = rect.width();
    const int wrap = flags & Qt::TextWrapAnywhere;
    if (!_layout || wrap != _wrapFlags) {
        QString text = _text;
        text.replace(u'\n', QChar::LineSeparator);
        _layout = std::make_unique<QTextLayout>(text, _font);
        QTextOption option(Qt::AlignLeft);
        option.setTextDirection(Qt::LeftToRight);
        option.setWrapMode(wrap ? QTextOption::WrapAnywhere : QTextOption::WordWrap);
        _layout->setTextOption(option);
        _layout->setCacheEnabled(true);
        // The layout stays begun: its lines are cleared and laid again for each width, while its
        // shaped glyphs stay (beginning a layout anew would shape the text again).
        _layout->beginLayout();
        _wrapFlags = wrap;
    }
    // As QPainter lays out formatted text: lines on whole pixels, the font's leading between them.
    _layout->clearLayout();
    const qreal leading = QFontMetricsF(_font).leading();
    qreal height = -leading;
    qreal natural = 0;
    for (QTextLine line = _layout->createLine(); line.isValid(); line = _layout->createLine()) {
        line.setLineWidth(std::max<qreal>(0, width));
        height = std::ceil(height + leading);
        line.setPosition(QPointF(0, height));
        height += line.ascent() + line.descent();
        natural = std::max(natural, line.naturalTextWidth());
    }
    qreal x = 0;
    if (flags & Qt::AlignRight) {
        x = width - natural;
    } else if (flags & Qt::AlignHCenter) {
        x = (width - natural) / 2;
    }
    const QRect laid = QRectF(x, 0, natural, height).toAlignedRect();
    if (g_checksLeft > 0 && _layout->lineCount() > 1) {
        --g_checksLeft;
        const QRect formatted = QFontMetrics(_font).boundingRect(rect, flags, _text);
        if (formatted != laid) {
            g_exact = false;
            return formatted;
        }
    }
    return laid;
}

} // namespace quorvia
