#pragma once

// Shared looks of the promotion overlays: title and body styles and their small icons.

#include "quorvia/core/state/l10n.h"
#include "quorvia/ui/theme/components.h"
#include "quorvia/ui/theme/components_icons.h"
#include "quorvia/ui/theme/theme.h"

#include <QLabel>

namespace quorvia {

// Dialog titles: the serif heading in English, a heavy sans face in Persian (the serif faces
// have no Persian glyphs).
inline TextStyle promoTitleStyle(int size) {
    return AppLocale::instance().isFa() ? TextStyle{baseFont(size - 2, 800), QColor::fromRgba(palette::ink), 1.4}
                                        : serifStyle(size);
}

inline TextStyle promoBodyStyle() {
    return TextStyle{baseFont(14), QColor::fromRgba(palette::greyText), 1.5};
}

enum class PromoIcon { announcement, premium, verified };

inline QLabel* promoIcon(PromoIcon icon, int size, QWidget* parent) {
    // The home screen's own marks: the megaphone of its announcements, the crown of its Premium
    // action.
    const Glyph glyph = icon == PromoIcon::announcement ? Glyph::megaphone
                        : icon == PromoIcon::premium    ? Glyph::premium
                                                        : Glyph::check;
    const QRgb color = icon == PromoIcon::verified ? palette::deepGreen : palette::orange;
    auto* label = new QLabel(parent);
    label->setPixmap(tintedPixmap(glyphIcon(glyph), size, QColor::fromRgba(color), parent->devicePixelRatioF()));
    label->setFixedSize(size, size);
    return label;
}

} // namespace quorvia
