// The theme and the shared components: what each state looks like where the look carries meaning,
// checked on rendered pixels wherever a colour or a position is the point.
#include "quorvia/core/state/app_store.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/ui/home/home_widgets.h"
#include "quorvia/ui/theme/components.h"
#include "quorvia/ui/theme/shaped_text.h"
#include "quorvia/ui/theme/theme.h"
#include "quorvia/ui/theme/wrapping_label.h"
#include "tests/support/test_env.h"
#include "tests/ui/ui_waits.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QFontDatabase>
#include <QFontInfo>
#include <QRawFont>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

// Drives real widgets through Qt Test and compares what they report and paint with fixed
// expectations. One store and the application theme are set up once for the run, and the language
// goes back to English before every test and data row. Pixel checks draw a widget into an image
// over the paper colour and then look for colours in it; animation checks show the widget, wait
// until it is exposed and poll for the later state. The label and text tests use a plain QLabel,
// QFontMetrics or a fresh object as the reference. The metatypes below let test tables carry these
// types as columns.
Q_DECLARE_METATYPE(std::optional<PingQuality>)
Q_DECLARE_METATYPE(std::optional<PingResult>)
Q_DECLARE_METATYPE(PingBadge::Kind)

namespace {

// Compares channel by channel, limits included, and ignores alpha. With the default tolerance
// 100,100,100 is near 108,92,100, but not near 109,100,100, however close the other two channels
// are.
bool near(const QColor& a, const QColor& b, int tolerance = 8) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// fromRgba keeps the alpha byte of the value, which the plain QColor(QRgb) constructor would
// replace with full opacity.
QColor rgb(QRgb value) {
    return QColor::fromRgba(value);
}

// Renders a widget on an opaque paper background.
QImage render(QWidget& widget) {
    // A widget that was never shown is not polished yet. Without this the theme's fonts and
    // padding could be missing from the size hint read below.
    widget.ensurePolished();
    // Qt sets this attribute once a size has been given, so a test that resized its widget keeps
    // that size and the others get their size hint.
    if (!widget.testAttribute(Qt::WA_Resized)) {
        widget.resize(widget.sizeHint());
    }
    // The image has a device pixel ratio of 1, so a pixel at (x, y) is the widget's own coordinate
    // (x, y) and tests can probe fixed positions.
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(rgb(palette::paper));
    // The flags leave out DrawWindowBackground, so parts that the widget does not paint show the
    // paper fill and not the widget's window colour.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Columns (x) of every pixel close to `color`.
QList<int> columnsOf(const QImage& image, const QColor& color, const QRectF& area = {}) {
    // A column is added once per matching pixel, row by row, so the list holds duplicates and is
    // not sorted. Callers therefore look for the smallest and largest entry, or ask whether it is
    // empty, which means no pixel matched.
    QList<int> xs;
    // The default area is null and stands for the whole image. A given area grows to whole pixels
    // and is then clipped, because pixelColor must not be asked for a point outside the image.
    const QRect box = area.isNull() ? image.rect() : area.toAlignedRect().intersected(image.rect());
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            // The tolerance is tighter than near's default, so blended pixels on the edges of
            // glyphs mostly fall outside it and a match means the colour at close to full
            // strength.
            if (near(image.pixelColor(x, y), color, 4)) {
                xs << x;
            }
        }
    }
    return xs;
}

// The number of attempts stays 3 whatever the list holds, so samples({}) describes a measurement
// in which no attempt gave a value. The badge shows that as failed.
PingResult samples(QList<int> values) {
    return PingResult{.attempts = 3, .samples = std::move(values)};
}

// Every pixel is opaque, so wherever the icon is drawn its tint fills the whole square and a
// single probe in the middle is enough. The pixmap is made on call because QPixmap needs a running
// GUI application.
QIcon solidIcon() {
    QPixmap square(18, 18);
    square.fill(Qt::black);
    return QIcon(square);
}

// Counts the paint events a widget receives.
struct PaintCounter : QObject {
    // The counter must live in the same thread as the widget. Qt drops the filter by itself when
    // the counter is destroyed, so a counter on the stack needs no clean-up.
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        // Counting happens before the widget handles the event, and returning false below lets the
        // event go on, so the widget still paints as usual.
        count += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
    // Waits until no paint has come for a moment: the ones already asked for have landed.
    bool stopped() {
        return stopsChanging([this] { return qsizetype(count); });
    }
    // Tests set this back to 0 after stopped(), so that a later count holds just the paints caused
    // by the steps that follow.
    int count = 0;
};

} // namespace

// Qt Test finds the private slots through the meta-object. A slot ending in _data runs before the
// slot it is named after and supplies its rows. initTestCase runs once at the start, init before
// every test function and again before every row.
class ComponentsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void pingBadgeLooks_data();
    void pingBadgeLooks();
    void pingBadgeNumberStaysLeftOfUnitInPersian();
    void pingBadgeSpinnerRunsOnlyWhileShown();
    void signalBarsLightByQuality_data();
    void signalBarsLightByQuality();
    void sectionTitleIconFollowsLuminance_data();
    void sectionTitleIconFollowsLuminance();

    void powerButtonClockRules();
    void powerButtonClockPausesWhenHiddenOrMinimised();
    void powerButtonIdleShowsNoRipplesOrArc();
    void powerButtonTapWhileBusyDoesNothing();
    void powerButtonLabelRoleAndFill();
    void powerButtonRepaintsOnlyOnChange();
    void powerButtonOverItsBackdropLooksTheSame();
    void powerButtonRipplesTickOncePerStep();

    void backgroundDiscAnimatesToItsColour();
    void themeColoursReachTheWidgets();
    void rippleComesAndGoes();
    void persianParagraphsFollowTheLayoutDirection();
    void persianTextHasNoMissingGlyphs();
    void weightsDrawnAlike_data();
    void weightsDrawnAlike();
    void askedWeightDrawsWithTheSameFiles();
    void wrappingLabelHeightsFollowTextAndFont();
    void shapedTextBoundsAsFontMetrics();
    void wrappingLabelSizesAsQLabel();
    void lineLabelHintsAsQLabel();
    void textBlockHeightsAtWidthsInAnyOrder();

private:
    void setLanguage(AppLang lang);
    // Declared before the store, so it is destroyed after it: the folder that holds the state file
    // outlives the store that uses the file.
    std::unique_ptr<TempFolder> _folder;
    std::unique_ptr<AppStore> _store;
};

void ComponentsTest::initTestCase() {
    // The folder has to exist first, since the store's path is taken from it. The theme is applied
    // to the whole application here, before any test makes a widget.
    _folder = std::make_unique<TempFolder>();
    _store = AppStore::openNow(_folder->file(u"app_state.json"_s));
    buildAppTheme().apply();
}

// The reset is done before a test and not at the end of one, because a failing QVERIFY or QCOMPARE
// returns from the test at once and would skip a reset placed after it.
void ComponentsTest::init() {
    setLanguage(AppLang::en);
}

