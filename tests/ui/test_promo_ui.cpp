// The ad layers and promotion dialogs on an overlay host: countdowns that catch up, what opens
// links (and what never does), the external ad's browser note and "Get Premium", the house
// banner's impression and close, the upsell's offers and one claim at a time, after-purchase and
// share; creative pictures that are hostile or never arrive.
#include "tests/core/lease_fixture.h"
#include "quorvia/core/home/ad_link.h"
#include "quorvia/core/home/promo_text.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/ui/promo/ad_image.h"
#include "quorvia/ui/promo/house_banner.h"
#include "quorvia/ui/promo/promo_ui.h"
#include "quorvia/ui/overlay/overlay_host.h"
#include "quorvia/ui/theme/theme.h"
#include "tests/support/fake_platform.h"
#include "tests/support/test_env.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTextDocument>
#include <QTest>
#include <QTextLayout>
#include <QToolButton>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <sys/resource.h>

#include <memory>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

// Members are destroyed in reverse order, so the root widget, and with it the host it owns, goes
// before the bridge that the ad layers were given by reference.
struct Window {
    Window() {
        buildAppTheme().apply();
        root.resize(480, 760);
        new QVBoxLayout(&root);
        host = new OverlayHost(&root);
        root.show();
        (void)QTest::qWaitForWindowExposed(&root);
    }
    // Gives the first match or null. Hidden widgets match too, as do closed ones still waiting for
    // their deletion, so some tests also check visibility.
    template <typename T> T* find(const QString& name) const { return root.findChild<T*>(name); }

    FakeBridge bridge;
    QWidget root;
    OverlayHost* host = nullptr;
};

// Shared between a test and the coroutine that fills it. The value is written before the flag, so
// a test that has seen `done` can read `value`.
template <typename T> struct Result {
    bool done = false;
    T value{};
};

// The pointer is taken by value: the coroutine keeps the result alive even when a failed check has
// already ended the test that waits for it.
template <typename T> QCoro::Task<void> collect(QCoro::Task<T> task, std::shared_ptr<Result<T>> out) {
    out->value = co_await std::move(task);
    out->done = true;
}
// For tasks without a result: `value` stays false here and only `done` carries meaning.
QCoro::Task<void> collectVoid(QCoro::Task<void> task, std::shared_ptr<Result<bool>> out) {
    co_await std::move(task);
    out->done = true;
}

// Records every link the ad opener is asked to open; answers `answer`.
struct RecordingOpener {
    // Swaps the process-wide opener for one that only takes notes. The replacement points at this
    // object, so it has to stay in place while links can open; the tests declare it after the
    // window, which restores the opener before the window goes.
    RecordingOpener() {
        saved = adLinkOpener();
        adLinkOpener() = [this](PlatformBridge&, QUrl url) -> QCoro::Task<bool> {
            opened << url;
            // The URL is noted at the call itself, before anything is awaited. `answer` is also
            // read then and passed as a parameter, so a test may change it between two openings
            // and the inner coroutine depends on no capture.
            return [](bool ok) -> QCoro::Task<bool> { co_return ok; }(answer);
        };
    }
    ~RecordingOpener() { adLinkOpener() = saved; }
    AdLinkOpener saved;
    QList<QUrl> opened;
    bool answer = true;
};

// The countdown is in seconds, and 0 leaves the close button enabled from the start. No picture is
// set; the test that needs one adds it.
HouseCreative creative(int countdown, QString format = u"dialog"_s) {
    HouseCreative c;
    c.id = 7;
    c.format = std::move(format);
    c.title = u"Fast servers"_s;
    c.body = u"Try Premium today"_s;
    c.ctaText = u"See more"_s;
    c.ctaUrl = u"https://ads.example.org/more"_s;
    c.countdown = countdown;
    return c;
}

