// The operator's panel: plain HTML forms behind the local key or a typed key. Every page escapes
// what it shows, every change is a POST carrying the session's CSRF token, and the session cookie
// is HttpOnly and SameSite=Strict.
#include "tools/account_server/admin_panel.h"

#include "tools/account_server/crypto_util.h"
#include "tools/account_server/html.h"
#include "tools/account_server/pictures.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSqlRecord>
#include <QTimeZone>

using namespace Qt::StringLiterals;
using quorvia::fromStd;
using quorvia::toStd;

namespace accountserver {

// Names the settings that _settings() shows and saves. That method walks this same list for the
// form and for the posted values, so a key added here shows up on the page and is expected in the
// post as well.
QStringList settingKeys();

namespace {

using html::esc;

constexpr const char* kCookie = "zentrel_admin";

// Paths and labels go into the HTML unescaped, so entries must be plain literals. Each path needs
// its match among the comparisons in AdminPanel::handle(), or the link ends at the "No such page"
// answer.
QString nav() {
    QString out;
    for (const auto& [path, label] :
         std::initializer_list<std::pair<const char*, const char*>>{{"/admin", "Overview"},
                                                                    {"/admin/users", "Users"},
                                                                    {"/admin/invoices", "Invoices"},
                                                                    {"/admin/announcements", "Announcements"},
                                                                    {"/admin/plans", "Plans"},
                                                                    {"/admin/settings", "Settings"},
                                                                    {"/admin/proxies", "Proxies"},
                                                                    {"/admin/coupons", "Gift codes"},
                                                                    {"/admin/offers", "Free offers"},
                                                                    {"/admin/ads", "Ads"},
                                                                    {"/admin/reports", "Reports"}}) {
        out += u"<a href=\"%1\">%2</a>"_s.arg(QLatin1String(path), QLatin1String(label));
    }
    return out;
}

} // namespace

// Takes seconds since the epoch and shows UTC to the minute: 86400 gives "1970-01-02 00:00". Zero
// or less gives a dash, which is how a connection that has not ended or an account with no Premium
// appears. The result holds nothing that HTML treats specially, so callers insert it without
// esc().
QString adminTime(double t) {
    return t > 0 ? QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(t * 1000), Qt::UTC)
                       .toString(u"yyyy-MM-dd HH:mm"_s)
                 : u"—"_s;
}

HttpResponse ServerCore::_admin(const HttpRequest& request) {
    if (request.method == "POST") {
        _announcements.reset(); // a change here may be one of them
    }
    // The panel object lives for one request. The parsed form, the session's token hash and its
    // CSRF token are kept in its members while handle() runs and are gone with the answer.
    AdminPanel panel(*this, request);
    return panel.handle();
}

// An empty error leaves the message out, as on a first visit. The form carries no CSRF field
// because there is no session yet to hold one, and handle() takes /admin/login before it looks for
// a session.
HttpResponse AdminPanel::_loginPage(int status, const QString& error) {
    QString content = u"<h1>Admin sign-in</h1>"_s;
    if (!error.isEmpty()) {
        content += u"<p class=\"err\">"_s + esc(error) + u"</p>"_s;
    }
    content +=
        u"<p>Paste the key from <code>backend/admin_local_key.txt</code> in the data folder.</p>"
        "<form method=\"post\" action=\"/admin/login\"><input type=\"password\" name=\"key\" size=\"48\""
        " autocomplete=\"off\"> <button>Sign in</button></form>"_s;
    return HttpResponse::html(status, html::page(u"Admin sign-in"_s, content));
}

