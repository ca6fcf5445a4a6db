#pragma once

class QWidget;

namespace quorvia {

// Measurement hooks, silent unless Qt's logging rules enable them (the start-up benchmark in
// tools/bench does):
//   zentrel.startup.info  one line once the window's first frame has been painted;
//   zentrel.paint.info    one line for every paint event of a widget of the window.
// With both off nothing is installed.
void installStartupProbe(QWidget& window);

} // namespace quorvia
