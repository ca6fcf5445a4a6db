// The local account server's admin panel: the local key sign-in, the session cookie, CSRF
// checks, escaping, and the operator's actions reaching the API.
#include "tests/e2e/test_account_server_client.h"

#include <QNetworkCookieJar>
#include <QRegularExpression>
#include <QUrlQuery>

using namespace servertest;
using namespace Qt::StringLiterals;

namespace {

// The key is read from the file on each call. Trimming drops a trailing line break, which would
// otherwise end up inside the sign-in URL.
QString adminKey(Fixture& f) {
    return QString::fromLatin1(f.dir.read(u"backend/admin_local_key.txt"_s).trimmed());
}

// Signs in with the local key (the cookie lands in the fixture's cookie jar) and gives a page.
Answer signedIn(Fixture& f, const QString& page) {
    Answer login = f.get(u"/admin/local-login?key="_s + adminKey(f));
    // A refused sign-in hands back its own answer, so the caller's checks run against the login's
    // status and body rather than against a page fetched without a session.
    if (login.status != 303) {
        return login;
    }
    return f.get(page);
}

// Takes the first token found in the page's markup. The accepted characters need no
// percent-encoding, so callers can append the result straight to a form body. A page without a
// token gives an empty string, and the form then goes out with an empty csrf field.
QByteArray csrfOf(const Answer& page) {
    const auto m =
        QRegularExpression(u"name=\"csrf\" value=\"([A-Za-z0-9_-]+)\""_s).match(QString::fromUtf8(page.raw));
    return m.captured(1).toLatin1();
}

// The fields go out exactly as given, so the caller has to encode them first: a space as + or %20,
// and UTF-8 text through QUrl::toPercentEncoding.
Answer form(Fixture& f, const QString& path, const QByteArray& fields) {
    return f.send("POST", path, fields, "application/x-www-form-urlencoded");
}

// Finds the id by scraping the user search, so the fixture must be signed in already. For uma, a
// link such as /admin/user?id=7">uma< gives 7. The closing < keeps a longer name that starts the
// same way from matching, and the name is escaped so that it is taken literally. Without a match
// the empty capture converts to 0.
qint64 userIdOf(Fixture& f, const QString& name) {
    Answer list = f.get(u"/admin/users?q="_s + name);
    const auto m =
        QRegularExpression(u"/admin/user\\?id=(\\d+)\">"_s + QRegularExpression::escape(name) + u"<"_s)
            .match(QString::fromUtf8(list.raw));
    return m.captured(1).toLongLong();
}

} // namespace

// Qt Test runs each private slot as a test of its own. Each one builds its own Fixture, so users,
// settings and cookies don't carry over and the slots don't depend on their order.
class AccountServerAdminTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void localKeySignIn();
    void changesNeedTheFormToken();
    void banEndsTheConnection();
    void operatorActions();
    void settingsAndProxies();
    void everythingShownIsEscaped();
    void externalAdSwitchedOnInPanel();
    void heartbeatsReachRecentConnections();
};

