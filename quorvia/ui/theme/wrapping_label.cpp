#include "quorvia/ui/theme/wrapping_label.h"

#include <QEvent>
#include <QStyle>
#include <QTextDocument>

namespace quorvia {

WrappingLabel::WrappingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setWordWrap(true);
}

WrappingLabel::Key WrappingLabel::key() const {
    return Key{text(),     font(),        contentsMargins(), margin(), indent(), alignment(), wordWrap(),
               minimumSize(), maximumWidth()};
}

void WrappingLabel::refreshKey() const {
    Key now = key();
    if (!(now == _key)) {
        _key = std::move(now);
        _heights.clear();
        _hints.reset();
    }
}

bool WrappingLabel::plainText() const {
    const Qt::TextFormat format = textFormat();
    const bool plain = format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text()));
    return plain && wordWrap() && !text().isEmpty() && pixmap().isNull() && !movie() && picture().isNull() &&
           !buddy() && frameWidth() == 0;
}

QSize WrappingLabel::sizeForWidth(int width) const {
    // QLabel's own measure of a plain text, each bounding rectangle taken from the shaped text.
    const QFontMetrics fm = fontMetrics();
    _shaped.set(text(), font());
    if (minimumWidth() > 0) {
        width = std::max(width, minimumWidth());
    }
    const QMargins margins = contentsMargins();
    const QSize contentsMargin(margins.left() + margins.right(), margins.top() + margins.bottom());
    const Qt::LayoutDirection direction = text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    const int align = int(QStyle::visualAlignment(direction, alignment())) | Qt::TextWordWrap | Qt::TextExpandTabs;
    int hextra = 2 * margin();
    int vextra = hextra;
    if (indent() > 0) {
        if (align & (Qt::AlignLeft | Qt::AlignRight)) {
            hextra += indent();
        }
        if (align & (Qt::AlignTop | Qt::AlignBottom)) {
            vextra += indent();
        }
    }
    const int flags = align & ~(Qt::AlignVCenter | Qt::AlignHCenter);
    const bool tryWidth = width < 0;
    if (tryWidth) {
        width = std::min(fm.averageCharWidth() * 80, maximumSize().width());
    }
    width -= hextra + contentsMargin.width();
    QRect br = _shaped.bounds(QRect(0, 0, width, 2000), flags);
    if (tryWidth && br.height() < 4 * fm.lineSpacing() && br.width() > width / 2) {
        br = _shaped.bounds(QRect(0, 0, width / 2, 2000), flags);
    }
    if (tryWidth && br.height() < 2 * fm.lineSpacing() && br.width() > width / 4) {
        br = _shaped.bounds(QRect(0, 0, width / 4, 2000), flags);
    }
    return (QSize(br.width() + hextra, br.height() + vextra) + contentsMargin).expandedTo(minimumSize());
}

int WrappingLabel::heightForWidth(int width) const {
    refreshKey();
    if (const std::optional<int> known = _heights.find(width)) {
        return *known;
    }
    const int height = plainText() ? sizeForWidth(width).height() : QLabel::heightForWidth(width);
    _heights.put(width, height);
    return height;
}

QSize WrappingLabel::minimumSizeHint() const {
    if (!plainText()) {
        return QLabel::minimumSizeHint();
    }
    ensurePolished(); // as QLabel: the style may set the font
    refreshKey();
    if (!_hints) {
        // As QLabel: the hint is its guess of a good width; the minimum is one line high and as
        // wide as the longest word.
        const QSize hint = sizeForWidth(-1);
        QSize minimum(sizeForWidth(0).width(), sizeForWidth(QWIDGETSIZE_MAX).height());
        minimum.setHeight(std::min(minimum.height(), hint.height()));
        _hints = std::pair(hint, minimum);
    }
    return _hints->second;
}

QSize WrappingLabel::sizeHint() const {
    if (!plainText()) {
        return QLabel::sizeHint();
    }
    (void)minimumSizeHint();
    return _hints->first;
}

void WrappingLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // A new style can change how the text is measured without changing the key.
    if (event->type() == QEvent::StyleChange) {
        _heights.clear();
        _hints.reset();
    }
}

} // namespace quorvia
