// The screens as a reader sees them in both directions: icon and label of every button kept
// together at one gap, the power button in the first view of the default window.
#include "tests/ui/home_fixture.h"
#include "tests/ui/screen_probe.h"
#include "tests/ui/account_ui_fixture.h"

#include "quorvia/ui/account/settings_dialog.h"
#include "quorvia/ui/promo/promo_ui.h"

#include <QPushButton>
#include <QScrollArea>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

Q_DECLARE_METATYPE(quorvia::AppLang)

namespace {

UserState freeUser() {
    UserState u;
    u.account = u"sara"_s;
    u.dailyFreeMinutes = 30;
    u.remainingSeconds = 1500;
    return u;
}

// The home screen of a signed-in free user with the three community links.
void fillHome(HomeFixture& f) {
    f.account->config.supportLink = u"https://example.org/support"_s;
    f.account->config.channelLink = u"https://example.org/channel"_s;
    f.account->config.shareUrl = u"https://example.org/get"_s;
    ++f.account->configVersion;
    signIn(*f.account, u"sara"_s, Json::object());
    f.account->user = freeUser();
    Q_EMIT f.account->changed();
    HomeSnapshot s;
    s.proxyAuto = true;
    f.draw(s);
    QTest::qWait(400); // looks and sizes settle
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

} // namespace

class ScreenLayoutTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { setLanguage(AppLang::en); }
    void iconAndLabelStayTogether();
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
            gaps << checkButtons(f.window.get(), u"home"_s);
            QVERIFY(f.find<QPushButton>(u"community-share"_s));

            auto settings = start(showAccountSettings(f.window->overlays(), *f.account, f.bridge,
                                                      [] { return QString(); }, []() -> QCoro::Task<void> { co_return; }));
            QTest::qWait(500);
            gaps << checkButtons(f.window->overlays().top(), u"settings"_s);
            f.window->overlays().dismissAll();
            QTest::qWait(100);

            auto share = start(showShareDialog(f.window->overlays(), f.account->config, [](QString) -> QCoro::Task<void> { co_return; }));
            QTest::qWait(500);
            gaps << checkButtons(f.window->overlays().top(), u"share"_s);
            f.window->overlays().dismissAll();
            QTest::qWait(100);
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

QTEST_MAIN(ScreenLayoutTest)
#include "test_screen_layout.moc"
