#include "tests/e2e/journey/journey_client.h"

#include "quorvia/core/servers/proxy_ping_controller.h"
#include "tests/support/loopback_pinger.h"
#include "tests/support/home_page_setup.h"
#include "tests/ui/ui_waits.h"

#include <QCoreApplication>
#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QTextEdit>

using namespace Qt::StringLiterals;

namespace quorvia::testing {

namespace {

// The name under which Qt keeps the admin connection. It is process-wide, so one client has to be
// destroyed, which removes the connection, before the next one is constructed.
const QString kDatabase = u"journey-admin"_s;

// The overlay a widget belongs to, if any.
Overlay* overlayOf(QWidget* widget) {
    // The walk starts at the widget itself, so an overlay counts as its own overlay. Home screen
    // widgets reach the top of the chain and give null.
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* overlay = qobject_cast<Overlay*>(w)) {
            return overlay;
        }
    }
    return nullptr;
}

} // namespace

JourneyClient::JourneyClient(AppLang first) : firstLanguage(first) {
    _nam.setProxy(QNetworkProxy::NoProxy);
    _nam.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);

    // The local account server on real time, with its demo data (plans, offers, house ads, the
    // two local servers), a one-day gift for each new device and no daily free time besides it.
    server = std::make_unique<accountserver::AccountServer>(serverDir.path());
    server->setKdfIterations(1000);
    server->setKdfPerSecond(100000);
    server->setSeedDemoData(true);
    server->setCaptchaHook([this](const QString&, const QString& digits) { _lastCaptcha = digits; });
    if (!server->start(0)) {
        qFatal("account server: %s", qPrintable(server->errorString()));
    }
    server->setSetting(u"free_gift_hours"_s, u"24"_s);
    server->setSetting(u"daily_free_minutes"_s, u"0"_s);
    server->setSetting(u"heartbeat_interval_seconds"_s, u"10"_s);
    QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, kDatabase);
    db.setDatabaseName(server->backendFolder() + u"/account.sqlite"_s);
    if (!db.open()) {
        qFatal("database: %s", qPrintable(db.lastError().text()));
    }

    bridge.folder = tunnel.dataDir();
    bridge.found = {{u"machine_guid"_s, u"5b2e9c41-7d3a-4f60-9e18-c4a07b2d6e95"_s}};
    QDir().mkpath(tunnel.dataDir());
    if (first == AppLang::en) {
        QFile state(tunnel.dataDir() + u"/app_state.json"_s);
        state.open(QIODevice::WriteOnly);
        state.write(R"({"lang":"en"})");
    }
}

JourneyClient::~JourneyClient() {
    if (window) {
        window->overlays().dismissAll();
    }
    if (page) {
        // A connect or a server change under way (a step that failed midway) ends first.
        (void)QTest::qWaitFor([this] { return !page->busy(); }, 30000);
        page->end();
        (void)QTest::qWaitFor([this] { return !page->ping() || !page->ping()->running(); }, 10000);
    }
    // Requests that screens started without waiting end first.
    if (server) {
        (void)waitQuiet([this] { return server->openConnections() == 0; }, std::chrono::milliseconds(300));
    }
    // Not the composition's order (page, then window) on purpose: a journey can stop midway, at a
    // failed step, with dialogs open and screen tasks waiting on them. Deleting the window ends
    // those waits, and its screens and their tasks hold the page by reference; with the page kept
    // until the window is gone they all still find it, so a failed step reports its failure
    // instead of crashing in the teardown. The page was ended above: nothing new starts.
    window.reset();
    page.reset();
    account.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QSqlDatabase::database(kDatabase).close();
    QSqlDatabase::removeDatabase(kDatabase);
}

