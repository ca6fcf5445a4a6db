/*
 * Checks a per-width height cache against the label's current text, font and spacing on each
 * query, so setters need no invalidation hook.
 */
#include "quorvia/ui/theme/wrapping_label.h"

#include <QEvent>

namespace quorvia {

WrappingLabel::WrappingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setWordWrap(true);
}

WrappingLabel::Key WrappingLabel::key() const {
    return Key{text(), font(), contentsMargins(), margin(), indent(), alignment()};
}

int WrappingLabel::heightForWidth(int width) const {
    Key now = key();
    // Stored heights belong to one key; text going A, B, A with queries between is measured
    // afresh.
    if (!(now == _key)) {
        _key = std::move(now);
        _heights.clear();
    }
    // Tests presence, so a stored height of 0 still counts.
    if (const std::optional<int> known = _heights.find(width)) {
        return *known;
    }
    const int height = QLabel::heightForWidth(width);
    _heights.put(width, height);
    return height;
}

void WrappingLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // A new style can change how the text is measured without changing the key.
    if (event->type() == QEvent::StyleChange) {
        _heights.clear();
    }
}

} // namespace quorvia