void ComponentsTest::setLanguage(AppLang lang) {
    // The change has to be complete before the next line reads the direction from the same locale
    // object. Widgets without a direction of their own then inherit the one set on the
    // application.
    await(AppLocale::instance().set(lang, *_store));
    QApplication::setLayoutDirection(AppLocale::instance().direction());
}

// --- PingBadge ---------------------------------------------------------------------------------

void ComponentsTest::pingBadgeLooks_data() {
    // Rows must stream their values in this column order and with exactly these types, as Qt Test
    // checks each value's type against its column. That is why results are wrapped in
    // std::optional and an empty text is written as QString().
    QTest::addColumn<std::optional<PingResult>>("result");
    QTest::addColumn<bool>("measuring");
    QTest::addColumn<bool>("large");
    QTest::addColumn<PingBadge::Kind>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<qreal>("opacity");
    QTest::addColumn<int>("textSize");

    using K = PingBadge::Kind;
    // A typed empty optional: a bare std::nullopt has a type of its own and would not match the
    // column.
    const std::optional<PingResult> none;
    // With nothing to show yet, measuring gives a spinner. The 13 merely fills the column here,
    // because the test skips the text size for a spinner.
    QTest::newRow("measuring without result")
        << none << true << false << K::spinner << QString() << rgb(palette::greyText) << 1.0 << 13;
    QTest::newRow("no result") << none << false << false << K::dash << u"—"_s << rgb(palette::muted) << 1.0
                               << 13;
    // Large adds 2 pixels to whatever is shown: 13 to 15 for the dash, 15 to 17 for a value, 12 to
    // 14 for a failure.
    QTest::newRow("no result, large")
        << none << false << true << K::dash << u"—"_s << rgb(palette::muted) << 1.0 << 15;
    QTest::newRow("700 ms is poor") << std::optional(samples({700})) << false << false << K::value << u"700"_s
                                    << qualityColor(PingQuality::poor) << 1.0 << 15;
    // The samples 120, 80 and 100 are shown as 100, which is neither the fastest nor the slowest
    // of them.
    QTest::newRow("100 ms large") << std::optional(samples({120, 80, 100})) << false << true << K::value
                                  << u"100"_s << qualityColor(PingQuality::excellent) << 1.0 << 17;
    QTest::newRow("failed") << std::optional(samples({})) << false << false << K::failed << u"Failed"_s
                            << rgb(palette::red) << 1.0 << 12;
    // An earlier result stays in view while a new measurement runs. It is faded to 0.45 and no
    // spinner takes its place; the next row shows the same for a failure.
    QTest::newRow("re-measuring a value") << std::optional(samples({700})) << true << false << K::value
                                          << u"700"_s << qualityColor(PingQuality::poor) << 0.45 << 15;
    QTest::newRow("re-measuring a failure") << std::optional(samples({})) << true << true << K::failed
                                            << u"Failed"_s << rgb(palette::red) << 0.45 << 14;
}

void ComponentsTest::pingBadgeLooks() {
    QFETCH(std::optional<PingResult>, result);
    QFETCH(bool, measuring);
    QFETCH(bool, large);
    QFETCH(PingBadge::Kind, kind);
    QFETCH(QString, text);
    QFETCH(QColor, color);
    QFETCH(qreal, opacity);
    QFETCH(int, textSize);

    PingBadge badge(result, measuring, large);
    // look() gives the badge's decision without painting, so text, fonts and opacity can be
    // compared exactly. The painted result is checked separately below.
    const PingBadge::Look look = badge.look();
    QCOMPARE(look.kind, kind);
    QCOMPARE(look.text, text);
    // Compared as rgb() values, since QColor's own comparison also takes the colour's internal
    // form and alpha into account. Opacity has its own column.
    QCOMPARE(look.color.rgb(), color.rgb());
    QCOMPARE(look.opacity, opacity);
    if (kind != PingBadge::Kind::spinner) {
        QCOMPARE(look.textFont.pixelSize(), textSize);
    }
    if (kind == PingBadge::Kind::value) {
        QCOMPARE(look.unit, u"ms"_s);
        // The unit is 5 pixels smaller than the number: 15 gives 10, and the large 17 gives 12.
        QCOMPARE(look.unitFont.pixelSize(), textSize - 5);
        // The expected weight goes through baseFontWeight because the base font may ask for
        // another weight that draws the same, as the weightsDrawnAlike rows show. A literal 800
        // could then be wrong.
        QCOMPARE(look.textFont.weight(), QFont::Weight(baseFontWeight(800)));
    }
    if (kind == PingBadge::Kind::spinner) {
        QCOMPARE(badge.sizeHint(), QSize(14, 14));
    }

    // What is painted: full colour when current, never full colour while re-measuring.
    if (kind == PingBadge::Kind::value || kind == PingBadge::Kind::failed) {
        const QImage image = render(badge);
        // One comparison covers both directions: at opacity 1.0 some pixel must have the full
        // colour, and at 0.45 none may, since every painted pixel is then mixed with the paper
        // beneath it.
        QCOMPARE(columnsOf(image, color).isEmpty(), opacity < 1.0);
    }
}

void ComponentsTest::pingBadgeNumberStaysLeftOfUnitInPersian() {
    setLanguage(AppLang::fa);
    PingBadge badge(samples({700}), false, true);
    badge.setLayoutDirection(Qt::RightToLeft);
    badge.resize(badge.sizeHint() + QSize(40, 0)); // extra room: the pair keeps to the leading (right) edge
    // In a right-to-left layout the pair moves to the right edge, yet its inner order stays number
    // first, then unit. The next line allows up to 2 pixels between the unit and the edge.
    QVERIFY(badge.textRect().right() < badge.unitRect().left());
    QVERIFY(badge.unitRect().right() > badge.width() - 2);

    const QImage image = render(badge);
    const QColor poor = qualityColor(PingQuality::poor);
    // The unit is expected in the quality colour at 85 % alpha, which on paper becomes a third
    // colour. Painting that mix onto one pixel with QPainter gives the same rounding as the
    // badge's own painting, which hand-calculated channels might miss.
    QColor unit = poor;
    unit.setAlphaF(0.85f);
    QImage unitSwatch(1, 1, QImage::Format_ARGB32);
    unitSwatch.fill(rgb(palette::paper));
    {
        // The inner block ends the painter before the swatch is read.
        QPainter p(&unitSwatch);
        p.fillRect(unitSwatch.rect(), unit);
    }
    const QList<int> numberXs = columnsOf(image, poor);
    // The search for the unit's colour is limited to its rectangle plus a pixel on either side.
    // Edge pixels of the number can have the same 85 % mix and would otherwise be taken for the
    // unit.
    const QList<int> unitXs =
        columnsOf(image, unitSwatch.pixelColor(0, 0), badge.unitRect().adjusted(-1, 0, 1, 0));
    QVERIFY(!numberXs.isEmpty());
    QVERIFY(!unitXs.isEmpty());
    QVERIFY(*std::max_element(numberXs.begin(), numberXs.end()) <
            *std::min_element(unitXs.begin(), unitXs.end()));
    QVERIFY(*std::min_element(numberXs.begin(), numberXs.end()) >= 40); // nothing drawn in the spare room
}

