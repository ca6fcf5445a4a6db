// The screens as a reader sees them in both directions: icon and label of every button kept
// together at one gap; the power button and its state line in the first view of the default
// window with the service's notices and the banner; Persian rows hardly taller than English.
#include "tests/ui/home_fixture.h"
#include "tests/ui/screen_probe.h"
#include "tests/ui/ui_waits.h"
#include "tests/ui/account_ui_fixture.h"

#include "quorvia/ui/account/settings_dialog.h"
#include "quorvia/ui/promo/promo_ui.h"
#include "quorvia/ui/purchase/purchase_parts.h"
#include "quorvia/ui/theme/components.h"
#include "quorvia/ui/theme/theme.h"
#include "quorvia/ui/theme/components_icons.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QScrollArea>
#include <QScrollBar>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

Q_DECLARE_METATYPE(quorvia::AppLang)

namespace {

// The home screen of a signed-in free user with the three community links.
void fillHome(HomeFixture& f) {
    signIn(*f.account, f.server, u"sara"_s, Json{{"daily_free_minutes", 30}, {"remaining_seconds", 1500}});
    f.serveConfig(Json{{"support", communityLinks()}});
    HomeState s;
    s.proxyAuto = true;
    f.draw(s);
    QVERIFY(settled(f.window)); // looks and sizes settle
}

// Every shown push button under `root` that has both an icon and a label, by object name.
QList<QPushButton*> iconButtons(QWidget* root) {
    QList<QPushButton*> buttons;
    for (QPushButton* b : root->findChildren<QPushButton*>()) {
        if (b->isVisibleTo(root->window()) && !b->icon().isNull() && !b->text().isEmpty() && b->width() > 0) {
            buttons << b;
        }
    }
    return buttons;
}

struct Gap {
    QString name;
    int gap;
};

// Measures every icon button under `root` and checks each alone: icon at the reading start, a
// small gap, the pair centred. Returns the gaps for comparing the two languages.
QList<Gap> checkButtons(QWidget* root, const QString& where) {
    const Qt::LayoutDirection direction = AppLocale::instance().direction();
    QList<Gap> gaps;
    for (QPushButton* b : iconButtons(root)) {
        const QString name = where + u'/' + (b->objectName().isEmpty() ? b->text() : b->objectName());
        const auto span = measureButtonLabel(*b);
        if (!span) {
            qWarning("%s: icon or label not drawn", qPrintable(name));
            gaps << Gap{name, -1};
            continue;
        }
        if (!span->iconAtStart(direction) || span->gap() < 1 || span->gap() > 8) {
            qWarning("%s: icon %d-%d, label %d-%d, gap %d", qPrintable(name), span->iconLeft, span->iconRight,
                     span->textLeft, span->textRight, span->gap());
            gaps << Gap{name, -1};
            continue;
        }
        // Left-aligned text buttons keep the pair at the start; the others centre it.
        const bool centred = !(b->styleSheet().contains(u"text-align"_s));
        if (centred && span->offCentre() > 3) {
            qWarning("%s: %d px off centre", qPrintable(name), span->offCentre());
            gaps << Gap{name, -1};
            continue;
        }
        gaps << Gap{name, span->gap()};
    }
    return gaps;
}

// A free user who sees ads, with the house banner (with its picture).
void scriptFirstView(HomeFixture& f) {
    const Json user{{"account", "sara"}, {"is_premium", false}, {"show_ads", true}, {"daily_free_minutes", 30},
                    {"remaining_seconds", 1500}};
    f.server.script("POST", "/api/auth/password-login", 200, Json{{"ok", true}, {"session_token", "tok-1"}, {"user", user}});
    f.server.script("POST", "/api/auth/login", 200, Json{{"ok", true}, {"session_token", "tok-1"}, {"user", user}});
    f.server.script("GET", "/api/user/state", 200, Json{{"ok", true}, {"user", user}});
    f.server.script("GET", "/banner.png", Answer::raw(200, pngBytes(QSize(400, 110), QColor(200, 160, 60)), "image/png"));
    f.server.respond("POST", "/api/ads/slot", [](const RecordedRequest& r) {
        if (r.json().value("placement", std::string()) != "home_banner") {
            return Answer::json(200, Json{{"ok", true}, {"required", false}, {"nonce", ""}});
        }
        return Answer::json(200, Json{{"ok", true},
                                      {"required", true},
                                      {"nonce", "n1"},
                                      {"house",
                                       {{"id", 7},
                                        {"format", "banner"},
                                        {"image", "/banner.png"},
                                        {"title", "zentrel Premium"},
                                        {"body", "Faster servers, no ads"}}}});
    });
}

// Then two announcements and the community links.
bool fillFirstView(HomeFixture& f) {
    const LoginResult login = await(f.account->signInWithPassword(u"sara"_s, u"pass-1234"_s));
    if (!login.ok) {
        qWarning("sign-in: %s", qPrintable(login.message));
        return false;
    }
    if (!QTest::qWaitFor([&] { return f.page->banner().has_value(); }, 10000)) {
        return false;
    }
    f.serveConfig(Json{{"announcements",
                        {{{"id", 1}, {"text", "New servers in Asia are online."}, {"severity", "info"}},
                         {{"id", 2},
                          {"text", "اتصال در برخی شبکه‌های همراه کند است؛ حالت هوشمند را امتحان کنید."},
                          {"severity", "warn"}}}},
                       {"support", communityLinks()}});
    // The picture arrives, looks settle.
    return QTest::qWaitFor([&] { return f.find<QWidget>(u"house-banner"_s) != nullptr; }, 10000) &&
           settled(f.window);
}

// `widget`'s rectangle in the coordinates of the home screen's scroll viewport.
QRect inViewport(QWidget* widget, QScrollArea* scroll) {
    return QRect(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
}

} // namespace

class ScreenLayoutTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { setLanguage(AppLang::en); }
    void iconAndLabelStayTogether();
    void tileFocusRingOnlyFromTheKeyboard();
    void iconsKeepTheirSizeAtEveryScale_data();
    void iconsKeepTheirSizeAtEveryScale();
    void refreshedBannerIsRedrawnAndReported();
    void firstViewHoldsThePowerButton_data();
    void firstViewHoldsThePowerButton();
};

