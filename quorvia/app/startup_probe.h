#pragma once

class QWidget;

namespace quorvia {

// Measurement hooks, silent unless Qt's logging rules enable them (the start-up benchmark in
// tools/bench does):
//   zentrel.startup.info  one line at each step of the start (startupMark), one at the window's
//                         first paint event and one once that first frame has been painted;
//   zentrel.paint.info    one line for every paint event of a widget of the window.
// With both off nothing is installed.
void installStartupProbe(QWidget& window);

// One zentrel.startup line naming a step of the start; the benchmark times its arrival.
void startupMark(const char* step);

} // namespace quorvia
