#include "quorvia/ui/theme/wrapping_label.h"

#include <QEvent>

namespace quorvia {

WrappingLabel::WrappingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setWordWrap(true);
    _heights.fill({-1, 0});
}

WrappingLabel::Key WrappingLabel::key() const {
    return Key{text(), font(), contentsMargins(), margin(), indent(), alignment()};
}

int WrappingLabel::heightForWidth(int width) const {
    Key now = key();
    if (!(now == _key)) {
        _key = std::move(now);
        _heights.fill({-1, 0});
    }
    for (const auto& [w, h] : _heights) {
        if (w == width) {
            return h;
        }
    }
    const int height = QLabel::heightForWidth(width);
    _heights[_next] = {width, height};
    _next = (_next + 1) % _heights.size();
    return height;
}

void WrappingLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // A new style can change how the text is measured without changing the key.
    if (event->type() == QEvent::StyleChange) {
        _heights.fill({-1, 0});
    }
}

} // namespace quorvia