// Only wrong keys count, for a minute. They count for the address that sent them and for the
// whole machine (any 127.x.y.z is it): past ten, an address that has failed is refused without a
// check, and any other gets its key checked (a right key still opens the panel, so that one local
// program guessing cannot lock the owner out), a wrong one refused like the rest.
HttpResponse AdminPanel::_login(const QString& key) {
    const QString addressKey = u"admin-fail:"_s + _r.peer.toString();
    const QString machineKey = u"admin-fail-all:"_s + peerBucket(_r);
    // Both counts are read before this attempt is recorded, so they cover earlier failures. From
    // one address, the tenth wrong key in a minute still finds nine and is answered 401; the
    // eleventh try finds ten and gets 429 even if its key is right.
    const int failedHere = _c._recentCount(addressKey, 60);
    const bool machineOver = _c._recentCount(machineKey, 60) >= 10;
    const auto tooMany = [this] { return _loginPage(429, u"Too many attempts. Wait a minute."_s); };
    // Returns before anything is recorded, so tries made while blocked do not lengthen the block.
    // With ten failures on the machine, an address with one failure of its own stops here, while
    // one with none goes on to the key check.
    if (failedHere >= 10 || (machineOver && failedHere > 0)) {
        return tooMany();
    }
    if (key.isEmpty()) {
        return _loginPage(401, {}); // the form without a key: not a guess
    }
    // Hashing both sides gives the comparison two values of equal length, whatever was typed. The
    // trim forgives a space or line break picked up when the key was pasted.
    if (!crypto::constantTimeEquals(crypto::sha256(key.trimmed().toUtf8()), _c._adminKeyHash)) {
        // Called for the failure it records, which _recentCount() reads on the next try. The
        // result is dropped, and the huge limit keeps this call from being the one that decides;
        // the thresholds of ten are applied above.
        _c._overLimit(addressKey, 60, 1 << 30);
        _c._overLimit(machineKey, 60, 1 << 30);
        return machineOver ? tooMany() : _loginPage(401, u"That key is not right."_s);
    }
    // The cookie gets the token itself and the table gets its hash, so a row read from the
    // database cannot be used as a cookie. _session() hashes the raw cookie bytes, so the token
    // has to be ASCII for its UTF-8 and Latin-1 forms to agree, and no longer than the 100 bytes
    // accepted there.
    const QString token = crypto::randomToken(43);
    const QString csrf = crypto::randomToken(32);
    const double t = _c.now();
    // Each successful sign-in clears out expired rows. Sessions still running are left alone, so
    // signing in from a second browser does not end the first.
    _db.exec(u"DELETE FROM admin_sessions WHERE expires_at < ?"_s, {t});
    _db.exec(u"INSERT INTO admin_sessions (token_hash, csrf, expires_at) VALUES (?, ?, ?)"_s,
             {crypto::sha256(token.toUtf8()), csrf, t + 12 * 3600.0});
    HttpResponse r = HttpResponse::redirect("/admin");
    // Max-Age is the same 12 hours as expires_at above (12 * 3600 = 43200) and the two should
    // change together. Path=/admin keeps the browser from sending the cookie with requests outside
    // the panel.
    r.addHeader("Set-Cookie", QByteArray(kCookie) + '=' + token.toLatin1() +
                                  "; Path=/admin; HttpOnly; SameSite=Strict; Max-Age=43200");
    return r;
}

// A field of the posted form. NUL is refused: the API's readers refuse it in what they are sent,
// so a text holding one would break every answer that carries it.
QString AdminPanel::_field(const QString& name) const {
    // handle() must have filled _form_ first. A name that is not in the form gives an empty
    // string, not an error, so callers that need a value have to check for it; if a name is sent
    // twice, the first one counts.
    QString value = _form_.queryItemValue(name, QUrl::FullyDecoded);
    if (value.contains(QChar(u'\0'))) {
        throw ApiError{400, u"bad_request"_s, Json::object(), name};
    }
    return value;
}

// Finds the session row for the cookie and loads what later steps rely on: _tokenHash, by which
// logout deletes the row, and _csrf, which _checkPost() compares and _form() writes into pages.
// Nothing here moves expires_at, so a session ends 12 hours after sign-in however much it is used.
bool AdminPanel::_session() {
    const QByteArray token = _r.cookie(kCookie);
    // An oversized cookie is turned away before any hashing or database work is spent on it.
    if (token.isEmpty() || token.size() > 100) {
        return false;
    }
    _tokenHash = crypto::sha256(token);
    const auto s = _db.row(u"SELECT csrf FROM admin_sessions WHERE token_hash = ? AND expires_at > ?"_s,
                           {_tokenHash, _c.now()});
    if (!s) {
        return false;
    }
    _csrf = s->value(0).toString();
    return true;
}

