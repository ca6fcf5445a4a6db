// zentrel-gallery: every shared component and themed control in its states, in one language.
//
//   zentrel-gallery [--lang fa|en]                 an interactive window
//   zentrel-gallery --lang en --screenshot DIR      render the pages to DIR/*-en.png and exit
//   zentrel-gallery --power STATE [--hide-after MS | --minimize-after MS]
//                                                   only a power button (idle, busy, connected,
//                                                   connected-busy), for measuring its cost
#include "quorvia/core/state/app_store.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/ui/theme/components.h"
#include "quorvia/ui/theme/components_icons.h"
#include "quorvia/ui/theme/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace quorvia;

namespace {

// Like the other builders here, returns a widget without a parent; the layout it is added to gives
// it one, and with it an owner.
QLabel* caption(const QString& text) {
    auto* label = new QLabel(text);
    TextStyle{baseFont(12, 600), QColor::fromRgba(palette::greyText), std::nullopt}.applyTo(label);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The style depends on the language at the moment of the call, so AppLocale must be loaded before
// any page is built.
QLabel* heading(const QString& text) {
    auto* label = new QLabel(text);
    (AppLocale::instance().isFa() ? TextStyle{baseFont(20, 800), QColor::fromRgba(palette::ink), std::nullopt}
                                  : serifStyle(22))
        .applyTo(label);
    return label;
}

// The attempts are fixed at three, so the number of samples decides the case: {90, 110} is one
// lost probe out of three, and an empty list is a measurement that failed completely.
PingResult result(QList<int> samples) {
    return PingResult{.attempts = 3, .samples = std::move(samples)};
}

// Shows the four combinations of connected and busy side by side, each button in row 0 with its
// caption below it in the same column.
QWidget* powerButtons() {
    auto* row = new QWidget;
    auto* grid = new QGridLayout(row);
    grid->setContentsMargins(0, 0, 0, 0);
    struct State {
        bool connected, busy;
        QString name;
    };
    const State states[] = {
        {false, false, quorvia::tr(u"Idle"_s, u"آماده"_s)},
        {false, true, quorvia::tr(u"Busy"_s, u"در حال کار"_s)},
        {true, false, quorvia::tr(u"Connected"_s, u"متصل"_s)},
        {true, true, quorvia::tr(u"Connected, busy"_s, u"متصل، در حال کار"_s)},
    };
    int column = 0;
    for (const State& s : states) {
        auto* button = new PowerButton;
        button->setState(s.connected, s.busy);
        grid->addWidget(button, 0, column, Qt::AlignCenter);
        grid->addWidget(caption(s.name), 1, column, Qt::AlignCenter);
        ++column;
    }
    return row;
}

QWidget* sectionTitles() {
    auto* card = new GlassCard;
    auto* refresh = new QPushButton;
    refresh->setIcon(glyphIcon(Glyph::refresh));
    refresh->setToolTip(quorvia::tr(u"Test servers again"_s, u"پینگ مجدد"_s));
    setButtonKind(refresh, ButtonKind::text);
    card->contentLayout()->addWidget(new SectionTitle(glyphIcon(Glyph::server),
                                                      quorvia::tr(u"Server"_s, u"سرور"_s),
                                                      QColor::fromRgba(palette::brick), refresh));
    card->contentLayout()->addWidget(new SectionTitle(glyphIcon(Glyph::tune),
                                                      quorvia::tr(u"Connection mode"_s, u"حالت اتصال"_s),
                                                      QColor::fromRgba(palette::deepGreen)));
    card->contentLayout()->addWidget(new SectionTitle(
        glyphIcon(Glyph::premium), quorvia::tr(u"Premium"_s, u"پریمیوم"_s), QColor::fromRgba(palette::yellow)));
    card->contentLayout()->addWidget(new SectionTitle(glyphIcon(Glyph::bolt),
                                                      quorvia::tr(u"Orange mark"_s, u"نشان نارنجی"_s),
                                                      QColor::fromRgba(palette::orange)));
    return card;
}

// Draws each case three ways, as a small badge, a large badge and signal bars, so that differences
// between them for the same data stand out.
QWidget* pingTable() {
    auto* card = new GlassCard;
    auto* body = new QWidget;
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(8);
    // An empty result means nothing has been measured yet, while a result without samples means
    // the measurement failed. The measuring flag is separate because an old result can still be on
    // show while a new one is being taken.
    struct Row {
        QString name;
        std::optional<PingResult> result;
        bool measuring;
    };
    const Row rows[] = {
        {quorvia::tr(u"Measuring, no result"_s, u"در حال سنجش، بی‌نتیجه"_s), std::nullopt,
         true},
        {quorvia::tr(u"No result"_s, u"بدون نتیجه"_s), std::nullopt, false},
        {quorvia::tr(u"120, 80, 100 ms"_s, u"۱۲۰، ۸۰، ۱۰۰ میلی‌ثانیه"_s),
         result({120, 80, 100}), false},
        {quorvia::tr(u"Three at 200 ms"_s, u"سه بار ۲۰۰"_s), result({200, 210, 190}), false},
        {quorvia::tr(u"90 and 110 ms (capped)"_s, u"۹۰ و ۱۱۰ (محدود)"_s), result({90, 110}), false},
        {quorvia::tr(u"One sample of 700 ms"_s, u"یک نمونهٔ ۷۰۰"_s), result({700}), false},
        {quorvia::tr(u"Failed"_s, u"ناموفق"_s), result({}), false},
        {quorvia::tr(u"Re-measuring 120 ms"_s, u"سنجش دوباره ۱۲۰"_s), result({120, 118, 125}), true},
    };
    grid->addWidget(caption(quorvia::tr(u"Case"_s, u"حالت"_s)), 0, 0, Qt::AlignLeading);
    grid->addWidget(caption(quorvia::tr(u"Small"_s, u"کوچک"_s)), 0, 1);
    grid->addWidget(caption(quorvia::tr(u"Large"_s, u"بزرگ"_s)), 0, 2);
    grid->addWidget(caption(quorvia::tr(u"Bars"_s, u"میله‌ها"_s)), 0, 3);
    // Row 0 holds the column captions, so the cases start at row 1.
    int r = 1;
    for (const Row& row : rows) {
        auto* name = new QLabel(row.name);
        grid->addWidget(name, r, 0, Qt::AlignLeading | Qt::AlignVCenter);
        grid->addWidget(new PingBadge(row.result, row.measuring, false), r, 1, Qt::AlignCenter);
        grid->addWidget(new PingBadge(row.result, row.measuring, true), r, 2, Qt::AlignCenter);
        // Stays empty when there is no result, which lets the bars tell "unknown" from a poor
        // quality. A failed measurement does have a result, so its quality is asked for.
        std::optional<PingQuality> quality;
        if (row.result) {
            quality = row.result->quality();
        }
        grid->addWidget(new SignalBars(quality, row.measuring), r, 3, Qt::AlignCenter);
        ++r;
    }
    card->setContent(body);
    return card;
}

// Covers the chip variants: a running clock, translated text, a chip with a ping badge nested in
// it, and a low-time warning in red.
QWidget* chips() {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* timer = new StatChip(glyphIcon(Glyph::timer), u"00:12:34"_s, QColor::fromRgba(palette::deepGreen));
    // Keeps the clock left to right in the Persian layout too, unlike the translated chips next to
    // it.
    timer->label()->setLayoutDirection(Qt::LeftToRight);
    layout->addWidget(timer);
    layout->addWidget(new StatChip(glyphIcon(Glyph::hourglass),
                                   quorvia::tr(u"14m 05s left today"_s, u"۱۴ دقیقه مانده امروز"_s),
                                   QColor::fromRgba(palette::burntOrange)));
    auto* server = new StatChip(glyphIcon(Glyph::router), quorvia::tr(u"Europe"_s, u"اروپا"_s),
                                QColor::fromRgba(palette::deepGreen));
    server->addContent(new PingBadge(result({95, 101, 99}), false, false));
    layout->addWidget(server);
    auto* low = new StatChip(glyphIcon(Glyph::hourglass), quorvia::tr(u"1m 40s left"_s, u"۱ دقیقه مانده"_s),
                             QColor::fromRgba(palette::red));
    layout->addWidget(low);
    // The stretch takes up the spare width, so the chips keep their natural size at the leading
    // edge.
    layout->addStretch(1);
    return row;
}

// Puts the inactive and the active background side by side at the same fixed size, each inside its
// own bordered frame.
QWidget* backgrounds() {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    for (const bool active : {false, true}) {
        auto* bg = new AppBackground(active);
        bg->setFixedSize(300, 170);
        auto* inner = new QVBoxLayout(bg);
        inner->addWidget(caption(
            active ? quorvia::tr(u"Background, active"_s, u"پس‌زمینه، فعال"_s)
                   : quorvia::tr(u"Background, inactive"_s, u"پس‌زمینه، غیرفعال"_s)));
        auto* frame = new QFrame;
        frame->setFixedSize(300, 170);
        frame->setObjectName(u"gallery-frame"_s);
        // The rule names the frame because style sheets reach child widgets and QLabel is a
        // QFrame: a plain QFrame selector would draw a border round the caption as well. Both
        // frames can share the name, since each has its own style sheet.
        frame->setStyleSheet(u"QFrame#gallery-frame { border: 1px solid #D8CFBA; }"_s);
        auto* holder = new QVBoxLayout(frame);
        holder->setContentsMargins(0, 0, 0, 0);
        holder->addWidget(bg);
        layout->addWidget(frame);
    }
    layout->addStretch(1);
    return row;
}

// Stacks the samples from top to bottom; the stretch at the end collects spare height so that the
// rows are not pulled apart.
QWidget* componentsPage() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 20, 24, 24);
    column->setSpacing(14);
    column->addWidget(heading(quorvia::tr(u"Shared components"_s, u"اجزای مشترک"_s)));
    column->addWidget(powerButtons());
    // This layout has no parent at first. Its widgets get the page as their parent when
    // addLayout() attaches it below.
    auto* middle = new QHBoxLayout;
    middle->setSpacing(16);
    // The stretch factors share the width 2 to 3. In a 960 wide page, the margins (48) and the
    // spacing (16) leave 896, so about 358 goes to the titles and 538 to the table, unless a
    // minimum size asks for more.
    middle->addWidget(sectionTitles(), 2);
    middle->addWidget(pingTable(), 3);
    column->addLayout(middle);
    column->addWidget(chips());
    column->addWidget(backgrounds());
    column->addStretch(1);
    return page;
}

