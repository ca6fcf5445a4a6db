// The overlay host: awaitable results, outside clicks that dismiss or are refused, stacking and
// removal from under another overlay, modal input blocking, bottom-sheet dragging, the notice bar.
#include "quorvia/ui/overlay/overlay_host.h"
#include "quorvia/ui/theme/theme.h"
#include "tests/support/test_env.h"
#include "tests/ui/ui_waits.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

// Filled in by collect() and shared with the test. An overlay may end with no value, so an empty
// `value` alone does not tell "still open" from "closed with nothing"; `done` does.
struct Outcome {
    bool done = false;
    std::optional<QVariant> value;
};

// Both arguments are taken by value, so the coroutine frame owns the task and a share of the
// outcome after show() has returned. `value` is written before `done`, so a test that sees `done`
// can read the result.
QCoro::Task<void> collect(QCoro::Task<std::optional<QVariant>> task, std::shared_ptr<Outcome> outcome) {
    outcome->value = co_await std::move(task);
    outcome->done = true;
}

// A window with one button under the host.
struct Window {
    // The button is laid out before the host is created as a child of `root`; the host itself is
    // not put in the layout. The constructor then waits until the window is exposed, so tests
    // start with real geometry and visible widgets.
    Window() {
        buildAppTheme().apply();
        root.resize(400, 600);
        auto* layout = new QVBoxLayout(&root);
        below = new QPushButton(u"below"_s);
        layout->addWidget(below);
        layout->addStretch(1);
        QObject::connect(below, &QPushButton::clicked, [this] { ++belowClicks; });
        host = new OverlayHost(&root);
        root.show();
        (void)QTest::qWaitForWindowExposed(&root);
    }

    std::shared_ptr<Outcome> show(Overlay* overlay, std::source_location where = std::source_location::current()) {
        auto outcome = std::make_shared<Outcome>();
        launch(collect(host->show(overlay), outcome), where);
        return outcome;
    }

    // A card with one "ok" button that finishes with 7.
    static Overlay* card(bool dismissible = true) {
        // Created without a parent. The tests hand it to the host and do not delete it themselves,
        // except where deletion is what they check.
        auto* overlay = new Overlay;
        QFrame* panel = overlay->makeCard();
        auto* ok = new QPushButton(u"ok"_s, panel);
        ok->setObjectName(u"card-ok"_s);
        panel->layout()->addWidget(ok);
        // The overlay is also the context object of the connection, so the connection ends with it
        // and the captured pointer is not used afterwards.
        QObject::connect(ok, &QPushButton::clicked, overlay, [overlay] { overlay->finish(7); });
        overlay->setDismissOnOutsideClick(dismissible);
        return overlay;
    }

    // Owns the widget tree by value. `below` and `host` are plain pointers to its children and die
    // with it.
    QWidget root;
    QPushButton* below = nullptr;
    OverlayHost* host = nullptr;
    int belowClicks = 0;
};

} // namespace

class OverlayHostTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void outsideClick_data();
    void outsideClick();
    void finishGivesTheValue();
    void stackingAndRemovalFromUnder();
    void modalKeepsControlsBelowOutOfReach();
    void nonModalLetsClicksThrough();
    void sheetDrags_data();
    void sheetDrags();
    void hostGoingAwayCompletesWithNothing();
    void noticeReplacesAndExpires();
    void overlaysFollowTheDirection();
    void cardStaysStillWhenItsContentGrows();
};

void OverlayHostTest::outsideClick_data() {
    QTest::addColumn<bool>("dismissible");
    QTest::addColumn<Qt::Key>("key");
    // Qt::Key_unknown means "use the mouse"; another key is sent as a key press. The four rows
    // pair each way of leaving with an overlay that allows it and one that does not.
    QTest::newRow("click dismisses") << true << Qt::Key_unknown;
    QTest::newRow("click refused") << false << Qt::Key_unknown;
    QTest::newRow("escape dismisses") << true << Qt::Key_Escape;
    QTest::newRow("escape refused") << false << Qt::Key_Escape;
}