// A change must come from a page of this panel: the form's token matches the session's, and a
// browser that names the origin names this server.
void AdminPanel::_checkPost() {
    if (!html::originIsThisServer(_r, _c._port) || !crypto::constantTimeEquals(_field(u"csrf"_s).toUtf8(), _csrf.toUtf8())) {
        throw ApiError{403, u"bad_request"_s, Json::object(), u"csrf"_s};
    }
}

// Builds each of the panel's posting forms with the CSRF token that _checkPost() asks for. The
// action and button text are escaped here, but fields and cls go in as they are, so callers must
// escape any stored or typed text they put in fields.
QString AdminPanel::_form(const QString& action, const QString& fields, const QString& button,
                          const QString& cls) const {
    // All values go in through one arg() call, which does not scan inserted text for more markers.
    // A setting whose text is "%5 off" therefore stays as it is; with chained calls its %5 would
    // be replaced by the button label.
    return u"<form class=\"inline\" method=\"post\" action=\"%1\"><input type=\"hidden\" name=\"csrf\" "
           u"value=\"%2\">"
           "%3 <button class=\"%4\">%5</button></form>"_s.arg(esc(action), esc(_csrf), fields, cls,
                                                              esc(button));
}

// Both bounds are allowed values. Empty text, letters and numbers too large for 64 bits fail the
// conversion and are refused along with values out of range, and the error names the field so that
// handle() can show it.
qint64 AdminPanel::_int(const QString& name, qint64 min, qint64 max) const {
    bool ok = false;
    const qint64 v = _field(name).trimmed().toLongLong(&ok);
    if (!ok || v < min || v > max) {
        throw ApiError{400, u"bad_request"_s, Json::object(), name};
    }
    return v;
}

// Wraps a signed-in page with its heading, the navigation and a sign-out button. The title is
// escaped for the heading, but content is inserted as HTML and must already be escaped. A done=1
// in the query, as _userAction() adds to its redirect, brings up the "Saved." line.
HttpResponse AdminPanel::_show(const QString& title, const QString& content) const {
    QString top;
    if (_r.queryValue(u"done"_s) == u"1"_s) {
        top = u"<p class=\"ok\">Saved.</p>"_s;
    }
    top += _form(u"/admin/logout"_s, {}, u"Sign out"_s, u"secondary"_s);
    return HttpResponse::html(200, html::page(title + u" · zentrel admin"_s,
                                              u"<h1>"_s + esc(title) + u"</h1>"_s + top + content, nav()));
}

