// The tray: closing to it, its one-time notice, its menu in both languages, notifications while
// the window is hidden, and closing without a tray.
#include "tests/ui/home_fixture.h"

#include "quorvia/ui/shell/desktop_tray.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

// Drives a real DesktopTray, wired to the home fixture's window, page, account and store, through
// an icon that only records what it is given. TrayRig joins the two, and a test then closes, hides
// or messages the window, or triggers a menu action by its object name. The results are read back
// from the recorded notices and tool tip, the window's visibility and the quit count. Most tests
// call home.start() before they touch the window; the menu language test does without it and reads
// the state of a tray that was never started.
class FakeTrayIcon : public TrayIcon {
public:
    explicit FakeTrayIcon(bool there = true) : _there(there) {}
    bool available() const override { return _there; }
    void install(QMenu* menu) override { installed = menu; }
    void setIcon(const QIcon&, const QString& tip) override { toolTip = tip; }
    void notify(const QString& title, const QString& text) override { notices << title + u": "_s + text; }
    void click() { Q_EMIT clicked(); }

    QMenu* installed = nullptr;
    QString toolTip;
    QStringList notices;

private:
    bool _there;
};

// The tray holds references to the icon and the fixture's parts, so the members' order matters:
// home and icon are built before it, and tray, declared last, is destroyed first.
struct TrayRig {
    explicit TrayRig(bool trayThere = true) : icon(trayThere) {
        tray = std::make_unique<DesktopTray>(icon, *home.window, *home.page, *home.account, *home.store,
                                             [this] { ++quits; });
        home.window->setTray(tray.get());
    }
    // Runs before any member is destroyed, so the window has let go of its raw tray pointer by the
    // time the tray is deleted.
    ~TrayRig() { home.window->setTray(nullptr); }
    // Needs a rig with a tray, since menu() is null without one. An unknown name gives null.
    QAction* action(const QString& name) const { return tray->menu()->findChild<QAction*>(name); }

    HomeFixture home;
    FakeTrayIcon icon;
    std::unique_ptr<DesktopTray> tray;
    int quits = 0;
};

} // namespace

