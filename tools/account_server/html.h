#pragma once

#include "tools/account_server/http_listener.h"

#include <QString>
#include <QUrlQuery>

namespace accountserver::html {

// Text made safe for HTML element content and attribute values.
QString esc(const QString& text);
// A whole page with the shared style; `content` is HTML already escaped by the caller.
QString page(const QString& title, const QString& content, const QString& nav = {});
// The fields of an application/x-www-form-urlencoded body.
QUrlQuery formOf(const HttpRequest& request);

} // namespace accountserver::html