// Routes a request in a fixed order. The two sign-in paths come first because they must work
// without a session. _session() follows, and it has to run before _checkPost(), which compares
// against the _csrf it loads. A POST then has its form parsed and checked before any page method
// sees it, so those methods read fields and write without repeating the check. An ApiError from a
// page method becomes the "Not saved" page.
HttpResponse AdminPanel::handle() {
    const QString path = _r.path;
    if (path == u"/admin/local-login"_s && _r.method == "GET") {
        return _login(_r.queryValue(u"key"_s));
    }
    if (path == u"/admin/login"_s) {
        _form_ = html::formOf(_r);
        return _r.method == "POST" ? _login(_field(u"key"_s)) : _loginPage(200, {});
    }
    if (!_session()) {
        // Without a session, /admin shows the sign-in form in place and other paths are sent to
        // /admin/login. The page first asked for is not remembered, as a sign-in leads to /admin.
        return path == u"/admin"_s ? _loginPage(200, {}) : HttpResponse::redirect("/admin/login");
    }
    if (_r.method == "POST") {
        _form_ = html::formOf(_r);
        try {
            // Any ApiError from the check ends here, also the one _field() throws for a NUL in the
            // token, so a bad token gets the 403 page and not a field error.
            _checkPost();
        } catch (const ApiError&) {
            return HttpResponse::html(403,
                                      html::page(u"Refused"_s, u"<p class=\"err\">This form has expired. "
                                                               "Open the page again.</p>"_s));
        }
        if (path == u"/admin/logout"_s) {
            _db.exec(u"DELETE FROM admin_sessions WHERE token_hash = ?"_s, {_tokenHash});
            HttpResponse r = HttpResponse::redirect("/admin/login");
            // A browser drops a cookie when it gets the same name and Path with Max-Age=0. Name
            // and Path must therefore stay equal to those set in _login(). The row is deleted
            // first, so the old token stops working even if the browser keeps it.
            r.addHeader("Set-Cookie",
                        QByteArray(kCookie) + "=; Path=/admin; HttpOnly; SameSite=Strict; Max-Age=0");
            return r;
        }
    } else if (_r.method != "GET") {
        // Thrown outside the try below, so this goes to the caller of handle() and does not turn
        // into the "Not saved" page.
        throw refuse(u"method_not_allowed"_s);
    }
    try {
        if (path == u"/admin"_s)
            return _overview();
        // These method tests let a GET fall through to the 404 at the end, since neither path has
        // a page to show.
        if (path == u"/admin/geo"_s && _r.method == "POST")
            return _geoAnswer();
        if (path == u"/admin/users"_s)
            return _users();
        if (path == u"/admin/user"_s)
            return _user();
        // The prefix "/admin/user/" is 12 characters long, so "/admin/user/ban" hands "ban" to
        // _userAction(). The plain "/admin/user" lacks the last slash and is matched above.
        if (path.startsWith(u"/admin/user/"_s) && _r.method == "POST")
            return _userAction(path.mid(12));
        if (path == u"/admin/invoices"_s)
            return _invoices();
        if (path == u"/admin/announcements"_s)
            return _announcements();
        if (path == u"/admin/plans"_s)
            return _plans();
        if (path == u"/admin/settings"_s)
            return _settings();
        if (path == u"/admin/proxies"_s)
            return _proxies();
        if (path == u"/admin/coupons"_s)
            return _coupons();
        if (path == u"/admin/offers"_s)
            return _offers();
        if (path == u"/admin/ads"_s)
            return _ads();
        if (path == u"/admin/reports"_s)
            return _reports();
    } catch (const ApiError& e) {
        // Actions under /admin/user/ have no page of their own, so their Back link goes to the
        // user list; other paths lead back to the form that was posted.
        return HttpResponse::html(
            e.status, html::page(u"Not saved"_s,
                                 u"<p class=\"err\">Not saved: the field <b>%1</b> is not valid "
                                 "(%2).</p><p><a href=\"%3\">Back</a></p>"_s.arg(
                                     esc(e.field), esc(e.code),
                                     esc(path.startsWith(u"/admin/user/"_s) ? u"/admin/users"_s : path)),
                                 nav()));
    }
    return HttpResponse::html(404, html::page(u"Not found"_s, u"<p>No such page.</p>"_s, nav()));
}

HttpResponse AdminPanel::_overview() {
    const double t = _c.now();
    auto count = [&](const QString& sql, const QVariantList& args = {}) {
        return QString::number(_db.scalar(sql, args).toLongLong());
    };
    QString content = u"<table>"_s;
    content += u"<tr><th>Accounts</th><td>%1</td></tr>"_s.arg(count(u"SELECT COUNT(*) FROM users"_s));
    content += u"<tr><th>Premium accounts</th><td>%1</td></tr>"_s.arg(
        count(u"SELECT COUNT(*) FROM users WHERE premium_until > ?"_s, {t}));
    // A row with ended_at = 0 has not been closed. The second condition leaves out those past
    // their hard expiry, which would otherwise be counted as open until something closes them.
    content += u"<tr><th>Open connections</th><td>%1</td></tr>"_s.arg(
        count(u"SELECT COUNT(*) FROM connections WHERE ended_at = 0 AND hard_expires_at > ?"_s, {t}));
    content += u"<tr><th>Payments to review</th><td>%1</td></tr>"_s.arg(
        count(u"SELECT COUNT(*) FROM invoices WHERE status = 'review'"_s));
    content +=
        u"<tr><th>Problem reports</th><td>%1</td></tr>"_s.arg(count(u"SELECT COUNT(*) FROM reports"_s));
    content += u"<tr><th>Maintenance</th><td>%1</td></tr>"_s.arg(
        _c.settingBool(u"maintenance_mode"_s) ? u"on"_s : u"off"_s);
    // The geolocation answer of /geo, which a demo client's route check reads: one click shows
    // the client's warning that traffic leaves from inside the country, another takes it back.
    const QString country = _c.settingText(u"geo_country"_s);
    // The button offers the opposite of the current answer. With "DE" stored it posts IR, and the
    // next page then offers DE. Any value other than IR, an empty one too, counts as not Iran and
    // gets the IR button.
    const bool iran = country.compare(u"IR"_s, Qt::CaseInsensitive) == 0;
    content += u"<tr><th>Route check answer</th><td>%1 (%2) %3</td></tr></table>"_s.arg(
        esc(country), esc(_c.settingText(u"geo_ip"_s)),
        _form(u"/admin/geo"_s,
              u"<input type=\"hidden\" name=\"country\" value=\"%1\">"_s.arg(iran ? u"DE"_s : u"IR"_s),
              iran ? u"Answer from Germany"_s : u"Answer from Iran"_s, iran ? QString() : u"danger"_s));
    return _show(u"Overview"_s, content);
}