QByteArray png(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    // A new QImage has undefined pixels, so it is filled before it is encoded.
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A PNG whose header claims width × height (with a valid header checksum) and nothing after it.
QByteArray claimedPng(quint32 w, quint32 h) {
    // Starts from a valid 2 × 2 picture and rewrites its size fields. The small picture's own data
    // stays behind them, far too little for the size claimed.
    QByteArray bytes = png(2, 2);
    // PNG stores numbers with the highest byte first: 30000 is 0x7530 and becomes 00 00 75 30.
    auto put = [&](int at, quint32 v) {
        bytes[at] = char(v >> 24);
        bytes[at + 1] = char(v >> 16);
        bytes[at + 2] = char(v >> 8);
        bytes[at + 3] = char(v);
    };
    // The width follows the 8-byte signature, the 4-byte chunk length and the 4-byte chunk type,
    // so it starts at 16, and the height 4 bytes later.
    put(16, w);
    put(20, h);
    // The IHDR checksum covers the chunk type and data (bytes 12..28).
    quint32 crc = 0xFFFFFFFFu;
    for (int i = 12; i < 29; ++i) {
        crc ^= quint8(bytes[i]);
        for (int k = 0; k < 8; ++k) {
            // The bracket is all ones when the lowest bit is set and zero otherwise, so the
            // polynomial is mixed in only for a set bit, without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    // The finished CRC is stored inverted, right behind the 13 data bytes (16 + 13 = 29). With a
    // wrong checksum a decoder could refuse the file for that alone, and the claimed size would go
    // untested.
    put(29, ~crc);
    return bytes;
}

// The text without its invisible direction marks and isolates.
QString withoutMarks(QString text) {
    // Lets a test compare the wording alone; where the marks themselves matter, the tests check
    // them separately.
    for (char16_t c : {u'\u200E', u'\u200F', u'\u2066', u'\u2067', u'\u2068', u'\u2069'}) {
        text.remove(QChar(c));
    }
    return text;
}

// Where the piece of the label's text starts on its line, from the left, as Qt lays a plain text
// out: the paragraph takes the direction of its first strong character.
qreal drawnAt(const QLabel* label, const QString& piece) {
    QTextLayout layout(label->text(), label->font());
    QTextOption option;
    // The direction is left to the text on purpose, so a text that does not settle its own
    // direction shows up as a wrong order of its pieces.
    option.setTextDirection(Qt::LayoutDirectionAuto);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(10000);
    layout.endLayout();
    const int at = int(label->text().indexOf(piece));
    // The cursor before a left-to-right piece is at its left edge, before a right-to-left piece at
    // its right edge. The smaller of the two ends is the left edge in both cases. The piece must
    // occur in the text, and its first occurrence counts.
    return std::min(line.cursorToX(at), line.cursorToX(at + int(piece.size())));
}

// A peak that does not fall again: the difference of two readings shows how far the work between
// them pushed memory above the earlier peak, even if it was freed at once. Linux gives it in KiB.
long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

// The class keeps no state of its own. What could leak from one test to the next is global: the
// language, which init() resets because some tests end in Persian, and the link opener, which
// RecordingOpener puts back.
class PromoUiTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { useLanguage(AppLang::en); }
    void houseAdWaitsForItsCountdown();
    void houseAdCatchesUpAfterALateTimer();
    void houseAdFormats_data();
    void houseAdFormats();
    void onlyWebAndTelegramLinksReachTheOpener_data();
    void onlyWebAndTelegramLinksReachTheOpener();
    void externalAdWithLink();
    void externalAdWithoutLink();
    void getPremiumLeavesForThePurchase();
    void bannerTellsItsPaintsAndCloses();
    void creativeTextsReadInTheirOwnDirection_data();
    void creativeTextsReadInTheirOwnDirection();
    void hostilePictures_data();
    void hostilePictures();
    void pictureThatNeverArrives();
    void upsellOffersOneClaimAtATime();
    void offerWithAPersianNameInEnglish();
    void afterPurchaseNeedsAChannel();
    void shareCopiesAndOpensTelegram();
    void persianLayerMirrors();
};

// The clock is moved by hand and the tick is called directly, so the three seconds cost no real
// waiting.
void PromoUiTest::houseAdWaitsForItsCountdown() {
    Window w;
    RecordingOpener opener;
    ManualClock clock;
    QStringList events;
    auto result = std::make_shared<Result<bool>>();
    launch(collect(showHouseAd(*w.host, w.bridge, creative(3), u"http://127.0.0.1:1"_s,
                              [&](QString e) { events << e; }, clock.clock()),
                  result));
    // Checked without running the event loop: the ad is built and reported as shown before
    // launch() returns.
    QCOMPARE(events, QStringList{u"shown"_s});
    auto* view = w.find<HouseAdView>(u"house-ad"_s);
    QVERIFY(view);
    auto* close = w.find<QPushButton>(u"house-ad-close"_s);
    QVERIFY(!close->isEnabled());
    QCOMPARE(close->text(), u"Please wait (3s)…"_s);
    // Outside clicks and Escape are refused.
    QTest::keyClick(view, Qt::Key_Escape);
    // A point in the corner, away from the panel. The dismissal attempts must be counted as
    // refused and leave the ad open.
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(3, 3));
    QVERIFY(view->isVisible());
    QVERIFY(view->refusedOutsideClicks() >= 1);

    // The call to action works during the countdown; it reports the click and opens the link, but
    // does not end the ad.
    w.find<QPushButton>(u"house-ad-cta"_s)->click();
    QCOMPARE(events, (QStringList{u"shown"_s, u"click"_s}));
    QCOMPARE(opener.opened, QList<QUrl>{QUrl(u"https://ads.example.org/more"_s)});

    // One tick per second takes the countdown from 3 to 0, and the last one must both enable the
    // button and change its text.
    for (int i = 0; i < 3; ++i) {
        clock.advanceSecs(1);
        view->_tick();
    }
    QVERIFY(close->isEnabled());
    QCOMPARE(close->text(), u"Close and continue"_s);
    close->click();
    QTRY_VERIFY(result->done);
    // Closing through the button is what makes the result true; "close" must come once, after the
    // other events.
    QVERIFY(result->value);
    QCOMPARE(events, (QStringList{u"shown"_s, u"click"_s, u"close"_s}));
}

// The time left has to follow the clock, not the number of ticks: a tick that comes late takes off
// all the seconds that passed.
void PromoUiTest::houseAdCatchesUpAfterALateTimer() {
    Window w;
    ManualClock clock;
    auto result = std::make_shared<Result<bool>>();
    launch(collect(showHouseAd(*w.host, w.bridge, creative(12), {}, {}, clock.clock()), result));
    auto* view = w.find<HouseAdView>(u"house-ad"_s);
    clock.advanceSecs(1);
    view->_tick();
    QCOMPARE(view->left(), qint64(11));
    // 11 - 5 gives 6. Counting ticks would give 10 and hold the user longer than the ad asks for.
    clock.advanceSecs(5); // the timer fired 4 s late
    view->_tick();
    QCOMPARE(view->left(), qint64(6));
    // 60 seconds with 6 left: the rest stops at 0 instead of going to -54.
    clock.advanceSecs(60);
    view->_tick();
    QCOMPARE(view->left(), qint64(0));
    QVERIFY(w.find<QPushButton>(u"house-ad-close"_s)->isEnabled());
    // The button is already enabled here, yet a layer removed by the host still answers false.
    w.host->dismissAll();
    QTRY_VERIFY(result->done);
    QVERIFY(!result->value); // not closed through its button
}

// Only the "link" format opens its address by itself; the others wait for a press on the call to
// action.
void PromoUiTest::houseAdFormats_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("opensAtOnce");
    QTest::newRow("fullscreen") << u"fullscreen"_s << false;
    QTest::newRow("dialog") << u"dialog"_s << false;
    QTest::newRow("banner") << u"banner"_s << false;
    QTest::newRow("link") << u"link"_s << true;
}

