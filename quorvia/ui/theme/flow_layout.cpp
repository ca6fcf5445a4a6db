/*
 * Arranges layout items in wrapping rows with a single routine, place(), that both measures and
 * positions. heightForWidth() runs it dry to learn the height, and setGeometry() runs it again to
 * move the items, so the two agree on where rows break. Items that report themselves empty take no
 * room and no gap.
 */
#include "quorvia/ui/theme/flow_layout.h"

#include <QWidget>

#include <algorithm>

namespace quorvia {

FlowLayout::FlowLayout(QWidget* parent, int spacing, Rows rows)
    : QLayout(parent), _gap(spacing), _rows(rows) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    // The layout owns its items; takeAt() returns null once the list is empty, which ends the
    // loop.
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void FlowLayout::addItem(QLayoutItem* item) {
    _items.append(item);
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < _items.size() ? _items.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const {
    return place(QRect(0, 0, width, 0), false);
}

// The preferred size is one unwrapped row; the gap counted after the last item is taken off again.
QSize FlowLayout::sizeHint() const {
    int w = 0, h = 0;
    for (const QLayoutItem* item : _items) {
        if (!item->isEmpty()) {
            w += item->sizeHint().width() + _gap;
            h = std::max(h, item->sizeHint().height());
        }
    }
    return QSize(std::max(0, w - _gap), h);
}

QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : _items) {
        if (!item->isEmpty()) {
            size = size.expandedTo(item->minimumSize());
        }
    }
    return size;
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    place(rect, true);
}

int FlowLayout::place(const QRect& rect, bool apply) const {
    const bool rtl = parentWidget() && parentWidget()->layoutDirection() == Qt::RightToLeft;
    const bool centred = _rows == Rows::centred;
    int y = rect.y();
    QList<QLayoutItem*> row;
    int rowWidth = 0, rowHeight = 0;
    const auto flush = [&] {
        if (row.isEmpty()) {
            return;
        }
        if (apply) {
            // Room left in the row: halved when centred, placed before the items when right to
            // left.
            const int room = rect.width() - rowWidth;
            int x = rect.x() + (centred ? room / 2 : rtl ? room : 0);
            if (rtl) {
                // Positions run from left to right, so reversing puts the first item rightmost.
                std::reverse(row.begin(), row.end());
            }
            for (QLayoutItem* item : std::as_const(row)) {
                const QSize s = item->sizeHint().boundedTo(QSize(rect.width(), QWIDGETSIZE_MAX));
                item->setGeometry(QRect(QPoint(x, y + (centred ? (rowHeight - s.height()) / 2 : 0)), s));
                x += s.width() + _gap;
            }
        }
        y += rowHeight + _gap;
        row.clear();
        rowWidth = rowHeight = 0;
    };
    for (QLayoutItem* item : _items) {
        if (item->isEmpty()) {
            continue;
        }
        const QSize s = item->sizeHint().boundedTo(QSize(rect.width(), QWIDGETSIZE_MAX));
        // With width 100 and gap 8, items of 40, 40 and 30 break after the second: 88 + 8 + 30
        // exceeds 100. The first item of a row is accepted unconditionally.
        if (!row.isEmpty() && rowWidth + _gap + s.width() > rect.width()) {
            flush();
        }
        rowWidth += (row.isEmpty() ? 0 : _gap) + s.width();
        rowHeight = std::max(rowHeight, s.height());
        row.append(item);
    }
    flush();
    return std::max(0, y - rect.y() - _gap);
}

} // namespace quorvia
