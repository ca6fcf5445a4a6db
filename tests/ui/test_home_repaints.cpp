// What the home screen paints: the server card at most once per stored result while 200 servers
// are measured; nothing at all on the one-second tick while disconnected; while connected only
// the connection timer's chip on the tick, and on each frame of the power button's ripples the
// button alone, once.
#include "tests/ui/account_ui_fixture.h"
#include "tests/ui/home_fixture.h"
#include "tests/ui/ui_waits.h"

#include "quorvia/ui/home/home_sections.h"
#include "quorvia/ui/theme/components.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPaintEvent>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

// Records every paint event of the window's widgets, as rectangles in window coordinates.
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(QWidget* window) : _window(window) { qApp->installEventFilter(this); }
    ~PaintRecorder() override { qApp->removeEventFilter(this); }

    struct Paint {
        QWidget* widget;
        QRegion region;
    };
    QList<Paint> paints;
    int countOf(const QWidget* widget) const {
        return int(std::count_if(paints.begin(), paints.end(), [widget](const Paint& p) { return p.widget == widget; }));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            if (w->window() == _window) {
                paints.append({w, static_cast<QPaintEvent*>(event)->region().translated(w->mapTo(_window, QPoint()))});
            }
        }
        return false;
    }

private:
    QWidget* _window;
};

// Settles: no animation has run for a while and the layouts are done.
bool settle(QWidget* window) {
    return settled(window, std::chrono::milliseconds(200));
}

} // namespace

class HomeRepaintsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { setLanguage(AppLang::en); }
    void serverCardPaintsAtMostOncePerResult();
    void disconnectedTickPaintsNothing();
    void connectedTickPaintsOnlyTheTimer();
    void connectedRipplesPaintOnlyThePowerButton();
    void ripplesUnderAFullWindowLayerPaintNothing();
};

void HomeRepaintsTest::serverCardPaintsAtMostOncePerResult() {
    QList<ProxyOption> servers;
    QHash<QString, int> latencies;
    for (int i = 0; i < 200; ++i) {
        const QString ip = u"198.51.%1.%2"_s.arg(100 + i / 250).arg(1 + i % 250);
        servers << proxyFromServer(Json{{"ip", toStd(ip)}, {"port", 443}, {"region", i % 2 ? "EU" : "AM"},
                                        {"label", "s" + std::to_string(i)}},
                                   i + 1);
        if (i % 3 != 0) {
            latencies.insert(ip, 40 + (i * 37) % 400);
        }
    }
    HomeFixture f(true, latencies);
    QVERIFY(f.start());
    QVERIFY(settle(f.window));
    QWidget* card = f.screen().serverCard()->card();
    PaintRecorder recorder(f.window);
    int stored = 0;
    QObject::connect(f.page->ping(), &ProxyPingController::changed, card, [&] { ++stored; });
    f.setServers(servers);
    QVERIFY(f.page->ping()->running());
    QTRY_VERIFY_WITH_TIMEOUT(!f.page->ping()->running(), 60000);
    QCOMPARE(f.page->ping()->done(), 200);
    QVERIFY(stopsChanging([&] { return qsizetype(recorder.countOf(card)); })); // the last results drawn
    // Frames of the retest spinner (its own animation while the run lasts) do not count.
    const QWidget* spinner = f.screen().serverCard()->retestSpinner();
    const QRegion spin(QRect(spinner->mapTo(f.window, QPoint()), spinner->size()));
    int paints = 0, spinnerFrames = 0;
    for (const auto& p : recorder.paints) {
        if (p.widget == card) {
            (p.region - spin).isEmpty() ? ++spinnerFrames : ++paints;
        }
    }
    qInfo("server card: %d paints (and %d spinner frames) for %d notifications (200 results)", paints,
          spinnerFrames, stored);
    QVERIFY(paints > 0);
    QVERIFY2(paints <= 200 + 2, qPrintable(QString::number(paints)));
}

void HomeRepaintsTest::disconnectedTickPaintsNothing() {
    HomeFixture f(true, {{u"77.111.246.35"_s, 80}});
    QVERIFY(f.start());
    QVERIFY(settle(f.window));
    PaintRecorder recorder(f.window);
    const int ticks = f.page->ticks();
    // Thirty ticks (100 ms each here), with the page's two-second refreshes among them.
    QTRY_VERIFY_WITH_TIMEOUT(f.page->ticks() >= ticks + 30, 10000);
    QVERIFY(!f.page->connected());
    QStringList painted;
    for (const auto& p : recorder.paints) {
        painted << QString::fromLatin1(p.widget->metaObject()->className()) + u" "_s + p.widget->objectName();
    }
    QVERIFY2(recorder.paints.isEmpty(), qPrintable(painted.join(u", "_s)));
}

