// The client's window: its locale and direction by language; the page's background work and the
// home screen's parts below the fold after the first frame.
#include "quorvia/app/composition.h"
#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/home/home_page.h"
#include "quorvia/core/servers/proxy_ping_controller.h"
#include "quorvia/core/state/app_store.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/core/tunnel/tunnel_controller.h"
#include "quorvia/platform/data_protector.h"
#include "quorvia/ui/home/home_screen.h"
#include "quorvia/ui/home/home_sections.h"
#include "quorvia/ui/shell/main_window.h"
#include "quorvia/ui/theme/components.h"
#include "quorvia/ui/theme/theme.h"
#include "tests/support/fake_home_view.h"
#include "tests/support/fake_platform.h"
#include "tests/support/loopback_pinger.h"
#include "tests/support/home_page_setup.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_env.h"
#include "tests/ui/ui_waits.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QPaintEvent>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

// The client's long-lived objects as main composes them, over a scripted account server and a
// real tunnel controller whose engine folder is empty (nothing is started).
struct Client {
    explicit Client(const QByteArray& state = "{}",
                    std::chrono::milliseconds firstFrameWait = HomePage::Timings{}.firstFrameWait) {
        dir.write(u"app_state.json"_s, state);
        bridge.folder = dir.path();
        server.script("GET", "/api/public/config", 200, Json{{"ok", true}});
        CompositionOptions options;
        options.bridge = &bridge;
        options.dataDir = dir.path();
        options.loadLocale = true;
        options.protector.keyFileOnly = true;
        options.backendUrl = server.url();
        options.requestUrl = server.url();
        options.timings.firstFrameWait = firstFrameWait;
        options.route = [](RouteSettings& route) { route.endpoints.clear(); };
        options.pingFactory = loopbackPingController;
        parts = await(Composition::create(std::move(options)));
        parts->tunnel().baseDirOverride = dir.path();
        store = &parts->store();
        account = &parts->account();
        window = parts->window();
        home = &parts->page();
        home->start();
    }
    ~Client() {
        home->end();
        (void)QTest::qWaitFor([&] { return !home->ping() || !home->ping()->running(); }, 10000);
        (void)server.settle(std::chrono::milliseconds(100));
    }

    TempFolder dir;
    ScriptedServer server;
    FakeBridge bridge;
    std::unique_ptr<Composition> parts;
    AppStore* store = nullptr;
    AccountController* account = nullptr;
    MainWindow* window = nullptr;
    HomePage* home = nullptr;
};

} // namespace

class WindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void localeStaysDeclaredDirectionFollowsLanguage_data();
    void localeStaysDeclaredDirectionFollowsLanguage();
    void backgroundWorkAfterTheFirstFrame_data();
    void backgroundWorkAfterTheFirstFrame();
    void serverCardAfterTheFirstFrame();
    void everyWidgetTakesTheThemeFont();
    void oneSettledFirstFrame();
    void signInAnsweredAfterTheScreenWentTouchesNothing_data();
    void signInAnsweredAfterTheScreenWentTouchesNothing();
    void pageAtTheViewportsWidth_data();
    void pageAtTheViewportsWidth();
};

void WindowTest::localeStaysDeclaredDirectionFollowsLanguage_data() {
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<Qt::LayoutDirection>("direction");
    QTest::newRow("Persian") << QByteArray("{}") << Qt::RightToLeft;
    QTest::newRow("English") << QByteArray(R"({"lang":"en"})") << Qt::LeftToRight;
}

void WindowTest::localeStaysDeclaredDirectionFollowsLanguage() {
    QFETCH(QByteArray, state);
    QFETCH(Qt::LayoutDirection, direction);
    Client client(state);
    MainWindow& window = *client.window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.layoutDirection(), direction);
    QCOMPARE(QApplication::layoutDirection(), direction);
    // Only English (United States) is declared, in both languages: every widget inherits it, so a
    // number a widget formats by its locale keeps Latin digits.
    const QLocale declared(QLocale::English, QLocale::UnitedStates);
    QCOMPARE(window.locale(), declared);
    const QList<QLabel*> labels = window.findChildren<QLabel*>();
    QVERIFY(!labels.isEmpty());
    for (QLabel* label : labels) {
        QCOMPARE(label->locale(), declared);
    }
    QCOMPARE(labels.first()->locale().toString(1234), u"1,234"_s);
}