void ComponentsTest::pingBadgeSpinnerRunsOnlyWhileShown() {
    QWidget window;
    auto* badge = new PingBadge(std::nullopt, true, false, &window);
    // Paused means a spinner is due but cannot be seen; Stopped means there is nothing to spin.
    // The steps below go through both, and measuring stays true all along.
    QCOMPARE(badge->clock().state(), QAbstractAnimation::Paused); // not on screen yet
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(badge->clock().state(), QAbstractAnimation::Running);
    // A result arriving during the measurement replaces the spinner with a faded value, so the
    // clock stops altogether. Taking the result away again brings the spinner back, and hiding the
    // window then pauses it.
    badge->setResult(samples({90, 95, 99}));
    QCOMPARE(badge->clock().state(), QAbstractAnimation::Stopped);
    badge->setResult(std::nullopt);
    window.hide();
    QCOMPARE(badge->clock().state(), QAbstractAnimation::Paused);
}

// --- SignalBars --------------------------------------------------------------------------------

void ComponentsTest::signalBarsLightByQuality_data() {
    QTest::addColumn<std::optional<PingQuality>>("quality");
    QTest::addColumn<bool>("measuring");
    QTest::addColumn<Qt::LayoutDirection>("direction");
    QTest::addColumn<int>("lit");

    // Wraps the quality so that its type is the column's optional.
    const auto q = [](PingQuality v) { return std::optional<PingQuality>(v); };
    QTest::newRow("excellent") << q(PingQuality::excellent) << false << Qt::LeftToRight << 4;
    QTest::newRow("good") << q(PingQuality::good) << false << Qt::LeftToRight << 3;
    QTest::newRow("fair") << q(PingQuality::fair) << false << Qt::LeftToRight << 2;
    // Direction changes where the bars stand, not how many are lit; the row repeats "fair" to hold
    // both to the same count of 2.
    QTest::newRow("fair, right to left") << q(PingQuality::fair) << false << Qt::RightToLeft << 2;
    QTest::newRow("poor") << q(PingQuality::poor) << false << Qt::LeftToRight << 1;
    // A failed measurement and an absent one both light no bar.
    QTest::newRow("failed") << q(PingQuality::failed) << false << Qt::LeftToRight << 0;
    QTest::newRow("no quality") << std::optional<PingQuality>() << false << Qt::LeftToRight << 0;
    // Measuring fades the bars but leaves the count alone, so "good" keeps its 3.
    QTest::newRow("good while measuring") << q(PingQuality::good) << true << Qt::LeftToRight << 3;
}

void ComponentsTest::signalBarsLightByQuality() {
    QFETCH(std::optional<PingQuality>, quality);
    QFETCH(bool, measuring);
    QFETCH(Qt::LayoutDirection, direction);
    QFETCH(int, lit);

    SignalBars bars(quality, measuring);
    bars.setLayoutDirection(direction);
    QCOMPARE(SignalBars::litBars(quality), lit);
    // The bars have their size before anything resizes them, and render keeps it or falls back to
    // the hint.
    QCOMPARE(bars.size(), QSize(22, 16));
    const QImage image = render(bars);

    // Expected colours as painted over paper: the quality colour (faded while measuring) and
    // ink at 14 % for unlit bars.
    const auto over = [](QColor c, qreal opacity) {
        // Blends the colour onto one pixel of paper, so the expectation has the same alpha
        // rounding as the widget. end() comes before the read, so that painting is finished by
        // then.
        QImage px(1, 1, QImage::Format_ARGB32);
        px.fill(rgb(palette::paper));
        QPainter p(&px);
        p.setOpacity(opacity);
        p.fillRect(px.rect(), c);
        p.end();
        return px.pixelColor(0, 0);
    };
    const qreal opacity = measuring ? 0.45 : 1.0;
    // Without a quality this stays an invalid colour. That does no harm, because lit is 0 in that
    // row and the loop then compares against the unlit colour alone.
    const QColor on = quality ? over(qualityColor(*quality), opacity) : QColor();
    // The two opacities multiply: while measuring, an unlit bar has 0.14 × 0.45, about 6 % of ink
    // over the paper.
    const QColor off = over(withOpacity(palette::ink, 0.14), opacity);
    // Start values that lie outside the 22-pixel width, so the first bar passes the order check in
    // either direction.
    qreal previousX = direction == Qt::LeftToRight ? -1 : 99;
    for (int i = 0; i < 4; ++i) {
        const QRectF bar = bars.barRect(i);
        QCOMPARE(bar.height(), SignalBars::kHeights[i]);
        QCOMPARE(bar.bottom(), 16.0);
        // Bars grow in reading order.
        QVERIFY(direction == Qt::LeftToRight ? bar.left() > previousX : bar.left() < previousX);
        previousX = bar.left();
        // The bars share the bottom edge at 16, so a low row such as 14 meets short and tall bars
        // alike.
        const QColor pixel = image.pixelColor(int(bar.center().x()), 14);
        QVERIFY2(near(pixel, i < lit ? on : off), qPrintable(u"bar %1: %2"_s.arg(i).arg(pixel.name())));
    }
}

// --- SectionTitle ------------------------------------------------------------------------------

void ComponentsTest::sectionTitleIconFollowsLuminance_data() {
    QTest::addColumn<QColor>("color");
    QTest::addColumn<QColor>("icon");
    QTest::newRow("brick is dark: cream icon") << rgb(palette::brick) << rgb(palette::cream);
    QTest::newRow("deep green: cream icon") << rgb(palette::deepGreen) << rgb(palette::cream);
    QTest::newRow("yellow is light: ink icon") << rgb(palette::yellow) << rgb(palette::ink);
    QTest::newRow("sand: ink icon") << rgb(palette::sand) << rgb(palette::ink);
}

void ComponentsTest::sectionTitleIconFollowsLuminance() {
    QFETCH(QColor, color);
    QFETCH(QColor, icon);
    // The icon is handed over in solid black, so finding cream or ink in the tile shows that the
    // title tinted it to suit the tile's colour.
    SectionTitle title(solidIcon(), u"Server"_s, color);
    QCOMPARE(title.iconColor().rgb(), icon.rgb());
    // The tile is found by its object name, so renaming it in the widget breaks this test.
    auto* tile = title.findChild<QWidget*>(u"section-icon"_s);
    QVERIFY(tile);
    QCOMPARE(tile->size(), QSize(34, 34));
    const QImage image = render(*tile);
    // The tile is 34 pixels wide and the icon 18, so a centred icon covers 8 to 26: column 17 is
    // in the icon and column 5 is beside it. Column 0 is the outline at the very edge, where
    // blending is likely, hence the wide tolerance of 90.
    QVERIFY(near(image.pixelColor(17, 17), icon, 2));              // the icon
    QVERIFY(near(image.pixelColor(5, 17), color, 2));              // the tile around it
    QVERIFY(near(image.pixelColor(0, 17), rgb(palette::ink), 90)); // the outline
}

// --- PowerButton -------------------------------------------------------------------------------

