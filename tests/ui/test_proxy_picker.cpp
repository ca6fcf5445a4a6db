// The server picker sheet: its progress button through a measurement of the built-in catalogue,
// regions and their order, the automatic entries, tapping a row and dismissing the sheet.
#include "tests/ui/home_fixture.h"

#include "quorvia/ui/home/home_widgets.h"
#include "quorvia/ui/home/proxy_picker.h"
#include "quorvia/ui/theme/components.h"
#include "tests/support/loopback_pinger.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

// The tests open the picker over a bare window, or over the home screen for dismissal, and read it
// back through object names. A coroutine awaits the picker's task and puts the answer into a
// result shared with the test, whose flag tells a picker that ended without a choice from one
// still open. Measurements come from a ping controller with a scripted or loopback pinger, created
// before the sheet because the sheet refers to it to the end.
struct Picked {
    bool done = false;
    std::optional<ProxyOption> option;
};

// Both parameters are taken by value, so they live in the coroutine frame across the suspension.
// The option is stored before the flag, so a test that sees the flag set can read the option.
QCoro::Task<void> pick(QCoro::Task<std::optional<ProxyOption>> task, std::shared_ptr<Picked> out) {
    out->option = co_await std::move(task);
    out->done = true;
}

// A window with only the overlay host.
struct Sheet {
    // The default for where is evaluated at the caller, so launch receives the line of the test
    // that opened the sheet. The retest callback captures this, so a Sheet has to stay where it
    // was built.
    explicit Sheet(ProxyPingController& ping, QString selected = {}, bool connected = false,
                   std::source_location where = std::source_location::current()) {
        buildAppTheme().apply();
        root.resize(440, 800);
        host = new OverlayHost(&root);
        // The window must be on screen before the tests ask isVisible(), which is false for a
        // child of a hidden window.
        root.show();
        (void)QTest::qWaitForWindowExposed(&root);
        launch(pick(showProxyPicker(*host, connected, [this] { ++beforeRetest; }, ping, std::move(selected)), picked),
               where);
    }
    // Ends a picker that a test left open and waits up to 5 s for its coroutine, which still uses
    // the host and the callback into this object.
    ~Sheet() {
        host->dismissAll();
        (void)QTest::qWaitFor([this] { return picked->done; }, 5000);
        // Runs the pending deleteLater() calls now, while the window and the host still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Gives null for an unknown name; most callers use the result unchecked, so a renamed widget
    // crashes the test.
    template <typename T> T* find(const QString& name) { return root.findChild<T*>(name); }
    // Rows and section headings in the order they are laid out.
    QStringList order() {
        QStringList names;
        auto* list = find<QWidget>(u"picker-list"_s);
        for (int i = 0; i < list->layout()->count(); ++i) {
            // Spacers and nested layouts have no widget and are left out of the list.
            if (QWidget* w = list->layout()->itemAt(i)->widget()) {
                names << w->objectName();
            }
        }
        return names;
    }
    QString sectionLine(const QString& code) {
        return find<QWidget>(u"picker-section-"_s + code)->findChild<home_detail::TextBlock*>(u"section-line"_s)->text();
    }

    QWidget root;
    OverlayHost* host = nullptr;
    int beforeRetest = 0;
    std::shared_ptr<Picked> picked = std::make_shared<Picked>();
};

} // namespace

class ProxyPickerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test: the expected texts are English, and with an empty catalogue set
    // kProxyOptions() gives the built-in servers that the first test counts.
    void init() {
        setLanguage(AppLang::en);
        setProxyCatalog({});
    }
    void cleanup() { setProxyCatalog({}); }
    void retestCountsThroughTheBuiltInCatalogue();
    void regionsSortedAndFailedRegionKeepsOrder();
    void tapReturnsTheRow();
    void dismissingChangesNothing();
};