// Qt's own push button pins a right-to-left label to the far padding while the icon stays centred,
// so a wide Persian button drew its icon tens of pixels away from its text.
void ScreenLayoutTest::iconAndLabelStayTogether() {
    QHash<QString, int> english;
    for (const AppLang lang : {AppLang::en, AppLang::fa}) {
        setLanguage(lang);
        QList<Gap> gaps;
        {
            HomeFixture f(false);
            QVERIFY(f.start());
            fillHome(f);
            gaps << checkButtons(f.window, u"home"_s);
            QVERIFY(f.find<QPushButton>(u"community-share"_s));

            auto settings = start(showAccountSettings(f.window->overlays(), *f.account, f.bridge,
                                                      [] { return QString(); }, []() -> QCoro::Task<void> { co_return; }));
            QVERIFY(settled(f.window));
            gaps << checkButtons(f.window->overlays().top(), u"settings"_s);
            f.window->overlays().dismissAll();
            QVERIFY(settled(f.window));

            auto share = start(showShareDialog(f.window->overlays(), f.account->state().config, [](QString) -> QCoro::Task<void> { co_return; }));
            QVERIFY(settled(f.window));
            gaps << checkButtons(f.window->overlays().top(), u"share"_s);
            f.window->overlays().dismissAll();
            QVERIFY(settled(f.window));
        }
        QVERIFY2(gaps.size() >= 6, qPrintable(QString::number(gaps.size())));
        for (const Gap& g : gaps) {
            QVERIFY2(g.gap >= 0, qPrintable(g.name));
            if (lang == AppLang::en) {
                english.insert(g.name.section(u'/', 0, 0) + g.name.section(u'/', 1), g.gap);
            }
        }
        if (lang == AppLang::fa) {
            // The same gap as in English (same names where the button has one).
            for (const Gap& g : gaps) {
                const QString key = g.name.section(u'/', 0, 0) + g.name.section(u'/', 1);
                if (english.contains(key)) {
                    QVERIFY2(std::abs(english.value(key) - g.gap) <= 2,
                             qPrintable(u"%1: %2 px in Persian, %3 in English"_s.arg(g.name).arg(g.gap).arg(english.value(key))));
                }
            }
        }
    }
}