HttpResponse AdminPanel::_geoAnswer() {
    // Trimmed and put in capitals before the test, so " ir" is stored as "IR" while "IRN" or an
    // empty field is refused.
    const QString country = _field(u"country"_s).trimmed().toUpper();
    static const QRegularExpression twoLetters(u"^[A-Z]{2}$"_s);
    if (!twoLetters.match(country).hasMatch()) {
        throw ApiError{400, u"bad_request"_s, Json::object(), u"country"_s};
    }
    _c.putSetting(u"geo_country"_s, quorvia::toStd(country));
    return _back(u"/admin"_s);
}

HttpResponse AdminPanel::_users() {
    const QString q = _r.queryValue(u"q"_s).trimmed().left(64);
    QString content =
        u"<form method=\"get\"><input name=\"q\" value=\"%1\" placeholder=\"name\"> <button>Find</button>"
        "</form><table><tr><th>Name</th><th>Premium until</th><th>Banned</th><th>Devices</th>"
        "<th>Last seen</th></tr>"_s.arg(esc(q));
    QString like = q;
    // Makes the typed text match literally in LIKE, so "a_b" becomes "a\_b" and does not find
    // "axb". The backslash must be doubled first, or the ones added for % and _ would be doubled
    // too. An empty search becomes "%%" and lists every name, up to the 200 seen last.
    like.replace(u'\\', u"\\\\"_s).replace(u'%', u"\\%"_s).replace(u'_', u"\\_"_s);
    for (const QSqlRecord& r :
         _db.rows(u"SELECT u.id, u.username, u.premium_until, u.is_banned, u.last_seen,"
                  " (SELECT COUNT(*) FROM devices d WHERE d.user_id = u.id AND d.revoked = '') FROM users u"
                  " WHERE u.username LIKE ? ESCAPE '\\' ORDER BY u.last_seen DESC LIMIT 200"_s,
                  {u"%"_s + like + u"%"_s})) {
        // The columns are not in SELECT order: the device count, value 5, is shown before last
        // seen, value 4. The id is filled in by itself first, which is harmless as a number cannot
        // contain a marker; the name goes in with the last call.
        content +=
            u"<tr><td><a href=\"/admin/user?id=%1\">%2</a></td><td>%3</td><td>%4</td><td>%5</td><td>%6</td></tr>"_s
                .arg(r.value(0).toLongLong())
                .arg(esc(r.value(1).toString()), adminTime(r.value(2).toDouble()),
                     r.value(3).toInt() ? u"yes"_s : u"no"_s, r.value(5).toString(),
                     adminTime(r.value(4).toDouble()));
    }
    return _show(u"Users"_s, content + u"</table>"_s);
}