// Each button kind gets a column, with the enabled form in row 0 and the disabled one in row 1, so
// the two states sit directly above each other.
QWidget* buttonsRow() {
    auto* row = new QWidget;
    auto* grid = new QGridLayout(row);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(10);
    const std::pair<ButtonKind, QString> kinds[] = {
        {ButtonKind::filled, quorvia::tr(u"Connect"_s, u"اتصال"_s)},
        {ButtonKind::outlined, quorvia::tr(u"Cancel"_s, u"انصراف"_s)},
        {ButtonKind::text,
         quorvia::tr(u"Forgot password?"_s, u"رمز را فراموش کرده‌اید؟"_s)},
    };
    int column = 0;
    for (const auto& [kind, text] : kinds) {
        for (const bool enabled : {true, false}) {
            auto* button = new QPushButton(text);
            setButtonKind(button, kind);
            button->setEnabled(enabled);
            grid->addWidget(button, enabled ? 0 : 1, column);
        }
        ++column;
    }
    return row;
}

// Shows the placeholder, filled and disabled states. The focused look comes from outside:
// runScreenshots() gives focus to the filled field.
QWidget* inputsRow() {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* empty = new QLineEdit;
    empty->setPlaceholderText(quorvia::tr(u"Email address"_s, u"نشانی ایمیل"_s));
    auto* filled = new QLineEdit(u"user@example.com"_s);
    filled->setLayoutDirection(Qt::LeftToRight);
    // runScreenshots() finds the field by this name; if the two strings differ, the focus step is
    // silently skipped.
    filled->setObjectName(u"gallery-focused"_s);
    auto* disabled = new QLineEdit(quorvia::tr(u"Disabled"_s, u"غیرفعال"_s));
    disabled->setEnabled(false);
    layout->addWidget(empty);
    layout->addWidget(filled);
    layout->addWidget(disabled);
    return row;
}