void AccountServerAdminTest::localKeySignIn() {
    Fixture f(true);
    Answer gate = f.get(u"/admin"_s);
    QCOMPARE(gate.status, 200);
    QVERIFY(gate.raw.contains("name=\"key\""));
    QCOMPARE(f.get(u"/admin/users"_s).status, 303); // to the sign-in page

    Answer wrong = f.get(u"/admin/local-login?key=not-the-key"_s);
    QCOMPARE(wrong.status, 401);
    // A failed attempt must not leave a cookie behind, or the jar would hold one before the real
    // sign-in below.
    QVERIFY(wrong.header("Set-Cookie").isEmpty());

    Answer login = f.get(u"/admin/local-login?key="_s + adminKey(f));
    // The redirect itself is compared here, so the fixture's client has to hand back a 303 instead
    // of following it.
    QCOMPARE(login.status, 303);
    QCOMPARE(login.header("Location"), QByteArray("/admin"));
    const QByteArray cookie = login.header("Set-Cookie");
    // HttpOnly hides the cookie from page scripts, and SameSite=Strict stops browsers from sending
    // it with requests that start on other sites.
    QVERIFY(cookie.contains("HttpOnly"));
    QVERIFY(cookie.contains("SameSite=Strict"));
    QVERIFY(!cookie.contains(adminKey(f).toLatin1())); // the cookie is a session, not the key
    Answer overview = f.get(u"/admin"_s);
    QCOMPARE(overview.status, 200);
    QVERIFY(overview.raw.contains("Open connections"));
    QVERIFY(overview.header("Content-Security-Policy").contains("frame-ancestors 'none'"));
    // The tag is left open so that a script element with attributes would be caught too.
    QVERIFY(!overview.raw.contains("<script"));

    // The typed-key form works as well; sign-out ends the session.
    f.nam.setCookieJar(new QNetworkCookieJar);
    // The new, empty jar has dropped the first session, so the page fetched next can only open
    // through this second sign-in. The key is percent-encoded because it travels in a form body.
    QVERIFY(form(f, u"/admin/login"_s, "key=" + QUrl::toPercentEncoding(adminKey(f))).status == 303);
    Answer again = f.get(u"/admin/users"_s);
    QCOMPARE(again.status, 200);
    QCOMPARE(form(f, u"/admin/logout"_s, "csrf=" + csrfOf(again)).status, 303);
    QCOMPARE(f.get(u"/admin/users"_s).status, 303);
}

void AccountServerAdminTest::changesNeedTheFormToken() {
    Fixture f(true);
    Answer reg = f.registerUser(u"uma"_s);
    Answer page = signedIn(f, u"/admin/users"_s);
    const qint64 id = userIdOf(f, u"uma"_s);
    QVERIFY(id > 0);
    // The attempts below share this body and differ only in token or origin, so a different status
    // can be put down to that one difference.
    const QByteArray body = "id=" + QByteArray::number(id) + "&days=30";
    QCOMPARE(form(f, u"/admin/user/premium"_s, body).status, 403);
    QCOMPARE(form(f, u"/admin/user/premium"_s, body + "&csrf=forged").status, 403);
    // Reads the state through the API with the user's own session, to show that the two refusals
    // also changed nothing.
    QVERIFY(f.get(u"/api/user/state"_s, reg.str("session_token")).json["user"]["is_premium"] == false);

    // A foreign origin is refused even with the token.
    QNetworkRequest req(f.url(u"/admin/user/premium"_s));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
    // The request is built by hand because form() has no parameter for an extra header. It keeps
    // the same content type, so the Origin is what sets it apart from the accepted post below.
    req.setRawHeader("Origin", "https://evil.example");
    QNetworkReply* reply = f.nam.post(req, body + "&csrf=" + csrfOf(page));
    // Creating the spy after the post is fine: finished is only emitted once the event loop runs,
    // which happens inside wait().
    QSignalSpy done(reply, &QNetworkReply::finished);
    QVERIFY(done.wait(5000));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 403);
    reply->deleteLater();

    // The same body and token now pass without the foreign Origin, which shows that the token was
    // good and the 403 above came from the origin.
    QCOMPARE(form(f, u"/admin/user/premium"_s, body + "&csrf=" + csrfOf(page)).status, 303);
    QVERIFY(f.get(u"/api/user/state"_s, reg.str("session_token")).json["user"]["is_premium"] == true);
}