void ComponentsTest::powerButtonClockRules() {
    PowerButton button;
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QCOMPARE(button.clock().state(), QAbstractAnimation::Stopped);
    QCOMPARE(button.clock().t(), 0.0);

    button.setBusy(true);
    QCOMPARE(button.clock().state(), QAbstractAnimation::Running);
    // Waits for clear progress, about 130 ms of the 2600 ms period, so that a clock restarted by
    // the next call would show up as a smaller t.
    QTRY_VERIFY(button.clock().t() > 0.05);
    const qreal before = button.clock().t();
    // Becoming connected while busy keeps the clock going where it was.
    button.setState(true, true);
    QCOMPARE(button.clock().state(), QAbstractAnimation::Running);
    QVERIFY(button.clock().t() >= before);
    // Either state alone keeps the clock going: busy has ended, but connected still needs it. It
    // stops once both are false.
    button.setBusy(false);
    QCOMPARE(button.clock().state(), QAbstractAnimation::Running);

    // Neither connected nor busy: stopped, back at 0.
    button.setConnected(false);
    QCOMPARE(button.clock().state(), QAbstractAnimation::Stopped);
    QCOMPARE(button.clock().t(), 0.0);
    QCOMPARE(button.clock().periodMs(), 2600);
}

void ComponentsTest::powerButtonClockPausesWhenHiddenOrMinimised() {
    QWidget window;
    auto* button = new PowerButton(&window);
    // The state is set before the window is shown, so the run also covers a clock that has to
    // start when the button first appears.
    button->setConnected(true);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(button->clock().state(), QAbstractAnimation::Running);

    window.setWindowState(Qt::WindowMinimized);
    QCOMPARE(button->clock().state(), QAbstractAnimation::Paused);
    window.setWindowState(Qt::WindowNoState);
    // Pausing is checked at once, but restoring a window goes through the platform and may take
    // several events, so this is polled.
    QTRY_COMPARE(button->clock().state(), QAbstractAnimation::Running);
    // Running on after the restore: the platform's expose may show the window before its state
    // says it is restored.
    QTRY_VERIFY(button->clock().t() > 0);
    QCOMPARE(button->clock().state(), QAbstractAnimation::Running);
    window.hide();
    QCOMPARE(button->clock().state(), QAbstractAnimation::Paused);
    // Read after the pause, so any later difference would come from a clock still running. Paused
    // keeps t, while Stopped, checked at the end, puts it back to 0.
    const qreal pausedAt = button->clock().t();
    QTest::qWait(100); // a running clock would have moved: the time that passes is what is tested
    QCOMPARE(button->clock().t(), pausedAt);
    window.show();
    QCOMPARE(button->clock().state(), QAbstractAnimation::Running);

    // Stopping while hidden still resets.
    window.hide();
    button->setConnected(false);
    QCOMPARE(button->clock().state(), QAbstractAnimation::Stopped);
    QCOMPARE(button->clock().t(), 0.0);
}

void ComponentsTest::powerButtonIdleShowsNoRipplesOrArc() {
    // Counts pixels with a green tint in the ring band outside the circle and its shadow.
    const auto greenInBand = [](PowerButton& button) {
        const QImage image = render(button);
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // 99.5 is the middle of a 200-pixel square, which falls between pixels 99 and 100.
                // Radii from 80 to 99 cover the outer ring and leave out the corners of the
                // square.
                const qreal r = std::hypot(x - 99.5, y - 99.5);
                const QColor c = image.pixelColor(x, y);
                if (r > 80 && r < 99 && c.green() > c.red() + 6) {
                    ++count;
                }
            }
        }
        return count;
    };
    PowerButton button;
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    button.setState(true, true);
    // Gives the ripples and the arc about 260 ms of the period to come into view before they are
    // counted.
    QTRY_VERIFY(button.clock().t() > 0.1);
    QVERIFY(greenInBand(button) > 50);
    // The count is taken straight after the state change with no event loop in between, so the
    // rings must vanish at once and not fade out.
    button.setState(false, false);
    QCOMPARE(greenInBand(button), 0);
}

