#pragma once

#include <QByteArray>
#include <QString>

namespace accountserver {

// A PNG of the given digits drawn as distorted strokes over noise. Needs no fonts, so it also
// works in a process without a GUI application object.
QByteArray renderCaptchaPng(const QString& digits);

// A simple decorative PNG for a house ad (gradient and shapes in the given hue).
QByteArray renderCreativePng(int hue, int width, int height);

} // namespace accountserver