void HomeRepaintsTest::connectedTickPaintsOnlyTheTimer() {
    HomeFixture f(true, {{u"77.111.246.35"_s, 80}});
    QVERIFY(f.start());
    signIn(*f.account, f.server, u"sara"_s, Json{{"is_premium", true}});
    HomeState s;
    s.connected = true;
    s.connectedSince = QDateTime::currentDateTime().addSecs(-3600);
    f.draw(s);
    QVERIFY(settle(f.window));
    home_detail::Hero& hero = *f.screen().hero();
    const QRect chip(hero.timerChip()->mapTo(f.window, QPoint()), hero.timerChip()->size());
    const QRect power(hero.power()->mapTo(f.window, QPoint()), hero.power()->size());
    const QString before = hero.timerChip()->label()->text();
    PaintRecorder recorder(f.window);
    // The page's one-second repaint, with the clock moving on by a second each time.
    const auto chipPaintedSince = [&](qsizetype from) {
        for (qsizetype i = from; i < recorder.paints.size(); ++i) {
            if (recorder.paints[i].region.intersects(chip)) {
                return true;
            }
        }
        return false;
    };
    for (int second = 1; second <= 5; ++second) {
        const qsizetype from = recorder.paints.size();
        f.drawn.now = f.drawn.now.addSecs(1);
        f.window->repaint();
        // The repaint's one pass, with whatever else it painted, has landed.
        QTRY_VERIFY(chipPaintedSince(from));
    }
    QVERIFY(hero.timerChip()->label()->text() != before);
    int inChip = 0;
    for (const auto& p : recorder.paints) {
        for (const QRect& r : p.region) {
            if (p.widget == hero.power() && power.contains(r)) {
                continue; // the ripples of the connected power button
            }
            // The chip's label alone: it is opaque, so the chip and the screen under it stay.
            QVERIFY2(p.widget == hero.timerChip()->label(),
                     qPrintable(QString::fromLatin1(p.widget->metaObject()->className()) + u" "_s + p.widget->objectName()));
            QVERIFY2(chip.adjusted(-1, -1, 1, 1).contains(r),
                     qPrintable(u"%1 %2 painted %3,%4 %5x%6 outside the timer chip %7,%8 %9x%10"_s
                                    .arg(QString::fromLatin1(p.widget->metaObject()->className()), p.widget->objectName())
                                    .arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())
                                    .arg(chip.x()).arg(chip.y()).arg(chip.width()).arg(chip.height())));
            ++inChip;
        }
    }
    QVERIFY(inChip > 0);
}

namespace {
// The page connected for a minute, drawn and settled: the power button's ripples run.
bool drawConnected(HomeFixture& f) {
    HomeState s;
    s.connected = true;
    s.connectedSince = QDateTime::currentDateTime().addSecs(-60);
    f.draw(s);
    return settle(f.window);
}
} // namespace

void HomeRepaintsTest::connectedRipplesPaintOnlyThePowerButton() {
    HomeFixture f(true, {{u"77.111.246.35"_s, 80}});
    QVERIFY(f.start());
    QVERIFY(drawConnected(f));
    PowerButton* power = f.screen().hero()->power();
    QCOMPARE(power->clock().state(), QAbstractAnimation::Running);
    const QRect area(power->mapTo(f.window, QPoint()), power->size());
    int frames = 0;
    QObject::connect(&power->clock(), &LoopClock::ticked, power, [&frames] { ++frames; });
    PaintRecorder recorder(f.window);
    QTRY_VERIFY_WITH_TIMEOUT(frames >= 20, 10000);
    int own = 0;
    QStringList beneath;
    for (const auto& p : recorder.paints) {
        if (p.widget == power) {
            ++own;
        } else if (p.region.intersects(area)) {
            beneath << QString::fromLatin1(p.widget->metaObject()->className()) + u" "_s + p.widget->objectName();
        }
    }
    // The widgets under its translucent rings are not painted again for each frame.
    QVERIFY2(beneath.isEmpty(), qPrintable(u"%1 paints beneath the button: "_s.arg(beneath.size()) +
                                           QStringList(beneath.begin(), beneath.begin() + std::min<qsizetype>(12, beneath.size())).join(u", "_s)));
    qInfo("power button: %d paints for %d frames", own, frames);
    QVERIFY(own > 0);
    QVERIFY2(own <= frames + 1, qPrintable(u"%1 paints for %2 frames"_s.arg(own).arg(frames)));
}

void HomeRepaintsTest::ripplesUnderAFullWindowLayerPaintNothing() {
    HomeFixture f(true, {{u"77.111.246.35"_s, 80}});
    QVERIFY(f.start());
    QVERIFY(drawConnected(f));
    // A full-window ad: plain paper with words in it, over the whole screen.
    auto* overlay = new Overlay;
    QFrame* layer = overlay->makeLayer();
    for (int i = 0; i < 12; ++i) {
        layer->layout()->addWidget(new QLabel(u"A line of the ad, %1"_s.arg(i), layer));
    }
    f.window->overlays().open(overlay);
    QVERIFY(settle(f.window));
    PowerButton* power = f.screen().hero()->power();
    QCOMPARE(power->clock().state(), QAbstractAnimation::Running);
    int frames = 0;
    QObject::connect(&power->clock(), &LoopClock::ticked, power, [&frames] { ++frames; });
    PaintRecorder recorder(f.window);
    QTRY_VERIFY_WITH_TIMEOUT(frames >= 10, 10000);
    QStringList painted;
    for (const auto& p : recorder.paints) {
        painted << QString::fromLatin1(p.widget->metaObject()->className()) + u" "_s + p.widget->objectName();
    }
    painted.removeDuplicates();
    // The hidden ripples paint neither themselves nor the layer and its words over them.
    QVERIFY2(recorder.paints.isEmpty(), qPrintable(u"%1 paints: "_s.arg(recorder.paints.size()) + painted.join(u", "_s)));
    f.window->overlays().dismissAll();
}

QTEST_MAIN(HomeRepaintsTest)
#include "test_home_repaints.moc"
