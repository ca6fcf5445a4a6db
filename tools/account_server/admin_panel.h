#pragma once
// The operator's panel over the server core; admin_panel.cpp has the sign-in, sessions and the
// account pages, admin_catalog.cpp the pages for what is sold and shown.
#include "tools/account_server/server_core.h"

#include <QUrlQuery>

namespace accountserver {

// A UTC time for the pages, or a dash for none.
QString adminTime(double t);

class AdminPanel {
public:
    AdminPanel(ServerCore& core, const HttpRequest& request) : _c(core), _db(core._db), _r(request) {}
    HttpResponse handle();

private:
    HttpResponse _login(const QString& key);
    HttpResponse _loginPage(int status, const QString& error);
    bool _session();
    void _checkPost();
    QString _form(const QString& action, const QString& fields, const QString& button,
                  const QString& cls = {}) const;
    QString _field(const QString& name) const;
    qint64 _int(const QString& name, qint64 min, qint64 max) const;
    HttpResponse _show(const QString& title, const QString& content) const;
    HttpResponse _back(const QString& path) const {
        return HttpResponse::redirect(path.toUtf8() + "?done=1");
    }

    HttpResponse _overview();
    HttpResponse _geoAnswer();
    HttpResponse _users();
    HttpResponse _user();
    HttpResponse _userAction(const QString& what);
    HttpResponse _invoices();
    HttpResponse _announcements();
    HttpResponse _plans();
    HttpResponse _settings();
    HttpResponse _proxies();
    HttpResponse _coupons();
    HttpResponse _offers();
    HttpResponse _ads();
    HttpResponse _reports();

    ServerCore& _c;
    Database& _db;
    const HttpRequest& _r;
    QUrlQuery _form_;
    QString _csrf;
    QByteArray _tokenHash;
};

} // namespace accountserver