void ComponentsTest::powerButtonTapWhileBusyDoesNothing() {
    PowerButton button;
    QSignalSpy taps(&button, &PowerButton::tapped);
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    const QPoint centre = button.rect().center();

    // Busy has to block every way of pressing: mouse, both keys and click(). All four are tried
    // before the spy is read, so a single tap from any of them fails the test.
    button.setBusy(true);
    QCOMPARE(button.cursor().shape(), Qt::ArrowCursor);
    QTest::mouseClick(&button, Qt::LeftButton, {}, centre);
    QTest::keyClick(&button, Qt::Key_Space);
    QTest::keyClick(&button, Qt::Key_Return);
    button.click(); // what assistive technology's press action does
    QCOMPARE(taps.count(), 0);

    button.setBusy(false);
    QCOMPARE(button.cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(&button, Qt::LeftButton, {}, centre);
    QCOMPARE(taps.count(), 1);
    button.setConnected(true);
    // A connected button still accepts taps, since the same button also disconnects. The count
    // goes from 1 by mouse to 2 by key.
    QTest::keyClick(&button, Qt::Key_Space);
    QCOMPARE(taps.count(), 2);
}

void ComponentsTest::powerButtonLabelRoleAndFill() {
    PowerButton button;
    // Qt owns the interface, so the test must not delete it. The same pointer is asked again after
    // each change, which shows that the name follows the state and the language.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&button);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::Button);
    QCOMPARE(accessible->text(QAccessible::Name), u"Connect"_s);
    QCOMPARE(button.fillColor().rgb(), rgb(palette::cream).rgb());
    QCOMPARE(button.shadowOffset(), QPointF(5, 6));

    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    button.setConnected(true);
    QCOMPARE(accessible->text(QAccessible::Name), u"Disconnect"_s);
    // No events run between setConnected and this line, so the colour animation cannot have
    // reached its end yet. If the new colour were taken at once on screen, this would fail.
    QVERIFY(button.fillColor().rgb() != rgb(palette::orange).rgb()); // still on its way
    QTRY_COMPARE(button.fillColor().rgb(), rgb(palette::orange).rgb());
    QTRY_COMPARE(button.shadowOffset(), QPointF(3, 3));

    // The language changes while the button exists, and the name has to follow without a new
    // button being made.
    setLanguage(AppLang::fa);
    QCOMPARE(accessible->text(QAccessible::Name), u"قطع اتصال"_s);
    button.setConnected(false);
    QCOMPARE(accessible->text(QAccessible::Name), u"برقراری اتصال"_s);

    // Off screen there is nothing to animate: the new look is taken at once.
    button.hide();
    button.setConnected(true);
    QCOMPARE(button.fillColor().rgb(), rgb(palette::orange).rgb());
}

void ComponentsTest::powerButtonRepaintsOnlyOnChange() {
    PowerButton button;
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    PaintCounter paints(&button);
    // Paints left over from showing the window must land before the count is cleared, or the quiet
    // period below would count them.
    QVERIFY(paints.stopped()); // the first frame
    paints.count = 0;

    // The home page's refresh sets the same state every two seconds.
    for (int i = 0; i < 5; ++i) {
        button.setState(false, false);
    }
    button.setConnected(false);
    button.setBusy(false);
    QTest::qWait(100); // no repaint may come: the time that passes is what is tested
    QCOMPARE(paints.count, 0);

    button.setBusy(true);
    QTRY_VERIFY(paints.count > 0);
    // Going back to idle is a real change and may paint several times, so the count is cleared
    // after it settles. The repeated call after that must cause nothing.
    button.setState(false, false);
    QVERIFY(paints.stopped());
    paints.count = 0;
    button.setState(false, false);
    QTest::qWait(100); // no repaint may come: the time that passes is what is tested
    QCOMPARE(paints.count, 0);
}

void ComponentsTest::powerButtonOverItsBackdropLooksTheSame() {
    // Drawing the background under its rings itself, the opaque button gives the pixels the
    // background painted beneath the translucent button gave.
    AppBackground background(false);
    background.resize(460, 420);
    auto* layer = new QWidget(&background); // transparent, as the home screen's scroll page
    layer->setGeometry(17, 9, 430, 400);
    auto* button = new PowerButton(layer);
    // Seen from the background, the button's corner lies at (17 + 213, 9 + 5) = (230, 14), so it
    // has to map its backdrop through the layer's offset and not just its own position.
    button->move(213, 5); // over the rim of the top-right disc
    for (const bool connected : {false, true}) {
        button->setConnected(connected); // off screen: the new look at once, the clock waiting at 0
        // Without a backdrop the button is translucent and Qt paints the background beneath it
        // first. WA_OpaquePaintEvent tells Qt to skip that, so the button then has to fill every
        // pixel itself.
        button->setBackdrop(nullptr);
        QVERIFY(!button->testAttribute(Qt::WA_OpaquePaintEvent));
        const QImage beneath = background.grab().toImage();
        button->setBackdrop(&background);
        QVERIFY(button->testAttribute(Qt::WA_OpaquePaintEvent));
        // The images are compared whole and without tolerance, so a backdrop shifted by one pixel
        // or blended in another way fails.
        QCOMPARE(background.grab().toImage(), beneath);
    }
    // A style sheet around it polishes the button again: it stays opaque.
    layer->setStyleSheet(u"QWidget { background: transparent; }"_s);
    // Polishing would otherwise wait until the widget is shown; this makes it happen before the
    // attribute is read.
    button->ensurePolished();
    QVERIFY(button->testAttribute(Qt::WA_OpaquePaintEvent));

    // On screen too, and after the layer under it moved (as a scrolled page does).
    button->setConnected(false);
    background.show();
    QVERIFY(QTest::qWaitForWindowExposed(&background));
    PaintCounter paints(button);
    const auto shown = [&] {
        // Reads what is already on screen. A call to grab() would paint the widgets anew, which
        // would hide stale pixels and also raise the paint count.
        return background.screen()->grabWindow(background.winId()).toImage();
    };
    // Both points differ from where the layer stands at that moment, so each move leads to a paint
    // that can be waited for. The button goes to (153, 49) and then back to (230, 14).
    for (const QPoint at : {QPoint(-60, 44), QPoint(17, 9)}) {
        // Noted before the change, so the wait below ends on a paint that the change caused and
        // not on an earlier one.
        int before = paints.count;
        layer->move(at);
        QTRY_VERIFY(paints.count > before);
        const QImage opaque = shown();
        before = paints.count;
        button->setBackdrop(nullptr);
        QTRY_VERIFY(paints.count > before);
        const QImage beneath = shown();
        before = paints.count;
        button->setBackdrop(&background);
        QTRY_VERIFY(paints.count > before);
        QCOMPARE(opaque, beneath);
    }
}

void ComponentsTest::powerButtonRipplesTickOncePerStep() {
    PowerButton button;
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QList<qreal> ts;
    connect(&button.clock(), &LoopClock::ticked, &button, [&] { ts << button.clock().t(); });
    // Tells whether t is a whole number of ripple steps. A division such as 3 / kRippleSteps
    // multiplied back may miss 3 by a rounding error, which the small margin allows for.
    const auto onStep = [](qreal t) {
        const qreal steps = t * PowerButton::kRippleSteps;
        return std::abs(steps - std::round(steps)) < 1e-9;
    };
    // Connected, only the ripples move, in radius steps: every tick is the next step, none is
    // a frame in between that would paint the same rings again.
    button.setConnected(true);
    QTRY_VERIFY(ts.size() >= 12);
    for (qsizetype i = 0; i < ts.size(); ++i) {
        QVERIFY2(onStep(ts[i]), qPrintable(QString::number(ts[i])));
        // Two equal neighbours would mean a tick that paints the same rings twice.
        QVERIFY(i == 0 || ts[i] != ts[i - 1]);
    }
    // Busy, the arc and the spinner turn smoothly, at the frame rate.
    button.setBusy(true);
    // Ticks from the connected phase are dropped, so the list judged below holds values from the
    // busy phase alone.
    ts.clear();
    QTRY_VERIFY(ts.size() >= 12);
    // Some smooth frames may fall on a step by chance, so it is enough that not all of them do.
    QVERIFY(!std::all_of(ts.begin(), ts.end(), onStep));
    // Back to connected: steps again, without restarting the clock.
    button.setBusy(false);
    QCOMPARE(button.clock().state(), QAbstractAnimation::Running);
    ts.clear();
    QTRY_VERIFY(ts.size() >= 3);
    QVERIFY(std::all_of(ts.begin(), ts.end(), onStep));
}

// --- Background and theme ----------------------------------------------------------------------

void ComponentsTest::backgroundDiscAnimatesToItsColour() {
    AppBackground background(false);
    // The full RGBA value is compared here, since the two discs differ in alpha as well as in
    // colour: 0.55 against 0.10.
    QCOMPARE(background.topDiscColor().rgba(), withOpacity(palette::yellow, 0.55).rgba());
    background.setActive(true);
    // Checked before any event runs, so a change that jumped straight to the target would fail.
    // The target comes from the class itself here, while the final check uses the plain palette
    // colour.
    QVERIFY(background.topDiscColor().rgba() != AppBackground::topDiscTarget(true).rgba());
    QTRY_COMPARE_WITH_TIMEOUT(background.topDiscColor().rgba(), withOpacity(palette::deepGreen, 0.10).rgba(),
                              2000);
}

void ComponentsTest::themeColoursReachTheWidgets() {
    QWidget window;
    window.resize(300, 300);
    const auto buttonFill = [&window](ButtonKind kind, bool enabled) {
        QPushButton button(u"Go"_s, &window);
        setButtonKind(&button, kind);
        button.setEnabled(enabled);
        button.resize(120, 44);
        // The point is near the left end at half height, clear of the border and of the short
        // centred caption, so it shows the fill. The button is a child on the stack and leaves the
        // window when the lambda returns.
        return render(button).pixelColor(8, 22);
    };
    QVERIFY(near(buttonFill(ButtonKind::filled, true), rgb(palette::orange)));
    QVERIFY(near(buttonFill(ButtonKind::filled, false), rgb(palette::sand)));
    QVERIFY(near(buttonFill(ButtonKind::outlined, true), rgb(palette::cream)));
    QVERIFY(near(buttonFill(ButtonKind::text, true), rgb(palette::paper))); // no fill of its own

    // A child on the stack is fine here because it is declared after the window: it is destroyed
    // first and takes itself out of the parent, which then does not delete it. The line edits made
    // with new are left for the window to delete.
    QCheckBox box(u"Remember me"_s, &window);
    box.setChecked(true);
    box.resize(box.sizeHint());
    const QImage checked = render(box);
    // The colour may be anywhere in the box, since the place of the indicator depends on the
    // style.
    QVERIFY(!columnsOf(checked, rgb(palette::deepGreen)).isEmpty());

    auto* focused = new QLineEdit(&window);
    auto* plain = new QLineEdit(&window);
    focused->setGeometry(10, 10, 200, 40);
    plain->setGeometry(10, 60, 200, 40);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Keyboard focus goes to a widget in the active window, so the window is activated first.
    // Activation can take a few events, hence the polling for hasFocus.
    window.activateWindow();
    focused->setFocus();
    QTRY_VERIFY(focused->hasFocus());
    // Column 1 at half height lies on the border line. The tolerance of 30 allows for blending
    // there and still tells green from ink.
    QVERIFY(near(render(*focused).pixelColor(1, 20), rgb(palette::deepGreen), 30));
    QVERIFY(near(render(*plain).pixelColor(1, 20), rgb(palette::ink), 30));

    // Switch: deep-green track with a cream thumb when on; sand track with an ink thumb when off.
    Switch on(&window), off(&window);
    on.setChecked(true);
    for (Switch* sw : {&on, &off}) {
        sw->resize(sw->sizeHint());
    }
    const QImage onImage = render(on), offImage = render(off);
    // The thumb sits at opposite ends in the two states: 14 pixels from the right when on and 14
    // from the left when off. The track is probed 8 pixels from the other end. These places assume
    // the left-to-right layout that init sets.
    QVERIFY(near(onImage.pixelColor(8, 14), rgb(palette::deepGreen)));
    QVERIFY(near(onImage.pixelColor(on.width() - 14, 14), rgb(palette::cream)));
    QVERIFY(near(offImage.pixelColor(off.width() - 8, 14), rgb(palette::sand)));
    QVERIFY(near(offImage.pixelColor(14, 14), rgb(palette::ink)));

    const AppTheme theme = buildAppTheme();
    QCOMPARE(theme.palette.color(QPalette::Window).rgb(), rgb(palette::paper).rgb());
    QCOMPARE(theme.palette.color(QPalette::PlaceholderText).rgb(), rgb(palette::muted).rgb());
}

void ComponentsTest::rippleComesAndGoes() {
    QPushButton button(u"Sign in"_s);
    setButtonKind(&button, ButtonKind::filled);
    button.resize(160, 44);
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QSignalSpy clicks(&button, &QPushButton::clicked);
    // The press is sent without a release, so the ripple can be counted while it exists and before
    // any click has happened.
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(20, 20));
    const auto overlays = [&button] {
        int n = 0;
        for (QObject* child : button.children()) {
            auto* w = qobject_cast<QWidget*>(child);
            // The ripple is recognised by letting mouse events through, not by its type. Any other
            // child of the button with this attribute would be counted too.
            n += w && w->testAttribute(Qt::WA_TransparentForMouseEvents) ? 1 : 0;
        }
        return n;
    };
    QCOMPARE(overlays(), 1);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(20, 20));
    QCOMPARE(clicks.count(), 1); // the ripple takes no input away from the button
    QTRY_COMPARE(overlays(), 0);

    button.setEnabled(false);
    // A disabled button must not start a ripple. The earlier one has already gone by now, so the
    // count of 0 belongs to this press.
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(20, 20));
    QCOMPARE(overlays(), 0);
}