// The account's start (its first request is the configuration) and the ticker wait for the
// window's first frame; a window that paints nothing gets them after the page's wait all the same.
void WindowTest::backgroundWorkAfterTheFirstFrame_data() {
    QTest::addColumn<bool>("shown");
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<bool>("started");
    QTest::newRow("first frame, long wait") << true << 60'000 << true;
    QTest::newRow("no frame, short wait") << false << 150 << true;
    QTest::newRow("no frame, long wait") << false << 60'000 << false;
}

void WindowTest::backgroundWorkAfterTheFirstFrame() {
    QFETCH(bool, shown);
    QFETCH(int, waitMs);
    QFETCH(bool, started);
    Client client("{}", std::chrono::milliseconds(waitMs));
    const auto configRequests = [&] { return client.server.count("GET", "/api/public/config"); };
    QCOMPARE(configRequests(), 0);
    QVERIFY(!client.home->ticking());
    if (shown) {
        client.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(client.window));
    }
    if (started) {
        QTRY_VERIFY_WITH_TIMEOUT(configRequests() == 1, 5000);
        QVERIFY(client.home->ticking());
    } else {
        QTest::qWait(600); // nothing may start: the time that passes is what is tested
        QCOMPARE(configRequests(), 0);
        QVERIFY(!client.home->ticking());
    }
}

// The server card lies below the first frame's fold: it is built just after that frame, in its
// place under the mode card, and at once when the screen is built again (a language switch).
void WindowTest::serverCardAfterTheFirstFrame() {
    Client client;
    MainWindow& window = *client.window;
    HomeScreen& screen = *window.homeScreen();
    QVERIFY(!screen.serverCard());
    QVERIFY(!window.findChild<QWidget*>(u"server-card"_s));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(screen.serverCard());
    QWidget* card = screen.serverCard();
    const QWidget* modes = window.findChild<QWidget*>(u"mode-card"_s);
    QTRY_VERIFY(card->isVisible() && card->height() > 0);
    QCOMPARE(card->parentWidget(), modes->parentWidget());
    QVERIFY(card->y() >= modes->y() + modes->height());
    QVERIFY(window.findChild<QWidget*>(u"server-retest"_s));

    screen.languageChanged();
    QVERIFY(screen.serverCard());
    QVERIFY(screen.serverCard() != card);
}

// Also the widgets the window makes before the theme is applied: a widget left with the platform's
// font draws in another family and size than the rest.
void WindowTest::everyWidgetTakesTheThemeFont() {
    const QFont platform = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (baseFontFamilies().contains(platform.family(), Qt::CaseInsensitive)) {
        QSKIP("the platform's font is one of the theme's");
    }
    QApplication::setFont(platform); // as at start, before any theme
    Client client;
    const QList<QWidget*> widgets = client.window->findChildren<QWidget*>();
    QVERIFY(widgets.size() > 20);
    for (const QWidget* w : widgets) {
        QVERIFY2(w->font().family() != platform.family(),
                 qPrintable(u"%1 %2 has the platform's font"_s.arg(QString::fromLatin1(w->metaObject()->className()),
                                                                   w->objectName())));
    }
}

namespace {

// The frames a window puts on screen: each pass of paint events the window starts (on exposure
// or an update request), with the window's pixels and the geometry of a few widgets after it.
class FrameRecorder : public QObject {
public:
    FrameRecorder(QWidget* window, QList<QWidget*> watched) : _window(window), _watched(std::move(watched)) {
        qApp->installEventFilter(this);
    }
    ~FrameRecorder() override { qApp->removeEventFilter(this); }