// A plan or currency tile shows its dotted focus ring when reached with the keyboard, not after a
// click (the ring stayed on the clicked tile).
void ScreenLayoutTest::tileFocusRingOnlyFromTheKeyboard() {
    buildAppTheme().apply();
    QWidget root;
    auto* layout = new QVBoxLayout(&root);
    auto* other = new QLineEdit(&root);
    auto* tile = new ChoiceTile(&root);
    tile->body()->addWidget(new QLabel(u"Three months"_s, tile));
    layout->addWidget(other);
    layout->addWidget(tile);
    root.resize(400, 160);
    root.show();
    QVERIFY(QTest::qWaitForWindowExposed(&root));
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    const QImage idle = tile->grab().toImage();
    QTest::mouseClick(tile, Qt::LeftButton);
    QVERIFY(tile->hasFocus());
    QCOMPARE(tile->grab().toImage(), idle);
    other->setFocus(Qt::TabFocusReason);
    tile->setFocus(Qt::TabFocusReason);
    QVERIFY(tile->grab().toImage() != idle);
}

void ScreenLayoutTest::iconsKeepTheirSizeAtEveryScale_data() {
    QTest::addColumn<qreal>("ratio");
    QTest::newRow("1") << 1.0;
    QTest::newRow("1.5") << 1.5;
    QTest::newRow("2") << 2.0;
}

// The icons are drawn from their vector paths at the screen's ratio: a pixmap of 18 logical
// pixels has 18 x ratio device pixels (at 1.5 they were drawn at 40 device pixels and showed as
// 27 logical ones, too large for their buttons).
void ScreenLayoutTest::iconsKeepTheirSizeAtEveryScale() {
    QFETCH(qreal, ratio);
    const int device = qRound(18 * ratio);
    const QPixmap plain = glyphIcon(Glyph::gear).pixmap(QSize(18, 18), ratio);
    QCOMPARE(plain.size(), QSize(device, device));
    QCOMPARE(plain.deviceIndependentSize(), QSizeF(18, 18));
    const QPixmap tinted = tintedPixmap(glyphIcon(Glyph::gear), 18, Qt::black, ratio);
    QCOMPARE(tinted.size(), QSize(device, device));
    QCOMPARE(tinted.deviceIndependentSize(), QSizeF(18, 18));
    const QImage image = tinted.toImage();
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            inked += qAlpha(image.pixel(x, y)) > 200 ? 1 : 0;
        }
    }
    QVERIFY(inked > device); // a real drawing at this size, not an empty or tiny one
}

