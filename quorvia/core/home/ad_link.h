#pragma once

#include "quorvia/base/json.h"

#include <QString>
#include <QUrl>
#include <qcorotask.h>

#include <functional>
#include <optional>

namespace quorvia {

class PlatformBridge;

// One of the service's own ad creatives.
struct HouseCreative {
    qint64 id = 0;
    QString format; // "fullscreen", "dialog", "banner" or "link"
    QString title;
    QString body;
    QString image; // a path on the account server ("/...") or a full https link
    QString ctaText;
    QString ctaUrl;
    int countdown = 0; // seconds before the layer may be closed, 0 to 120

    // Nothing unless the value is an object whose "id" is an integer.
    static std::optional<HouseCreative> fromJson(const Json& value);
    // The picture's link against the account server's base URL; empty for no picture.
    QString imageUrl(const QString& base) const;
};

// What an ad step ended with: nothing (the caller stops) or the nonce and whether an ad was
// shown and watched to the end.
struct AdOutcome {
    QString nonce;
    bool shown = false;
};

// The data of a successful ad slot answer.
struct AdSlot {
    bool required = false;
    QString nonce;
    std::optional<HouseCreative> house;
    QString url;
    std::optional<int> minWatchSeconds;

    static AdSlot fromJson(const Json& data);
};

// An http(s) link without white space whose host has a dot; nothing otherwise.
std::optional<QUrl> parseAdUrl(const Json& value);
std::optional<QUrl> parseAdUrl(const QString& text);
// parseAdUrl, or a tg:// link without white space.
std::optional<QUrl> parseCtaUrl(const QString& text);

// Opens a link with the desktop's link service (PlatformBridge::openLink); false on any failure.
// The bridge is one of the long-lived objects, so it outlives the wait.
QCoro::Task<bool> openAdLink(PlatformBridge& bridge, QUrl url);
// Every ad link is opened through this replaceable function (openAdLink by default).
using AdLinkOpener = std::function<QCoro::Task<bool>(PlatformBridge&, QUrl)>;
AdLinkOpener& adLinkOpener();
// A tg link goes to the link service directly, any other through adLinkOpener.
QCoro::Task<bool> openCta(PlatformBridge& bridge, QUrl url);

} // namespace quorvia