// The language is set by a free function and outlives a rig, so the tests that build a rig set it
// first instead of relying on the test before.
class TrayTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void closingHidesToTheTrayAndSaysSoOnce() {
        setLanguage(AppLang::fa);
        TrayRig rig;
        QVERIFY(rig.home.start());
        QVERIFY(rig.icon.installed == rig.tray->menu());
        // Qt quits by default on lastWindowClosed, so a count of zero shows that hiding to the
        // tray did not end the client.
        QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);

        QVERIFY(!rig.home.window->close()); // refused: the window went to the tray
        QVERIFY(!rig.home.window->isVisible());
        QCOMPARE(lastClosed.count(), 0);
        QCOMPARE(rig.icon.notices.size(), 1);
        QVERIFY2(rig.icon.notices[0].contains(u"در سینی سیستم به کار خود ادامه می‌دهد"_s),
                 qPrintable(rig.icon.notices[0]));
        // The page learns that its window is hidden a little later, so this is polled instead of
        // checked at once.
        QVERIFY(QTest::qWaitFor([&] { return !rig.home.page->foreground(); }, 2000));

        // The icon brings the window back; a second close says nothing.
        rig.icon.click();
        QVERIFY(rig.home.window->isVisible());
        QVERIFY(!rig.home.window->close());
        QCOMPARE(rig.icon.notices.size(), 1);
        // The stored flag is awaited too: it may be written after the notice is shown.
        QVERIFY(QTest::qWaitFor([&] { return rig.home.store->boolean(u"tray_notice_shown"_s); }, 2000));
    }

    void withoutATrayClosingClosesAsBefore() {
        setLanguage(AppLang::en);
        TrayRig rig(false);
        QVERIFY(rig.home.start());
        QVERIFY(!rig.tray->available());
        QVERIFY(rig.tray->menu() == nullptr);
        QVERIFY(rig.home.window->close()); // the client quits on it, after the clean disconnect
        QVERIFY(!rig.home.window->isVisible());
        QVERIFY(rig.icon.notices.isEmpty());
    }

    // The texts stand in the order toggle, open, quit, which the test reads by index 0, 1 and 2.
    void menuSpeaksTheUsersLanguage_data() {
        QTest::addColumn<bool>("persian");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("toolTip");
        QTest::newRow("fa") << true << QStringList{u"اتصال"_s, u"باز کردن zentrel"_s, u"خروج"_s}
                            << u"zentrel — قطع است"_s;
        QTest::newRow("en") << false << QStringList{u"Connect"_s, u"Open zentrel"_s, u"Quit"_s}
                            << u"zentrel — Disconnected"_s;
    }
    void menuSpeaksTheUsersLanguage() {
        QFETCH(bool, persian);
        QFETCH(QStringList, texts);
        QFETCH(QString, toolTip);
        // Built in the other language, then switched: the menu follows the change.
        setLanguage(persian ? AppLang::en : AppLang::fa);
        TrayRig rig;
        setLanguage(persian ? AppLang::fa : AppLang::en);
        // In row "fa" the rig starts in English; after the switch and this call, "Connect" must
        // read "اتصال" and the menu must run right to left.
        rig.tray->refresh();
        QCOMPARE(rig.action(u"tray-toggle"_s)->text(), texts[0]);
        QCOMPARE(rig.action(u"tray-open"_s)->text(), texts[1]);
        QCOMPARE(rig.action(u"tray-quit"_s)->text(), texts[2]);
        QCOMPARE(rig.tray->menu()->layoutDirection(), persian ? Qt::RightToLeft : Qt::LeftToRight);
        QCOMPARE(rig.icon.toolTip, toolTip);
        QCOMPARE(rig.tray->state(), TrayState::disconnected);
    }

    void menuActionsOpenQuitAndConnect() {
        setLanguage(AppLang::en);
        TrayRig rig;
        QVERIFY(rig.home.start());
        rig.home.window->hide();
        rig.action(u"tray-open"_s)->trigger();
        QVERIFY(rig.home.window->isVisible());

        rig.action(u"tray-quit"_s)->trigger();
        // Quitting only calls the callback given to the tray, which here counts, so the test
        // process goes on.
        QCOMPARE(rig.quits, 1);

        // Signed out, Connect needs the window: it comes to the front with the sign-in dialog.
        rig.home.window->hide();
        rig.action(u"tray-toggle"_s)->trigger();
        QVERIFY(rig.home.window->isVisible());
        QVERIFY(QTest::qWaitFor([&] { return rig.home.find<QWidget>(u"login-submit"_s) != nullptr; }, 3000));
    }

    // The notices go from 0 (shown) to 1 (minimized) to 2 (hidden). Qt's isVisible() stays true
    // for a minimized window, so visibility alone would not pass the middle step.
    void noticesBecomeSystemNotificationsOnlyWhileHidden() {
        setLanguage(AppLang::fa);
        TrayRig rig;
        QVERIFY(rig.home.start());
        const QString stop = u"سهمیهٔ رایگان امروز تمام شد."_s;
        rig.home.window->showMessage(stop); // the window shows it: no system notification
        QVERIFY(rig.icon.notices.isEmpty());
        rig.home.window->showMinimized();
        rig.home.window->showMessage(stop);
        QCOMPARE(rig.icon.notices, QStringList{u"zentrel: "_s + stop});
        rig.home.window->hide();
        rig.home.window->showMessage(u"x"_s);
        QCOMPARE(rig.icon.notices.size(), 2);
    }

    void eachStateHasItsOwnIcon() {
        QList<QImage> drawn;
        for (const TrayState state :
             {TrayState::disconnected, TrayState::connecting, TrayState::connected, TrayState::warning}) {
            const QImage image = trayIcon(state).pixmap(32, 32).toImage();
            QCOMPARE(image.size(), QSize(32, 32));
            QVERIFY(image.pixelColor(16, 4).alpha() > 0); // the disc is drawn
            QVERIFY(image.pixelColor(0, 0).alpha() == 0);  // on a transparent ground
            // Each icon is compared with those drawn before it: 0 + 1 + 2 + 3 = 6 comparisons
            // cover every pair of the four states.
            for (const QImage& other : std::as_const(drawn)) {
                QVERIFY(image != other);
            }
            drawn << image;
        }
    }
};

QTEST_MAIN(TrayTest)
#include "test_tray.moc"