void PromoUiTest::houseAdFormats() {
    QFETCH(QString, format);
    QFETCH(bool, opensAtOnce);
    Window w;
    RecordingOpener opener;
    QStringList events;
    auto result = std::make_shared<Result<bool>>();
    // Runs on the default clock: with a countdown of 0 no time needs to pass.
    launch(collect(showHouseAd(*w.host, w.bridge, creative(0, format), {}, [&](QString e) { events << e; }), result));
    QTRY_COMPARE(opener.opened.size(), opensAtOnce ? 1 : 0);
    QCOMPARE(events, QStringList{u"shown"_s}); // opening the "link" format is not a click
    auto* close = w.find<QPushButton>(u"house-ad-close"_s);
    QVERIFY(close->isEnabled()); // a countdown of 0 enables it at once
    QCOMPARE(w.find<HouseAdView>(u"house-ad"_s)->panel()->width() <= 520 + 2, true);
    close->click();
    QTRY_VERIFY(result->done);
    QVERIFY(result->value);
}

// Scheme names ignore case, so both spellings of https must open and both of javascript must not.
// In the "user info" row the part before the @ only looks like the host; the real host comes after
// it.
void PromoUiTest::onlyWebAndTelegramLinksReachTheOpener_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("opens");
    QTest::newRow("https") << u"https://ads.example.org/a"_s << true;
    QTest::newRow("mixed-case https") << u"hTTps://ads.example.org/a"_s << true;
    QTest::newRow("javascript") << u"javascript:alert(1)"_s << false;
    QTest::newRow("JavaScript mixed case") << u"JavaScript:alert(1)"_s << false;
    QTest::newRow("file") << u"file:///etc/passwd"_s << false;
    QTest::newRow("data") << u"data:text/html;base64,PGI+"_s << false;
    QTest::newRow("user info") << u"https://bank.example.org@evil.example.net/"_s << false;
    QTest::newRow("control character") << u"https://ads.example.org/\u0007"_s << false;
    QTest::newRow("ftp") << u"ftp://ads.example.org/"_s << false;
    QTest::newRow("no dot") << u"http://intranet/"_s << false;
}

