#pragma once

#include "quorvia/core/servers/ping_result.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QPoint>
#include <QString>

#include <optional>

class QAbstractButton;
class QFrame;
class QPainter;
class QPainterPath;
class QWidget;

namespace quorvia {

// The palette. Other screens refer to these roles by name.
namespace palette {
inline constexpr QRgb ink = 0xFF15201C;         // text, outlines, shadows
inline constexpr QRgb cream = 0xFFFFFDF8;       // surfaces: cards, dialogs, inputs
inline constexpr QRgb paper = 0xFFF4F0E8;       // window background
inline constexpr QRgb sand = 0xFFECE4D2;        // inactive tiles, disabled buttons, progress track
inline constexpr QRgb line = 0xFFD8CFBA;        // dividers, faint outlines
inline constexpr QRgb orange = 0xFFF4693A;      // primary
inline constexpr QRgb deepGreen = 0xFF1F4D3A;   // secondary: selection, "connected" accents
inline constexpr QRgb yellow = 0xFFF6D77A;      // highlights
inline constexpr QRgb greyText = 0xFF4A5750;    // secondary text
inline constexpr QRgb muted = 0xFF6F7B74;       // hints, disabled text
inline constexpr QRgb red = 0xFFC62828;         // errors, failed measurements
inline constexpr QRgb brick = 0xFFD94B20;       // server section mark, admin action
inline constexpr QRgb burntOrange = 0xFFB8400F; // update notice, low remaining time
} // namespace palette

// A palette role with an opacity between 0 and 1.
QColor withOpacity(QRgb rgb, qreal opacity);

// The colour of a latency class.
QColor qualityColor(PingQuality quality);

// Relative luminance (0 dark … 1 light) with the sRGB transfer curve undone.
qreal relativeLuminance(const QColor& color);

// --- Fonts -------------------------------------------------------------------------------------
// Sizes are logical pixels, like every other measure of the interface.

// Font families for the whole application: the platform default, then the families that cover
// Persian on this platform ("Segoe UI" and "Tahoma" on Windows, "Vazirmatn" and "Noto Sans
// Arabic" on Linux), of those the ones installed.
QStringList baseFontFamilies();
// The weight to ask of the base families for text of `weight`: where Qt picks the font files
// itself (fontconfig), the weight of the file it would draw with when every base family draws
// from the same file at both weights without synthetic bold, so that weights drawn alike share
// one font instead of each loading its own; `weight` otherwise.
int baseFontWeight(int weight);
// The rule behind baseFontWeight: `offered` holds each family's upright weights in the font
// database's order, the first family's first.
int weightDrawnAlike(const QList<QList<int>>& offered, int weight);
// `sheet` with each numeric "font-weight: N" asking for `baseFontWeight(N)`.
QString withBaseWeights(QString sheet);
// The base families at `pixelSize` and `baseFontWeight(weight)`.
QFont baseFont(int pixelSize = 14, int weight = QFont::Normal);

// A text style: a font with its colour and an optional line height (a multiple of the font size).
struct TextStyle {
    QFont font;
    QColor color;
    std::optional<qreal> height;

    // Sets the font and the text colour of a widget (QLabel, line edits, …), in every colour group
    // and whatever its parent (a label in a button draws in the button's text role).
    void applyTo(QWidget* widget) const;
    // The line spacing to use between lines of this style.
    qreal lineSpacing() const;
};

// Headings: "Georgia" with serif fallbacks (the installed ones), ink, weight 700.
TextStyle serifStyle(int pixelSize, std::optional<qreal> height = std::nullopt,
                     std::optional<qreal> letterSpacing = std::nullopt);
// A heading that only ever holds Latin letters (the brand, English titles): the same serif
// without the families it would never draw from.
TextStyle latinSerifStyle(int pixelSize);
// Technical values (addresses, invoice data): "Consolas" with monospace fallbacks, 11 px.
TextStyle monoStyle(const QColor& color);

// --- Shadows -----------------------------------------------------------------------------------

// One ink shadow offset by (dx, dy): no blur, no spread.
struct HardShadow {
    QPoint offset;
    QColor color;
};
HardShadow hardShadow(int dx = 4, int dy = 4);
// Fills `shape` moved by the shadow's offset with the shadow colour.
void paintHardShadow(QPainter& painter, const QPainterPath& shape, const HardShadow& shadow);

// --- The application theme ---------------------------------------------------------------------

// The look of a push button.
enum class ButtonKind {
    filled,   // orange with ink text: the main action of a screen or dialog
    outlined, // cream with an ink border: secondary actions
    text,     // deep green text, no border: minor actions
};
void setButtonKind(QAbstractButton* button, ButtonKind kind);

// Surfaces that the theme styles by role, set on a QFrame.
enum class Surface {
    dialog,     // cream, radius 18, 2 px ink border
    sheet,      // cream, top corners radius 22, 2 px ink border
    messageBar, // ink, radius 12, cream text, yellow action buttons
};
void setSurface(QFrame* frame, Surface surface);

// Everything the application needs to take on the theme. Built anew on each call.
struct AppTheme {
    QPalette palette;
    QFont font;
    QString styleSheet;

    // Installs the theme on the running application (style, palette, font, style sheet).
    void apply() const;
};
AppTheme buildAppTheme();

} // namespace quorvia