void ComponentsTest::persianParagraphsFollowTheLayoutDirection() {
    // Starts with a Latin word; in a right-to-left interface it still reads from the right edge.
    QLabel label(u"zentrel روشن شد."_s);
    label.setLayoutDirection(Qt::RightToLeft);
    label.resize(400, 30);
    const QImage image = render(label);
    const QList<int> ink = columnsOf(image, rgb(palette::ink), QRectF(0, 0, 400, 30));
    QVERIFY(!ink.isEmpty());
    // In 400 pixels the text must end close to the right edge, past 360, and leave the left 150
    // free. Left to right, the same text has to start within the first 10 pixels.
    QVERIFY(*std::min_element(ink.begin(), ink.end()) > 150);
    QVERIFY(*std::max_element(ink.begin(), ink.end()) > 360);

    // A label marked left to right keeps to the left.
    label.setLayoutDirection(Qt::LeftToRight);
    const QImage ltr = render(label);
    const QList<int> ltrInk = columnsOf(ltr, rgb(palette::ink), QRectF(0, 0, 400, 30));
    QVERIFY(*std::min_element(ltrInk.begin(), ltrInk.end()) < 10);
}

void ComponentsTest::persianTextHasNoMissingGlyphs() {
    // The samples take in a combining mark, zero-width joiners between letters, Persian digits and
    // a Latin word, which can each come from a different font than plain letters.
    const QString texts[] = {
        u"برقراری اتصال"_s,
        u"zentrel روشن شد. حالا هر برنامه یا مرورگری را باز کنید."_s,
        u"برای شروع، دکمهٔ روشن را بزنید"_s,
        u"کل دستگاه از گذرگاه عبور می‌کند؛ ۱۲۳۴۵۶۷۸۹۰"_s,
        u"ناموفق"_s,
    };
    const QFont fonts[] = {baseFont(14), baseFont(15, 800), serifStyle(20).font, monoStyle(Qt::black).font};
    for (const QFont& font : fonts) {
        for (const QString& text : texts) {
            QTextLayout layout(text, font);
            layout.beginLayout();
            // No width is set, so endLayout puts the whole text on this one line and every
            // character gets its glyph.
            layout.createLine();
            layout.endLayout();
            for (const QGlyphRun& run : layout.glyphRuns()) {
                const QList<quint32> glyphs = run.glyphIndexes();
                // Index 0 is the font's own "missing character" glyph. The layout has already
                // tried fallback fonts, so the message names the font that was really used beside
                // the families that were asked for.
                QVERIFY2(!glyphs.contains(0u),
                         qPrintable(u"%1 in %2 lacks a glyph for \"%3\""_s.arg(
                             run.rawFont().familyName(), font.families().join(u','), text)));
            }
        }
    }
}