bool JourneyClient::start() {
    DataProtectorOptions options;
    options.keyFileOnly = true;
    protector = createDataProtector(tunnel.dataDir(), options);
    await(protector->prepare());
    store = AppStore::openNow(tunnel.dataDir() + u"/app_state.json"_s);
    AppLocale::instance().load(*store);
    account = std::make_unique<AccountController>(bridge, *tunnel.controller, *store, *protector,
                                                  systemClock(), server->baseUrl());
    window = std::make_unique<MainWindow>(*store, *account, bridge);
    page = std::make_unique<HomePage>(*tunnel.controller, *account, bridge, *store, *window);
    page->setPingFactory(loopbackPingController); // the built-in public servers count as unreachable
    tuneRouteSettings(*page, [this](RouteSettings& route) {
        route.port = tunnel.port();
        // The demo's geolocation answer, as a development build is given it (ZENTREL_GEO_URL).
        route.useGeoService(QUrl(server->baseUrl() + u"/geo"_s));
    });
    window->setHomePage(*page);
    page->start();
    window->show();
    return QTest::qWaitForWindowExposed(window.get()) &&
           QTest::qWaitFor([this] { return page->ping() && page->ping()->lastRun().has_value(); }, 15000);
}

// --- Hands -------------------------------------------------------------------------------------

QWidget* JourneyClient::control(const QString& name) const {
    if (!window) {
        return nullptr;
    }
    Overlay* top = window->overlays().top();
    // Several widgets can share a name; the first one that passes every check below wins.
    for (QWidget* w : window->findChildren<QWidget*>(name)) {
        if (!w->isVisible()) {
            continue;
        }
        Overlay* overlay = overlayOf(w);
        // A closed overlay may still be visible for a moment. Its controls count as gone, so
        // waiting for a dialog to disappear ends at its closing.
        if (overlay && overlay->isClosed()) {
            continue;
        }
        // Home screen widgets have a null overlay, so they are hidden by this test too. A null
        // result can therefore mean "covered" as well as "not there".
        if (top && top->modal() && overlay != top) {
            continue; // under a modal overlay: out of reach
        }
        return w;
    }
    return nullptr;
}

QWidget* JourneyClient::waitForControl(const QString& name, int ms, bool enabled) const {
    QWidget* found = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            // Looked up anew on each pass, because a screen may replace its widgets during the
            // wait.
            found = control(name);
            return found && (!enabled || found->isEnabled());
        },
        ms);
    // After a timeout the last lookup may hold a disabled control; the caller gets null for it.
    return found && (!enabled || found->isEnabled()) ? found : nullptr;
}

bool JourneyClient::click(const QString& name, int ms) {
    QWidget* w = waitForControl(name, ms, true);
    if (!w) {
        qWarning("no enabled control %s; notice: %s", qPrintable(name), qPrintable(notice()));
        return false;
    }
    // A person scrolls to a control before clicking it.
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(p)) {
            scroll->ensureWidgetVisible(w, 0, 0);
        }
    }
    // True means the click was delivered, not that it had an effect; callers wait for the result
    // themselves.
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
    return true;
}

bool JourneyClient::type(const QString& name, const QString& text) {
    QWidget* w = waitForControl(name, 10000, true);
    if (!w) {
        qWarning("no field %s", qPrintable(name));
        return false;
    }
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
    w->setFocus();
    // Selects the old text so that the first typed character replaces it. With an empty `text`
    // nothing is typed and the old content stays.
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    for (QChar ch : text) {
        if (ch.unicode() < 0x80) {
            QTest::keyClick(w, ch.toLatin1());
        } else { // Persian letters and digits, as a Persian keyboard sends them
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        }
    }
    return true;
}

void JourneyClient::scrollTo(const QString& name) {
    if (QWidget* w = control(name)) {
        for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
            if (auto* scroll = qobject_cast<QScrollArea*>(p)) {
                scroll->ensureWidgetVisible(w, 0, 24);
            }
        }
    }
}

bool JourneyClient::pressEnter(const QString& name) {
    QWidget* w = waitForControl(name, 10000, true);
    if (!w) {
        qWarning("no field %s", qPrintable(name));
        return false;
    }
    QTest::keyClick(w, Qt::Key_Return);
    return true;
}