    struct Frame {
        QImage pixels;
        QList<QRect> geometry; // of the watched widgets, in window coordinates
        int paints = 0;
        bool whole = false; // the pass painted the whole window
        QStringList painted;
    };
    QList<Frame> frames;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (_grabbing) {
            return false;
        }
        const bool ofWindow = watched == _window || watched == _window->windowHandle();
        if (ofWindow && (event->type() == QEvent::UpdateRequest || event->type() == QEvent::Expose)) {
            _pass = true;
            _painted = 0;
            _region = QRegion();
            _names.clear();
            // Runs once the pass has painted and flushed.
            QTimer::singleShot(0, this, [this] { _endPass(); });
        } else if (event->type() == QEvent::Paint && _pass && watched->isWidgetType() &&
                   static_cast<QWidget*>(watched)->window() == _window) {
            ++_painted;
            auto* w = static_cast<QWidget*>(watched);
            _names << (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName());
            _region |= static_cast<QPaintEvent*>(event)->region().translated(w->mapTo(_window, QPoint()));
        }
        return false;
    }

private:
    void _endPass() {
        if (!_pass) {
            return;
        }
        _pass = false;
        if (_painted == 0) {
            return;
        }
        Frame f;
        f.paints = _painted;
        f.whole = _region.boundingRect().contains(_window->rect());
        f.painted = _names;
        _grabbing = true;
        f.pixels = _window->grab().toImage();
        _grabbing = false;
        for (QWidget* w : std::as_const(_watched)) {
            f.geometry.append(w && w->isVisible() ? QRect(w->mapTo(_window, QPoint()), w->size()) : QRect());
        }
        frames.append(f);
    }

    QWidget* _window;
    QList<QWidget*> _watched;
    bool _pass = false;
    bool _grabbing = false;
    int _painted = 0;
    QRegion _region;
    QStringList _names;
};

} // namespace

// The window's first frame is its settled one: the work after it (the server card below the
// fold, the account's start, the first measurement) moves nothing on screen, and no frame
// repeats the one before it. A size that changes deep inside the page reaches the page's own
// height within the same turn: until it does, the hero is squeezed on screen and everything
// below it moves once the page grows.
void WindowTest::oneSettledFirstFrame() {
    Client client;
    MainWindow& window = *client.window;
    HomeScreen& screen = *window.homeScreen();
    auto* hero = window.findChild<home_detail::Hero*>();
    auto* chips = window.findChild<QWidget*>(u"home-chips"_s);
    auto* page = window.findChild<QWidget*>(u"home-page"_s);
    QVERIFY(hero && chips && page);
    const QList<QWidget*> watched = {hero, window.findChild<QWidget*>(u"power-button"_s), hero->title(),
                                     hero->statusLine(), chips, window.findChild<QWidget*>(u"mode-card"_s)};
    FrameRecorder recorder(&window, watched);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(screen.serverCard());
    QVERIFY(settled(&window)); // the server card laid out, and its frames drawn
    const qsizetype framesOfTheStart = recorder.frames.size(); // to the server card's arrival
    // The first measurement (its spinner turns meanwhile) and the account's start have answered.
    QTRY_VERIFY_WITH_TIMEOUT(client.home->ping() && !client.home->ping()->running(), 15000);
    QVERIFY(settled(&window));
    const QList<FrameRecorder::Frame> frames = recorder.frames;
    QVERIFY(!frames.isEmpty());
    QCOMPARE(frames.last().geometry, frames.first().geometry);
    for (int i = 1; i < framesOfTheStart; ++i) { // a spinner's turn is its own small frame
        QVERIFY2(!frames[i].whole || frames[i].pixels != frames[i - 1].pixels,
                 qPrintable(u"frame %1 repaints the whole window as it was: %2"_s.arg(i).arg(frames[i].painted.join(u' '))));
    }

    const auto unsqueezed = [&] {
        return hero->height() == hero->heightForWidth(hero->width()) &&
               chips->height() == chips->heightForWidth(chips->width()) &&
               page->height() >= page->heightForWidth(page->width());
    };
    QVERIFY(unsqueezed());
    hero->serverChip()->findChild<QLabel*>(u"chip-text"_s)->setText(u"خودکار · اروپا\nو آسیا"_s); // four layouts deep
    screen.settleLayouts();
    QVERIFY(unsqueezed());
}