// Fills one column with controls that are on, one with controls that are off, and a last one with
// disabled controls, which has no radio button.
QWidget* togglesRow() {
    auto* row = new QWidget;
    auto* grid = new QGridLayout(row);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    int column = 0;
    for (const bool on : {true, false}) {
        auto* sw = new Switch;
        sw->setChecked(on);
        grid->addWidget(sw, 0, column);
        auto* box = new QCheckBox(on ? quorvia::tr(u"Checked"_s, u"انتخاب‌شده"_s)
                                     : quorvia::tr(u"Not checked"_s, u"انتخاب‌نشده"_s));
        box->setChecked(on);
        grid->addWidget(box, 1, column);
        auto* radio = new QRadioButton(on ? quorvia::tr(u"Selected"_s, u"برگزیده"_s)
                                          : quorvia::tr(u"Not selected"_s, u"برگزیده‌نشده"_s));
        // Radio buttons under one parent exclude each other by default. With that off, checking
        // the second one does not clear the first, so each sample can be tried alone.
        radio->setAutoExclusive(false);
        radio->setChecked(on);
        grid->addWidget(radio, 2, column);
        ++column;
    }
    auto* sw = new Switch;
    sw->setEnabled(false);
    grid->addWidget(sw, 0, column);
    auto* box = new QCheckBox(quorvia::tr(u"Disabled"_s, u"غیرفعال"_s));
    box->setEnabled(false);
    grid->addWidget(box, 1, column);
    // After the loop column is 2, the disabled column, so the stretch goes to the empty column 3
    // and keeps the controls together at the leading edge.
    grid->setColumnStretch(column + 1, 1);
    return row;
}