void AccountServerAdminTest::banEndsTheConnection() {
    Fixture f(true);
    const QString token = f.tokenFor(u"victor"_s);
    // The connection has to be open before the ban, since its id is what the heartbeat below
    // reports on.
    Answer auth =
        f.post(u"/api/tunnel/authorize"_s, {{"app_version", "5.6.10"}, {"proxy", "auto_am"}}, token);
    QVERIFY(auth.ok());
    Answer page = signedIn(f, u"/admin/users"_s);
    const qint64 id = userIdOf(f, u"victor"_s);
    QCOMPARE(
        form(f, u"/admin/user/ban"_s, "id=" + QByteArray::number(id) + "&reason=abuse&csrf=" + csrfOf(page))
            .status,
        303);
    // The heartbeat is how an already connected client learns of the ban: it still gets a JSON
    // answer, with the order to disconnect, the reason and the operator's text.
    Answer hb = f.post(u"/api/tunnel/heartbeat"_s,
                       {{"connection_id", auth.json["connection_id"]}, {"counted", 3}}, token);
    QVERIFY(hb.json["ok"] == false);
    QVERIFY(hb.json["must_disconnect"] == true);
    QVERIFY(hb.json["reason"] == "banned");
    QVERIFY(hb.json["user"]["is_banned"] == true);
    QVERIFY(hb.json["user"]["ban_reason"] == "abuse");
    QCOMPARE(f.post(u"/api/tunnel/authorize"_s, {{"app_version", "5.6.10"}}, token).code(), u"banned"_s);

    Answer user = f.get(u"/admin/user?id="_s + QString::number(id));
    QCOMPARE(form(f, u"/admin/user/unban"_s, "id=" + QByteArray::number(id) + "&csrf=" + csrfOf(user)).status,
             303);
    // The same session token works again, so the ban blocked the user without revoking the
    // session. Only the sign-out below does that.
    QVERIFY(f.post(u"/api/tunnel/authorize"_s, {{"app_version", "5.6.10"}}, token).ok());

    // Signing out every device revokes the sessions.
    QCOMPARE(
        form(f, u"/admin/user/signout"_s, "id=" + QByteArray::number(id) + "&csrf=" + csrfOf(user)).status,
        303);
    Answer revoked = f.get(u"/api/user/state"_s, token);
    QCOMPARE(revoked.status, 401);
    QCOMPARE(revoked.code(), u"session_revoked"_s);
}

void AccountServerAdminTest::operatorActions() {
    Fixture f(true);
    // The value carries its own double quotes, as a JSON string does. Both settings are in place
    // before the invoice is created.
    QVERIFY(f.server->setSetting(u"payment_mode"_s, u"\"manual\""_s));
    QVERIFY(f.server->setSetting(u"wallet_address"_s, u"\"TWalletForTests000001\""_s));
    const QString token = f.tokenFor(u"wendy"_s);
    Answer inv = f.post(u"/api/payments/create"_s, {{"plan_id", 1}}, token);
    const QString order = text(inv.json["invoice"], "order_id");
    QVERIFY(f.post(u"/api/payments/submit"_s,
                   {{"order_id", quorvia::toStd(order)}, {"tx_hash", "feedbeefcafe00112233"}}, token)
                .ok());

    Answer page = signedIn(f, u"/admin/invoices"_s);
    QVERIFY(page.raw.contains(order.toUtf8()));
    QVERIFY(page.raw.contains("Approve"));
    // The operator's action is called paid, while the invoice status that the API then reports is
    // completed. Approving also grants premium.
    QCOMPARE(form(f, u"/admin/invoices"_s, "order_id=" + order.toUtf8() + "&action=paid&csrf=" + csrfOf(page))
                 .status,
             303);
    Answer status = f.get(u"/api/payments/status?order_id="_s + order, token);
    QVERIFY(status.json["invoice"]["status"] == "completed");
    QVERIFY(status.json["user"]["is_premium"] == true);

    // A message from support shows as unread, then as read once fetched.
    const qint64 id = userIdOf(f, u"wendy"_s);
    // The token comes from the invoices page and is used for the message, announcement and plan
    // forms too, so it must not be tied to one page. The Persian text checks that UTF-8 survives
    // the form and comes back unchanged.
    QCOMPARE(form(f, u"/admin/user/message"_s,
                  "id=" + QByteArray::number(id) + "&text=" +
                      QUrl::toPercentEncoding(u"سلام، پرداخت تأیید شد."_s) + "&csrf=" + csrfOf(page))
                 .status,
             303);
    // The order matters: reading the state must leave the message unread, and only fetching the
    // messages brings the count from 1 to 0.
    QVERIFY(f.get(u"/api/user/state"_s, token).json["unread_messages"] == 1);
    Answer messages = f.get(u"/api/user/messages"_s, token);
    QCOMPARE(text(messages.json["messages"][0], "text"), u"سلام، پرداخت تأیید شد."_s);
    QVERIFY(f.get(u"/api/user/state"_s, token).json["unread_messages"] == 0);
    // NUL, which the API's readers refuse, is refused here already.
    QCOMPARE(form(f, u"/admin/user/message"_s, "id=" + QByteArray::number(id) + "&text=a%00b&csrf=" + csrfOf(page))
                 .status,
             400);
    // The count is still 0, so the refused message was not stored either.
    QVERIFY(f.get(u"/api/user/state"_s, token).json["unread_messages"] == 0);

    // Announcements and plans edited in the panel reach the configuration.
    QCOMPARE(
        form(f, u"/admin/announcements"_s, "text=Server+moved&severity=warn&active=on&csrf=" + csrfOf(page))
            .status,
        303);
    QCOMPARE(
        form(f, u"/admin/plans"_s,
             "id=1&name=Monthly&days=31&price_usd=5.50&price_toman=300000&description=&csrf=" + csrfOf(page))
            .status,
        303); // not "active": taken off sale
    // The price x is not a number, so this plan must be refused as a whole.
    QCOMPARE(form(f, u"/admin/plans"_s, "name=Weekly&days=7&price_usd=x&price_toman=0&csrf=" + csrfOf(page))
                 .status,
             400);
    Answer config = f.get(u"/api/public/config"_s);
    QVERIFY(config.json["announcements"].back()["text"] == "Server moved");
    QVERIFY(config.json["announcements"].back()["severity"] == "warn");
    // Plan 1 is off sale and Weekly was never added, which leaves two plans with id 2 first.
    QVERIFY(config.json["plans"].size() == 2);
    QVERIFY(config.json["plans"][0]["id"] == 2);
}