namespace {

// A sign-in dialog's answer that the test gives when it likes.
struct Gate {
    std::coroutine_handle<> waiting;
    void release() {
        if (const std::coroutine_handle<> h = std::exchange(waiting, {})) {
            h.resume();
        }
    }
};

struct GateAwaiter {
    Gate& gate;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) noexcept { gate.waiting = h; }
    bool await_resume() const noexcept { return true; } // signed in
};

QCoro::Task<bool> answerWhenReleased(Gate* gate) {
    GateAwaiter awaiter{*gate}; // named: g++ 12 and temporaries in a co_await
    co_return co_await awaiter;
}

class GatedView : public FakeHomeView {
public:
    explicit GatedView(Gate& gate) : _gate(gate) {}
    QCoro::Task<bool> showLoginDialog() override {
        ++loginDialogs;
        return answerWhenReleased(&_gate);
    }

private:
    Gate& _gate;
};

} // namespace

// The sign-in dialog's answer comes back from the event loop, so the screen that asked and the
// view it asked (the window) may be gone by then: a sign-in, or the one before a purchase, that
// ends after them touches neither (AddressSanitizer reports a touch).
void WindowTest::signInAnsweredAfterTheScreenWentTouchesNothing_data() {
    QTest::addColumn<QString>("button");
    QTest::newRow("sign in") << u"card-sign-in"_s;
    QTest::newRow("premium while signed out") << u"card-upgrade"_s;
}

void WindowTest::signInAnsweredAfterTheScreenWentTouchesNothing() {
    QFETCH(QString, button);
    Client client;
    Gate gate;
    auto view = std::make_unique<GatedView>(gate);
    auto screen = std::make_unique<HomeScreen>(HomeContext{*client.home, *client.account, client.bridge,
                                                           *client.store, client.window->overlays(), *view});
    auto* action = screen->findChild<QAbstractButton*>(button);
    QVERIFY(action);
    action->click();
    QCOMPARE(view->loginDialogs, 1);
    screen.reset();
    view.reset();
    gate.release();
    QVERIFY(!gate.waiting);
}

// The page is laid out at its viewport's width from the first frame on, with the scroll bar shown
// exactly when the page is taller than the window, and wraps its texts again when the window
// narrows.
void WindowTest::pageAtTheViewportsWidth_data() {
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("bar");
    QTest::newRow("page taller than the window") << 820 << true;
    QTest::newRow("window taller than the page") << 2400 << false;
}

void WindowTest::pageAtTheViewportsWidth() {
    QFETCH(int, height);
    QFETCH(bool, bar);
    Client client;
    MainWindow& window = *client.window;
    window.resize(460, height);
    auto* scroll = window.findChild<QScrollArea*>(u"home-scroll"_s);
    auto* page = window.findChild<QWidget*>(u"home-page"_s);
    auto* description = window.findChild<home_detail::ModeCard*>()->description();
    QVERIFY(scroll && page && description);
    FrameRecorder recorder(&window, {page, description});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.homeScreen()->serverCard());
    QVERIFY(settled(&window));
    QCOMPARE(scroll->verticalScrollBar()->isVisible(), bar);
    QCOMPARE(page->width(), scroll->viewport()->width());
    QCOMPARE(scroll->viewport()->width(), 460 - (bar ? scroll->verticalScrollBar()->width() : 0));
    QCOMPARE(description->height(), description->heightForWidth(description->width()));
    QVERIFY(!recorder.frames.isEmpty());
    QCOMPARE(recorder.frames.first().geometry.first().width(), page->width());
    QCOMPARE(recorder.frames.first().geometry.last(), recorder.frames.last().geometry.last());

    const int wide = description->width();
    window.resize(380, height);
    QVERIFY(settled(&window));
    QCOMPARE(page->width(), scroll->viewport()->width());
    QVERIFY(description->width() < wide);
    QCOMPARE(description->height(), description->heightForWidth(description->width()));
    QLabel* line = window.homeScreen()->hero()->statusLine();
    QCOMPARE(line->height(), line->heightForWidth(line->width()));
}

QTEST_MAIN(WindowTest)
#include "test_window.moc"
