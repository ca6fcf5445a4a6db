#pragma once
// A small HTTP client and fixture for the tests that drive the local account server directly.
#include "quorvia/base/clock.h"
#include "quorvia/base/json.h"
#include "tests/support/test_env.h"
#include "tools/account_server/account_server.h"

#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

#include <functional>
#include <memory>

namespace servertest {

using quorvia::Json;
using namespace Qt::StringLiterals;

struct Answer {
    int status = 0;
    QByteArray raw;
    Json json;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QList<QNetworkReply::RawHeaderPair> headers;

    // Gives the first match, ignoring case as HTTP does. A missing header and an empty one both
    // come back as an empty array.
    QByteArray header(const QByteArray& name) const {
        for (const auto& [k, v] : headers) {
            if (k.compare(name, Qt::CaseInsensitive) == 0) {
                return v;
            }
        }
        return {};
    }
    // Empty when the answer carries no code, so comparing it with an expected refusal also fails
    // on a success.
    QString code() const {
        return json.contains("code") ? quorvia::fromStd(json["code"].get<std::string>()) : QString();
    }
    // Looks only at the body: a page served with status 200 is still not ok here.
    bool ok() const { return json.is_object() && json.contains("ok") && json["ok"] == true; }
    QString str(const char* key) const {
        return json.contains(key) && json[key].is_string() ? quorvia::fromStd(json[key].get<std::string>())
                                                           : QString();
    }
};

inline QString text(const Json& j, const char* key) {
    return j.contains(key) && j[key].is_string() ? quorvia::fromStd(j[key].get<std::string>()) : QString();
}

class Fixture {
public:
    // `tune` is kept, not just called once, so that a restarted server gets the same limits.
    explicit Fixture(bool seed = false, std::function<void(accountserver::ListenerLimits&)> tune = {})
        : _tune(std::move(tune)) {
        nam.setProxy(QNetworkProxy::NoProxy);
        // A redirect comes back as its own answer instead of being followed, so a test can check
        // its status and headers.
        nam.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        start(seed);
    }

    bool start(bool seed = false) {
        server = std::make_unique<accountserver::AccountServer>(dir.path());
        if (_tune) {
            accountserver::ListenerLimits limits;
            _tune(limits);
            server->setListenerLimits(limits);
        }
        // Server time moves when the test moves it, so a half-hour expiry needs no waiting.
        server->setClock(clock.clock());
        server->setKdfIterations(1000);
        server->setKdfPerSecond(100000); // tests register and sign in faster than people do
        server->setSeedDemoData(seed);
        server->setCaptchaHook(
            [this](const QString& id, const QString& digits) { captchas.insert(id, digits); });
        // Port 0 lets the system pick a free port, so ask the server for its port and never assume
        // one.
        return server->start(0);
    }
    // The old server is destroyed before the new one opens the same folder. Demo seeding is off
    // this time, whatever the constructor was given, and the port may differ.
    void restart() {
        server.reset();
        start();
    }

    // The port is filled in before the path is added, so a percent escape in the path, such as
    // %2F, is not taken for a place marker.
    QUrl url(const QString& path) const { return QUrl(u"http://127.0.0.1:%1"_s.arg(server->port()) + path); }

    Answer send(const QByteArray& method, const QString& path, const QByteArray& body, const QByteArray& type,
                const QString& token = {}) {
        QNetworkRequest req(url(path));
        req.setRawHeader("Accept", "application/json");
        if (!type.isEmpty()) {
            req.setHeader(QNetworkRequest::ContentTypeHeader, type);
        }
        if (!token.isEmpty()) {
            req.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        }
        QNetworkReply* reply = nam.sendCustomRequest(req, method, body);
        QSignalSpy done(reply, &QNetworkReply::finished);
        // A spy sees only signals sent after it was made, so a reply that is already finished must
        // not be waited for.
        if (!reply->isFinished()) {
            done.wait(15000);
        }
        Answer a;
        a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        a.raw = reply->readAll();
        a.error = reply->error();
        a.headers = reply->rawHeaderPairs();
        // A body that is not JSON leaves `json` null; `raw` still holds the bytes.
        if (auto j = quorvia::parseJson(a.raw)) {
            a.json = *j;
        }
        reply->deleteLater();
        return a;
    }
    Answer get(const QString& path, const QString& token = {}) { return send("GET", path, {}, {}, token); }
    Answer post(const QString& path, const Json& body, const QString& token = {}) {
        return send("POST", path, quorvia::dumpJson(body), "application/json; charset=utf-8", token);
    }

    // Bytes written straight to the socket, for requests a normal client would not send.
    // `from` picks the client's own loopback address (127.0.0.2 is another peer).
    QByteArray rawExchange(const QByteArray& bytes, const QHostAddress& from = {}) {
        QTcpSocket s;
        if (!from.isNull()) {
            s.bind(from, 0);
        }
        s.connectToHost(u"127.0.0.1"_s, server->port());
        QByteArray out;
        bool written = false;
        QElapsedTimer t;
        t.start();
        // The server runs on this thread, so wait by spinning the event loop, never by blocking.
        while (t.elapsed() < 10000) {
            if (!written && s.state() == QAbstractSocket::ConnectedState) {
                s.write(bytes);
                written = true;
            }
            out += s.readAll();
            // The server closing the connection marks the end of the answer. If it stays open, the
            // loop runs its full ten seconds.
            if (written && s.state() == QAbstractSocket::UnconnectedState) {
                break;
            }
            QTest::qWait(10);
        }
        return out + s.readAll();
    }

    static Json signInBody(const QString& user, const QString& password, const QString& device) {
        return {{"username", quorvia::toStd(user)},
                {"password", quorvia::toStd(password)},
                {"device_id", quorvia::toStd(device)},
                {"platform", "windows"},
                {"app_version", "5.6.10"}};
    }

    // Registers an account and gives the answer (session token, device secret, user).
    Answer registerUser(const QString& user, const QString& password = u"s3cret-pass"_s,
                        const QString& device = u"WIN-0123456789ABCDEF0123"_s) {
        return post(u"/api/auth/register"_s, signInBody(user, password, device));
    }
    QString tokenFor(const QString& user, const QString& device = u"WIN-0123456789ABCDEF0123"_s) {
        return registerUser(user, u"s3cret-pass"_s, device).str("session_token");
    }

    // Members are destroyed in reverse order, so the folder and the clock must stay above the
    // server that uses them.
    quorvia::testing::TempFolder dir;
    quorvia::ManualClock clock;
    std::unique_ptr<accountserver::AccountServer> server;
    QNetworkAccessManager nam;
    QHash<QString, QString> captchas;

private:
    std::function<void(accountserver::ListenerLimits&)> _tune;
};

} // namespace servertest