void ProxyPickerTest::retestCountsThroughTheBuiltInCatalogue() {
    // The built-in catalogue, probed by a pinger that never leaves loopback (every probe fails).
    ProxyPingController ping(loopbackOnlyPinger());
    ping.setServers(kProxyOptions());
    Sheet sheet(ping);
    auto* button = sheet.find<QPushButton>(u"picker-retest"_s);
    QCOMPARE(button->text(), u"Test again"_s);
    QVERIFY(button->isEnabled());
    QStringList seen;
    bool enabledWhileRunning = false;
    // Qt calls slots in the order they were connected, so a handler the sheet connected while
    // opening has already run when the text is read here. The flag latches: one enabled moment
    // during the run is enough to fail the test.
    QObject::connect(&ping, &ProxyPingController::changed, button, [&] {
        if (ping.running()) {
            seen << button->text();
            enabledWhileRunning = enabledWhileRunning || button->isEnabled();
        }
    });
    QTest::mouseClick(button, Qt::LeftButton);
    // Checked without waiting: the callback has to run, and the measurement start, within the
    // click itself.
    QCOMPARE(sheet.beforeRetest, 1);
    QVERIFY(ping.running());
    QVERIFY(sheet.find<QWidget>(u"picker-progress"_s)->isVisible());
    QVERIFY(sheet.find<QWidget>(u"picker-spinner"_s)->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!ping.running(), 20000);
    QStringList expected;
    // Fifteen texts, from "0 of 14" to "14 of 14". The 14 is tied to the built-in catalogue and
    // has to follow it when servers are added or removed.
    for (int i = 0; i <= 14; ++i) {
        expected << QString::number(i) + u" of 14"_s;
    }
    // The signal may come more than once for the same count; the first of each text stays, in the
    // order seen.
    seen.removeDuplicates();
    QCOMPARE(seen, expected);
    QVERIFY(!enabledWhileRunning);
    QCOMPARE(button->text(), u"Test again"_s);
    QVERIFY(button->isEnabled());
    QVERIFY(!sheet.find<QWidget>(u"picker-progress"_s)->isVisible());
    // Every server failed: no region has a best one.
    QVERIFY(sheet.sectionLine(u"EU"_s).isEmpty());
}

void ProxyPickerTest::regionsSortedAndFailedRegionKeepsOrder() {
    // Europe is listed first here, so America coming first on the sheet cannot be left over from
    // the catalogue's order.
    setProxyCatalog(operaServers({{"203.0.113.1", "EU", "Berlin"},
                                  {"203.0.113.2", "EU", "Paris"},
                                  {"198.51.100.1", "AM", "Dallas"},
                                  {"198.51.100.2", "AM", "Miami"},
                                  {"198.51.100.3", "AM", "Quito"}}));
    // Europe never answers; in America the last is fastest and the first is not measured at all.
    ProxyPingController ping(scriptedPinger({{u"198.51.100.2"_s, 180}, {u"198.51.100.3"_s, 60}}));
    ping.setServers(kProxyOptions());
    // The measurement ends before the sheet is built, so the order below is the one it opens with.
    await(ping.run());
    Sheet sheet(ping, u"198.51.100.2:443"_s);
    // In America Quito (60) comes before Miami (180) and unmeasured Dallas goes last, the reverse
    // of the catalogue. In Europe both failed, so Berlin stays before Paris.
    QCOMPARE(sheet.order(),
             (QStringList{u"picker-section-auto"_s, u"picker-row-auto_am"_s, u"picker-row-auto_eu"_s,
                          u"picker-section-AM"_s, u"picker-row-198.51.100.3:443"_s, u"picker-row-198.51.100.2:443"_s,
                          u"picker-row-198.51.100.1:443"_s, u"picker-section-EU"_s, u"picker-row-203.0.113.1:443"_s,
                          u"picker-row-203.0.113.2:443"_s}));
    QCOMPARE(sheet.sectionLine(u"AM"_s), u"Best: Quito"_s);
    QVERIFY(sheet.sectionLine(u"EU"_s).isEmpty()); // every European server failed
    // The automatic America entry shows its region's best result; Europe's has none.
    auto badgeOf = [&](const QString& id) { return sheet.find<QWidget>(u"picker-row-"_s + id)->findChild<PingBadge*>(); };
    // 60 is the lower of the region's two results, 60 and 180.
    QCOMPARE(badgeOf(u"auto_am"_s)->look().text, u"60"_s);
    QCOMPARE(badgeOf(u"auto_eu"_s)->look().text, u"—"_s);
    QCOMPARE(badgeOf(u"203.0.113.1:443"_s)->look().text, u"Failed"_s);
    // Selected and best rows, and the subtitle of an Opera server without a country.
    auto* best = sheet.find<QWidget>(u"picker-row-198.51.100.3:443"_s);
    QVERIFY(best->findChild<QWidget*>(u"row-best"_s)->isVisible());
    QVERIFY(best->findChild<QLabel*>(u"row-best-icon"_s)); // the badge carries its lightning icon
    // Miami is the selected server, which must not earn it the mark of the best one.
    QVERIFY(!sheet.find<QWidget>(u"picker-row-198.51.100.2:443"_s)->findChild<QWidget*>(u"row-best"_s)->isVisible());
    auto* subtitle = best->findChild<home_detail::TextBlock*>(u"row-subtitle"_s);
    QCOMPARE(subtitle->text(), u"198.51.100.3:443"_s);
    QCOMPARE(subtitle->textDirection(), Qt::LeftToRight);
}