// Places a dialog on one half and a bottom sheet above a message bar on the other. These are plain
// frames styled through setSurface(), not real windows, and their buttons are not connected to
// anything.
QWidget* surfacesRow() {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    auto* dialog = new QFrame;
    setSurface(dialog, Surface::dialog);
    auto* dl = new QVBoxLayout(dialog);
    dl->setContentsMargins(20, 18, 20, 18);
    auto* title = new QLabel(quorvia::tr(u"Sign in"_s, u"ورود"_s));
    TextStyle{baseFont(17, 800), QColor::fromRgba(palette::ink), std::nullopt}.applyTo(title);
    dl->addWidget(title);
    dl->addWidget(new QLabel(
        quorvia::tr(u"A dialog: cream, radius 18, ink border."_s, u"یک پنجره: کرم، گوشهٔ ۱۸، حاشیهٔ تیره."_s)));
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(quorvia::tr(u"Sign in"_s, u"ورود"_s));
    setButtonKind(ok, ButtonKind::filled);
    auto* cancel = new QPushButton(quorvia::tr(u"Cancel"_s, u"انصراف"_s));
    setButtonKind(cancel, ButtonKind::outlined);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    dl->addLayout(buttons);
    layout->addWidget(dialog, 1);

    auto* right = new QVBoxLayout;
    auto* sheet = new QFrame;
    setSurface(sheet, Surface::sheet);
    sheet->setMinimumHeight(90);
    auto* sl = new QVBoxLayout(sheet);
    sl->setContentsMargins(20, 16, 20, 8);
    sl->addWidget(new QLabel(quorvia::tr(u"A bottom sheet: top corners radius 22."_s,
                                         u"برگهٔ پایینی: گوشه‌های بالا ۲۲."_s)));
    right->addWidget(sheet);
    auto* bar = new QFrame;
    setSurface(bar, Surface::messageBar);
    auto* bl = new QHBoxLayout(bar);
    bl->setContentsMargins(16, 8, 8, 8);
    // The stretch of 1 gives the text all the spare width, which pushes the button to the trailing
    // edge of the bar.
    bl->addWidget(new QLabel(quorvia::tr(u"zentrel is on. Open any app or browser now."_s,
                                         u"zentrel روشن شد. حالا هر برنامه یا مرورگری را باز کنید."_s)),
                  1);
    bl->addWidget(new QPushButton(quorvia::tr(u"OK"_s, u"باشه"_s)));
    right->addWidget(bar);
    layout->addLayout(right, 1);
    return row;
}