void AccountServerAdminTest::settingsAndProxies() {
    Fixture f(true);
    Answer page = signedIn(f, u"/admin/settings"_s);
    QVERIFY(page.raw.contains("name=\"maintenance_mode\""));
    // Send the form back as shown, with maintenance switched on and a new message.
    QUrlQuery fields;
    const QString html = QString::fromUtf8(page.raw);
    // Matches only inputs whose name comes first and is directly followed by the value. Together
    // with the checkbox pattern below it depends on the panel's exact attribute order, so a change
    // in that markup means changing these patterns.
    QRegularExpression input(u"<input name=\"([a-z_]+)\" value=\"([^\"]*)\""_s);
    for (auto it = input.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        // Undoes the escaping, with &amp; last on purpose: &amp;quot; becomes the literal text
        // &quot;, whereas the other order would turn it into a quotation mark.
        fields.addQueryItem(m.captured(1),
                            m.captured(2).replace(u"&quot;"_s, u"\""_s).replace(u"&amp;"_s, u"&"_s));
    }
    QRegularExpression checked(u"<input type=\"checkbox\" name=\"([a-z_]+)\" checked>"_s);
    // As in a browser, only ticked boxes are sent. A box that is missing from the form counts as
    // off.
    for (auto it = checked.globalMatch(html); it.hasNext();) {
        fields.addQueryItem(it.next().captured(1), u"on"_s);
    }
    fields.addQueryItem(u"maintenance_mode"_s, u"on"_s);
    // addQueryItem appends and does not replace, so the old value has to go first or the field
    // would be sent twice.
    fields.removeAllQueryItems(u"maintenance_message"_s);
    fields.addQueryItem(u"maintenance_message"_s, u"Back at noon"_s);
    fields.addQueryItem(u"crypto_options"_s, u"[]"_s);
    fields.addQueryItem(u"csrf"_s, QString::fromLatin1(csrfOf(page)));
    Answer saved = form(f, u"/admin/settings"_s, fields.toString(QUrl::FullyEncoded).toUtf8());
    QCOMPARE(saved.status, 303);
    Answer config = f.get(u"/api/public/config"_s);
    QVERIFY(config.json["settings"]["maintenance_mode"] == true);
    QVERIFY(config.json["settings"]["maintenance_message"] == "Back at noon");
    QVERIFY(config.json["settings"]["heartbeat_interval_seconds"] == 30); // the others unchanged

    // A bad number leaves every setting as it was.
    fields.removeAllQueryItems(u"heartbeat_interval_seconds"_s);
    fields.addQueryItem(u"heartbeat_interval_seconds"_s, u"soon"_s);
    // Leaving this field out would switch maintenance off if the form were applied in part. That
    // it is still on afterwards shows that the bad number stopped the whole form.
    fields.removeAllQueryItems(u"maintenance_mode"_s);
    QCOMPARE(form(f, u"/admin/settings"_s, fields.toString(QUrl::FullyEncoded).toUtf8()).status, 400);
    QVERIFY(f.get(u"/api/public/config"_s).json["settings"]["maintenance_mode"] == true);

    const QByteArray list =
        R"([{"kind":"socks5","ip":"10.1.2.3","port":1080,"country":"FI","extra":"dropped"}])";
    QCOMPARE(form(f, u"/admin/proxies"_s,
                  "proxies=" + QUrl::toPercentEncoding(QString::fromLatin1(list)) + "&csrf=" + csrfOf(page))
                 .status,
             303);
    config = f.get(u"/api/public/config"_s);
    QVERIFY(config.json["proxies"].size() == 1);
    QVERIFY(config.json["proxies"][0]["ip"] == "10.1.2.3");
    // The unknown key was dropped when the list was saved, while the entry itself was kept.
    QVERIFY(!config.json["proxies"][0].contains("extra"));
    // The body decodes to {not json, which doesn't parse. The list saved before must stay in
    // place.
    QCOMPARE(form(f, u"/admin/proxies"_s, "proxies=%7Bnot+json&csrf=" + csrfOf(page)).status, 400);
    QVERIFY(f.get(u"/api/public/config"_s).json["proxies"].size() == 1);

    // The geolocation answer of the demo's route check, switched to Iran and back on the overview.
    QVERIFY(f.get(u"/geo"_s).json == (Json{{"ip", "203.0.113.10"}, {"country", "DE"}}));
    QCOMPARE(f.get(u"/geo/204"_s).status, 204);
    Answer overview = f.get(u"/admin"_s);
    // The overview offers the country that is not in use: Iran while the answer is DE, Germany
    // once it is IR.
    QVERIFY(overview.raw.contains("Answer from Iran"));
    QCOMPARE(form(f, u"/admin/geo"_s, "country=IR&csrf=" + csrfOf(overview)).status, 303);
    QVERIFY(f.get(u"/geo"_s).json["country"] == "IR");
    overview = f.get(u"/admin"_s);
    QVERIFY(overview.raw.contains("Answer from Germany"));
    // A country name is refused, while a two-letter code is taken in lower case as well: de comes
    // back as DE.
    QCOMPARE(form(f, u"/admin/geo"_s, "country=Iran&csrf=" + csrfOf(overview)).status, 400);
    QCOMPARE(form(f, u"/admin/geo"_s, "country=de&csrf=" + csrfOf(overview)).status, 303);
    QVERIFY(f.get(u"/geo"_s).json["country"] == "DE");
}