// Through every path a creative can open a link (the "link" format, the call to action, the
// external ad's link): what the table refuses never reaches the opener.
void PromoUiTest::onlyWebAndTelegramLinksReachTheOpener() {
    QFETCH(QString, link);
    QFETCH(bool, opens);
    Window w;
    RecordingOpener opener;
    // One creative covers two paths: the "link" format opens the address when shown, and the
    // button opens it again.
    HouseCreative c = creative(0, u"link"_s);
    c.ctaUrl = link;
    auto house = std::make_shared<Result<bool>>();
    // The ad is built as it is shown, and a link opens as it is asked for: no wait is needed.
    launch(collect(showHouseAd(*w.host, w.bridge, c, {}, {}), house));
    // With a refused link the button may be absent altogether; if there is one, the link has to be
    // one that opens.
    if (auto* cta = w.find<QPushButton>(u"house-ad-cta"_s)) {
        QVERIFY(opens);
        cta->click();
    }
    w.host->dismissAll();
    QTRY_VERIFY(house->done);
    auto ad = std::make_shared<Result<bool>>();
    // The third path: a refused link must leave the external ad with nothing to open, while the
    // dialog itself still works and can be dismissed.
    launch(collect(showAdDialog(*w.host, w.bridge, parseAdUrl(link), 0, {}, u"Ad"_s), ad));
    w.host->dismissAll();
    QTRY_VERIFY(ad->done);
    // Three for an accepted link: shown as a "link" ad, pressed on its button, and opened by the
    // external ad.
    QCOMPARE(opener.opened.size(), opens ? 3 : 0);
    for (const QUrl& u : opener.opened) {
        // QUrl turns the scheme to lower case, so the mixed-case row passes this comparison as
        // well.
        QVERIFY(u.scheme() == u"https"_s && u.userInfo().isEmpty());
    }
}

void PromoUiTest::externalAdWithLink() {
    Window w;
    RecordingOpener opener;
    opener.answer = false; // the browser cannot be opened
    ManualClock clock;
    auto result = std::make_shared<Result<bool>>();
    launch(collect(showAdDialog(*w.host, w.bridge, QUrl(u"https://ads.example.org/x"_s), 2, {}, u"Ad before connecting"_s,
                               clock.clock()),
                  result));
    // The dialog opens its link without a press; this first attempt fails and has to turn the note
    // into a request to try again.
    QTRY_COMPARE(opener.opened.size(), 1);
    auto* note = w.find<QLabel>(u"ad-note"_s);
    QTRY_COMPARE(note->text(), u"Could not open the browser. Tap \"Open ad\" to try again."_s);
    // Set before the click, because the recorder reads its answer at the moment it is called.
    opener.answer = true;
    w.find<QPushButton>(u"ad-open"_s)->click();
    QTRY_COMPARE(opener.opened.size(), 2);
    QTRY_VERIFY(note->text().startsWith(u"The ad opens in your browser now"_s));
    auto* close = w.find<QPushButton>(u"ad-close"_s);
    QVERIFY(!close->isEnabled());
    // Still the full 2 seconds although the event loop has run: the manual clock has not moved,
    // and neither opening attempt touches the countdown.
    QCOMPARE(close->text(), u"Please wait (2s)…"_s);
    auto* dialog = w.find<AdDialog>(u"ad-dialog"_s);
    clock.advanceSecs(2);
    dialog->_tick();
    QCOMPARE(close->text(), u"Close ad and continue"_s);
    close->click();
    QTRY_VERIFY(result->done);
    QVERIFY(result->value);
}

// Without a link there is neither a note nor an open button, but the countdown still runs and
// closing afterwards counts as watched.
void PromoUiTest::externalAdWithoutLink() {
    Window w;
    RecordingOpener opener;
    ManualClock clock;
    auto result = std::make_shared<Result<bool>>();
    launch(collect(showAdDialog(*w.host, w.bridge, std::nullopt, 1, {}, u"Ad"_s, clock.clock()), result));
    QTRY_VERIFY(w.find<AdDialog>(u"ad-dialog"_s));
    QVERIFY(!w.find<QLabel>(u"ad-note"_s));
    QVERIFY(!w.find<QPushButton>(u"ad-open"_s));
    clock.advanceSecs(1);
    w.find<AdDialog>(u"ad-dialog"_s)->_tick();
    w.find<QPushButton>(u"ad-close"_s)->click();
    QTRY_VERIFY(result->done);
    QVERIFY(result->value); // watched to the end
    QVERIFY(opener.opened.isEmpty());
}