QWidget* typeAndColours() {
    auto* row = new QWidget;
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* brand = new QLabel(u"zentrel"_s);
    serifStyle(26, std::nullopt, 0.5).applyTo(brand);
    layout->addWidget(brand);
    // No TextStyle is applied here, so this label shows the body text as the application theme
    // sets it.
    auto* body = new QLabel(quorvia::tr(
        u"Fast and private connection. One button connects the whole PC."_s,
        u"اتصال سریع و امن. یک دکمه، اتصال کل رایانه؛ می‌توانید هر برنامه‌ای را باز کنید."_s));
    layout->addWidget(body);
    auto* hint = new QLabel(quorvia::tr(u"Secondary text in grey."_s, u"متن دوم به رنگ خاکستری."_s));
    TextStyle{baseFont(13), QColor::fromRgba(palette::greyText), std::nullopt}.applyTo(hint);
    layout->addWidget(hint);
    auto* mono = new QLabel(u"bc1qxy2kgdygjrsqtzq2n0yrf2493p83kkfjhx0wlh"_s);
    // Both lines are needed in a Persian window: Qt mirrors AlignLeft in a right-to-left widget,
    // so the label is made left-to-right first and then really aligns to the left.
    mono->setLayoutDirection(Qt::LeftToRight);
    mono->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    monoStyle(QColor::fromRgba(palette::ink)).applyTo(mono);
    layout->addWidget(mono);
    auto* swatches = new QHBoxLayout;
    swatches->setSpacing(6);
    // The list is kept by hand, so a colour added to the palette appears here only when it is
    // added to this array too.
    const QRgb colours[] = {palette::ink,        palette::cream,  palette::paper,     palette::sand,
                            palette::line,       palette::orange, palette::deepGreen, palette::yellow,
                            palette::greyText,   palette::muted,  palette::red,       palette::brick,
                            palette::burntOrange};
    for (const QRgb c : colours) {
        auto* swatch = new QLabel;
        swatch->setFixedSize(30, 30);
        // name() gives the colour as #rrggbb, without alpha, which is a form the style sheet
        // accepts.
        swatch->setStyleSheet(
            u"QLabel { background: %1; border: 1.5px solid #15201C; border-radius: 8px; }"_s.arg(
                QColor::fromRgba(c).name()));
        swatches->addWidget(swatch);
    }
    swatches->addStretch(1);
    layout->addLayout(swatches);
    return row;
}

// Gathers the themed standard controls on one page. Two of them carry object names that the
// screenshot code searches for: the filled text field and the tooltip button.
QWidget* controlsPage() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 20, 24, 24);
    column->setSpacing(14);
    column->addWidget(heading(quorvia::tr(u"Theme"_s, u"پوسته"_s)));
    column->addWidget(typeAndColours());
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    column->addWidget(buttonsRow());
    column->addWidget(inputsRow());
    column->addWidget(togglesRow());
    auto* progress = new QProgressBar;
    progress->setRange(0, 100);
    progress->setValue(40);
    progress->setTextVisible(false);
    column->addWidget(progress);
    column->addWidget(surfacesRow());
    auto* tipAnchor = new QPushButton(quorvia::tr(u"Hover for a tooltip"_s, u"برای راهنما نگه دارید"_s));
    // save() looks for this name to decide whether a page needs a tooltip drawn into its picture.
    tipAnchor->setObjectName(u"gallery-tip-anchor"_s);
    tipAnchor->setToolTip(quorvia::tr(u"Test servers again"_s, u"پینگ مجدد"_s));
    setButtonKind(tipAnchor, ButtonKind::outlined);
    // Aligned to the leading edge, the button keeps its natural width instead of filling the row,
    // which leaves room beside it for the tooltip that save() paints.
    column->addWidget(tipAnchor, 0, Qt::AlignLeading);
    column->addStretch(1);
    return page;
}

// A window whose content sits on the application background, like the client's.
QWidget* window(QWidget* content, const QString& title) {
    auto* root = new AppBackground(false);
    root->setWindowTitle(title);
    root->setLayoutDirection(AppLocale::instance().direction());
    auto* layout = new QVBoxLayout(root);
    // The pages bring their own margins, so the background adds none.
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes the content a child of root, so deleting root frees the whole tree.
    layout->addWidget(content);
    return root;
}

