#pragma once

#include <QIcon>

namespace quorvia {

// The interface's single-colour line icons, drawn as vectors at any size. They are painted in
// ink; components recolour them (tintedPixmap).
enum class Glyph {
    power,
    shield,
    timer,
    hourglass,
    router,
    tune,
    server,
    refresh,
    warning,
    bolt,
    globe,
    person,
    check,
    close,
    chevronDown,
    translate,
    gear,
    adminShield,
    premium,
    hand,
    info,
    error,
    megaphone,
    noEntry,
    update,
    sparkles,
    chat,
    share,
};

QIcon glyphIcon(Glyph glyph);

} // namespace quorvia