void OverlayHostTest::outsideClick() {
    QFETCH(bool, dismissible);
    QFETCH(Qt::Key, key);
    Window w;
    Overlay* overlay = Window::card(dismissible);
    QPointer<Overlay> guard(overlay);
    auto outcome = w.show(overlay);
    QVERIFY(!w.host->isTopmost());
    QCOMPARE(w.host->top(), overlay);
    QVERIFY(!overlay->panel()->geometry().contains(QPoint(5, 5)));
    if (key == Qt::Key_unknown) {
        QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(5, 5));
    } else {
        QTest::keyClick(overlay, key);
    }
    if (dismissible) {
        QTRY_VERIFY(outcome->done);
        QVERIFY(!outcome->value);
        QVERIFY(w.host->isTopmost());
        QTRY_VERIFY(!guard); // deleted later
    } else {
        // A dismissal closes the overlay at once: still open now, it was refused.
        QVERIFY(!overlay->isClosed());
        QVERIFY(!outcome->done);
        QCOMPARE(overlay->refusedOutsideClicks(), 1);
        QCOMPARE(w.host->top(), overlay);
        overlay->dismiss();
        QTRY_VERIFY(outcome->done);
    }
    QCOMPARE(w.belowClicks, 0);
}

void OverlayHostTest::finishGivesTheValue() {
    Window w;
    auto outcome = w.show(Window::card());
    auto* ok = w.root.findChild<QPushButton*>(u"card-ok"_s);
    QVERIFY(ok);
    QTest::mouseClick(ok, Qt::LeftButton);
    QVERIFY(!outcome->done); // delivered from the event loop, not inside the click
    QTRY_VERIFY(outcome->done);
    QCOMPARE(outcome->value, std::optional<QVariant>(7));
    QVERIFY(w.host->isTopmost());
}

void OverlayHostTest::stackingAndRemovalFromUnder() {
    Window w;
    Overlay* first = Window::card();
    Overlay* second = Window::card();
    auto a = w.show(first);
    auto b = w.show(second);
    QCOMPARE(w.host->top(), second);
    // The list runs from the bottom overlay to the top one.
    QCOMPARE(w.host->overlays(), (QList<Overlay*>{first, second}));
    // The one below closes; the top one stays on top and keeps its result pending.
    first->finish(u"under"_s);
    QTRY_VERIFY(a->done);
    QCOMPARE(a->value->toString(), u"under"_s);
    QCOMPARE(w.host->top(), second);
    QVERIFY(!b->done);
    // Closing twice counts once.
    second->finish(1);
    second->finish(2);
    QTRY_VERIFY(b->done);
    // The first finish() wins: the result is 1 and the later 2 is dropped.
    QCOMPARE(b->value, std::optional<QVariant>(1));
    QVERIFY(w.host->isTopmost());
    // An overlay deleted without closing completes with nothing.
    Overlay* third = Window::card();
    auto c = w.show(third);
    delete third;
    QTRY_VERIFY(c->done);
    QVERIFY(!c->value);
    QVERIFY(w.host->isTopmost());
}

void OverlayHostTest::modalKeepsControlsBelowOutOfReach() {
    Window w;
    // Focus is given to the button before the overlay opens, so that the last check can tell
    // whether it was handed back.
    w.below->setFocus();
    auto outcome = w.show(Window::card());
    // Sent straight to the button, as a stray event or a shortcut would be.
    QTest::mouseClick(w.below, Qt::LeftButton);
    QTest::keyClick(w.below, Qt::Key_Space);
    QCOMPARE(w.belowClicks, 0);
    // The controls of the overlay itself still work.
    QTest::mouseClick(w.root.findChild<QPushButton*>(u"card-ok"_s), Qt::LeftButton);
    // Input below is blocked until the overlay has closed, so the next click has to wait for this.
    QTRY_VERIFY(outcome->done);
    QTest::mouseClick(w.below, Qt::LeftButton);
    QCOMPARE(w.belowClicks, 1);
    QCOMPARE(QApplication::focusWidget(), w.below); // focus came back
}