HttpResponse AdminPanel::_user() {
    // A missing or non-numeric id becomes 0 and, with no such row, ends in the same 404 as an
    // unknown user.
    const qint64 id = _r.queryValue(u"id"_s).toLongLong();
    const auto u = _db.row(
        u"SELECT username, premium_until, is_banned, ban_reason, created_at FROM users WHERE id = ?"_s, {id});
    if (!u) {
        return HttpResponse::html(404, html::page(u"Not found"_s, u"<p>No such user.</p>"_s, nav()));
    }
    const QString idField = u"<input type=\"hidden\" name=\"id\" value=\"%1\">"_s.arg(id);
    QString c =
        u"<table><tr><th>Name</th><td id=\"username\">%1</td></tr><tr><th>Created</th><td>%2</td></tr>"
        "<tr><th>Premium until</th><td id=\"premium\">%3</td></tr><tr><th>Banned</th><td id=\"banned\">%4"
        "</td></tr></table>"_s.arg(esc(u->value(0).toString()), adminTime(u->value(4).toDouble()),
                                   adminTime(u->value(1).toDouble()),
                                   u->value(2).toInt() ? u"yes — "_s + esc(u->value(3).toString()) : u"no"_s);
    // Both buttons post to the same action, and the number of days tells them apart: 0 means end
    // Premium. Typing 0 beside "Add Premium" therefore ends it as well.
    c += u"<h2>Premium</h2>"_s +
         _form(u"/admin/user/premium"_s, idField + u"<input name=\"days\" value=\"30\" size=\"5\"> days"_s,
               u"Add Premium"_s) +
         u" "_s +
         _form(u"/admin/user/premium"_s, idField + u"<input type=\"hidden\" name=\"days\" value=\"0\">"_s,
               u"End Premium"_s, u"secondary"_s);
    c += u"<h2>Ban</h2>"_s +
         (u->value(2).toInt()
              ? _form(u"/admin/user/unban"_s, idField, u"Lift the ban"_s)
              : _form(u"/admin/user/ban"_s,
                      idField + u"<input name=\"reason\" placeholder=\"reason\" size=\"40\">"_s, u"Ban"_s,
                      u"danger"_s));
    c += u"<h2>Message</h2>"_s +
         _form(u"/admin/user/message"_s, idField + u"<input name=\"text\" size=\"60\">"_s, u"Send"_s);
    c += u"<h2>Devices</h2><table><tr><th>Device</th><th>Platform</th><th>Version</th><th>Last seen</th>"
         "<th>State</th></tr>"_s;
    for (const QSqlRecord& d :
         _db.rows(u"SELECT device_id, platform, app_version, last_seen, revoked FROM devices"
                  " WHERE user_id = ? ORDER BY last_seen DESC"_s,
                  {id})) {
        // An empty revoked field means the device is still in use, the same test by which _users()
        // counts devices. Otherwise the stored reason is shown, such as the "admin" written by the
        // sign-out action.
        c += u"<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td></tr>"_s.arg(
            esc(d.value(0).toString()), esc(d.value(1).toString()), esc(d.value(2).toString()),
            adminTime(d.value(3).toDouble()),
            d.value(4).toString().isEmpty() ? u"active"_s : esc(d.value(4).toString()));
    }
    c += u"</table>"_s + _form(u"/admin/user/signout"_s, idField, u"Sign out every device"_s, u"danger"_s);
    c += u"<h2>Recent connections</h2><table><tr><th>Started</th><th>Ended</th><th>Proxy</th><th>Counted "
         u"s</th>"
         "<th>Up / down</th></tr>"_s;
    for (const QSqlRecord& r :
         _db.rows(u"SELECT started_at, ended_at, end_reason, proxy, counted_seconds, bytes_up,"
                  " bytes_down FROM connections WHERE user_id = ? ORDER BY id DESC LIMIT 20"_s,
                  {id})) {
        c += u"<tr><td>%1</td><td>%2 %3</td><td>%4</td><td>%5</td><td>%6 / %7</td></tr>"_s.arg(
            adminTime(r.value(0).toDouble()), adminTime(r.value(1).toDouble()), esc(r.value(2).toString()),
            esc(r.value(3).toString()), r.value(4).toString(), r.value(5).toString(), r.value(6).toString());
    }
    return _show(u"User"_s, c + u"</table>"_s);
}