// The hourly reload that brings the same creative id with new words is a new showing: the banner
// shows the new words and its impression is reported under the new nonce (the old title stayed
// and no "shown" was sent).
void ScreenLayoutTest::refreshedBannerIsRedrawnAndReported() {
    HomeFixture f(true);
    scriptFirstView(f);
    int answers = 0;
    f.server.respond("POST", "/api/ads/slot", [&answers](const RecordedRequest& r) {
        if (r.json().value("placement", std::string()) != "home_banner") {
            return Answer::json(200, Json{{"ok", true}, {"required", false}, {"nonce", ""}});
        }
        ++answers;
        const std::string n = std::to_string(answers);
        return Answer::json(200, Json{{"ok", true},
                                      {"required", true},
                                      {"nonce", "n" + n},
                                      {"house", {{"id", 7}, {"format", "banner"}, {"title", "Offer " + n}}}});
    });
    tuneTimings(*f.page, [&](HomePage::Timings& t) { t.tick = std::chrono::milliseconds(2); }); // the hourly reload within seconds
    QVERIFY(f.start());
    QVERIFY(await(f.account->signInWithPassword(u"sara"_s, u"pass-1234"_s)).ok);
    const auto title = [&] {
        auto* label = f.find<QLabel>(u"house-banner-title"_s);
        return label ? label->text().remove(QChar(0x200E)).remove(QChar(0x200F)) : QString(); // without direction marks
    };
    const auto shown = [&] {
        QStringList out;
        for (const RecordedRequest& r : f.server.requestsTo("POST", "/api/ads/event")) {
            if (r.json().value("event", std::string()) == "shown") {
                out << fromStd(r.json().value("nonce", std::string()));
            }
        }
        return out;
    };
    QTRY_COMPARE_WITH_TIMEOUT(title(), u"Offer 1"_s, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(shown().contains(u"n1"_s), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(answers >= 2, 60000);
    const QString second = u"Offer "_s + QString::number(answers);
    QTRY_COMPARE_WITH_TIMEOUT(title(), second, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(shown().contains(u"n"_s + second.section(u' ', 1)), 5000);
}

void ScreenLayoutTest::firstViewHoldsThePowerButton_data() {
    QTest::addColumn<AppLang>("lang");
    QTest::newRow("English") << AppLang::en;
    QTest::newRow("Persian") << AppLang::fa;
}

// At 460 x 820 with two announcements and the banner the power button started at y = 658 and
// the mode and server cards were below the window.
void ScreenLayoutTest::firstViewHoldsThePowerButton() {
    QFETCH(AppLang, lang);
    setLanguage(lang);
    HomeFixture f(true); // the banner's picture comes from the account server's address
    QCOMPARE(f.window->size(), QSize(460, 820));
    scriptFirstView(f);
    QVERIFY(f.start());
    QVERIFY(fillFirstView(f));
    auto* scroll = f.find<QScrollArea>(u"home-scroll"_s);
    QVERIFY(scroll);
    QCOMPARE(scroll->verticalScrollBar()->value(), 0);
    const QRect view = scroll->viewport()->rect();
    QCOMPARE(f.find<QWidget>(u"announcements"_s)->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size() >= 2, true);
    for (const QString& name : {u"power-button"_s, u"home-status-title"_s, u"home-status-line"_s}) {
        QWidget* part = f.find<QWidget>(name);
        QVERIFY2(part && part->isVisible(), qPrintable(name));
        const QRect at = inViewport(part, scroll);
        QVERIFY2(view.contains(at), qPrintable(u"%1 at %2..%3 of %4"_s.arg(name).arg(at.top()).arg(at.bottom()).arg(view.height())));
    }
    // Persian rows take at most about a tenth more height than the same rows in English (the
    // English row runs first). Noto Sans Arabic made them a quarter taller.
    static QHash<QString, int> english;
    for (const QString& name : {u"home-status-title"_s, u"home-status-line"_s, u"community-support"_s,
                                u"house-banner"_s, u"announcements"_s}) {
        const int height = f.find<QWidget>(name)->height();
        if (lang == AppLang::en) {
            english.insert(name, height);
        } else if (english.contains(name)) {
            QVERIFY2(height <= english.value(name) * 1.1 + 1,
                     qPrintable(u"%1: %2 px in Persian, %3 in English"_s.arg(name).arg(height).arg(english.value(name))));
        }
    }
}

QTEST_MAIN(ScreenLayoutTest)
#include "test_screen_layout.moc"
