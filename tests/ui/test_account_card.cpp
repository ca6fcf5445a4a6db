// The account card: both variants, the status lines in their order, the bar's colours, the
// offline line, the set-password reminder and the actions, in both languages.
#include "quorvia/core/account/account_controller.h"
#include "quorvia/ui/account/account_card.h"
#include "quorvia/ui/account/account_widgets.h"
#include "quorvia/ui/theme/theme.h"
#include "tests/ui/account_ui_fixture.h"

#include <QColor>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

struct CardRig {
    QuietAccountFixture f;
    Screen screen;
    // Not owned here: adding the card to the layout makes it a child of screen.root, which deletes
    // it.
    AccountCard* card;
    // Each callback appends its own word, so comparing the whole list shows which action ran, in
    // what order, and that no other ran with it.
    QStringList taps;

    CardRig() {
        AccountController& account = f.make();
        card = new AccountCard(account, {[this] { taps << u"sign-in"_s; }, [this] { taps << u"upgrade"_s; },
                                         [this] { taps << u"settings"_s; }, [this] { taps << u"password"_s; }});
        screen.root.layout()->addWidget(card);
        // A widget added to a shown layout is shown from the event loop.
        (void)QTest::qWaitFor([this] { return card->isVisible(); });
    }
    AccountController& account() { return *f.controller; }
    QString text(const QString& name) const {
        if (auto* elided = screen.shown<ElidedLabel>(name)) {
            return elided->fullText();
        }
        auto* label = screen.shown<QLabel>(name);
        return label ? label->text() : QString();
    }
};

// Keeps a widget's font size and text colour as they are when it is first painted.
struct FirstPaint : QObject {
    explicit FirstPaint(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted) {
            auto* widget = static_cast<QWidget*>(watched);
            painted = true;
            pixelSize = widget->font().pixelSize();
            colour = widget->palette().color(QPalette::WindowText);
        }
        return false;
    }
    bool painted = false;
    int pixelSize = 0;
    QColor colour;
};

} // namespace

class AccountCardTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so a test that ended in
    // Persian does not affect the next one.
    void init() { useLanguage(AppLang::en); }

    void signedOutInvitationOrNotice() {
        CardRig rig;
        QVERIFY(rig.screen.shown(u"card-sign-in"_s));
        QVERIFY(!rig.screen.shown(u"account-name"_s));
        QVERIFY(!rig.screen.shown(u"signed-out-notice"_s));
        QCOMPARE(rig.text(u"signed-out-invite"_s), u"Sign in or create an account to connect."_s);
        // After a remote sign-out (the server refuses a request: another device took this one's
        // place) the controller's notice takes the subtitle's place.
        signIn(rig.account(), rig.f.server, u"alice"_s, Json::object());
        rig.f.server.enqueue("GET", "/api/user/state",
                             Answer::json(401, refusal("device_replaced", "این دستگاه از حساب خارج شد.")));
        await(rig.account().refreshUser());
        QCOMPARE(rig.text(u"signed-out-notice"_s),
                 u"Your account was signed in on another device, so this device was signed out."_s);
        QVERIFY(!rig.screen.shown(u"signed-out-invite"_s));
        rig.screen.find<QPushButton>(u"card-sign-in"_s)->click();
        QCOMPARE(rig.taps, QStringList{u"sign-in"_s});
        useLanguage(AppLang::fa);
        QCOMPARE(rig.screen.find<QPushButton>(u"card-sign-in"_s)->text(), u"ورود"_s);
    }

    // The signed-out line is drawn in its own style from the first frame, also when the card is
    // built before it is placed in the window (it was drawn 14 px in ink until the next change).
    // The notice is the start's: the device's silent sign-in was refused.
    void signedOutLineStyledFromTheFirstFrame_data() {
        QTest::addColumn<QByteArray>("refusal"); // the silent sign-in's; empty: nobody was signed in
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("size");
        QTest::addColumn<QColor>("colour");
        const TextStyle invite = smallGrey();
        const TextStyle warning = boldColour(account_colours::warning);
        QTest::newRow("invitation") << QByteArray() << u"signed-out-invite"_s << invite.font.pixelSize() << invite.color;
        QTest::newRow("notice") << QByteArray("bad_device_secret") << u"signed-out-notice"_s
                                << warning.font.pixelSize() << warning.color;
    }
    void signedOutLineStyledFromTheFirstFrame() {
        QFETCH(QByteArray, refusal);
        QFETCH(QString, name);
        QFETCH(int, size);
        QFETCH(QColor, colour);
        QuietAccountFixture f;
        if (!refusal.isEmpty()) {
            f.signedInState();
            f.server.script("POST", "/api/auth/login", 403, quorvia::testing::refusal(refusal.toStdString()));
        }
        AccountController& account = f.make();
        await(account.init());
        QCOMPARE(account.state().signInNotice.isEmpty(), refusal.isEmpty());
        Screen screen;
        auto* card = new AccountCard(account, {});
        // The label's style as its first paint finds it.
        auto* label = card->findChild<QLabel*>(name);
        QVERIFY(label);
        FirstPaint first(label);
        screen.root.layout()->addWidget(card);
        QVERIFY(QTest::qWaitFor([&] { return first.painted; }));
        QVERIFY(screen.shown<QLabel>(name));
        QCOMPARE(first.pixelSize, size);
        QCOMPARE(first.colour, colour);
        // Drawn: no stroke is darker than the style's colour (ink would be).
        const QImage shot = screen.root.grab().toImage();
        const QRect box = QRect(label->mapTo(&screen.root, QPoint(0, 0)), label->size()) & shot.rect();
        qreal darkest = 1;
        for (int y = box.top(); y <= box.bottom(); ++y) {
            for (int x = box.left(); x <= box.right(); ++x) {
                darkest = std::min(darkest, relativeLuminance(QColor::fromRgb(shot.pixel(x, y))));
            }
        }
        QVERIFY2(darkest < 0.5, "no text drawn");
        QVERIFY2(darkest >= relativeLuminance(colour) - 0.01,
                 qPrintable(u"darkest %1 against %2"_s.arg(darkest).arg(relativeLuminance(colour))));
    }

    // The free allowance: its line, and a bar red at 120 s or less, green above.
    void freeAllowanceBar_data() {
        QTest::addColumn<int>("remaining");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QRgb>("colour");
        QTest::newRow("95 s of 30 min") << 95 << u"Free today: 01:35 left of 30 min"_s << palette::red;
        QTest::newRow("150 s of 30 min") << 150 << u"Free today: 02:30 left of 30 min"_s << account_colours::good;
    }
    void freeAllowanceBar() {
        QFETCH(int, remaining);
        QFETCH(QString, line);
        QFETCH(QRgb, colour);
        CardRig rig;
        signIn(rig.account(), rig.f.server, u"alice"_s, Json{{"remaining_seconds", remaining}, {"daily_free_minutes", 30}});
        QCOMPARE(rig.text(u"account-allowance"_s), line);
        auto* bar = rig.screen.shown<AllowanceBar>(u"account-allowance-bar"_s);
        QVERIFY(bar);
        QCOMPARE(bar->color(), QColor::fromRgba(colour));
        QCOMPARE(bar->fraction(), remaining / 1800.0);
        // The painted fill: the first pixels take the bar's colour, the end is the sand track.
        QImage image(bar->size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        bar->render(&image);
        const int y = image.height() / 2;
        QCOMPARE(image.pixelColor(3, y).rgb(), QColor::fromRgba(colour).rgb());
        QCOMPARE(image.pixelColor(image.width() - 4, y).rgb(), QColor::fromRgba(palette::sand).rgb());
        QVERIFY(!rig.screen.shown(u"account-premium"_s));
        QCOMPARE(rig.screen.find<QPushButton>(u"card-upgrade"_s)->text(), u"Upgrade"_s);
    }

    void giftAndItsDays() {
        CardRig rig;
        const double now = epochSeconds(rig.f.clock.clock());
        signIn(rig.account(), rig.f.server, u"alice"_s,
               Json{{"gift", {{"hours", 2}, {"ends_at", now + 1.5 * 86400}}}, {"remaining_seconds", 5400}});
        QCOMPARE(rig.text(u"account-allowance"_s), u"Free gift: 1:30:00 of 2 h · 2 days to use it"_s);
        // gift_ended wins over the gift hours; the bar stays.
        signIn(rig.account(), rig.f.server, u"alice"_s,
               Json{{"quota_state", "gift_ended"}, {"gift", {{"hours", 2}}}, {"remaining_seconds", 0}});
        QCOMPARE(rig.text(u"account-allowance"_s), u"Your free gift is over. Get Premium to connect."_s);
        QVERIFY(rig.screen.shown(u"account-allowance-bar"_s));
    }

    void premiumLineAndLook() {
        CardRig rig;
        signIn(rig.account(), rig.f.server, u"bob"_s, Json{{"is_premium", true}, {"premium_days_left", 0.04}, {"show_ads", false}});
        QCOMPARE(rig.text(u"account-premium"_s), u"Premium · 0.0 days left · no ads"_s);
        QVERIFY(!rig.screen.shown(u"account-allowance"_s));
        QVERIFY(!rig.screen.shown(u"account-allowance-bar"_s));
        QCOMPARE(rig.card->fill(), QColor::fromRgba(account_colours::premiumCard));
        auto* avatar = rig.screen.find<Avatar>(u"account-avatar"_s);
        QCOMPARE(avatar->letter(), u"B"_s);
        QCOMPARE(avatar->fill(), QColor::fromRgba(account_colours::gold));
        QCOMPARE(rig.screen.find<QPushButton>(u"card-upgrade"_s)->text(), u"Renew"_s);
        useLanguage(AppLang::fa);
        QCOMPARE(rig.text(u"account-premium"_s), u"ویژه · \u20680.0\u2069 روز مانده · بدون تبلیغ"_s);
        QCOMPARE(rig.screen.find<QPushButton>(u"card-upgrade"_s)->text(), u"تمدید"_s);
        // The name stays left to right in the Persian layout.
        QCOMPARE(rig.screen.find(u"account-name"_s)->layoutDirection(), Qt::LeftToRight);
    }

    // The avatar shows the name's first letter; a blank name (which no sign-in gives: the name is
    // checked before it is sent, and the server's own replaces it only when not empty) a question
    // mark.
    void avatarOpensSettingsAndShowsQuestionMark() {
        QCOMPARE(Avatar::letterFor(QString()), u"?"_s);
        QCOMPARE(Avatar::letterFor(u"  "_s), u"?"_s);
        CardRig rig;
        signIn(rig.account(), rig.f.server, u"sara.k"_s, Json{{"remaining_seconds", 600}});
        auto* avatar = rig.screen.find<Avatar>(u"account-avatar"_s);
        QCOMPARE(avatar->letter(), u"S"_s);
        QCOMPARE(avatar->fill(), QColor::fromRgba(account_colours::beige));
        QTest::mouseClick(avatar, Qt::LeftButton);
        rig.screen.find<QPushButton>(u"card-upgrade"_s)->click();
        QCOMPARE(rig.taps, (QStringList{u"settings"_s, u"upgrade"_s}));
    }

    void offlineLineAndReminder() {
        CardRig rig;
        signIn(rig.account(), rig.f.server, u"alice"_s, Json{{"remaining_seconds", 600}}, AccountMode::offline);
        // Not connected: no saved permit is in use, the server is only out of reach.
        QCOMPARE(rig.text(u"account-offline"_s), u"Offline · the account server can't be reached"_s);
        // No reminder while the password state is unknown.
        QVERIFY(!rig.screen.shown(u"set-password-prompt"_s));
        signIn(rig.account(), rig.f.server, u"alice"_s, Json{{"remaining_seconds", 600}, {"has_password", false}});
        QVERIFY(!rig.screen.shown(u"account-offline"_s));
        auto* prompt = rig.screen.shown<LinkButton>(u"set-password-prompt"_s);
        QVERIFY(prompt);
        QCOMPARE(prompt->text(), u"Set a password so you can sign in again later"_s);
        prompt->click();
        QCOMPARE(rig.taps, QStringList{u"password"_s});
        // It goes away once the refreshed state says there is a password.
        signIn(rig.account(), rig.f.server, u"alice"_s, Json{{"remaining_seconds", 600}, {"has_password", true}});
        QVERIFY(!rig.screen.shown(u"set-password-prompt"_s));
    }
};

// The class has Q_OBJECT and is defined in this .cpp, so its moc output is included after this
// line; without it the meta-object would be missing at link time.
QTEST_MAIN(AccountCardTest)
#include "test_account_card.moc"
