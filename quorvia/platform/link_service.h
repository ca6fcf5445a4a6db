#pragma once

#include <QUrl>

#include <functional>

namespace quorvia {

// The desktop's link-opening service (QDesktopServices in the application), registered once at
// start-up. Ad and call-to-action links go through it; tests register a recorder instead.
using LinkService = std::function<bool(const QUrl&)>;

void setLinkService(LinkService service);
// False when no service is registered or it refused the link; never throws.
bool openWithLinkService(const QUrl& url);

} // namespace quorvia
