#pragma once
// Measurements on drawn widgets shared by the layout and accessibility tests.

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>

#include <optional>

namespace quorvia::testing {

// Where a push button draws its icon and its label, found from pixels: the button is drawn with
// a solid icon, with a transparent one, and without icon and text; the differences give the
// icon's and the label's columns whatever the colours.
struct ButtonLabelSpan {
    int iconLeft = 0, iconRight = 0; // inclusive columns
    int textLeft = 0, textRight = 0;
    int width = 0;

    // The free columns between icon and label.
    int gap() const { return iconLeft > textRight ? iconLeft - textRight - 1 : textLeft - iconRight - 1; }
    // How far the icon-and-label group sits from the centre of the button (0: centred).
    int offCentre() const {
        const int left = std::min(iconLeft, textLeft);
        const int right = width - 1 - std::max(iconRight, textRight);
        return std::abs(left - right) / 2;
    }
    bool iconAtStart(Qt::LayoutDirection direction) const {
        return direction == Qt::RightToLeft ? iconLeft > textRight : iconRight < textLeft;
    }
};

namespace probe_detail {

// The button as its window draws it (a button rendered alone was drawn without the fault).
inline QImage draw(QPushButton& button) {
    QWidget* window = button.window();
    const QImage image = window->grab().toImage();
    return image.copy(QRect(button.mapTo(window, QPoint(0, 0)), button.size()));
}

// The first and last column where `a` and `b` differ, or nothing.
inline std::optional<std::pair<int, int>> differingColumns(const QImage& a, const QImage& b) {
    std::optional<std::pair<int, int>> span;
    for (int x = 0; x < a.width(); ++x) {
        for (int y = 0; y < a.height(); ++y) {
            if (a.pixel(x, y) != b.pixel(x, y)) {
                span = span ? std::pair(span->first, x) : std::pair(x, x);
                break;
            }
        }
    }
    return span;
}

inline QIcon filledIcon(QSize size, QColor color) {
    QPixmap pixmap(size);
    pixmap.fill(color);
    return QIcon(pixmap);
}

} // namespace probe_detail

inline std::optional<ButtonLabelSpan> measureButtonLabel(QPushButton& button) {
    using namespace probe_detail;
    const QIcon icon = button.icon();
    const QString text = button.text();
    if (icon.isNull() || text.isEmpty() || button.width() <= 0) {
        return std::nullopt;
    }
    // Scrolled into view: the window draws only what its scroll areas show.
    for (QWidget* w = button.parentWidget(); w; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(w)) {
            area->ensureWidgetVisible(&button, 0, 0);
        }
    }
    button.setIcon(filledIcon(button.iconSize(), QColor(255, 0, 255)));
    const QImage solid = draw(button);
    button.setIcon(filledIcon(button.iconSize(), Qt::transparent));
    const QImage hollow = draw(button);
    button.setText(QString());
    button.setIcon(QIcon());
    const QImage bare = draw(button);
    button.setText(text);
    button.setIcon(icon);
    const auto iconSpan = differingColumns(solid, hollow);
    const auto textSpan = differingColumns(hollow, bare);
    if (!iconSpan || !textSpan) {
        return std::nullopt;
    }
    return ButtonLabelSpan{iconSpan->first, iconSpan->second, textSpan->first, textSpan->second, button.width()};
}

} // namespace quorvia::testing
