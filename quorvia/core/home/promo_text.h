#pragma once

// The texts of the promotion dialogs, without widgets: why a free user cannot connect (upsell),
// how long a free offer lasts, and the recommendation shared with friends.

#include "quorvia/core/backend/backend_records.h"
#include "quorvia/core/backend/user_state.h"

#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

namespace quorvia {

struct UpsellText {
    QString title;
    QString body;
};

// The upsell's title and body for the user's quota state (no user: today's time is used up,
// refilling "soon"), in the current language.
UpsellText upsellText(const std::optional<UserState>& user);

// A free offer's duration: whole days as "N days", any other count of hours as "N hours".
QString offerDuration(qint64 hours);

// The recommendation text: the invitation, the share link and the channel line, each only when
// the configuration has it, joined with line feeds.
QString shareMessage(const PublicConfig& config);

// Telegram's web share address for the message: "/share/url?url=" + the share link and
// "&text=" + the message without the link, both percent-encoded, on `host`.
QUrl telegramShareUrl(const PublicConfig& config, QStringView host = kTelegramShortLinkHost);

} // namespace quorvia