// A missing control passes through the casts as null and gives an empty string, the same as a
// control without text.
QString JourneyClient::textOf(const QString& name) const {
    QWidget* w = control(name);
    if (auto* label = qobject_cast<QLabel*>(w)) {
        return label->text();
    }
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        return edit->text();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        return button->text();
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
        return plain->toPlainText();
    }
    if (auto* rich = qobject_cast<QTextEdit*>(w)) {
        return rich->toPlainText();
    }
    return {};
}

QString JourneyClient::notice() const {
    return window && window->overlays().noticeVisible() ? window->overlays().noticeText() : QString();
}

// --- Screenshots -------------------------------------------------------------------------------

QString JourneyClient::screenshotDir() {
    return QStringLiteral(ZENTREL_JOURNEY_SHOTS);
}

QString JourneyClient::shot(const QString& step) {
    // Slides and fades end within a few hundred milliseconds, and the layouts of the last change
    // settle over a few passes of the loop; endless loops (spinners) are left.
    (void)settled(window.get(), std::chrono::milliseconds(80), std::chrono::milliseconds(1500));
    QDir().mkpath(screenshotDir());
    const QString lang = AppLocale::instance().isFa() ? u"fa"_s : u"en"_s;
    const QString number = u"%1"_s.arg(++_step, 2, 10, QChar(u'0'));
    QDir dir(screenshotDir());
    // An earlier run's picture of this step under another name (a failure, a renamed step) goes.
    for (const QString& old : dir.entryList({number + u"-*-"_s + lang + u".png"_s}, QDir::Files)) {
        dir.remove(old);
    }
    const QString file = dir.filePath(u"%1-%2-%3.png"_s.arg(number, step, lang));
    if (!window->grab().toImage().save(file, "PNG")) {
        qWarning("cannot write %s", qPrintable(file));
    }
    return file;
}

// --- Server side -------------------------------------------------------------------------------

QVariant JourneyClient::sql(const QString& statement, const QVariantList& values) {
    QSqlQuery q(QSqlDatabase::database(kDatabase));
    q.prepare(statement);
    for (const QVariant& v : values) {
        q.addBindValue(v);
    }
    // A failed statement gives an invalid QVariant, which toInt() turns into 0, so a count of 0
    // may also mean an error; the warning tells them apart.
    if (!q.exec()) {
        qWarning("sql: %s: %s", qPrintable(statement), qPrintable(q.lastError().text()));
        return {};
    }
    // The first column of the first row. An UPDATE has no rows and gives an invalid QVariant even
    // when it succeeds.
    return q.next() ? q.value(0) : QVariant();
}

JourneyClient::Answer JourneyClient::browse(const QByteArray& method, const QString& url,
                                            const QByteArray& form) {
    QNetworkRequest request{QUrl(url)};
    if (!form.isEmpty()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArray("application/x-www-form-urlencoded"));
    }
    QNetworkReply* reply = _nam.sendCustomRequest(request, method, form);
    QSignalSpy done(reply, &QNetworkReply::finished);
    // If the reply had already finished, its signal would not come again and the wait would last
    // the full 15 s.
    if (!reply->isFinished()) {
        done.wait(15000);
    }
    // Without an HTTP answer the status attribute is invalid and becomes 0, which fails a caller's
    // check for 200.
    Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    reply->deleteLater();
    return answer;
}

// The condition is checked repeatedly while events are processed, so it should be cheap and free
// of side effects. The warning adds the current notice, which often holds the client's own reason.
bool waitUntil(const JourneyClient& client, const std::function<bool()>& done, int ms, const char* what) {
    if (QTest::qWaitFor(done, ms)) {
        return true;
    }
    qWarning("not reached within %d ms: %s; notice: %s", ms, what, qPrintable(client.notice()));
    return false;
}

} // namespace quorvia::testing
