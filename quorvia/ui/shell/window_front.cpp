/*
 * Restores or shows a window first, then raises it and asks for the focus.
 */
#include "quorvia/ui/shell/window_front.h"

#include <QWidget>

namespace quorvia {

void bringToFront(QWidget& window) {
    if (window.isMinimized()) {
        window.showNormal();
    } else {
        window.show();
    }
    window.raise();
    window.activateWindow();
}

} // namespace quorvia