// Renders a window to a PNG. Tooltips are separate windows, so the anchor's tooltip is shown and
// drawn into the picture next to its anchor.
bool save(QWidget* root, const QString& file) {
    // Taken before the tooltip is shown; the tooltip is then painted onto this picture.
    QPixmap picture = root->grab();
    // The components page has no such anchor and skips straight to the file.
    if (auto* anchor = root->findChild<QWidget*>(u"gallery-tip-anchor"_s)) {
        QToolTip::showText(anchor->mapToGlobal(QPoint(0, anchor->height())), anchor->toolTip(), anchor);
        // Lets the tooltip window be shown and painted before the search for it below.
        QCoreApplication::processEvents();
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // The tooltip class is private to Qt and cannot be named in a cast, so it is matched
            // by its class name.
            if (w->inherits("QTipLabel") && w->isVisible()) {
                // Beside the anchor, on its trailing side; the window's mask gives the round corners.
                const bool rtl = root->layoutDirection() == Qt::RightToLeft;
                // The middle of the anchor's trailing edge, in the coordinates of root. For an
                // anchor 160 by 36 at (24, 600) this is (184, 618) from left to right; a tooltip
                // 24 high then lands at (196, 606). From right to left the edge is at x 24, and
                // the tooltip's own width is taken off as well, so that it ends 12 pixels before
                // the anchor.
                const QPoint edge =
                    anchor->mapTo(root, QPoint(rtl ? 0 : anchor->width(), anchor->height() / 2));
                const QPoint at(rtl ? edge.x() - 12 - w->width() : edge.x() + 12, edge.y() - w->height() / 2);
                QPainter p(&picture);
                if (!w->mask().isEmpty()) {
                    // The mask is in the tooltip's own coordinates and has to move with it;
                    // otherwise the clip would lie in the corner of the picture and hide the
                    // tooltip.
                    p.setClipRegion(w->mask().translated(at));
                }
                p.drawPixmap(at, w->grab());
            }
        }
        // Closes the tooltip so that it does not stay on screen while other pages are handled.
        QToolTip::hideText();
    }
    if (!picture.save(file, "PNG")) {
        std::fprintf(stderr, "zentrel-gallery: cannot write %s\n", qPrintable(file));
        return false;
    }
    // Written files are listed on standard output and failures on standard error, so a script can
    // read the paths alone.
    std::printf("%s\n", qPrintable(file));
    return true;
}

// Builds and shows all pages first, waits once inside the event loop, then saves them and leaves
// with exit code 0 or 1. One wait therefore serves every page.
int runScreenshots(const QString& dir, const QString& lang) {
    // A folder that cannot be created shows up later, when save() fails and the exit code becomes
    // 1.
    QDir().mkpath(dir);
    const std::pair<QString, QWidget*> pages[] = {
        {u"components"_s, window(componentsPage(), u"zentrel gallery"_s)},
        {u"theme"_s, window(controlsPage(), u"zentrel gallery"_s)},
    };
    bool ok = true;
    for (const auto& [name, root] : pages) {
        // Takes the larger value in each dimension: a hint of 900 by 1100 becomes 960 by 1100,
        // while 1020 by 800 stays as it is.
        root->resize(root->sizeHint().expandedTo(QSize(960, 0)));
        root->show();
        if (auto* focused = root->findChild<QWidget*>(u"gallery-focused"_s)) {
            focused->setFocus();
        }
    }
    // Let the animations reach a representative frame before the pictures are taken.
    QTimer::singleShot(700, qApp, [&] {
        for (const auto& [name, root] : pages) {
            // save() stands before ok, so a failed page does not stop the later ones from being
            // written, yet its failure is kept in the result.
            ok = save(root, QDir(dir).filePath(u"gallery-%1-%2.png"_s.arg(name, lang))) && ok;
        }
        QCoreApplication::exit(ok ? 0 : 1);
    });
    // The timer's lambda refers to pages, ok, dir and lang in this stack frame, which stays alive
    // because exec() blocks here until the loop ends.
    const int rc = QApplication::exec();
    for (const auto& [name, root] : pages) {
        delete root;
    }
    return rc;
}

