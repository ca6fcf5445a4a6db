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
// A form post that a browser says came from a page of this server on `port` (or that names no
// origin, as programs other than browsers do).
bool originIsThisServer(const HttpRequest& request, quint16 port);

} // namespace accountserver::html