void PromoUiTest::getPremiumLeavesForThePurchase() {
    Window w;
    int purchases = 0;
    auto result = std::make_shared<Result<bool>>();
    // The 30 seconds are not waited for: "Get Premium" has to work while the countdown is still
    // running.
    launch(collect(showAdDialog(*w.host, w.bridge, std::nullopt, 30, [&] { ++purchases; }, u"Ad"_s), result));
    QTRY_VERIFY(w.find<QPushButton>(u"ad-premium"_s));
    QCOMPARE(w.find<QPushButton>(u"ad-premium"_s)->text(), u"Get Premium"_s);
    w.find<QPushButton>(u"ad-premium"_s)->click();
    QCOMPARE(purchases, 1);
    QTRY_VERIFY(result->done);
    QVERIFY(!result->value); // the ad step does not count as watched
}

// Tests the banner alone, in a plain window without an overlay host. The three callbacks are, in
// order, the tap, the close and the paint.
void PromoUiTest::bannerTellsItsPaintsAndCloses() {
    QWidget root;
    root.resize(460, 300);
    auto* layout = new QVBoxLayout(&root);
    int taps = 0, closes = 0, drawn = 0;
    HouseCreative c = creative(0, u"banner"_s);
    // Long enough to overflow, so the body has to be cut: at most one line break, meaning two
    // lines, and an ellipsis at the end.
    c.body = QString(u"A long line of text about the service. "_s).repeated(12);
    auto* banner = new HouseBanner(c, {}, [&] { ++taps; }, [&] { ++closes; }, [&] { ++drawn; });
    layout->addWidget(banner);
    QCOMPARE(drawn, 0); // nothing drawn yet, nothing reported
    root.show();
    QVERIFY(QTest::qWaitForWindowExposed(&root));
    QTRY_VERIFY(drawn >= 1);
    // Each paint tells the page, which reports one impression per showing (a new showing of the
    // same creative keeps this banner on screen).
    const int before = drawn;
    // repaint() draws before it returns, so the counter can be compared at once; update() would
    // only draw from the event loop.
    banner->repaint();
    QVERIFY(drawn > before);
    const QString body = root.findChild<QLabel*>(u"house-banner-body"_s)->text();
    QVERIFY(body.count(u'\n') <= 1);
    QVERIFY(body.endsWith(u"…"_s));
    QTest::mouseClick(banner, Qt::LeftButton, {}, QPoint(20, 20));
    QCOMPARE(taps, 1);
    auto* close = root.findChild<QToolButton*>(u"house-banner-close"_s);
    QCOMPARE(close->toolTip(), u"Close"_s);
    close->click();
    QCOMPARE(closes, 1);
}

void PromoUiTest::creativeTextsReadInTheirOwnDirection_data() {
    QTest::addColumn<bool>("fa");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("rtl");
    // A Persian title that begins with the brand still reads right to left.
    QTest::newRow("Persian title, English window") << false << u"zentrel ویژه"_s << true;
    QTest::newRow("Persian title, Persian window") << true << u"zentrel ویژه"_s << true;
    QTest::newRow("English title, Persian window") << true << u"Fast servers"_s << false;
}

// The label follows the language of its text, not that of the window: title and body get the same
// string and must agree in direction, alignment and leading mark.
void PromoUiTest::creativeTextsReadInTheirOwnDirection() {
    QFETCH(bool, fa);
    QFETCH(QString, title);
    QFETCH(bool, rtl);
    useLanguage(fa ? AppLang::fa : AppLang::en);
    HouseCreative c = creative(0, u"banner"_s);
    c.title = title;
    c.body = title;
    HouseBanner banner(c, {}, {}, {}, {});
    banner.setLayoutDirection(fa ? Qt::RightToLeft : Qt::LeftToRight);
    banner.resize(400, 200);
    banner.show();
    for (const QString& name : {u"house-banner-title"_s, u"house-banner-body"_s}) {
        auto* label = banner.findChild<QLabel*>(name);
        QVERIFY(label);
        QCOMPARE(label->layoutDirection(), rtl ? Qt::RightToLeft : Qt::LeftToRight);
        // In a right-to-left widget Qt swaps left and right unless AlignAbsolute is set. The flag
        // is therefore part of the comparison; the vertical alignment is masked out.
        QCOMPARE(label->alignment() & (Qt::AlignAbsolute | Qt::AlignHorizontal_Mask),
                 Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft));
        // The paragraph's direction is fixed by a leading mark, not by its first word.
        QCOMPARE(label->text().front(), rtl ? QChar(0x200F) : QChar(0x200E));
    }
}

