// The home screen: header actions, the service's notices, the hero's texts and chips, the server
// card's states and its "is faster" suggestion, the connection timer, and the window around it
// (a modal layer keeps the language switch out of reach; lifecycle states).
#include "tests/ui/account_ui_fixture.h"
#include "tests/ui/home_fixture.h"
#include "tests/ui/ui_waits.h"

#include "quorvia/core/home/home_format.h"
#include "quorvia/core/home/opera_mode.h"
#include "quorvia/ui/home/home_sections.h"
#include "quorvia/ui/theme/components.h"

#include <QLabel>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;
using namespace quorvia::home_detail;

// Drives the home screen against scripted account-server answers and fixed server latencies, and
// compares exact texts, visibility, order and colours. Tests that need a screen build their own
// HomeFixture, usually start it, then feed it: config and user answers go through the account,
// while a HomeState handed to draw() shows a connection that the page's own flow never made.
// Checks right after a call rely on a synchronous update; what needs the event loop is waited for
// with await or the QTRY macros. The interface language is shared by the whole process and
// survives a fixture, so it is reset before each test. The metatype declarations let the optional
// and the language travel as data columns.
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(quorvia::AppLang)

namespace {

// Three equal samples from three attempts, so no loss or spread blurs the figure: ms(141) has a
// median of 141 whichever way the samples are combined.
PingResult ms(int value) {
    return PingResult{.attempts = 3, .samples = {value, value, value}};
}

// Keeps the tiles' order, so comparing the names checks which tiles are shown, that there are no
// others, and their sequence.
QStringList tileNames(const QList<AnnouncementTile>& tiles) {
    QStringList names;
    for (const AnnouncementTile& t : tiles) {
        names << t.name;
    }
    return names;
}

// A user state as the server's answer gives it.
Json userJson(bool premium, std::optional<qint64> remaining, qint64 giftHours = 0) {
    // A missing remaining time leaves the key out altogether, which is how a test says "unknown";
    // a value of 0 would still be sent, as a user with nothing left.
    Json u{{"is_premium", premium}};
    if (remaining) {
        u["remaining_seconds"] = *remaining;
    }
    // Zero hours means no gift object at all, not a gift of zero hours, so ordinary users need no
    // extra argument.
    if (giftHours > 0) {
        u["gift"] = Json{{"hours", giftHours}};
    }
    return u;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data fills the table for its
// namesake, which then runs once per row. A new column has to be added to the table, to each row
// and to the QFETCH list, with the same name and type.
class HomeScreenTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test and each data row. Several tests switch to Persian, by setLanguage or
    // by a click in the header, and the English texts expected by the next one would fail without
    // this reset.
    void init() { setLanguage(AppLang::en); }
    void headerActions_data();
    void headerActions();
    void blockTileReplacesTheUpdateNotice();
    void maintenanceText_data();
    void maintenanceText();
    void announcementTextsFollowTheirScript();
    void heroTexts_data();
    void heroTexts();
    void remainingTimeChip_data();
    void remainingTimeChip();
    void cardCountsWithTheChip();
    void offlinePermitTexts_data();
    void offlinePermitTexts();
    void cardShrinksBackWhenTheReminderGoes();
    void formatDuration_data();
    void formatDuration();
    void serverCardAutoStates();
    void fasterRule_data();
    void fasterRule();
    void fasterButtonOnTheCard();
    void handPickedChoiceAfterRestart();
    void speedsComeBackAfterAnOutage();
    void modalLayerKeepsTheLanguageSwitchAway();
    void modeDescriptionCrossFades();
    void lifecycleFollowsTheWindow();
};

// The object names are listed in the order expected on screen; the only difference between the
// rows is the admin action, which comes first and only with a local account server.
void HomeScreenTest::headerActions_data() {
    QTest::addColumn<bool>("local");
    QTest::addColumn<QStringList>("actions");
    QTest::newRow("remote account server") << false
                                           << QStringList{u"header-language"_s, u"header-settings"_s, u"header-premium"_s};
    QTest::newRow("local account server: admin first")
        << true << QStringList{u"header-admin"_s, u"header-language"_s, u"header-settings"_s, u"header-premium"_s};
}

void HomeScreenTest::headerActions() {
    QFETCH(bool, local);
    QFETCH(QStringList, actions);
    HomeFixture f(local);
    QVERIFY(f.start());
    auto* header = f.screen().findChild<Header*>();
    QVERIFY(header);
    QStringList shown;
    QStringList tips;
    // Starts below zero so that a first action placed at x = 0 still counts as further right.
    int lastX = -1;
    for (HeaderAction* action : header->visibleActions()) {
        shown << action->objectName();
        tips << action->toolTip();
        QVERIFY(action->isVisible());
        QVERIFY(action->x() > lastX); // in reading order, left to right in English
        lastX = action->x();
    }
    // Comparing the whole list also catches an additional action, such as the admin one appearing
    // with a remote server.
    QCOMPARE(shown, actions);
    QVERIFY(tips.contains(u"Get Premium"_s));
    // The settings button is checked by its accessible name, the text assistive tools read out.
    QCOMPARE(f.find<HeaderAction>(u"header-settings"_s)->accessibleName(), u"Settings"_s);
}

// Walks one account through four states: update notice, version block, suspension, and back to the
// update notice. Each step builds on what the step before left in the account, so their order
// matters.
void HomeScreenTest::blockTileReplacesTheUpdateNotice() {
    HomeFixture f;
    QVERIFY(f.start());
    AccountController& a = *f.account;
    const Json update{{"latest_app_version", "9.0.0"}, {"update_url_windows", "https://example.org/get"}};
    f.serveConfig(Json{{"settings", update}});
    QVERIFY(a.showUpdateNotice());
    // The lowest version the service still supports is above this one.
    Json required = update;
    // Only this key turns the offer into a block: latest_app_version is 9.0.0 in both configs, and
    // without a minimum the same update was merely announced.
    required["min_app_version"] = "9.0.0";
    f.serveConfig(Json{{"settings", required}});
    QCOMPARE(a.state().blockCode, u"upgrade_required"_s);
    QList<AnnouncementTile> tiles = f.screen().announcements()->tiles();
    // A list of exactly one tile proves the replacement: the update is still on offer in the
    // config, but its own tile is gone.
    QCOMPARE(tileNames(tiles), QStringList{u"tile-block"_s});
    QCOMPARE(int(tiles[0].icon), int(Glyph::update));
    QCOMPARE(tiles[0].actionText, u"Get the new version"_s);
    QVERIFY(!tiles[0].closable);
    // Its action opens the update link.
    auto* action = f.find<QWidget>(u"tile-block"_s)->findChild<QPushButton*>(u"tile-action"_s);
    QTest::mouseClick(action, Qt::LeftButton);
    // The whole list is compared, so the click must open the link once and open nothing else.
    QTRY_COMPARE(f.bridge.opened, QStringList{u"https://example.org/get"_s});

    // Another block (the server refuses the user state: the account is suspended): a no-entry
    // icon and no action.
    signIn(a, f.server, u"sara"_s, userJson(false, 1500));
    f.server.enqueue("GET", "/api/user/state", Answer::json(403, refusal("banned")));
    await(a.refreshUser());
    // The config with the minimum version is still in force here, so this also shows that the
    // refused account's code takes the place of upgrade_required.
    QCOMPARE(a.state().blockCode, u"banned"_s);
    QCOMPARE(int(f.screen().announcements()->tiles()[0].icon), int(Glyph::noEntry));
    QVERIFY(f.screen().announcements()->tiles()[0].actionText.isEmpty());
    // Without a block (this version is supported again, a new sign-in lifts the suspension) the
    // update notice returns.
    Json notes = update;
    // Copied from the first config and not from the blocking one, so min_app_version is absent
    // again and the version block falls away when this is served.
    notes["update_notes_en"] = "faster start";
    f.serveConfig(Json{{"settings", notes}});
    signIn(a, f.server, u"sara"_s, userJson(false, 1500));
    QVERIFY(a.state().blockCode.isEmpty());
    // Fetched again because the list taken earlier is a copy that still holds the block tile.
    tiles = f.screen().announcements()->tiles();
    QCOMPARE(tileNames(tiles), QStringList{u"tile-update"_s});
    // Put together from latest_app_version and the English notes, as the interface is English
    // here.
    QCOMPARE(tiles[0].text, u"New version 9.0.0: faster start"_s);
    QCOMPARE(tiles[0].maxLines, 2);
    QCOMPARE(tiles[0].actionText, u"Get it"_s);
    QVERIFY(tiles[0].closable);
}

// A Persian message is replaced by the standard sentence in the English interface, while a Latin
// one is shown as written in both languages. An empty message gives the standard sentence of the
// current language.
void HomeScreenTest::maintenanceText_data() {
    QTest::addColumn<AppLang>("lang");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    const QString persian = u"سرور‌ها تا ساعت ۳ در دسترس نیستند."_s;
    QTest::newRow("Persian message, English interface") << AppLang::en << persian << u"The service is under maintenance."_s;
    QTest::newRow("Persian message, Persian interface") << AppLang::fa << persian << persian;
    QTest::newRow("Latin message, English") << AppLang::en << u"Back at 3 am."_s << u"Back at 3 am."_s;
    QTest::newRow("Latin message, Persian") << AppLang::fa << u"Back at 3 am."_s << u"Back at 3 am."_s;
    QTest::newRow("empty, Persian") << AppLang::fa << QString() << u"سرویس در حال نگهداری است."_s;
}

void HomeScreenTest::maintenanceText() {
    QFETCH(AppLang, lang);
    QFETCH(QString, message);
    QFETCH(QString, shown);
    // Set before the tiles are built, since their texts are chosen by the current language.
    setLanguage(lang);
    HomeFixture f;
    f.serveConfig(Json{{"settings", {{"maintenance_mode", true}, {"maintenance_message", toStd(message)}}}});
    // The tiles are computed straight from the account's state, so this test never starts the
    // screen.
    const QList<AnnouncementTile> tiles = AnnouncementsBanner::tilesFor(*f.account, {});
    QCOMPARE(tileNames(tiles), QStringList{u"tile-maintenance"_s});
    QCOMPARE(tiles[0].text, shown);
    QVERIFY(!tiles[0].closable);
}

// Covers the text direction, the order of the tiles and the memory of closed ones. The ids 7 and 8
// reappear in the tile names, which is how the test tells the two announcements apart.
void HomeScreenTest::announcementTextsFollowTheirScript() {
    HomeFixture f;
    QVERIFY(f.start());
    AccountController& a = *f.account;
    f.serveConfig(Json{{"announcements",
                        {{{"id", 7}, {"text", "سرور‌های جدید اضافه شد."}, {"severity", "success"}},
                         {{"id", 8}, {"text", "New servers are online."}, {"severity", "warn"}}}}});
    signIn(a, f.server, u"sara"_s, userJson(false, 1500));
    f.server.script("GET", "/api/user/state", 200, Json{{"ok", true}, {"unread_messages", 3}});
    await(a.refreshUnread());
    // Announcements come first, in the order the service lists them, and the unread messages tile
    // comes last.
    QCOMPARE(tileNames(f.screen().announcements()->tiles()),
             (QStringList{u"tile-announcement-7"_s, u"tile-announcement-8"_s, u"tile-messages"_s}));
    auto* persian = f.find<QWidget>(u"tile-announcement-7"_s)->findChild<TextBlock*>(u"tile-text"_s);
    auto* english = f.find<QWidget>(u"tile-announcement-8"_s)->findChild<TextBlock*>(u"tile-text"_s);
    QCOMPARE(persian->textDirection(), Qt::RightToLeft); // in the English interface
    QCOMPARE(english->textDirection(), Qt::LeftToRight);
    // The severity "success" of the first announcement takes the colour that excellent latency
    // has, so both change together if the palette does.
    QCOMPARE(f.screen().announcements()->tiles()[0].color, qualityColor(PingQuality::excellent).rgba());
    // The 3 is the unread_messages value scripted above; this tile comes from refreshUnread() and
    // not from the config.
    QCOMPARE(f.screen().announcements()->tiles()[2].text, u"You have 3 new message(s) from support."_s);
    // Closing one keeps it away for the rest of the run.
    QTest::mouseClick(f.find<QWidget>(u"tile-announcement-7"_s)->findChild<QPushButton*>(u"tile-close"_s),
                      Qt::LeftButton);
    QVERIFY(f.screen().closedAnnouncements().contains(7));
    await(a.refreshConfig()); // the service still lists it
    // Number 7 was in the config just fetched again, so its absence comes from the remembered id
    // and not from the service dropping it.
    QCOMPARE(tileNames(f.screen().announcements()->tiles()),
             (QStringList{u"tile-announcement-8"_s, u"tile-messages"_s}));
}

// The hero's title and line in every state: the line never contradicts the route warning shown
// under it, nor the routing mode.
void HomeScreenTest::heroTexts_data() {
    // lookConnected is separate from connected because the two differ while the route is being
    // checked. In these rows the connected look needs connected and not checking; busy alone does
    // not remove it, as the disconnecting row shows.
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("checking");
    QTest::addColumn<bool>("warning");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("lookConnected");
    const QString connected = u"Connected"_s, wait = u"Please wait…"_s;
    QTest::newRow("disconnected") << false << false << false << false << u"all"_s << u"Disconnected"_s
                                  << u"Tap the button to connect"_s << false;
    // A warning that outlives its tunnel must change neither the title nor the line once
    // disconnected.
    QTest::newRow("disconnected, warning left over")
        << false << false << false << true << u"all"_s << u"Disconnected"_s << u"Tap the button to connect"_s << false;
    // Busy without connected: the title asks to wait and the look stays that of a disconnected
    // screen.
    QTest::newRow("connecting") << false << true << false << false << u"all"_s << wait << u"Working on it"_s << false;
    QTest::newRow("checking the route, tunnel seen running")
        << true << true << true << false << u"all"_s << wait
        << u"Checking that your traffic leaves through the tunnel…"_s << false;
    QTest::newRow("connected, full tunnel")
        << true << false << false << false << u"all"_s << connected << u"Your whole device is protected"_s << true;
    // Same mode as the row before, but the line gives up its claim of protection as soon as the
    // route warning is set.
    QTest::newRow("connected, route warning")
        << true << false << false << true << u"all"_s << connected
        << u"The tunnel is on, but your traffic is not protected right now"_s << true;
    QTest::newRow("connected, smart") << true << false << false << false << u"smart"_s << connected
                                      << u"Only the sites that need it go through the tunnel"_s << true;
    QTest::newRow("connected, direct") << true << false << false << false << u"direct"_s << connected
                                       << u"Through the zentrel gateway only, with no outside proxy"_s << true;
    // The warning is still set here, yet the line speaks of the work in progress; the look stays
    // connected until the tunnel is really gone.
    QTest::newRow("disconnecting") << true << true << false << true << u"all"_s << wait << u"Working on it"_s << true;
}

void HomeScreenTest::heroTexts() {
    QFETCH(bool, connected);
    QFETCH(bool, busy);
    QFETCH(bool, checking);
    QFETCH(bool, warning);
    QFETCH(QString, mode);
    QFETCH(QString, title);
    QFETCH(QString, line);
    QFETCH(bool, lookConnected);
    HomeFixture f;
    QVERIFY(f.start());
    HomeState s;
    s.connected = connected;
    s.busy = busy;
    s.checkingRoute = checking;
    s.routeWarning = warning;
    s.mode = mode;
    // Set in the disconnected rows too, so a hidden timer there is hidden because of the look and
    // not for want of a start time.
    s.connectedSince = QDateTime::currentDateTime().addSecs(-5);
    f.draw(s);
    Hero& hero = *f.screen().hero();
    QCOMPARE(hero.title()->text(), title);
    QCOMPARE(hero.statusLine()->text(), line);
    QCOMPARE(hero.power()->connected(), lookConnected);
    QCOMPARE(hero.power()->busy(), busy);
    QCOMPARE(f.screen().background()->active(), lookConnected);
    // The route warning and the timer only with the connected look.
    QCOMPARE(hero.routeWarning()->isVisible(), lookConnected && warning);
    QCOMPARE(hero.timerChip()->isVisible(), lookConnected);
    QVERIFY(hero.serverChip()->isVisible());
}

// Times are in seconds: 1500 gives 25:00, 120 gives 02:00 and 5400 gives 1:30:00. The colour is
// only read in rows that have a text, so the others carry a plain 0.
void HomeScreenTest::remainingTimeChip_data() {
    QTest::addColumn<bool>("premium");
    QTest::addColumn<std::optional<qint64>>("remaining");
    QTest::addColumn<qint64>("giftHours");
    QTest::addColumn<bool>("checking");
    QTest::addColumn<QString>("text"); // empty: no chip
    QTest::addColumn<QRgb>("color");
    QTest::newRow("free") << false << std::optional<qint64>(1500) << qint64(0) << false << u"25:00 left today"_s
                          << palette::burntOrange;
    // The same kind of user with less time: two minutes are drawn in red where 25 minutes were
    // orange. The rows do not pin down where the change happens.
    QTest::newRow("low") << false << std::optional<qint64>(120) << qint64(0) << false << u"02:00 left today"_s
                         << palette::red;
    QTest::newRow("gift") << false << std::optional<qint64>(5400) << qint64(2) << false
                          << u"1:30:00 of your gift left"_s << palette::burntOrange;
    // Carries the same 1500 seconds as the free user, so it is Premium that removes the chip and
    // not a missing time.
    QTest::newRow("Premium") << true << std::optional<qint64>(1500) << qint64(0) << false << QString() << QRgb(0);
    QTest::newRow("confirming the route") << false << std::optional<qint64>(1500) << qint64(0) << true << QString()
                                          << QRgb(0);
    // An empty optional leaves remaining_seconds out of the answer; the chip then stays away and
    // does not show a time of zero.
    QTest::newRow("unknown") << false << std::optional<qint64>() << qint64(0) << false << QString() << QRgb(0);
}

void HomeScreenTest::remainingTimeChip() {
    QFETCH(bool, premium);
    QFETCH(std::optional<qint64>, remaining);
    QFETCH(qint64, giftHours);
    QFETCH(bool, checking);
    QFETCH(QString, text);
    QFETCH(QRgb, color);
    HomeFixture f;
    QVERIFY(f.start());
    signIn(*f.account, f.server, u"sara"_s, userJson(premium, remaining, giftHours));
    HomeState s;
    s.connected = true;
    s.checkingRoute = checking;
    // A route check is part of connecting, so both flags are set together, as in the checking row
    // of the hero's texts.
    s.busy = checking;
    s.connectedSince = QDateTime::currentDateTime();
    f.draw(s);
    StatChip* chip = f.screen().hero()->remainingChip();
    // Checked in each row, so an unwanted chip fails the test just as a missing one does.
    QCOMPARE(chip->isVisible(), !text.isEmpty());
    if (!text.isEmpty()) {
        QCOMPARE(chip->label()->text(), text);
        const QImage icon = chip->findChild<QLabel*>(u"chip-icon"_s)->pixmap().toImage();
        // The icon is a drawn picture with no colour property to ask for, so its pixels are
        // searched until one matches.
        bool found = false;
        for (int y = 0; y < icon.height() && !found; ++y) {
            for (int x = 0; x < icon.width() && !found; ++x) {
                const QColor c = icon.pixelColor(x, y);
                // Nearly opaque pixels only: the soft edges of the drawing are blended and may not
                // hold the exact colour. The mask drops the alpha byte from both sides, so only
                // red, green and blue are compared.
                found = c.alpha() > 200 && (c.rgb() & 0xFFFFFF) == (color & 0xFFFFFF);
            }
        }
        QVERIFY2(found, "the hourglass has the colour of the remaining time");
    }
}

// The tick counts a free user's time down without notifying; the page's redraw that follows
// shows the new time on the account card as on the chip.
void HomeScreenTest::cardCountsWithTheChip() {
    // Declared before the environment override and the fixture: locals are destroyed in reverse
    // order, so the folder outlives whatever may still use it.
    TempFolder data;
    ScopedEnv appData("APPDATA", data.path().toUtf8()); // where the permit files for the engine go
    HomeFixture f;
    QVERIFY(f.start());
    signIn(*f.account, f.server, u"sara"_s, userJson(false, 1500));
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    // Seconds since the epoch, as a fraction: the permit runs for ten minutes with a hard limit of
    // one hour, so it cannot run out during the test.
    const Json payload{{"expires_at", now + 600}, {"hard_expires_at", now + 3600}};
    // The payload travels as a string of JSON inside the JSON answer, hence dump(); the user in
    // the same answer keeps the 1500 seconds of the sign-in.
    f.server.script("POST", "/api/tunnel/authorize", 200,
                    Json{{"ok", true},
                         {"connection_id", 7},
                         {"runtime", {{"payload", payload.dump()}}},
                         {"user", userJson(false, 1500)}});
    f.server.script("POST", "/api/tunnel/stop", 200, Json{{"ok", true}});
    // Gives the account a connection of its own, because draw() below changes only what the page
    // shows and leaves the account as it is.
    QVERIFY(await(f.account->authorize({}, u"all"_s, u"auto_am"_s)).ok);
    HomeState s;
    s.connected = true;
    s.connectedSince = QDateTime::currentDateTime();
    f.draw(s);
    auto* allowance = f.find<QLabel>(u"account-allowance"_s);
    // 1500 seconds are 25:00. The same label is read again after the tick to see it move.
    QCOMPARE(allowance->text(), u"Free today: 25:00 left of 30 min"_s);
    // One connected second, counted by the tick (the page ticks the account only when its own
    // flow is connected, and this one is only drawn so).
    QVERIFY(!f.account->tick());
    // One tick takes one second: 1500 - 1 = 1499, which is 24 minutes and 59 seconds in the texts
    // below.
    QCOMPARE(f.account->state().user->remainingSeconds, std::optional<qint64>(1499));
    // The tick reported no change, so nothing has told the screen to redraw; this repaint is what
    // brings the new time to both places.
    f.window->repaint();
    QCOMPARE(f.screen().hero()->remainingChip()->label()->text(), u"24:59 left today"_s);
    QCOMPARE(allowance->text(), u"Free today: 24:59 left of 30 min"_s);
    // Ends the account's connection while the fixture and its scripted stop answer still exist.
    await(f.account->stopConnection());
}

// The set-password reminder comes and goes; the card is as tall as before it came.
// The account card's offline line beside the hero, reached through the account's own operations:
// on the saved permit while the account server is out of reach; out of reach without a tunnel (no
// permit in use); gone once the server answers again. The hero's line stays that of a protected
// connection throughout, and nothing on the screen claims there is no saved permit.
void HomeScreenTest::offlinePermitTexts_data() {
    // Each row holds the exact texts of one language; only noPermit is a fragment, which is
    // searched for inside whatever the labels show.
    QTest::addColumn<AppLang>("lang");
    QTest::addColumn<QString>("onSavedPermit");
    QTest::addColumn<QString>("unreachable");
    QTest::addColumn<QString>("protectedLine");
    QTest::addColumn<QString>("noPermit"); // a part of the refusal when no saved permit is usable
    QTest::newRow("English") << AppLang::en << u"Offline · using the saved permit"_s
                             << u"Offline · the account server can't be reached"_s
                             << u"Your whole device is protected"_s << u"no valid saved permit"_s;
    QTest::newRow("Persian") << AppLang::fa << u"آفلاین · با مجوز ذخیره\u200cشده"_s
                             << u"آفلاین · سرور حساب در دسترس نیست"_s
                             << u"کل دستگاه از گذرگاه عبور می\u200cکند"_s << u"مجوز ذخیره\u200cشدهٔ معتبری هم نیست"_s;
}

void HomeScreenTest::offlinePermitTexts() {
    QFETCH(AppLang, lang);
    QFETCH(QString, onSavedPermit);
    QFETCH(QString, unreachable);
    QFETCH(QString, protectedLine);
    QFETCH(QString, noPermit);
    TempFolder data;
    ScopedEnv appData("APPDATA", data.path().toUtf8()); // where the permit files for the engine go
    setLanguage(lang);
    HomeFixture f;
    QVERIFY(f.start());
    AccountController& account = *f.account;
    // Premium, so no daily time runs out and the remaining-time texts stay out of this test.
    const Json premium{{"account", "sara"}, {"is_premium", true}};
    f.server.script("POST", "/api/auth/password-login", 200,
                    Json{{"ok", true}, {"session_token", "tok-1"}, {"device_secret", "secret-1"}, {"user", premium}});
    f.server.script("POST", "/api/device/identify", 200, Json{{"ok", true}});
    f.server.script("POST", "/api/tunnel/stop", 200, Json{{"ok", true}});
    f.server.script("POST", "/api/telemetry", 200, Json{{"ok", true}});
    const LoginResult signedIn = await(account.signInWithPassword(u"sara"_s, u"correct-horse-9"_s));
    // Prints the account's own code and message on failure; a bare false would not tell which step
    // of the sign-in went wrong.
    QVERIFY2(signedIn.ok, qPrintable(signedIn.code + u": "_s + signedIn.message));
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    const Json payload{{"expires_at", now + 600}, {"hard_expires_at", now + 3600}};
    // Used twice: for the first connection, which saves the permit, and at the end, when the
    // server answers again.
    const Json permit{{"ok", true}, {"connection_id", 7}, {"runtime", {{"payload", payload.dump()}}}, {"user", premium}};
    // A first connection leaves its permit saved.
    f.server.script("POST", "/api/tunnel/authorize", 200, permit);
    QVERIFY(await(account.authorize({}, u"all"_s, u"auto_am"_s)).ok);
    // The first connection is closed before the server disappears, so the next one has to start
    // from the saved permit and cannot simply go on.
    await(account.stopConnection());

    HomeState connected;
    connected.connected = true;
    connected.mode = u"all"_s;
    connected.connectedSince = QDateTime::currentDateTime();
    auto* offline = f.find<QLabel>(u"account-offline"_s);
    // Looks through the whole window and not just the account card, but counts visible labels
    // only, as a hidden one may hold an old text.
    const auto screenSays = [&](const QString& part) {
        for (QLabel* label : f.window->findChildren<QLabel*>()) {
            if (label->isVisible() && label->text().contains(part)) {
                return true;
            }
        }
        return false;
    };

    // The server is gone (for every request the page may make meanwhile too): the next
    // connection runs on the saved permit.
    for (const auto& [method, path] : {std::pair("POST", "/api/tunnel/authorize"), std::pair("GET", "/api/user/state"),
                                       std::pair("POST", "/api/ads/slot"), std::pair("POST", "/api/ads/event")}) {
        // Cuts the connection in the middle of the answer. That is a failure to reach the server;
        // a proper refusal would be an answer and would not lead to the saved permit.
        f.server.script(method, path, Answer::closeMidAnswer());
    }
    const AuthorizeResult onSaved = await(account.authorize({}, u"all"_s, u"auto_am"_s));
    // Both are needed: ok says the tunnel may start, offline says it does so without the server's
    // word.
    QVERIFY(onSaved.ok && onSaved.offline);
    f.draw(connected);
    QCOMPARE(f.screen().hero()->statusLine()->text(), protectedLine);
    // Being offline concerns the account server only, so it must not raise the warning about the
    // route.
    QVERIFY(!f.screen().hero()->routeWarning()->isVisible());
    QVERIFY(offline->isVisible());
    QCOMPARE(offline->text(), onSavedPermit);
    QVERIFY(!screenSays(noPermit));

    // Disconnected, the server still out of reach: no permit is in use any more.
    await(account.stopConnection());
    // A default HomeState is a disconnected one. The offline line stays but changes its text,
    // because it depends on whether a permit is in use as well as on the server.
    f.draw(HomeState{});
    QVERIFY(offline->isVisible());
    QCOMPARE(offline->text(), unreachable);

    // On the saved permit again, until the server answers the permit's next check.
    QVERIFY(await(account.authorize({}, u"all"_s, u"auto_am"_s)).offline);
    f.draw(connected);
    QCOMPARE(offline->text(), onSavedPermit);
    // Only this path answers again, the other three still fail, so the return to online comes from
    // the permit check alone.
    f.server.script("POST", "/api/tunnel/authorize", 200, permit);
    await(account.checkPermitNow());
    QCOMPARE(account.state().mode, AccountMode::online);
    // Waited for, as the label may follow the account's change only with a later redraw.
    QTRY_VERIFY(!offline->isVisible());
    QCOMPARE(f.screen().hero()->statusLine()->text(), protectedLine);
    await(account.stopConnection());
}

// Signs in three times as the same user, changing only has_password: with a password, without one,
// which brings the reminder, and with one again.
void HomeScreenTest::cardShrinksBackWhenTheReminderGoes() {
    HomeFixture f;
    QVERIFY(f.start());
    const auto premiumWithPassword = [](bool hasPassword) {
        // No remaining seconds for a Premium user, so the height cannot change for the sake of a
        // time line.
        Json u = userJson(true, std::nullopt);
        u["premium_days_left"] = 30;
        u["has_password"] = hasPassword;
        return u;
    };
    signIn(*f.account, f.server, u"sara"_s, premiumWithPassword(true));
    auto* card = f.find<QWidget>(u"account-card"_s);
    // The card may still be growing into place after the sign-in; a height taken halfway would
    // make both comparisons below meaningless.
    QVERIFY(stopsChanging([card] { return card->height(); }));
    const int before = card->height();
    signIn(*f.account, f.server, u"sara"_s, premiumWithPassword(false));
    QTRY_VERIFY(card->height() > before);
    signIn(*f.account, f.server, u"sara"_s, premiumWithPassword(true));
    // Equal and not merely smaller: a card that kept even one pixel of the reminder's space would
    // fail.
    QTRY_COMPARE(card->height(), before);
}

// Hours have at least two digits and no upper limit: 3723 is 1 × 3600 + 2 × 60 + 3, and 360000 is
// 100 hours, which do not roll over into days. A negative time, from a clock set back during a
// connection, counts as zero.
void HomeScreenTest::formatDuration_data() {
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("1 h 2 min 3 s") << qint64(3723) << u"01:02:03"_s;
    QTest::newRow("zero") << qint64(0) << u"00:00:00"_s;
    QTest::newRow("just under a day") << qint64(86399) << u"23:59:59"_s;
    QTest::newRow("100 hours") << qint64(360000) << u"100:00:00"_s;
    QTest::newRow("clock set back") << qint64(-42) << u"00:00:00"_s;
}

void HomeScreenTest::formatDuration() {
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(_formatDuration(std::chrono::seconds(seconds)), text);
}

void HomeScreenTest::serverCardAutoStates() {
    // Europe answers, America never does.
    const QList<ProxyOption> servers = operaServers({{"203.0.113.1", "EU", "Berlin"}, {"198.51.100.1", "AM", "Dallas"}});
    {
        // The table gives the answering addresses with their latency in milliseconds; Dallas is
        // missing from it and so never answers.
        HomeFixture f(true, {{u"203.0.113.1"_s, 40}});
        QVERIFY(f.start());
        ServerCard& card = *f.screen().serverCard();
        // During the first measurement of these servers nothing is known yet.
        f.setServers(servers);
        // Checked before the event loop runs again, while the measurement cannot have finished.
        // The checks of the running state have to stay ahead of the first QTRY below.
        QVERIFY(f.page->ping()->running());
        QVERIFY(card.autoBanner()->isVisible());
        QCOMPARE(card.autoBanner()->text(), u"Finding the fastest server…"_s);
        QVERIFY(card.progress()->isVisible());
        // No second run can be asked for during the first; the spinner shows in the meantime.
        QVERIFY(!card.retest()->isEnabled());
        QVERIFY(card.retestSpinner()->isVisible());
        QTRY_VERIFY(!f.page->ping()->running());
        // One answer out of two is enough: the tile with the winner takes the banner's place, and
        // the silent server does not count as an error.
        QVERIFY(card.fastestTile()->isVisible());
        QVERIFY(!card.autoBanner()->isVisible());
        QCOMPARE(card.fastestTile()->label(), u"Fastest for you right now"_s);
        QCOMPARE(card.fastestTile()->name(), u"Berlin"_s);
        QVERIFY(!card.progress()->isVisible());
        QVERIFY(card.retest()->isEnabled());
        QCOMPARE(card.retest()->toolTip(), u"Test servers again"_s);
    }
    {
        // An empty table, so neither server answers and the run ends without a winner.
        HomeFixture f(true, {});
        QVERIFY(f.start());
        f.setServers(servers);
        QTRY_VERIFY(!f.page->ping()->running());
        ServerCard& card = *f.screen().serverCard();
        QVERIFY(!card.fastestTile()->isVisible());
        // The banner that announced the search now carries the failure, with the error icon.
        QCOMPARE(card.autoBanner()->text(), u"No server answered. Check your internet connection and test again."_s);
        QCOMPARE(int(card.autoBanner()->icon()), int(Glyph::error));
    }
}

// The suggestion needs a lead of more than 40: 141 - 100 = 41 is enough, 140 - 100 = 40 is not.
// These two rows hold the border from both sides.
void HomeScreenTest::fasterRule_data() {
    QTest::addColumn<int>("best");   // the fastest server's latency; 0: it has no samples
    QTest::addColumn<int>("chosen"); // the chosen server's latency; -1: no result
    QTest::addColumn<bool>("same");
    QTest::addColumn<bool>("suggested");
    QTest::newRow("41 points faster") << 100 << 141 << false << true;
    QTest::newRow("40 points faster") << 100 << 140 << false << false;
    // A chosen server without a result cannot be compared, and any measured one is then suggested
    // in its place.
    QTest::newRow("chosen not measured") << 100 << -1 << false << true;
    // Differs from the row above only in the id: nobody is told to leave a server for that same
    // server.
    QTest::newRow("the same server") << 100 << -1 << true << false;
    // The lead of 300 would be ample, but a best latency of 0 is not taken as a measurement to
    // recommend.
    QTest::newRow("best median 0 ms") << 0 << 300 << false << false;
}

void HomeScreenTest::fasterRule() {
    QFETCH(int, best);
    QFETCH(int, chosen);
    QFETCH(bool, same);
    QFETCH(bool, suggested);
    const ProxyOption fastest = operaServers({{"203.0.113.1", "EU", "Berlin"}})[0];
    const std::optional<PingResult> bestResult = ms(best);
    // -1 stands for no result at all, an empty optional, which is not the same as a result whose
    // attempts failed.
    const std::optional<PingResult> chosenResult = chosen < 0 ? std::nullopt : std::optional(ms(chosen));
    // The rule compares ids, so the "same" row passes the fastest server's own id and the others
    // an id with a different address.
    QCOMPARE(_suggestAuto(fastest, bestResult, same ? fastest.id : u"198.51.100.1:443"_s, chosenResult), suggested);
}

void HomeScreenTest::fasterButtonOnTheCard() {
    const QList<ProxyOption> servers =
        operaServers({{"203.0.113.1", "EU", "Berlin"}, {"198.51.100.1", "AM", "Dallas"}});
    // 300 - 40 = 260, far beyond the 40 the rule asks for, so the button has to appear once Dallas
    // is chosen.
    HomeFixture f(true, {{u"203.0.113.1"_s, 40}, {u"198.51.100.1"_s, 300}});
    QVERIFY(f.start());
    f.setServers(servers);
    // Both conditions matter: hasResults() keeps the wait from ending before anything has been
    // measured.
    QTRY_VERIFY(!f.page->ping()->running() && f.page->ping()->hasResults());
    await(f.page->selectManualProxy(servers[1]));
    ServerCard& card = *f.screen().serverCard();
    QVERIFY(card.chooseSegment()->isChecked());
    QCOMPARE(card.chosenTile()->name(), u"Dallas"_s);
    QCOMPARE(card.chosenTile()->label(), u"Your chosen server"_s);
    QVERIFY(card.fasterButton()->isVisible());
    QCOMPARE(card.fasterButton()->text().mid(1), u"Berlin is faster — use Auto"_s); // after a direction mark
    QTest::mouseClick(card.fasterButton(), Qt::LeftButton);
    // The click starts a change that may finish later, so the page's setting is waited for before
    // the segment is read.
    QTRY_VERIFY(f.page->proxyAuto());
    QVERIFY(card.autoSegment()->isChecked());
    // The fastest one chosen by hand: no suggestion.
    await(f.page->selectManualProxy(servers[0]));
    // Same latencies as before, but chosen and fastest are now one server.
    QVERIFY(!card.fasterButton()->isVisible());
}

// A start after a server was picked by hand: "Choose" is the active segment from the first frame,
// and stays so when another server is picked.
void HomeScreenTest::handPickedChoiceAfterRestart() {
    const QList<ProxyOption> servers =
        operaServers({{"203.0.113.1", "EU", "Berlin"}, {"198.51.100.1", "AM", "Dallas"}});
    HomeFixture f(true, {{u"203.0.113.1"_s, 40}, {u"198.51.100.1"_s, 300}});
    // Written and awaited before start(), so the page finds the choice in its store as it would
    // after a real restart. The server is stored by its id.
    await(f.store->putAll({{u"proxy_auto"_s, false}, {u"proxy_manual"_s, toStd(servers[1].id)}}));
    QVERIFY(f.start());
    ServerCard& card = *f.screen().serverCard();
    // No servers have been handed over yet, so the segment can only come from the stored setting.
    QVERIFY(card.chooseSegment()->isChecked());
    QVERIFY(!card.autoSegment()->isChecked());
    f.setServers(servers);
    QTRY_VERIFY(!f.page->ping()->running() && f.page->ping()->hasResults());
    // The stored id gets its name only now that the list contains a server with it.
    QCOMPARE(card.chosenTile()->name(), u"Dallas"_s);
    await(f.page->selectManualProxy(servers[0]));
    QVERIFY(card.chooseSegment()->isChecked());
    QVERIFY(!card.autoSegment()->isChecked());
    QCOMPARE(card.chosenTile()->name(), u"Berlin"_s);
}

// An outage at the first measurement: every server "Failed". Once the network is back the servers
// are measured again without a re-test, and the server a tunnel runs through is never "Failed".
void HomeScreenTest::speedsComeBackAfterAnOutage() {
    const QList<ProxyOption> servers = operaServers({{"203.0.113.1", "EU", "Berlin"}});
    // Shared by the test and the probes: adding an address later changes what the existing probes
    // answer, which is how the network comes back below.
    auto answers = std::make_shared<QHash<QString, int>>();
    HomeFixture f(true);
    // Set before start(). The factory holds its own share of the table, so the probes may be
    // created and used at any later time.
    f.page->setPingFactory([answers] {
        ConnectProbe connect = [answers](QString host, int, std::chrono::milliseconds) {
            const std::optional<int> ms = answers->contains(host) ? std::optional(answers->value(host)) : std::nullopt;
            // The value is passed as a parameter and not captured: a coroutine keeps its
            // parameters in its own frame, while captures live in the lambda object, which is gone
            // at the end of this statement. A capture would dangle if the task were resumed later.
            return [](std::optional<int> v) -> QCoro::Task<std::optional<int>> { co_return v; }(ms);
        };
        // The handshake never gives a timing, so the latency seen in this test comes from the
        // connect probe alone.
        HandshakeProbe handshake = [](QString, int, std::chrono::milliseconds) {
            return []() -> QCoro::Task<std::optional<ProbeTiming>> { co_return std::nullopt; }();
        };
        return std::make_unique<ProxyPingController>(ProxyPinger(connect, handshake));
    });
    QVERIFY(f.start());
    f.setServers(servers);
    // Waits for a result to exist. A failed measurement is a result as well, one without a
    // latency, as the next line checks.
    QTRY_VERIFY(!f.page->ping()->running() && f.page->ping()->resultFor(servers[0].id).has_value());
    QVERIFY(!f.page->ping()->resultFor(servers[0].id)->ms());
    Hero& hero = *f.screen().hero();
    auto* badge = hero.findChild<PingBadge*>(u"home-chip-server-ping"_s);
    QVERIFY(badge);

    // Connected meanwhile through that server: its old "Failed" is not shown.
    HomeState s;
    s.connected = true;
    // The chosen server is the very one that failed; that match is what the hidden badge depends
    // on here.
    s.selectedProxy = servers[0].id;
    s.connectedSince = QDateTime::currentDateTime();
    f.draw(s);
    QVERIFY(!badge->isVisible());
    s.connected = false;
    f.draw(s);
    // The failed result was kept and only withheld during the connection, so it is back without a
    // new measurement.
    QVERIFY(badge->isVisible());

    // The network is back: within the catalogue's 40 ticks (100 ms each here) it is measured again.
    answers->insert(u"203.0.113.1"_s, 40);
    // 40 ticks of 100 ms are 4 seconds; the limit of 8 leaves a slow machine twice that. No
    // re-test is asked for, so the 40 ms can only come from the page's own repeat.
    QTRY_VERIFY_WITH_TIMEOUT(f.page->ping()->resultFor(servers[0].id)->ms() == 40, 8000);
}

void HomeScreenTest::modalLayerKeepsTheLanguageSwitchAway() {
    HomeFixture f;
    QVERIFY(f.start());
    bool closed = false;
    HouseCreative creative;
    creative.id = 1;
    creative.title = u"Ad"_s;
    // No countdown, so the ad can be closed by the click below without waiting.
    creative.countdown = 0;
    // Arguments are passed in and nothing is captured, so they live in the coroutine's frame after
    // the lambda object is gone. The window and the flag are only referred to and must outlive the
    // ad, which is why the test waits for the flag.
    launch([](HomeView& view, HouseCreative c, bool* out) -> QCoro::Task<void> {
        *out = co_await view.showHouseAd(c, [](QString) {});
    }(*f.window, creative, &closed));
    // Already true when launch() returns: the coroutine runs up to its first wait, with the layer
    // open by then.
    QVERIFY(!f.window->homeIsTopmost());
    // A QPointer turns null if the ad is deleted, so the later check cannot touch a dead widget.
    QPointer<QWidget> ad = f.find<QWidget>(u"house-ad"_s);
    QVERIFY(ad);
    // The header's language button under the layer does nothing (a click on it switches at once).
    QTest::mouseClick(f.find<QPushButton>(u"header-language"_s), Qt::LeftButton);
    QCOMPARE(AppLocale::instance().lang(), AppLang::en);
    QVERIFY(ad && ad->isVisible());
    QTest::mouseClick(f.find<QPushButton>(u"house-ad-close"_s), Qt::LeftButton);
    // The flag is set only when showHouseAd() returns, so this also proves that its caller is
    // released by the close button.
    QTRY_VERIFY(closed);
    QVERIFY(f.window->homeIsTopmost());
    // With the layer gone it switches, and the window mirrors.
    QTest::mouseClick(f.find<QPushButton>(u"header-language"_s), Qt::LeftButton);
    QTRY_COMPARE(AppLocale::instance().lang(), AppLang::fa);
    QCOMPARE(f.window->layoutDirection(), Qt::RightToLeft);
    QCOMPARE(f.find<QLabel>(u"home-status-title"_s)->text(), u"قطع است"_s);
    // The choice is also written to disk, some time later. While the file is absent or incomplete,
    // value_or() gives an empty Json whose "lang" is not "fa", and the check is simply tried
    // again.
    QTRY_VERIFY(parseJson(f.dir.read(u"app_state.json"_s)).value_or(Json())["lang"] == Json("fa"));
}

// The mode's description cross-fades when the mode changes and, the same way, when the language
// does (the switch rebuilds the screen, whose new description used to appear at once).
void HomeScreenTest::modeDescriptionCrossFades() {
    HomeFixture f;
    QVERIFY(f.start());
    // Asks the mode each time it is called, so the same id gives the English text before the
    // switch and the Persian one after it. An unknown id gives an empty string.
    const auto descriptionOf = [](const QString& id) {
        for (const OperaMode& mode : operaModes()) {
            if (mode.id == id) {
                return mode.description();
            }
        }
        return QString();
    };
    QPointer<CrossFadeText> text = f.find<CrossFadeText>(u"mode-description"_s);
    QVERIFY(text);
    // A fade left from the start would make the check after draw() pass without the mode change
    // having caused any.
    QTRY_VERIFY(!text->fading());
    // Starts from the page's own state, so the mode is the only thing that differs.
    HomeState s = f.page->state();
    s.mode = u"smart"_s;
    f.draw(s);
    // Read at once, before the event loop can finish the fade; text() already gives the new
    // description while the old one is still fading out.
    QVERIFY(text->fading());
    QCOMPARE(text->text(), descriptionOf(u"smart"_s));
    QTRY_VERIFY(!text->fading());

    const QString english = text->text();
    QTest::mouseClick(f.find<QPushButton>(u"header-language"_s), Qt::LeftButton);
    QTRY_COMPARE(AppLocale::instance().lang(), AppLang::fa);
    // The old widget was deleted and the QPointer is null, so it has to be looked up again before
    // use.
    QVERIFY(!text); // the screen was built again
    text = f.find<CrossFadeText>(u"mode-description"_s);
    QVERIFY(text);
    QCOMPARE(text->text(), descriptionOf(u"smart"_s));
    // Guards the comparison above: if the description were not translated, the fade would have
    // nothing to show.
    QVERIFY(text->text() != english);
    // The widget is a new one, yet it fades as if it had shown the former text itself.
    QVERIFY(text->fading());
    QTRY_VERIFY(!text->fading());
    QCOMPARE(text->text(), descriptionOf(u"smart"_s));
}

// The page's foreground flag follows the window both when minimized and when hidden. These changes
// arrive as window events, hence the waiting checks.
void HomeScreenTest::lifecycleFollowsTheWindow() {
    HomeFixture f;
    QVERIFY(f.start());
    QVERIFY(f.page->foreground());
    f.window->showMinimized();
    QTRY_COMPARE(f.window->lifecycle(), AppLifecycle::hidden);
    QTRY_VERIFY(!f.page->foreground());
    f.window->showNormal();
    // Has to be true again first, or the last check would pass on the state left by minimizing.
    QTRY_VERIFY(f.page->foreground());
    f.window->hide();
    QTRY_VERIFY(!f.page->foreground());
}

// Provides main() with a QApplication. The test class is declared in this source file, so its moc
// output is included below; without that its meta-object would be missing when linking.
QTEST_MAIN(HomeScreenTest)
#include "test_home_screen.moc"