// Shows a single button in an otherwise empty window, so that little else adds to the measured
// cost. Tapping flips the connected state, and the window can be hidden or minimised after a delay
// to measure those cases too.
int runPowerOnly(const QString& state, int hideAfter, int minimizeAfter) {
    auto* root = window(new QWidget, u"zentrel power button"_s);
    // The cast relies on window() installing a QVBoxLayout; change both together.
    auto* layout = static_cast<QVBoxLayout*>(root->layout());
    auto* button = new PowerButton;
    // The start and the end of the word are tested separately: "connected-busy" sets both flags,
    // "busy" only the second, and "idle" or an unknown word neither.
    button->setState(state.startsWith(u"connected"_s), state.endsWith(u"busy"_s));
    layout->addWidget(button, 0, Qt::AlignCenter);
    QObject::connect(button, &PowerButton::tapped, button,
                     [button] { button->setConnected(!button->connected()); });
    root->resize(420, 420);
    root->show();
    // The option defaults to -1, which means never; 0 is a valid delay and hides the window as
    // soon as the loop runs. The minimise option works the same way.
    if (hideAfter >= 0) {
        QTimer::singleShot(hideAfter, root, &QWidget::hide);
    }
    if (minimizeAfter >= 0) {
        QTimer::singleShot(minimizeAfter, root, &QWidget::showMinimized);
    }
    const int rc = QApplication::exec();
    delete root;
    return rc;
}

} // namespace

// The order matters: QApplication comes before any widget, and the language, direction and theme
// are settled before the first page is built, because the builders choose their texts and styles
// while they run. After that, one of three modes runs until its event loop ends.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"zentrel-gallery"_s);

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption langOption(u"lang"_s, u"Language: fa or en."_s, u"lang"_s, u"fa"_s);
    const QCommandLineOption shotOption(u"screenshot"_s, u"Write the pages as PNG files to DIR and exit."_s,
                                        u"dir"_s);
    const QCommandLineOption powerOption(u"power"_s, u"Show only a power button in STATE."_s, u"state"_s);
    const QCommandLineOption hideOption(u"hide-after"_s, u"Hide the window after MS."_s, u"ms"_s, u"-1"_s);
    const QCommandLineOption minimizeOption(u"minimize-after"_s, u"Minimise the window after MS."_s, u"ms"_s,
                                            u"-1"_s);
    parser.addOptions({langOption, shotOption, powerOption, hideOption, minimizeOption});
    // Handles --help and unknown options by itself, ending the process with a message.
    parser.process(app);

    // The language comes from a throw-away state file, as the client would read it.
    QTemporaryDir stateDir;
    // Anything but "en" falls back to "fa", so the value is one of two plain words and can go into
    // the JSON text and the picture names without escaping.
    const QString lang = parser.value(langOption) == u"en"_s ? u"en"_s : u"fa"_s;
    {
        // The inner block closes the file, and so flushes it, before the store opens the same
        // path.
        QFile file(QDir(stateDir.path()).filePath(u"app_state.json"_s));
        if (file.open(QIODevice::WriteOnly)) {
            file.write("{\"lang\":\"" + lang.toLatin1() + "\"}");
        }
    }
    const auto store = AppStore::openNow(QDir(stateDir.path()).filePath(u"app_state.json"_s));
    AppLocale::instance().load(*store);
    // Sets the default for widgets without a direction of their own; the left-to-right samples
    // override it.
    QApplication::setLayoutDirection(AppLocale::instance().direction());
    buildAppTheme().apply();

    // Tested first, so --screenshot wins when --power is given as well.
    if (parser.isSet(shotOption)) {
        return runScreenshots(parser.value(shotOption), lang);
    }
    if (parser.isSet(powerOption)) {
        return runPowerOnly(parser.value(powerOption), parser.value(hideOption).toInt(),
                            parser.value(minimizeOption).toInt());
    }
    // The interactive mode puts the same two pages into tabs of one window, where the screenshot
    // mode gives each page its own.
    auto* tabs = new QTabWidget;
    tabs->addTab(componentsPage(), quorvia::tr(u"Components"_s, u"اجزا"_s));
    tabs->addTab(controlsPage(), quorvia::tr(u"Theme"_s, u"پوسته"_s));
    auto* root = window(tabs, u"zentrel gallery"_s);
    root->resize(980, 900);
    root->show();
    const int rc = QApplication::exec();
    // The widgets must be gone before app is destroyed at the end of main(), so the window is
    // deleted here.
    delete root;
    return rc;
}
