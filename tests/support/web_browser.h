#pragma once
// Headless Chromium driven through ChromeDriver's WebDriver protocol, for tests of the pages that
// people open in a browser (the local payment page, the admin panel). The event loop keeps
// running while it waits, so a server in the same process goes on answering.
#include "quorvia/base/json.h"

#include <QNetworkAccessManager>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <optional>

namespace quorvia::testing {

class WebBrowser {
public:
    // Where Chromium and ChromeDriver are: the ZENTREL_CHROMIUM / ZENTREL_CHROMEDRIVER settings,
    // else "chromium" and "chromedriver" on PATH. Empty when either is missing.
    static QString chromiumPath();
    static QString chromedriverPath();
    // Why the browser cannot run here, or empty when it can.
    static QString unavailableReason();

    WebBrowser();
    ~WebBrowser(); // ends the session, the driver and the browser
    WebBrowser(const WebBrowser&) = delete;
    WebBrowser& operator=(const WebBrowser&) = delete;

    // Starts the driver and a new browser session; the error text is kept in lastError().
    bool start();
    QString lastError() const { return _error; }

    bool open(const QUrl& url);
    QUrl currentUrl();
    QString title();
    // The first element matching the CSS selector (or XPath when `xpath`), as its WebDriver id.
    std::optional<QString> find(const QString& selector, bool xpath = false);
    bool click(const QString& element);
    bool type(const QString& element, const QString& text);
    bool clear(const QString& element);
    QString text(const QString& element);
    QString pageSource();
    // The page as PNG bytes.
    QByteArray screenshot();
    bool saveScreenshot(const QString& path);
    // The browser's console and network messages since the last call, as "LEVEL message" lines.
    QStringList consoleMessages();

private:
    std::optional<Json> call(const QByteArray& method, const QString& path, const std::optional<Json>& body = {},
                             int timeoutMs = 30000);

    QNetworkAccessManager _nam;
    std::unique_ptr<QProcess> _driver;
    QTemporaryDir _profile;
    quint16 _port = 0;
    QString _session;
    QString _error;
};

} // namespace quorvia::testing