// 5000 × 5000 at 4 bytes a pixel is about 95 MiB, so decoding it would by itself pass the 64 MiB
// limit of the test. The truncated row is a real picture cut in half, which must give no image
// rather than a partial one.
void PromoUiTest::hostilePictures_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("decodes");
    QTest::newRow("a small PNG") << png(40, 20) << true;
    QTest::newRow("claims 30000 x 30000") << claimedPng(30000, 30000) << false;
    QTest::newRow("claims 5000 x 5000") << claimedPng(5000, 5000) << false;
    QByteArray truncated = png(200, 200);
    truncated.truncate(truncated.size() / 2);
    QTest::newRow("truncated PNG") << truncated << false;
    QTest::newRow("random bytes") << QByteArray(4096, '\x5a') << false;
    QTest::newRow("HTML") << QByteArray("<html><body>nope</body></html>") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void PromoUiTest::hostilePictures() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, decodes);
    // Read after the row's data exists, so the bytes of the test itself are not counted against
    // the decoder.
    const long before = peakRssKb();
    const QImage image = decodeAdPicture(bytes);
    QCOMPARE(!image.isNull(), decodes);
    // Nothing near the claimed size is ever allocated (30000² pixels would be 3.4 GiB).
    QVERIFY2(peakRssKb() - before < 64 * 1024, qPrintable(QString::number(peakRssKb() - before)));
}

void PromoUiTest::pictureThatNeverArrives() {
    // A server that accepts and never answers: the creative still shows, without its picture.
    QTcpServer silent;
    // No port is named, so the system picks a free one, and serverPort() then puts it into the
    // base address that the picture's path is joined to.
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    Window w;
    HouseCreative c = creative(0);
    c.image = u"/ads/picture.png"_s;
    auto result = std::make_shared<Result<bool>>();
    launch(collect(showHouseAd(*w.host, w.bridge, c, u"http://127.0.0.1:%1"_s.arg(silent.serverPort()), {}), result));
    QTRY_VERIFY(w.find<QPushButton>(u"house-ad-close"_s));
    // No name is given, so the type alone selects the widget.
    auto* image = w.find<AdImage>(QString());
    QVERIFY(image);
    QVERIFY(!image->isVisible()); // takes no space while nothing arrived
    QVERIFY(w.find<QLabel>(u"house-ad-title"_s)->isVisible());
    QVERIFY(w.find<QPushButton>(u"house-ad-close"_s)->isEnabled()); // the picture never holds up closing
    w.find<QPushButton>(u"house-ad-close"_s)->click();
    QTRY_VERIFY(result->done);
}