void AccountServerAdminTest::everythingShownIsEscaped() {
    Fixture f(true);
    const QString token = f.tokenFor(u"xena"_s);
    // Markup comes in by two routes, a user's report through the API and the operator's own form
    // below, and both have to be escaped when shown.
    QVERIFY(f.post(u"/api/support/report"_s,
                   {{"message", "<script>alert(1)</script>"}, {"log_tail", "<b>log</b>"}}, token)
                .ok());
    Answer page = signedIn(f, u"/admin/announcements"_s);
    QCOMPARE(form(f, u"/admin/announcements"_s,
                  "text=%3Cimg+src%3Dx+onerror%3Dalert(2)%3E&severity=info&active=on&csrf=" + csrfOf(page))
                 .status,
             303);
    Answer reports = f.get(u"/admin/reports"_s);
    QVERIFY(!reports.raw.contains("<script>alert(1)"));
    // The escaped form is looked for as well, because the absence check alone would also pass if
    // the report were not listed at all.
    QVERIFY(reports.raw.contains("&lt;script&gt;alert(1)&lt;/script&gt;"));
    QVERIFY(reports.raw.contains("&lt;b&gt;log&lt;/b&gt;"));
    Answer announcements = f.get(u"/admin/announcements"_s);
    QVERIFY(!announcements.raw.contains("<img src=x"));
    QVERIFY(announcements.raw.contains("&lt;img src=x onerror=alert(2)&gt;"));
    // The API gives the text as it was written.
    QVERIFY(f.get(u"/api/public/config"_s).json["announcements"].back()["text"] ==
            "<img src=x onerror=alert(2)>");
}

