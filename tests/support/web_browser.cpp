/*
 * Launches ChromeDriver on a loopback port and controls a headless Chromium by sending it
 * WebDriver commands as JSON over HTTP. start() must succeed before any page method is used, since
 * it sets the port and the session id that their request paths contain. Those methods all go
 * through call(), which blocks its caller but spins the event loop, then judge success by the
 * shape of the answer's "value" member. Failures come back as false, an empty value or nullopt,
 * with driver errors described in _error.
 */
#include "tests/support/web_browser.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace quorvia::testing {

namespace {

// The W3C WebDriver element key.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// The environment variable wins outright: if it names a path that does not exist, the result is
// empty and PATH is not searched. Otherwise the names are tried in order and the first one found
// is used.
QString findProgram(const char* setting, const QStringList& names) {
    const QString configured = qEnvironmentVariable(setting);
    if (!configured.isEmpty()) {
        return QFile::exists(configured) ? configured : QString();
    }
    for (const QString& name : names) {
        const QString found = QStandardPaths::findExecutable(name);
        if (!found.isEmpty()) {
            return found;
        }
    }
    return {};
}

// Listening on port 0 makes the system pick an unused port. The probe closes when it goes out of
// scope, which lets chromedriver bind that number afterwards.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

QString WebBrowser::chromiumPath() {
    return findProgram("ZENTREL_CHROMIUM", {u"chromium"_s, u"chromium-browser"_s, u"google-chrome"_s});
}

QString WebBrowser::chromedriverPath() {
    return findProgram("ZENTREL_CHROMEDRIVER", {u"chromedriver"_s});
}

QString WebBrowser::unavailableReason() {
    if (chromiumPath().isEmpty()) {
        return u"no Chromium found (install the Debian package chromium, or set ZENTREL_CHROMIUM)"_s;
    }
    if (chromedriverPath().isEmpty()) {
        return u"no ChromeDriver found (install the Debian package chromium-driver, or set ZENTREL_CHROMEDRIVER)"_s;
    }
    return {};
}

WebBrowser::WebBrowser() {
    // The driver is on loopback, so an application-wide proxy set by a test must not receive these
    // requests.
    _nam.setProxy(QNetworkProxy::NoProxy);
}

// The session is deleted while the driver still runs, because that request is what makes it close
// the browser; killing the driver first would leave nobody to answer it. The profile directory is
// a member, so it is removed only after this body has finished.
WebBrowser::~WebBrowser() {
    if (!_session.isEmpty()) {
        call("DELETE", u"/session/"_s + _session, std::nullopt, 10000);
    }
    if (_driver) {
        _driver->kill();
        _driver->waitForFinished(5000);
    }
}

bool WebBrowser::start() {
    const QString reason = unavailableReason();
    if (!reason.isEmpty()) {
        _error = reason;
        return false;
    }
    _port = freePort();
    _driver = std::make_unique<QProcess>();
    _driver->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _driver->setStandardOutputFile(QProcess::nullDevice());
    _driver->start(chromedriverPath(), {u"--port=%1"_s.arg(_port), u"--silent"_s});
    if (!_driver->waitForStarted(10000)) {
        _error = u"chromedriver did not start"_s;
        return false;
    }
    // Wait until the driver answers.
    QElapsedTimer t;
    // Early polls can fail because the driver is not listening yet. Each failure writes _error,
    // and success does not clear it, so lastError() is meaningful only after a method has reported
    // failure.
    t.start();
    bool ready = false;
    while (t.elapsed() < 15000 && !ready) {
        const auto status = call("GET", u"/status"_s, std::nullopt, 2000);
        ready = status && (*status)["value"].value("ready", false);
        if (!ready) {
            QTest::qWait(100);
        }
    }
    if (!ready) {
        _error = u"chromedriver never became ready"_s;
        return false;
    }
    // Only loopback pages are opened; the flags keep the browser from calling out on its own.
    Json args = Json::array({"--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                             "--disable-background-networking", "--disable-component-update", "--disable-sync",
                             "--disable-dev-shm-usage", "--window-size=1100,900",
                             toStd(u"--user-data-dir="_s + _profile.path())});
    if (::geteuid() == 0) {
        args.push_back("--no-sandbox"); // Chromium refuses to start as root otherwise
    }
    // The logging preference asks the driver to keep browser log entries of every level, which
    // consoleMessages() reads later.
    Json caps = {{"capabilities",
                  {{"alwaysMatch",
                    {{"browserName", "chrome"},
                     {"goog:chromeOptions", {{"binary", toStd(chromiumPath())}, {"args", args}}},
                     {"goog:loggingPrefs", {{"browser", "ALL"}}}}}}}};
    // Creating the session also launches Chromium, hence a longer limit than the default 30
    // seconds.
    const auto session = call("POST", u"/session"_s, caps, 60000);
    // A refusal is also valid JSON, with an error object under "value", so the presence of
    // sessionId decides. _session stays empty on failure, and the destructor then sends no DELETE.
    if (!session || !(*session)["value"].contains("sessionId")) {
        _error = u"no browser session: "_s + (session ? QString::fromUtf8(dumpJson(*session)) : u"no answer"_s);
        return false;
    }
    _session = fromStd((*session)["value"]["sessionId"].get<std::string>());
    return true;
}

// Returns nullopt only when the answer cannot be parsed. A driver error is recorded in _error but
// its JSON is still returned, so callers must check "value" themselves: {"value":{"error":"no such
// element"}} has no element key, and find() turns it into nullopt.
std::optional<Json> WebBrowser::call(const QByteArray& method, const QString& path, const std::optional<Json>& body,
                                     int timeoutMs) {
    QNetworkRequest req(QUrl(u"http://127.0.0.1:%1%2"_s.arg(_port).arg(path)));
    req.setTransferTimeout(timeoutMs);
    QByteArray bytes;
    if (body) {
        bytes = dumpJson(*body);
        req.setRawHeader("Content-Type", "application/json; charset=utf-8");
    }
    QNetworkReply* reply = _nam.sendCustomRequest(req, method, bytes);
    QSignalSpy done(reply, &QNetworkReply::finished);
    // A reply that has already finished will not emit the signal again, and waiting for it would
    // use up the whole timeout.
    if (!reply->isFinished()) {
        // The extra second lets the transfer timeout end a silent reply first: with 2000 ms, the
        // request aborts at about 2 s and this wait gives up at 3 s.
        done.wait(timeoutMs + 1000);
    }
    const QByteArray answer = reply->readAll();
    reply->deleteLater();
    auto json = parseJson(answer, 256);
    if (!json) {
        _error = u"unreadable driver answer to "_s + path;
        return std::nullopt;
    }
    if ((*json)["value"].is_object() && (*json)["value"].contains("error")) {
        _error = fromStd((*json)["value"].value("error", std::string())) + u": "_s +
                 fromStd((*json)["value"].value("message", std::string())).left(300);
    }
    return json;
}

// WebDriver answers a successful navigation with a null "value"; an error object there makes this
// false. click(), clear() and type() use the same test.
bool WebBrowser::open(const QUrl& url) {
    const auto r = call("POST", u"/session/%1/url"_s.arg(_session), Json{{"url", toStd(url.toString())}});
    return r && (*r)["value"].is_null();
}

QUrl WebBrowser::currentUrl() {
    const auto r = call("GET", u"/session/%1/url"_s.arg(_session));
    return r && (*r)["value"].is_string() ? QUrl(fromStd((*r)["value"].get<std::string>())) : QUrl();
}

// An empty result can mean an untitled page or a failed call; text() and pageSource() are
// ambiguous in the same way.
QString WebBrowser::title() {
    const auto r = call("GET", u"/session/%1/title"_s.arg(_session));
    return r && (*r)["value"].is_string() ? fromStd((*r)["value"].get<std::string>()) : QString();
}

// The returned id refers to one element of the current document, so look it up again after a
// navigation or after the page replaces that element.
std::optional<QString> WebBrowser::find(const QString& selector, bool xpath) {
    const auto r = call("POST", u"/session/%1/element"_s.arg(_session),
                        Json{{"using", xpath ? "xpath" : "css selector"}, {"value", toStd(selector)}});
    if (!r || !(*r)["value"].is_object() || !(*r)["value"].contains(kElementKey)) {
        return std::nullopt;
    }
    return fromStd((*r)["value"][kElementKey].get<std::string>());
}

bool WebBrowser::click(const QString& element) {
    // WebDriver expects a JSON object as the body of a POST even when the command has no
    // parameters.
    const auto r = call("POST", u"/session/%1/element/%2/click"_s.arg(_session, element), Json::object());
    return r && (*r)["value"].is_null();
}

bool WebBrowser::clear(const QString& element) {
    const auto r = call("POST", u"/session/%1/element/%2/clear"_s.arg(_session, element), Json::object());
    return r && (*r)["value"].is_null();
}

// Text is added to what a field already holds; call clear() first to replace it.
bool WebBrowser::type(const QString& element, const QString& text) {
    const auto r = call("POST", u"/session/%1/element/%2/value"_s.arg(_session, element), Json{{"text", toStd(text)}});
    return r && (*r)["value"].is_null();
}

QString WebBrowser::text(const QString& element) {
    const auto r = call("GET", u"/session/%1/element/%2/text"_s.arg(_session, element));
    return r && (*r)["value"].is_string() ? fromStd((*r)["value"].get<std::string>()) : QString();
}

QString WebBrowser::pageSource() {
    const auto r = call("GET", u"/session/%1/source"_s.arg(_session));
    return r && (*r)["value"].is_string() ? fromStd((*r)["value"].get<std::string>()) : QString();
}

QByteArray WebBrowser::screenshot() {
    const auto r = call("GET", u"/session/%1/screenshot"_s.arg(_session));
    if (!r || !(*r)["value"].is_string()) {
        return {};
    }
    return QByteArray::fromBase64(QByteArray::fromStdString((*r)["value"].get<std::string>()));
}

bool WebBrowser::saveScreenshot(const QString& path) {
    const QByteArray png = screenshot();
    QFile f(path);
    // The checks run left to right, so a failed screenshot never opens the file and an existing
    // picture is not truncated.
    return !png.isEmpty() && f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(png) == png.size();
}

QStringList WebBrowser::consoleMessages() {
    // ChromeDriver still serves the older log endpoint beside the W3C protocol.
    auto r = call("POST", u"/session/%1/se/log"_s.arg(_session), Json{{"type", "browser"}});
    // An endpoint the driver does not know yields an error object instead of an array, which
    // triggers the second request. If both fail, the list is empty, just as when nothing was
    // logged.
    if (!r || !(*r)["value"].is_array()) {
        r = call("POST", u"/session/%1/log"_s.arg(_session), Json{{"type", "browser"}});
    }
    QStringList out;
    if (r && (*r)["value"].is_array()) {
        for (const Json& e : (*r)["value"]) {
            out << fromStd(e.value("level", std::string())) + u" "_s + fromStd(e.value("message", std::string()));
        }
    }
    return out;
}

} // namespace quorvia::testing