void OverlayHostTest::nonModalLetsClicksThrough() {
    Window w;
    Overlay* overlay = Window::card();
    overlay->setModal(false);
    auto outcome = w.show(overlay);
    const QPoint centre = w.below->mapTo(&w.root, w.below->rect().center());
    QVERIFY(!overlay->panel()->geometry().contains(centre));
    // The click below is sent straight to the button, which would not show that a real one finds
    // it. childAt() does: nothing of the overlay or the host is hit at that point.
    QCOMPARE(w.root.childAt(centre), w.below);
    QTest::mouseClick(w.below, Qt::LeftButton);
    QCOMPARE(w.belowClicks, 1);
    QVERIFY(!outcome->done);
    overlay->dismiss();
    QTRY_VERIFY(outcome->done);
}

// `dragTo` and `endsAt` are fractions of the window height. In the last row the sheet is dismissed
// and the test returns early, so its `endsAt` is not compared.
void OverlayHostTest::sheetDrags_data() {
    QTest::addColumn<qreal>("dragTo");
    QTest::addColumn<bool>("dismissed");
    QTest::addColumn<qreal>("endsAt");
    QTest::newRow("down within the limits") << 0.6 << false << 0.6;
    QTest::newRow("up past the top limit") << 1.0 << false << 0.96;
    QTest::newRow("down past the lower limit") << 0.4 << true << 0.0;
}

void OverlayHostTest::sheetDrags() {
    QFETCH(qreal, dragTo);
    QFETCH(bool, dismissed);
    QFETCH(qreal, endsAt);
    Window w;
    auto* sheet = new Overlay;
    auto* title = new QLabel(u"title"_s);
    sheet->makeSheet({0.88, 0.5, 0.96})->layout()->addWidget(title);
    auto outcome = w.show(sheet);
    QTRY_COMPARE(sheet->panel()->geometry(), QRect(0, 600 - 528, 400, 528)); // slid up to 88 %
    QCOMPARE(sheet->sheetFraction(), 0.88);
    // Drag the header by the mouse.
    const QPoint start(200, sheet->panel()->y() + 4);
    const QPoint end(200, start.y() + int(std::lround((0.88 - dragTo) * 600)));
    QTest::mousePress(sheet, Qt::LeftButton, {}, start);
    QTest::mouseMove(sheet, QPoint(200, (start.y() + end.y()) / 2));
    QTest::mouseMove(sheet, end);
    QTest::mouseRelease(sheet, Qt::LeftButton, {}, end);
    if (dismissed) {
        QTRY_VERIFY(outcome->done);
        QVERIFY(!outcome->value);
        return;
    }
    QVERIFY(!sheet->isClosed()); // a drag below the minimum closes it at once
    QVERIFY(!outcome->done);
    QVERIFY(std::abs(sheet->sheetFraction() - endsAt) < 0.01);
    QCOMPARE(sheet->panel()->geometry().bottom(), 599);
    // An outside click (above the sheet) dismisses it.
    QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(200, 2));
    QTRY_VERIFY(outcome->done);
    QVERIFY(!outcome->value);
}

void OverlayHostTest::hostGoingAwayCompletesWithNothing() {
    auto w = std::make_unique<Window>();
    auto outcome = w->show(Window::card(false));
    // Destroys the window, the host and the open overlay while the coroutine still waits. The
    // outcome is held by shared pointers and stays readable.
    w.reset();
    QTRY_VERIFY(outcome->done);
    QVERIFY(!outcome->value);
}

