#pragma once

#include <QIcon>

namespace quorvia {

// Line icons of the account screens, drawn like the shared glyphs (ink on a 24 × 24 grid;
// recolour with tintedPixmap).
enum class AccountGlyph {
    accountCircle, // outlined person in a circle
    verified,      // a rosette with a check mark
    key,
    eye,
    eyeOff,
    gift,
    send, // Telegram's paper plane
    refresh,
    logout,
    mail,
    flag,
    lock,
};

QIcon accountIcon(AccountGlyph glyph);

} // namespace quorvia