// Carries out one action for the user named in the form's id field. A failed check or unknown
// action throws, and handle() turns that into an error page. Success redirects to the user's page,
// so reloading it does not post the action again.
HttpResponse AdminPanel::_userAction(const QString& what) {
    const qint64 id = _int(u"id"_s, 1, std::numeric_limits<qint64>::max());
    // An UPDATE for an id that does not exist changes nothing and reports no error, so without
    // this test the operator would be told "Saved." A message could also be stored for nobody.
    if (!_db.row(u"SELECT 1 FROM users WHERE id = ?"_s, {id})) {
        throw ApiError{404, u"not_found"_s, Json::object(), u"id"_s};
    }
    const double t = _c.now();
    if (what == u"premium"_s) {
        const qint64 days = _int(u"days"_s, 0, 3650);
        if (days == 0) {
            _db.exec(u"UPDATE users SET premium_until = 0 WHERE id = ?"_s, {id});
        } else {
            // Days are passed on as seconds, so 30 becomes 2592000. The range check above keeps
            // the largest grant at 3650 days.
            _c.grantPremiumSeconds(id, static_cast<double>(days) * 86400.0);
        }
    } else if (what == u"ban"_s) {
        // A reason over 200 characters is cut, not refused, and an empty one is accepted. The
        // message action below is stricter and refuses text that is empty or over 4000 characters.
        _db.exec(u"UPDATE users SET is_banned = 1, ban_reason = ? WHERE id = ?"_s,
                 {_field(u"reason"_s).left(200), id});
        // Open connections end at their next heartbeat.
        _db.exec(
            u"UPDATE connections SET ended_at = ?, end_reason = 'banned' WHERE user_id = ? AND ended_at = 0"_s,
            {t, id});
    } else if (what == u"unban"_s) {
        _db.exec(u"UPDATE users SET is_banned = 0, ban_reason = '' WHERE id = ?"_s, {id});
    } else if (what == u"message"_s) {
        const QString text = _field(u"text"_s).trimmed();
        if (text.isEmpty() || text.size() > 4000) {
            throw ApiError{400, u"bad_request"_s, Json::object(), u"text"_s};
        }
        _db.exec(u"INSERT INTO messages (user_id, text, at) VALUES (?, ?, ?)"_s, {id, text, t});
    } else if (what == u"signout"_s) {
        _db.exec(u"UPDATE devices SET revoked = 'admin' WHERE user_id = ?"_s, {id});
        // The ended_at = 0 condition leaves finished connections with their own end time and
        // reason, as it does for a ban.
        _db.exec(
            u"UPDATE connections SET ended_at = ?, end_reason = 'admin' WHERE user_id = ? AND ended_at = 0"_s,
            {t, id});
    } else {
        throw refuse(u"not_found"_s);
    }
    return HttpResponse::redirect("/admin/user?id=" + QByteArray::number(id) + "&done=1");
}

HttpResponse AdminPanel::_settings() {
    const QStringList keys = settingKeys();
    if (_r.method == "POST") {
        // Check every field first, then store them together.
        std::vector<std::pair<QString, Json>> values;
        for (const QString& key : keys) {
            // The type of the stored value decides how the posted text is read, so a save cannot
            // change a setting's type. The form below picks its input by the same tests in the
            // same order, and the two must stay in step.
            const Json current = _c.setting(key);
            const QString raw = _field(key);
            Json v;
            if (current.is_boolean()) {
                // Browsers leave an unticked checkbox out of the post, so _field() gives an empty
                // string and that means false. A form missing other fields is not harmless either:
                // a missing text setting is stored as empty, and a missing whole number refuses
                // the save.
                v = raw == u"on"_s;
            } else if (current.is_number_integer()) {
                bool ok = false;
                v = raw.trimmed().toLongLong(&ok);
                if (!ok) {
                    throw ApiError{400, u"bad_request"_s, Json::object(), key};
                }
            } else if (current.is_string()) {
                if (raw.size() > 2000) {
                    throw ApiError{400, u"bad_request"_s, Json::object(), key};
                }
                v = toStd(raw.trimmed());
            } else {
                const auto parsed = quorvia::parseJson(raw.toUtf8(), 8);
                // Other kinds are typed as JSON and must parse to the type already stored, so an
                // array setting takes only another array.
                if (!parsed || parsed->type() != current.type()) {
                    throw ApiError{400, u"bad_request"_s, Json::object(), key};
                }
                v = *parsed;
            }
            values.emplace_back(key, v);
        }
        try {
            // The transaction is declared inside the try, so when putSetting() or commit() throws
            // it is already destroyed by the time the handler runs, and reloadSettings() reads the
            // tables after it has ended.
            Transaction tx(_db);
            for (const auto& [key, v] : values) {
                _c.putSetting(key, v);
            }
            tx.commit();
        } catch (...) {
            _c.reloadSettings(); // the cache must not keep values the database dropped
            throw;
        }
        return _back(u"/admin/settings"_s);
    }
    QString fields = u"<table>"_s;
    for (const QString& key : keys) {
        const Json v = _c.setting(key);
        QString input;
        if (v.is_boolean()) {
            // No value attribute is given, so a ticked box is sent as "on", the text that the save
            // above compares with.
            input = u"<input type=\"checkbox\" name=\"%1\"%2>"_s.arg(key, v.get<bool>() ? u" checked"_s
                                                                                        : QString());
        } else if (v.is_number_integer()) {
            input = u"<input name=\"%1\" value=\"%2\" size=\"10\">"_s.arg(key).arg(v.get<qint64>());
        } else if (v.is_string()) {
            input = u"<input name=\"%1\" value=\"%2\" size=\"60\" dir=\"auto\">"_s.arg(
                key, esc(fromStd(v.get<std::string>())));
        } else {
            // The key goes into the HTML unescaped here and in the other inputs, so names from
            // settingKeys() must be plain. The value is escaped, which also keeps a "</textarea>"
            // inside it from closing the field early.
            input = u"<textarea name=\"%1\">%2</textarea>"_s.arg(
                key, esc(QString::fromUtf8(quorvia::dumpJson(v))));
        }
        fields += u"<tr><th><label>%1</label></th><td>%2</td></tr>"_s.arg(key, input);
    }
    fields += u"</table>"_s;
    return _show(u"Settings"_s, _form(u"/admin/settings"_s, fields, u"Save settings"_s));
}

