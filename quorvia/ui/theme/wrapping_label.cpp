#include "quorvia/ui/theme/wrapping_label.h"

#include <QEvent>
#include <QStyle>
#include <QTextDocument>

namespace quorvia {

namespace {

// Whether QLabel would size the label's text as plain text (no pixmap, rich text, buddy or frame).
bool plainText(const QLabel& label) {
    const Qt::TextFormat format = label.textFormat();
    const bool plain = format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(label.text()));
    return plain && !label.text().isEmpty() && label.pixmap().isNull() && !label.movie() &&
           label.picture().isNull() && !label.buddy() && label.frameWidth() == 0;
}

// QLabel's own measure of a plain text for a width (-1: its guess of a good one), each bounding
// rectangle asked of `bounds`.
template <typename Bounds>
QSize plainSize(const QLabel& label, int width, const Bounds& bounds) {
    const QFontMetrics fm = label.fontMetrics();
    if (label.minimumWidth() > 0) {
        width = std::max(width, label.minimumWidth());
    }
    const QMargins margins = label.contentsMargins();
    const QSize contentsMargin(margins.left() + margins.right(), margins.top() + margins.bottom());
    const Qt::LayoutDirection direction = label.text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    const int align = int(QStyle::visualAlignment(direction, label.alignment())) |
                      (label.wordWrap() ? int(Qt::TextWordWrap) : 0) | Qt::TextExpandTabs;
    int hextra = 2 * label.margin();
    int vextra = hextra;
    if (label.indent() > 0) {
        if (align & (Qt::AlignLeft | Qt::AlignRight)) {
            hextra += label.indent();
        }
        if (align & (Qt::AlignTop | Qt::AlignBottom)) {
            vextra += label.indent();
        }
    }
    const int flags = align & ~(Qt::AlignVCenter | Qt::AlignHCenter);
    const bool tryWidth = width < 0 && label.wordWrap();
    if (tryWidth) {
        width = std::min(fm.averageCharWidth() * 80, label.maximumSize().width());
    } else if (width < 0) {
        width = 2000;
    }
    width -= hextra + contentsMargin.width();
    QRect br = bounds(QRect(0, 0, width, 2000), flags);
    if (tryWidth && br.height() < 4 * fm.lineSpacing() && br.width() > width / 2) {
        br = bounds(QRect(0, 0, width / 2, 2000), flags);
    }
    if (tryWidth && br.height() < 2 * fm.lineSpacing() && br.width() > width / 4) {
        br = bounds(QRect(0, 0, width / 4, 2000), flags);
    }
    return (QSize(br.width() + hextra, br.height() + vextra) + contentsMargin).expandedTo(label.minimumSize());
}

} // namespace

LabelKey LabelKey::of(const QLabel& label) {
    return LabelKey{label.text(),         label.font(),      label.contentsMargins(),
                    label.margin(),       label.indent(),    label.alignment(),
                    label.wordWrap(),     label.minimumSize(), label.maximumWidth()};
}

// --- LineLabel ---------------------------------------------------------------------------------

QSize LineLabel::minimumSizeHint() const {
    if (wordWrap() || !plainText(*this)) {
        return QLabel::minimumSizeHint();
    }
    ensurePolished(); // as QLabel: the style may set the font
    LabelKey now = LabelKey::of(*this);
    if (!(now == _key)) {
        _key = std::move(now);
        _hint.reset();
    }
    if (!_hint) {
        // Unwrapped, the text's size is the same at every width: QLabel's hint, and its minimum
        // (one line high, as wide as the text).
        const QFontMetrics fm = fontMetrics();
        _hint = plainSize(*this, -1, [&](const QRect& rect, int flags) { return fm.boundingRect(rect, flags, text()); });
    }
    return *_hint;
}

QSize LineLabel::sizeHint() const {
    return wordWrap() || !plainText(*this) ? QLabel::sizeHint() : minimumSizeHint();
}

void LineLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::StyleChange) {
        _hint.reset();
    }
}

// --- WrappingLabel -----------------------------------------------------------------------------

WrappingLabel::WrappingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setWordWrap(true);
}

void WrappingLabel::refreshKey() const {
    LabelKey now = LabelKey::of(*this);
    if (!(now == _key)) {
        _key = std::move(now);
        _heights.clear();
        _hints.reset();
    }
}

QSize WrappingLabel::sizeForWidth(int width) const {
    _shaped.set(text(), font());
    return plainSize(*this, width, [this](const QRect& rect, int flags) { return _shaped.bounds(rect, flags); });
}

int WrappingLabel::heightForWidth(int width) const {
    refreshKey();
    if (const std::optional<int> known = _heights.find(width)) {
        return *known;
    }
    const int height = wordWrap() && plainText(*this) ? sizeForWidth(width).height() : QLabel::heightForWidth(width);
    _heights.put(width, height);
    return height;
}

QSize WrappingLabel::minimumSizeHint() const {
    if (!wordWrap() || !plainText(*this)) {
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
    if (!wordWrap() || !plainText(*this)) {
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