void ComponentsTest::weightsDrawnAlike_data() {
    QTest::addColumn<QList<QList<int>>>("offered");
    QTest::addColumn<int>("weight");
    QTest::addColumn<int>("asked");
    // One inner list per font family with the weights it offers. The answer must draw like the
    // wanted weight in all families: with 400 and 700 on offer, 600 and 900 both come out as 700,
    // and 500 as 400.
    const QList<QList<int>> regularBold = {{400, 700}, {400, 700}};
    QTest::newRow("semibold is drawn bold") << regularBold << 600 << 700;
    QTest::newRow("medium is drawn regular") << regularBold << 500 << 400;
    QTest::newRow("black is drawn bold") << regularBold << 900 << 700;
    QTest::newRow("an offered weight stays") << regularBold << 700 << 700;
    // The first family would draw 600 with its 700, but the second has a real 600. Asking for 700
    // would change the second one, so the wanted weight stays.
    QTest::newRow("a family with its own semibold") << QList<QList<int>>{{400, 700}, {400, 600, 700}} << 600 << 600;
    // 600 asked of a regular-only family is drawn plain; 700 would embolden it.
    QTest::newRow("no synthetic bold where there was none") << QList<QList<int>>{{400, 700}, {400}} << 600 << 600;
    // The regular-only family is made bold artificially at 800 and at 700 alike, and the other
    // draws both with its 700, so 700 can stand in for 800.
    QTest::newRow("synthetic bold either way") << QList<QList<int>>{{400, 700}, {400}} << 800 << 700;
    // 500 is equally far from 400 and 600, so neither is chosen and the weight stays. The same
    // holds below when there is no family, or one without known styles.
    QTest::newRow("halfway between two weights") << QList<QList<int>>{{400, 600}} << 500 << 500;
    QTest::newRow("no families") << QList<QList<int>>{} << 600 << 600;
    QTest::newRow("a family without styles") << QList<QList<int>>{{400, 700}, {}} << 600 << 600;
}

void ComponentsTest::weightsDrawnAlike() {
    QFETCH(QList<QList<int>>, offered);
    QFETCH(int, weight);
    QFETCH(int, asked);
    QCOMPARE(weightDrawnAlike(offered, weight), asked);
}

