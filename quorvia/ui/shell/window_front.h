#pragma once

class QWidget;

namespace quorvia {

// Shows the window (from the tray, minimised or behind others) and asks the window system to
// put it in front and give it the focus.
void bringToFront(QWidget& window);

} // namespace quorvia