// The user has no free time left, which gives the title its wording. The offers cover the kinds of
// tile: two that can be claimed and one that is blocked and shows its reason in place of a button.
void PromoUiTest::upsellOffersOneClaimAtATime() {
    LeaseFixture f;
    AccountController& account = f.signedIn(freeUser(0));
    f.server.script("GET", "/api/free/offers", 200,
                    Json{{"ok", true},
                         {"offers",
                          {{{"id", 1}, {"name", "Two days"}, {"hours", 48}, {"claimable", true}},
                           {{"id", 2}, {"name", "Evening"}, {"hours", 36}, {"claimable", true}},
                           {{"id", 3}, {"name", "Used"}, {"hours", 0}, {"blocked_message", "Already used"}}}}});
    f.server.respond("POST", "/api/free/claim", [](const RecordedRequest&) {
        Answer a = Answer::json(400, refusal("offer_used", "این پیشنهاد قبلاً استفاده شده"));
        // Keeps the first claim running long enough to look at the other button. The refusal that
        // follows then leads to the error line and to enabled buttons again.
        a.delayMs = 300;
        return a;
    });
    Window w;
    int purchases = 0;
    auto done = std::make_shared<Result<bool>>();
    launch(collectVoid(showUpsell(*w.host, account,
                                 [&]() -> QCoro::Task<void> {
                                     ++purchases;
                                     return []() -> QCoro::Task<void> { co_return; }();
                                 }),
                      done));
    QTRY_VERIFY(w.find<QPushButton>(u"free-claim-1"_s));
    QCOMPARE(w.find<QLabel>(u"upsell-title"_s)->text(), u"Today's free time is used up"_s);
    QVERIFY(w.find<QLabel>(u"free-blocked-3"_s));
    QCOMPARE(w.find<QLabel>(u"free-blocked-3"_s)->text(), u"Already used"_s);
    QVERIFY(!w.find<QPushButton>(u"free-claim-3"_s));
    // 48 hours read as "2 days", 36 stay in hours because they are not whole days, and 0 reads as
    // "0 days".
    QCOMPARE(withoutMarks(w.find<QLabel>(u"free-offer-name-1"_s)->text()), u"Two days · 2 days"_s);
    QCOMPARE(withoutMarks(w.find<QLabel>(u"free-offer-name-2"_s)->text()), u"Evening · 36 hours"_s);
    QCOMPARE(withoutMarks(w.find<QLabel>(u"free-offer-name-3"_s)->text()), u"Used · 0 days"_s);

    w.find<QPushButton>(u"free-claim-1"_s)->click();
    // Starting a claim rebuilds the tiles, so the pressed button is either gone or no longer
    // visible.
    QTRY_VERIFY(!w.find<QPushButton>(u"free-claim-1"_s) || !w.find<QPushButton>(u"free-claim-1"_s)->isVisible());
    QTRY_VERIFY(w.find<QPushButton>(u"free-claim-2"_s));
    // The tiles shown before the click are deleted later; look past them to the ones shown now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* other = w.find<QPushButton>(u"free-claim-2"_s);
    QVERIFY(!other->isEnabled()); // while one claim runs, no other can be pressed
    // click() on a disabled button does nothing; the request count further down confirms that no
    // second claim was sent.
    other->click();
    // The error appears once the server has answered, so the count that follows is taken after the
    // claim has ended.
    QTRY_VERIFY(w.find<QLabel>(u"upsell-error"_s)->isVisible());
    QCOMPARE(f.server.count("POST", "/api/free/claim"), 1);
    // A refused claim must not lock the upsell: the same offer can be pressed again.
    QTRY_VERIFY(w.find<QPushButton>(u"free-claim-1"_s) && w.find<QPushButton>(u"free-claim-1"_s)->isEnabled());

    // Buying ends the upsell and runs the purchase step exactly once.
    w.find<QPushButton>(u"upsell-buy"_s)->click();
    QTRY_VERIFY(done->done);
    QCOMPARE(purchases, 1);
}

// A Persian offer name in the English upsell: the duration still reads "2 days", after the name.
void PromoUiTest::offerWithAPersianNameInEnglish() {
    LeaseFixture f;
    AccountController& account = f.signedIn(freeUser(0));
    f.server.script("GET", "/api/free/offers", 200,
                    Json{{"ok", true}, {"offers", {{{"id", 1}, {"name", "دو روز رایگان"}, {"hours", 48}, {"claimable", true}}}}});
    Window w;
    auto done = std::make_shared<Result<bool>>();
    launch(collectVoid(showUpsell(*w.host, account, []() -> QCoro::Task<void> { co_return; }), done));
    QTRY_VERIFY(w.find<QLabel>(u"free-offer-name-1"_s));
    const QLabel* name = w.find<QLabel>(u"free-offer-name-1"_s);
    // With a paragraph that took its direction from the Persian name, the duration would stand
    // left of it; the name being further left shows that the line runs left to right.
    QVERIFY(drawnAt(name, u"دو روز رایگان"_s) < drawnAt(name, u"2 days"_s));
    // The number and its unit must also keep their order next to the Persian letters.
    QVERIFY(drawnAt(name, u"2"_s) < drawnAt(name, u"days"_s));
    w.host->dismissAll();
    QTRY_VERIFY(done->done);
}