void ComponentsTest::askedWeightDrawsWithTheSameFiles() {
    // Whatever weight the base font asks for, Latin and Persian text are drawn from the files (and
    // with the boldness) that the weight itself would give.
    for (const int weight : {300, 400, 500, 600, 700, 800, 900}) {
        // The reference font names the weight directly, while baseFont may swap it for another.
        // The families and the size are the same, so any difference comes from that swap.
        QFont direct;
        direct.setFamilies(baseFontFamilies());
        direct.setPixelSize(14);
        direct.setWeight(QFont::Weight(weight));
        const QFont asked = baseFont(14, weight);
        for (const auto system : {QFontDatabase::Latin, QFontDatabase::Arabic}) {
            const QRawFont a = QRawFont::fromFont(direct, system), b = QRawFont::fromFont(asked, system);
            const QString what = u"weight %1, writing system %2"_s.arg(weight).arg(int(system));
            // Validity is checked first because two invalid fonts both have empty names and would
            // pass the comparisons below.
            QVERIFY2(a.isValid() && b.isValid(), qPrintable(what));
            QCOMPARE(b.familyName(), a.familyName());
            QCOMPARE(b.styleName(), a.styleName());
        }
        // And drawn alike, synthetic bold included.
        const auto drawn = [](const QFont& font) {
            // Artificial boldness does not appear in a font's file or style name, so the drawn
            // pixels are compared as well, with both scripts in one string.
            QImage image(240, 40, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter p(&image);
            p.setFont(font);
            p.setPen(Qt::black);
            p.drawText(image.rect(), Qt::AlignCenter, u"Ab 12 دکمهٔ روشن"_s);
            return image;
        };
        QVERIFY2(drawn(asked) == drawn(direct), qPrintable(u"weight %1"_s.arg(weight)));
    }
}

void ComponentsTest::wrappingLabelHeightsFollowTextAndFont() {
    const QString shortText = u"برای شروع، دکمهٔ روشن را بزنید"_s;
    const QString longText = shortText + u" "_s + shortText + u" "_s + shortText;
    WrappingLabel label(shortText);
    QLabel plain(shortText);
    plain.setWordWrap(true);
    for (QLabel* l : {static_cast<QLabel*>(&label), &plain}) {
        l->setFont(baseFont(14));
    }
    const auto same = [&](int width) { return label.heightForWidth(width) == plain.heightForWidth(width); };
    // The width 400 is asked again after 120, so a height remembered from the last question would
    // give the wrong answer.
    QVERIFY(same(400) && same(120) && same(400));
    // Taken before the text changes. The label must agree with QLabel afterwards and also give a
    // greater height, which shows that a remembered height was dropped. The font change below is
    // checked in the same way.
    const int oneWidth = label.heightForWidth(200);
    label.setText(longText);
    plain.setText(longText);
    QVERIFY(same(200));
    QVERIFY(label.heightForWidth(200) > oneWidth);
    const int smaller = label.heightForWidth(200);
    label.setFont(baseFont(22));
    plain.setFont(baseFont(22));
    QVERIFY(same(200));
    QVERIFY(label.heightForWidth(200) > smaller);
    label.setContentsMargins(0, 10, 0, 10);
    plain.setContentsMargins(0, 10, 0, 10);
    QVERIFY(same(200));
}

// A text shaped once answers every width, in any order, as QFontMetrics shapes it anew for each:
// Persian, English and both in one paragraph, line breaks, a word longer than the width, every
// alignment, both wrap modes, fonts of several sizes and weights.
void ComponentsTest::shapedTextBoundsAsFontMetrics() {
    const QStringList texts = {
        u"همهٔ ترافیک دستگاه از تونل امن عبور می‌کند؛ برنامه‌ها و سایت‌ها بدون تنظیم جداگانه محافظت می‌شوند."_s,
        u"All of the device's traffic goes through the secure tunnel, without setting up each app."_s,
        u"سرور Frankfurt-02 با پینگ 48ms انتخاب شد (auto)"_s,
        u"برای اتصال وارد شوید\nیا یک حساب بسازید."_s,
        u"Averyveryveryverylongwordwithoutanyspacethatcannotbreak and then more"_s,
        u"ورود"_s,
    };
    QFont fractional = baseFont(14);
    fractional.setPointSizeF(10.7); // metrics that are not whole pixels
    const QList<QFont> fonts = {baseFont(12), baseFont(13, 600), baseFont(14), baseFont(22, 700), fractional};
    // AlignAbsolute keeps right alignment on the right even for right-to-left text, where it would
    // otherwise be mirrored.
    const QList<int> flagSets = {Qt::TextWordWrap,
                                 Qt::TextWordWrap | Qt::TextExpandTabs | Qt::AlignRight | Qt::AlignAbsolute,
                                 Qt::TextWordWrap | Qt::AlignHCenter,
                                 Qt::TextWrapAnywhere | Qt::AlignLeft};
    // Narrow and wide values are mixed on purpose, so the kept shaping is asked for less and for
    // more room in turn. At 0 and 1 hardly a glyph fits.
    const QList<int> widths = {400, 0, 1, 37, 126, 200, 263, 376, 720, 90, 560, 16777215, 411, 2000, 140, 380};
    for (const QFont& font : fonts) {
        const QFontMetrics fm(font);
        for (const QString& text : texts) {
            ShapedText shaped;
            // Shaped once per text and font, then asked 4 × 16 = 64 times. Whatever one call
            // leaves behind must not affect the next.
            shaped.set(text, font);
            for (const int flags : flagSets) {
                for (const int width : widths) {
                    const QRect rect(0, 0, width, 2000);
                    // The whole rectangle is compared, so the position given by the alignment
                    // counts as well as the size.
                    QCOMPARE(shaped.bounds(rect, flags), fm.boundingRect(rect, flags, text));
                }
            }
        }
    }
}

// A wrapping label's hints and heights are QLabel's own, for plain text in either direction,
// every alignment, margins and indents; a rich text is left to QLabel.
void ComponentsTest::wrappingLabelSizesAsQLabel() {
    const QStringList texts = {u"برای شروع، دکمهٔ روشن را بزنید"_s,
                               u"برای اتصال وارد شوید یا یک حساب بسازید. برای اتصال وارد شوید یا یک حساب بسازید."_s,
                               u"Sign in to connect, or make an account"_s, u"ورود"_s,
                               u"سرور Frankfurt-02\nبا پینگ 48ms"_s, u"<b>rich</b> text"_s};
    const QList<Qt::Alignment> alignments = {Qt::AlignLeading | Qt::AlignVCenter, Qt::AlignHCenter,
                                             Qt::AlignTrailing | Qt::AlignTop};
    for (const QString& text : texts) {
        for (const Qt::Alignment alignment : alignments) {
            for (const int room : {0, 6}) {
                WrappingLabel label(text);
                QLabel plain(text);
                plain.setWordWrap(true);
                for (QLabel* l : {static_cast<QLabel*>(&label), &plain}) {
                    // room drives all settings at once. At 6 the font is 13 pixels at weight 600,
                    // the contents margins are 6, 3, 6 and 0, the margin is 2 and the indent 6. At
                    // 0 there is no spacing, and -1 leaves the indent to QLabel's default.
                    l->setFont(baseFont(room ? 13 : 14, room ? 600 : 400));
                    l->setAlignment(alignment);
                    l->setContentsMargins(room, room / 2, room, 0);
                    l->setMargin(room / 3);
                    l->setIndent(room ? room : -1);
                }
                const QString what = u"%1, alignment %2, room %3"_s.arg(text).arg(int(alignment)).arg(room);
                QVERIFY2(label.sizeHint() == plain.sizeHint(), qPrintable(what));
                QVERIFY2(label.minimumSizeHint() == plain.minimumSizeHint(), qPrintable(what));
                // 263 comes first and last, so the same width is asked before and after others and
                // must give the same height as QLabel both times.
                for (const int width : {263, 40, 412, 126, 1000, 0, 263}) {
                    QVERIFY2(label.heightForWidth(width) == plain.heightForWidth(width),
                             qPrintable(what + u", width %1"_s.arg(width)));
                }
            }
        }
    }
}

// A text block keeps its text shaped across widths: each height is the one a block measuring only
// that width gives, in any order of widths, with a line limit, and after its text or font change.
void ComponentsTest::textBlockHeightsAtWidthsInAnyOrder() {
    using home_detail::TextBlock;
    const QStringList texts = {u"اتصال سریع و امن"_s,
                               u"همهٔ ترافیک دستگاه از تونل امن عبور می‌کند؛ برنامه‌ها بدون تنظیم جداگانه محافظت می‌شوند."_s,
                               u"Fast and private connection for every app\nand every site"_s};
    const QList<int> widths = {90, 174, 166, 80, 72, 170, 400, 1, 90, 250};
    // Builds a new block for a single question, so nothing kept from an earlier width, text or
    // font can influence the reference height.
    const auto fresh = [](const QString& text, const QFont& font, int lines, int width) {
        TextBlock one;
        one.setTextFont(font);
        one.setMaxLines(lines);
        one.setText(text);
        return one.heightForWidth(width);
    };
    for (const int lines : {0, 2}) {
        // One block serves all texts, fonts and widths under a given line setting, so anything it
        // keeps from the previous round would show as a wrong height.
        TextBlock block;
        block.setMaxLines(lines);
        for (const QString& text : texts) {
            for (const QFont& font : {baseFont(12), baseFont(16, 700)}) {
                // The font changes while the block still holds the previous text, and the text
                // follows. Both setters have to drop what was measured before.
                block.setTextFont(font);
                block.setText(text);
                for (const int width : widths) {
                    QVERIFY2(block.heightForWidth(width) == fresh(text, font, lines, width),
                             qPrintable(u"%1, %2 lines, width %3"_s.arg(text).arg(lines).arg(width)));
                }
            }
        }
    }
}

// A one-line label's hints are QLabel's own, measured once: either direction, every alignment,
// margins, indents, a line break, a minimum width; a rich text and a wrapped one are QLabel's.
void ComponentsTest::lineLabelHintsAsQLabel() {
    const QStringList texts = {u"zentrel"_s, u"قطع است"_s, u"خودکار · اروپا"_s, u"Connection mode"_s,
                               u"سرور Frankfurt\nو آسیا"_s, u"<b>rich</b>"_s};
    const QList<Qt::Alignment> alignments = {Qt::AlignLeading | Qt::AlignVCenter, Qt::AlignCenter,
                                             Qt::AlignTrailing | Qt::AlignBottom};
    for (const QString& text : texts) {
        for (const Qt::Alignment alignment : alignments) {
            for (const int room : {0, 5}) {
                for (const bool wrap : {false, true}) {
                    LineLabel label(text);
                    QLabel plain(text);
                    for (QLabel* l : {static_cast<QLabel*>(&label), &plain}) {
                        // As above, room sets everything together. At 5 the font is 24 pixels at
                        // weight 900, the contents margins are 5, 0, 2 and 5, the margin is 2, the
                        // indent 5 and the minimum width 90.
                        l->setFont(baseFont(room ? 24 : 12, room ? 900 : 700));
                        l->setAlignment(alignment);
                        l->setContentsMargins(room, 0, room / 2, room);
                        l->setMargin(room / 2);
                        l->setIndent(room ? room : -1);
                        l->setMinimumWidth(room ? 90 : 0);
                        l->setWordWrap(wrap);
                    }
                    const QString what =
                        u"%1, alignment %2, room %3, wrap %4"_s.arg(text).arg(int(alignment)).arg(room).arg(wrap);
                    QVERIFY2(label.sizeHint() == plain.sizeHint(), qPrintable(what));
                    QVERIFY2(label.minimumSizeHint() == plain.minimumSizeHint(), qPrintable(what));
                    // The hints have been measured by now, so this checks that new text discards
                    // them. The rich text keeps its tags and stays rich with the added characters.
                    label.setText(text + u" 2"_s);
                    plain.setText(text + u" 2"_s);
                    QVERIFY2(label.sizeHint() == plain.sizeHint(), qPrintable(what + u", new text"_s));
                }
            }
        }
    }
}

// Makes a main function that creates the application object and runs the slots. The class is
// declared in this source file, so its generated meta-object code has to be included at the end.
QTEST_MAIN(ComponentsTest)
#include "test_components.moc"