void OverlayHostTest::noticeReplacesAndExpires() {
    Window w;
    w.host->noticeDuration = std::chrono::milliseconds(150);
    w.host->showNotice(u"first"_s);
    QVERIFY(w.host->noticeVisible());
    QVERIFY(w.host->isTopmost()); // a notice is not an overlay
    int acted = 0;
    w.host->showNotice(u"second"_s, u"Undo"_s, [&acted] { ++acted; });
    QCOMPARE(w.host->noticeText(), u"second"_s);
    QCOMPARE(w.root.findChildren<QFrame*>(u"message-bar"_s).size(), 1);
    // Only the bar catches the mouse: the button below stays reachable.
    QTest::mouseClick(w.below, Qt::LeftButton);
    QCOMPARE(w.belowClicks, 1);
    auto* action = w.root.findChild<QPushButton*>(u"message-action"_s);
    QVERIFY(action && action->isVisible());
    QTest::mouseClick(action, Qt::LeftButton);
    QCOMPARE(acted, 1);
    QVERIFY(!w.host->noticeVisible());
    // Without an action there is no button; it goes away by itself, and a new notice restarts
    // the time: 300 + 300 ms outlast its 500 ms only with the restart (the time that passes is
    // what is tested; the 200 ms to spare absorb a slow loop).
    w.host->noticeDuration = std::chrono::milliseconds(500);
    w.host->showNotice(u"third"_s);
    QVERIFY(!action->isVisible());
    QTest::qWait(300);
    w.host->showNotice(u"fourth"_s);
    QTest::qWait(300);
    QVERIFY(w.host->noticeVisible());
    QTRY_VERIFY(!w.host->noticeVisible());
    QVERIFY(!w.host->isVisible());
    // A notice written in one language goes when the window switches to the other.
    w.host->noticeDuration = std::chrono::milliseconds(4000);
    w.host->showNotice(u"fifth"_s);
    w.host->languageChanged();
    QVERIFY(!w.host->noticeVisible());
}

void OverlayHostTest::overlaysFollowTheDirection() {
    Window w;
    w.root.setLayoutDirection(Qt::RightToLeft);
    Overlay* overlay = Window::card();
    auto outcome = w.show(overlay);
    QCOMPARE(overlay->layoutDirection(), Qt::RightToLeft);
    QCOMPARE(w.root.findChild<QPushButton*>(u"card-ok"_s)->layoutDirection(), Qt::RightToLeft);
    // Changes the direction while the overlay is open; it must follow without being shown again.
    w.root.setLayoutDirection(Qt::LeftToRight);
    QCOMPARE(overlay->layoutDirection(), Qt::LeftToRight);
    overlay->dismiss();
    QTRY_VERIFY(outcome->done);
}

// An error line appearing above a field, or going again, moves no field: the card keeps its top
// edge and grows or shrinks below it. A new window size centres it again.
void OverlayHostTest::cardStaysStillWhenItsContentGrows() {
    Window w;
    auto* overlay = new Overlay;
    QFrame* panel = overlay->makeCard();
    auto* name = new QPushButton(u"name"_s, panel);
    auto* error = new QLabel(u"The two passwords differ."_s, panel);
    error->setMinimumHeight(40);
    error->hide();
    auto* submit = new QPushButton(u"submit"_s, panel);
    for (QWidget* child : {static_cast<QWidget*>(name), static_cast<QWidget*>(error), static_cast<QWidget*>(submit)})
        panel->layout()->addWidget(child);
    auto outcome = w.show(overlay);
    const auto at = [&w](QWidget* widget) { return widget->mapTo(&w.root, QPoint(0, 0)); };
    QTRY_VERIFY(panel->isVisible() && qAbs(panel->geometry().center().y() - w.root.height() / 2) <= 1);
    QVERIFY(settled(&w.root)); // slid in and laid out
    const QPoint nameAt = at(name);
    const int height = panel->height();

    error->show();
    QTRY_VERIFY(panel->height() > height);
    QCOMPARE(at(name), nameAt);
    error->hide();
    QTRY_COMPARE(panel->height(), height);
    QCOMPARE(at(name), nameAt);

    // Taller than the room below its top: it moves up just enough to stay inside the window.
    error->setMinimumHeight(w.root.height());
    error->show();
    QTRY_VERIFY(panel->geometry().bottom() <= w.root.height() - 16 && panel->height() > height);
    QVERIFY(panel->geometry().top() >= 16);
    error->hide();
    error->setMinimumHeight(40);

    w.root.resize(400, 700);
    QTRY_VERIFY(qAbs(panel->geometry().center().y() - 350) <= 1);
    overlay->dismiss();
    QTRY_VERIFY(outcome->done);
}

// Supplies main() with a QApplication and runs the slots. The moc include after it is needed
// because a class with Q_OBJECT is defined in this .cpp file.
QTEST_MAIN(OverlayHostTest)
#include "test_overlay_host.moc"