void PromoUiTest::afterPurchaseNeedsAChannel() {
    Window w;
    QStringList opened;
    // Stands in for the browser: it notes the address at the call and returns a task that
    // completes at once. `opened` is held by reference and so is declared first.
    const UrlOpener open = [&](QString url) -> QCoro::Task<void> {
        opened << url;
        return []() -> QCoro::Task<void> { co_return; }();
    };
    auto none = std::make_shared<Result<bool>>();
    // A default configuration has no channel link, so the task has to complete by itself, without
    // a press.
    launch(collectVoid(showAfterPurchase(*w.host, PublicConfig(), open), none));
    QTRY_VERIFY(none->done);
    QVERIFY(w.host->isTopmost()); // nothing was shown

    PublicConfig config;
    config.channelLink = u"https://t.me/zentrel"_s;
    auto shown = std::make_shared<Result<bool>>();
    launch(collectVoid(showAfterPurchase(*w.host, config, open), shown));
    QTRY_VERIFY(w.find<QLabel>(u"after-purchase-title"_s));
    QCOMPARE(w.find<QLabel>(u"after-purchase-title"_s)->text(), u"Premium is active"_s);
    // Joining both opens the channel link and ends the dialog; the earlier call without a channel
    // must have opened nothing.
    w.find<QPushButton>(u"after-purchase-join"_s)->click();
    QTRY_VERIFY(shown->done);
    QCOMPARE(opened, QStringList{u"https://t.me/zentrel"_s});
}

void PromoUiTest::shareCopiesAndOpensTelegram() {
    Window w;
    PublicConfig config;
    config.shareUrl = u"https://zentrel.example/get"_s;
    config.channelLink = u"https://t.me/zentrel"_s;
    QStringList opened;
    const UrlOpener open = [&](QString url) -> QCoro::Task<void> {
        opened << url;
        return []() -> QCoro::Task<void> { co_return; }();
    };
    auto copy = std::make_shared<Result<bool>>();
    launch(collectVoid(showShareDialog(*w.host, config, open), copy));
    QTRY_VERIFY(w.find<QLabel>(u"share-text"_s));
    QTextDocument shown;
    // The label holds rich text, so it is read back through a document before it is compared with
    // the plain message.
    shown.setHtml(w.find<QLabel>(u"share-text"_s)->text());
    QCOMPARE(shown.toPlainText(), shareMessage(config));
    w.find<QPushButton>(u"share-copy"_s)->click();
    QTRY_VERIFY(copy->done);
    QCOMPARE(QGuiApplication::clipboard()->text(), shareMessage(config));
    QTRY_VERIFY(w.host->findChild<QLabel*>() != nullptr);
    bool notice = false;
    // The labels of the closed dialog may still be children of the host, so a label counts only
    // when it is visible and has the exact wording.
    for (QLabel* l : w.host->findChildren<QLabel*>()) {
        notice = notice || (l->isVisible() && l->text() == u"Copied."_s);
    }
    QVERIFY(notice);

    auto send = std::make_shared<Result<bool>>();
    launch(collectVoid(showShareDialog(*w.host, config, open), send));
    // The first dialog had a button of the same name that may not be deleted yet, hence the wait
    // for a visible one.
    QTRY_VERIFY(w.find<QPushButton>(u"share-telegram"_s) && w.find<QPushButton>(u"share-telegram"_s)->isVisible());
    w.find<QPushButton>(u"share-telegram"_s)->click();
    QTRY_VERIFY(send->done);
    // Copying must not open anything, so the only address is the one from the Telegram button.
    QCOMPARE(opened.size(), 1);
    const QUrl address(opened[0]);
    QCOMPARE(address.host(), u"t.me"_s);
    QCOMPARE(address.path(), u"/share/url"_s);
    // The shared address is itself a URL inside a query and is escaped there; it is decoded in
    // full before the comparison.
    QCOMPARE(QUrlQuery(address).queryItemValue(u"url"_s, QUrl::FullyDecoded), config.shareUrl);
}

void PromoUiTest::persianLayerMirrors() {
    useLanguage(AppLang::fa);
    Window w;
    // The test mirrors the window itself; the dialog has to take the direction over from it.
    w.root.setLayoutDirection(Qt::RightToLeft);
    auto result = std::make_shared<Result<bool>>();
    launch(collect(showAdDialog(*w.host, w.bridge, std::nullopt, 4, {}, u"تبلیغ قبل از برقراری اتصال"_s), result));
    QTRY_VERIFY(w.find<QPushButton>(u"ad-close"_s));
    // The number is wrapped in an isolate (U+2068 to U+2069), which keeps its place inside the
    // brackets of the right-to-left sentence.
    QCOMPARE(w.find<QPushButton>(u"ad-close"_s)->text(), u"صبر کنید (\u20684\u2069 ثانیه)..."_s);
    QCOMPARE(w.find<QPushButton>(u"ad-premium"_s)->text(), u"خرید اشتراک"_s);
    QCOMPARE(w.find<AdDialog>(u"ad-dialog"_s)->layoutDirection(), Qt::RightToLeft);
    w.host->dismissAll();
    QTRY_VERIFY(result->done);
}

QTEST_MAIN(PromoUiTest)
#include "test_promo_ui.moc"