void AccountServerAdminTest::externalAdSwitchedOnInPanel() {
    Fixture f(true);
    const QString token = f.tokenFor(u"yusuf"_s);
    // The starting point: before the operator enables the slot, no ad is required.
    QVERIFY(f.post(u"/api/ads/slot"_s, {{"placement", "after_disconnect"}}, token).json["required"] == false);
    Answer page = signedIn(f, u"/admin/ads"_s);
    QVERIFY(page.raw.contains("https://zentrel.example/offers"));
    const QByteArray slot = "what=slot&placement=after_disconnect&enabled=on&kind=link&creative_id=0"
                            "&url=https%3A%2F%2Fads.example%2Fwatch&min_watch_seconds=8&csrf=" +
                            csrfOf(page);
    QCOMPARE(form(f, u"/admin/ads"_s, slot).status, 303);
    Answer ad = f.post(u"/api/ads/slot"_s, {{"placement", "after_disconnect"}}, token);
    QVERIFY(ad.json["required"] == true);
    QVERIFY(ad.json["url"] == "https://ads.example/watch");
    QVERIFY(ad.json["min_watch_seconds"] == 8);
    // The external link takes the place of the house ad, so the answer must not carry both.
    QVERIFY(!ad.json.contains("house"));
    QVERIFY(!ad.str("nonce").isEmpty());
    // Only https links are taken.
    QByteArray plain = slot;
    // Only the scheme differs from the body accepted above, so the 400 can be put down to it. The
    // edit is made on a copy, and slot itself stays as it was.
    plain.replace("https%3A", "http%3A");
    QCOMPARE(form(f, u"/admin/ads"_s, plain).status, 400);
}

// A server switched while connected shows in the admin's recent connections, and a heartbeat
// counts as the device (and its user) being seen.
void AccountServerAdminTest::heartbeatsReachRecentConnections() {
    Fixture f;
    const QString token = f.tokenFor(u"hana"_s);
    Answer a = f.post(u"/api/tunnel/authorize"_s,
                      {{"app_version", "5.6.10"}, {"proxy", "auto_eu"}, {"mode", "all"}, {"lang", "en"},
                       {"client_time", 1.8e9}},
                      token);
    QVERIFY2(a.ok(), a.raw.constData());
    const qint64 connection = a.json["connection_id"].get<qint64>();
    // Only the cookie matters here, so the returned page is ignored. The admin pages fetched below
    // rely on that session.
    signedIn(f, u"/admin"_s);
    const qint64 id = userIdOf(f, u"hana"_s);
    // The panel's times are UTC minutes.
    const auto shown = [&f] { return f.clock.now().toUTC().toString(u"yyyy-MM-dd HH:mm"_s); };
    const QString seenBefore = shown();
    // Two minutes change the shown minute wherever the clock started: 12:00:59 becomes 12:02:59. A
    // few seconds might leave the text the same.
    f.clock.advanceSecs(120);
    QVERIFY(f.post(u"/api/tunnel/heartbeat"_s, {{"connection_id", connection}, {"proxy", "198.51.100.7:443"}}, token)
                .ok());
    QVERIFY(f.post(u"/api/tunnel/heartbeat"_s, {{"connection_id", connection}}, token).ok()); // no proxy: kept
    const QByteArray page = f.get(u"/admin/user?id="_s + QString::number(id)).raw;
    // The address from the first heartbeat must have replaced auto_eu and outlasted the second
    // heartbeat, which named no proxy.
    QVERIFY2(page.contains("198.51.100.7:443") && !page.contains("auto_eu"), page.constData());
    const QString seenNow = shown();
    QVERIFY(seenNow != seenBefore);
    QVERIFY(page.contains(seenNow.toUtf8()));
    // The user list must show the new time too, not just the user's own page.
    QVERIFY(f.get(u"/admin/users?q=hana"_s).raw.contains(seenNow.toUtf8()));
}

// Runs the slots under a QCoreApplication, which gives the network calls an event loop without
// needing a display. The moc file is included below because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(AccountServerAdminTest)
#include "test_account_server_admin.moc"
