/*
 * Builds the HTML pages that the server sends and reads the forms that come back. Callers pass
 * their values through esc, join them into content and hand that to page, which adds the frame and
 * the style. For a post, originIsThisServer judges the sender and formOf gives the fields. The
 * functions share no state.
 */
#include "tools/account_server/html.h"

using namespace Qt::StringLiterals;

namespace accountserver::html {

// Works in one pass, so the ampersands it writes are not escaped again. Text that is already
// escaped would be changed a second time, so use it once per value. Both kinds of quote are
// replaced, which lets the result stand in an attribute quoted either way.
QString esc(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += u"&amp;"_s;
            break;
        case '<':
            out += u"&lt;"_s;
            break;
        case '>':
            out += u"&gt;"_s;
            break;
        case '"':
            out += u"&quot;"_s;
            break;
        case '\'':
            out += u"&#39;"_s;
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The title is escaped here and must come as plain text, while content and nav go in unchanged and
// must already be HTML. The style is inline because the policy set by HttpResponse::html allows
// that but blocks scripts and outside style sheets.
QString page(const QString& title, const QString& content, const QString& nav) {
    return u"<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<meta name=\"referrer\" content=\"same-origin\">"
           // An empty icon: otherwise every page also asks for /favicon.ico and logs its 404.
           "<link rel=\"icon\" href=\"data:,\"><title>"_s +
           esc(title) +
           u"</title><style>"
           "body{font-family:'Vazirmatn','Noto Sans Arabic','DejaVu "
           "Sans',sans-serif;margin:0;background:#f4f1ea;"
           "color:#1f2a24}header{background:#1f4d3a;color:#fff;padding:10px 18px}header a{color:#e8d9a8;"
           "margin-right:14px;text-decoration:none}main{padding:18px;max-width:1100px}"
           "table{border-collapse:collapse;background:#fff;margin:8px 0}td,th{border:1px solid #d8d2c4;"
           "padding:5px 8px;text-align:left;vertical-align:top}th{background:#ece6d8}"
           "input,select,textarea{font:inherit;padding:4px}textarea{width:100%;min-height:160px}"
           "button{background:#1f4d3a;color:#fff;border:0;padding:6px 12px;border-radius:4px;cursor:pointer}"
           "button.secondary{background:#8a7d5a}button.danger{background:#a23a2a}.ok{color:#1f6d3a}"
           ".err{color:#a23a2a}form.inline{display:inline}pre{white-space:pre-wrap;background:#fff;padding:"
           "8px}"
           "</style></head><body><header><b>zentrel</b> "_s +
           nav + u"</header><main>"_s + content + u"</main></body></html>"_s;
}

// Compares only the start of the type, so a charset after it is accepted. With another type or
// none the result is empty, as if no field had been sent.
QUrlQuery formOf(const HttpRequest& request) {
    if (!request.header("content-type").toLower().startsWith("application/x-www-form-urlencoded")) {
        return {};
    }
    // Forms encode spaces as '+'; a literal '+' arrives as %2B.
    QByteArray body = request.body;
    // This must come before percent-decoding, or real plus signs would turn into spaces: a+b%2Bc
    // becomes a b%2Bc, which fully decoded reads a b+c.
    body.replace('+', ' ');
    return QUrlQuery(QString::fromUtf8(body));
}

// Scheme, host and port must match exactly. With port 8080, localhost on 8081 or over https is
// refused, and so is the origin "null". The host names are the ones HttpListener::_hostProblem
// accepts, so the two lists belong together.
bool originIsThisServer(const HttpRequest& request, quint16 port) {
    const QByteArray origin = request.header("origin");
    const QByteArray p = QByteArray::number(port);
    return origin.isEmpty() || origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p ||
           origin == "http://[::1]:" + p;
}

} // namespace accountserver::html