void ProxyPickerTest::tapReturnsTheRow() {
    ProxyPingController ping(scriptedPinger({}));
    ping.setServers(kProxyOptions());
    Sheet sheet(ping, {}, true);
    QVERIFY(sheet.find<QWidget>(u"picker-note"_s)->isVisible()); // connected
    auto* row = sheet.find<QAbstractButton>(u"picker-row-auto_eu"_s);
    QTest::mouseClick(row, Qt::LeftButton);
    QTRY_VERIFY(sheet.picked->done);
    // Stops the test on an empty option before the next line dereferences it.
    QVERIFY(sheet.picked->option);
    QCOMPARE(sheet.picked->option->id, u"auto_eu"_s);
}

void ProxyPickerTest::dismissingChangesNothing() {
    HomeFixture f(true, {});
    QVERIFY(f.start());
    const QString before = f.page->proxyManual();
    bool done = false;
    // The lambda captures nothing and takes its data as parameters, because the lambda object is
    // gone after this statement while the coroutine is still suspended.
    launch([](HomeScreen& screen, bool* out) -> QCoro::Task<void> {
        co_await screen._openProxyPicker();
        *out = true;
    }(f.screen(), &done));
    Overlay* sheet = f.window->overlays().top();
    QVERIFY(sheet);
    QCOMPARE(sheet->objectName(), u"proxy-picker"_s);
    // Waits for the panel to reach its full height, since the drag below starts from its position.
    QTRY_COMPARE(sheet->panel()->height(), int(std::lround(f.window->overlays().height() * 0.88)));
    // Dragged below half the window height.
    const QPoint start(200, sheet->panel()->y() + 6);
    // In a window 1000 high the panel is 880; pulled down by 450 it has 430 left, less than half.
    const QPoint end(200, start.y() + int(f.window->overlays().height() * 0.45));
    QTest::mousePress(sheet, Qt::LeftButton, {}, start);
    QTest::mouseMove(sheet, end);
    QTest::mouseRelease(sheet, Qt::LeftButton, {}, end);
    QTRY_VERIFY(done);
    QVERIFY(f.window->homeIsTopmost());
    QCOMPARE(f.page->proxyManual(), before);
    QVERIFY(f.page->proxyAuto());
    // Content that does not parse counts as an empty object, so a state that was not saved passes
    // too.
    const Json state = parseJson(f.dir.read(u"app_state.json"_s)).value_or(Json::object());
    QVERIFY(!state.contains("proxy_manual") && !state.contains("proxy_auto"));
}

QTEST_MAIN(ProxyPickerTest)
#include "test_proxy_picker.moc"