HttpResponse AdminPanel::_proxies() {
    if (_r.method == "POST") {
        const auto parsed = quorvia::parseJson(_field(u"proxies"_s).toUtf8(), 4);
        // The posted list takes the place of the old one as a whole, so a proxy missing from the
        // text is dropped. Text that does not parse and a list that replaceProxies() turns down
        // give the same error on the field.
        if (!parsed || !_c.replaceProxies(*parsed)) {
            throw ApiError{400, u"bad_request"_s, Json::object(), u"proxies"_s};
        }
        return _back(u"/admin/proxies"_s);
    }
    // Starting from an array makes an empty table show as "[]", which can be edited and posted
    // back; a default Json value would show as null. Rows whose data does not parse are skipped.
    Json list = Json::array();
    for (const QSqlRecord& r : _db.rows(u"SELECT data FROM proxies ORDER BY position"_s)) {
        if (auto p = quorvia::parseJson(r.value(0).toString().toUtf8())) {
            list.push_back(*p);
        }
    }
    const QString text = QString::fromStdString(list.dump(2));
    return _show(
        u"Proxies"_s,
        u"<p>A JSON list of objects with kind, ip, port, country, region, label, region_name, rank.</p>"_s +
            _form(u"/admin/proxies"_s,
                  u"<textarea name=\"proxies\" dir=\"ltr\">%1</textarea>"_s.arg(esc(text)),
                  u"Save the list"_s));
}

HttpResponse AdminPanel::_reports() {
    QString c;
    // The inner join leaves out reports whose user row no longer exists, and the limit keeps the
    // newest 100, so this page can show fewer than the count on the overview.
    for (const QSqlRecord& r :
         _db.rows(u"SELECT r.at, u.username, r.app_version, r.message, r.log_tail FROM reports r"
                  " JOIN users u ON u.id = r.user_id ORDER BY r.id DESC LIMIT 100"_s)) {
        c += u"<h3>%1 · %2 · %3</h3><p dir=\"auto\">%4</p><details><summary>log</summary><pre "
             u"dir=\"ltr\">%5</pre>"
             "</details>"_s.arg(adminTime(r.value(0).toDouble()), esc(r.value(1).toString()),
                                esc(r.value(2).toString()), esc(r.value(3).toString()),
                                esc(r.value(4).toString()));
    }
    return _show(u"Problem reports"_s, c.isEmpty() ? u"<p>No reports.</p>"_s : c);
}

} // namespace accountserver
