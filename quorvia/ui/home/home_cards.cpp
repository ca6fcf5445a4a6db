// The routing-mode card and the server card of the home screen.
#include "quorvia/base/fire_and_forget.h"
#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/home/home_format.h"
#include "quorvia/core/home/home_page.h"
#include "quorvia/core/home/opera_mode.h"
#include "quorvia/core/servers/proxy_ping_controller.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/ui/home/home_sections.h"
#include "quorvia/ui/theme/components.h"
#include "quorvia/ui/theme/theme.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <utility>

using namespace Qt::StringLiterals;

namespace quorvia::home_detail {

namespace {

// Any name other than the two tested here falls back to the globe, so a mode with a new icon name
// still gets a tile but needs a branch here to show its own glyph.
Glyph modeGlyph(const QString& icon) {
    if (icon == u"sparkles"_s) {
        return Glyph::sparkles;
    }
    if (icon == u"bolt"_s) {
        return Glyph::bolt;
    }
    return Glyph::globe;
}

// Installs the layout on `owner`, so `owner` must not have one yet; each card calls this once, at
// the start of its constructor. The zero margins let the glass card fill the whole widget, and
// callers add their content to the card's own content layout.
GlassCard* cardIn(QWidget* owner) {
    auto* outer = new QVBoxLayout(owner);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new GlassCard(owner);
    outer->addWidget(card);
    return card;
}

} // namespace

// --- Mode card ---------------------------------------------------------------------------------

ModeCard::ModeCard(HomeScreen& screen, QWidget* parent, QString shownDescription)
    : QWidget(parent), _screen(screen), _replaced(std::move(shownDescription)) {
    setObjectName(u"mode-card"_s);
    GlassCard* card = cardIn(this);
    // The cast is unchecked: it relies on GlassCard laying its content out in a QVBoxLayout.
    auto* layout = static_cast<QVBoxLayout*>(card->contentLayout());
    layout->addWidget(new SectionTitle(glyphIcon(Glyph::tune), quorvia::tr(u"Connection mode"_s, u"حالت اتصال"_s),
                                       QColor::fromRgba(palette::deepGreen)));
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    // The click handlers keep this raw pointer, so the page has to outlive the card. Passing
    // `this` as the connection context drops the handlers when the card is destroyed.
    HomePage* page = &screen.context().page;
    for (const OperaMode& mode : operaModes()) {
        auto* tile = new ModeTile(modeGlyph(mode.icon), mode.title(), mode.recommended, card);
        tile->setObjectName(u"mode-"_s + mode.id);
        tile->setAccessibleDescription(mode.description());
        // Copied because the handler runs long after the loop reference `mode` has gone.
        const QString id = mode.id;
        // A click only asks the page to change the mode; the highlighted tile follows later, when
        // refresh() is given a state with the new mode.
        connect(tile, &QAbstractButton::clicked, this, [page, id] { fireAndForget(page->selectMode(id)); });
        row->addWidget(tile, 1);
        // `_tiles` and `_ids` are parallel lists: refresh() reads both with one index, so they
        // must be appended to together.
        _tiles << tile;
        _ids << mode.id;
    }
    layout->addLayout(row);
    _description = new CrossFadeText(card);
    _description->setObjectName(u"mode-description"_s);
    _description->setFont(baseFont(13, 500));
    layout->addWidget(_description);
}

// Brings the tiles and the description in line with `s`. A mode id that matches no entry leaves
// every tile unselected and the description as it was.
void ModeCard::refresh(const HomeState& s) {
    for (int i = 0; i < _tiles.size(); ++i) {
        _tiles[i]->setSelected(_ids[i] == s.mode);
    }
    for (const OperaMode& mode : operaModes()) {
        if (mode.id == s.mode) {
            if (_replaced.isEmpty()) {
                _description->setText(mode.description());
            } else {
                // The first matching refresh fades from the description handed to the constructor
                // to the current one. The exchange empties `_replaced` in the same step, so later
                // refreshes take the plain setText() branch and the fade runs once per card.
                _description->crossFade(std::exchange(_replaced, QString()), mode.description());
            }
        }
    }
}

// --- Server card -------------------------------------------------------------------------------

namespace {

// Builds one half of the Auto / Choose switch. The icon is a tinted pixmap, which a style sheet's
// text colour does not reach, so it is painted again whenever the checked state changes.
QPushButton* segment(const QString& name, const QString& text, Glyph icon, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setCheckable(true);
    // Ink while off, cream on the selected (deep green) segment.
    const auto paintIcon = [button, icon](bool on) {
        button->setIcon(QIcon(tintedPixmap(glyphIcon(icon), 16, QColor::fromRgba(on ? palette::cream : palette::ink),
                                           button->devicePixelRatioF())));
    };
    // toggled() fires only on a change, so the initial unchecked icon has to be painted by hand.
    paintIcon(false);
    // toggled() also covers changes made by the button group and by setChecked(), so the segment
    // that loses the selection gets its ink icon back without a click of its own.
    QObject::connect(button, &QPushButton::toggled, button, paintIcon);
    button->setIconSize(QSize(16, 16));
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setMinimumHeight(38);
    return button;
}

} // namespace

ServerCard::ServerCard(HomeScreen& screen, QWidget* parent) : QWidget(parent), _screen(screen) {
    setObjectName(u"server-card"_s);
    // Set before the builder methods below run, because they use `_card` as the parent of what
    // they create. Together they create the widgets that refresh() dereferences without checks, so
    // all of them must run first.
    _card = cardIn(this);
    _card->setObjectName(u"server-card-body"_s);
    auto* layout = static_cast<QVBoxLayout*>(_card->contentLayout());
    HomePage* page = &screen.context().page;

    layout->addWidget(new SectionTitle(glyphIcon(Glyph::server), quorvia::tr(u"Server"_s, u"سرور"_s),
                                       QColor::fromRgba(palette::brick), retestAction(page)));

    _progress = new QProgressBar(_card);
    _progress->setObjectName(u"server-progress"_s);
    _progress->setTextVisible(false);
    _progress->hide();
    layout->addWidget(_progress);

    layout->addWidget(modeSegments(page));
    layout->addWidget(autoPart());
    layout->addWidget(manualPart(page));

    // One banner serves both notes about how the speeds were measured; it stays empty and hidden
    // until refresh() has a reason to show it.
    _note = new InfoBanner(Glyph::info, qualityColor(PingQuality::fair), QString(), _card);
    _note->setObjectName(u"server-note"_s);
    _note->hide();
    layout->addWidget(_note);
}

// The re-test action, or a spinner in its place while a run is in progress.
QWidget* ServerCard::retestAction(HomePage* page) {
    auto* trailing = new QWidget;
    auto* stack = new QStackedLayout(trailing);
    stack->setContentsMargins(0, 0, 0, 0);
    _retest = new QPushButton(trailing);
    _retest->setObjectName(u"server-retest"_s);
    const QString retestText = quorvia::tr(u"Test servers again"_s, u"پینگ مجدد"_s);
    _retest->setToolTip(retestText);
    // The button has an icon and no text, so a screen reader needs this name.
    _retest->setAccessibleName(retestText);
    _retest->setAccessibleDescription(quorvia::tr(u"Measures the speed of every server again"_s,
                                                  u"سرعت همهٔ سرور\u200cها را دوباره می\u200cسنجد"_s));
    _retest->setIcon(glyphIcon(Glyph::refresh));
    _retest->setIconSize(QSize(18, 18));
    _retest->setFixedSize(36, 36);
    _retest->setCursor(Qt::PointingHandCursor);
    _retest->setStyleSheet(u"QPushButton { padding: 0; border-radius: 10px; }"_s);
    connect(_retest, &QPushButton::clicked, this, [page] { fireAndForget(page->retestServers()); });
    _retestSpinner = new Spinner(18, QColor::fromRgba(palette::greyText), 2.2, trailing);
    _retestSpinner->setObjectName(u"server-retest-spinner"_s);
    // The order matters: refresh() picks the page by index, 0 for the button and 1 for the
    // spinner, and reaches this stack through the button's parent widget.
    stack->addWidget(_retest);
    stack->addWidget(_retestSpinner);
    // The same size as the button, so the title row does not shift when the spinner takes its
    // place.
    trailing->setFixedSize(36, 36);
    return trailing;
}

// Auto / Choose.
QWidget* ServerCard::modeSegments(HomePage* page) {
    auto* segments = new QFrame(_card);
    segments->setObjectName(u"server-mode"_s);
    auto* segRow = new QHBoxLayout(segments);
    segRow->setContentsMargins(3, 3, 3, 3);
    segRow->setSpacing(3);
    _auto = segment(u"server-auto"_s, quorvia::tr(u"Auto"_s, u"خودکار"_s), Glyph::bolt, segments);
    _choose = segment(u"server-choose"_s, quorvia::tr(u"Choose"_s, u"انتخاب دستی"_s), Glyph::hand, segments);
    segRow->addWidget(_auto);
    segRow->addWidget(_choose);
    auto* group = new QButtonGroup(segments);
    // Checking one segment unchecks the other, and clicking the checked one leaves it checked, so
    // once one is checked there is always a selection.
    group->setExclusive(true);
    group->addButton(_auto);
    group->addButton(_choose);
    const QString ink = QColor::fromRgba(palette::ink).name(), cream = QColor::fromRgba(palette::cream).name(),
                  green = QColor::fromRgba(palette::deepGreen).name(), sand = QColor::fromRgba(palette::sand).name();
    // The arguments fill %1 cream, %2 ink, %3 green and %4 sand. The :checked rule comes after
    // :hover because both are equally specific and the later one wins; swapped, a selected segment
    // would lose its green under the pointer.
    segments->setStyleSheet(withBaseWeights(
        u"#server-mode { background: %1; border: 2px solid %2; border-radius: 13px; }"
        u"#server-mode QPushButton { background: transparent; color: %2; border: none; border-radius: 10px;"
        u" padding: 6px 10px; font-weight: 800; }"
        u"#server-mode QPushButton:hover { background: %4; }"
        u"#server-mode QPushButton:checked { background: %3; color: %1; }"_s.arg(cream, ink, green, sand)));
    // Uses clicked() and not toggled(): refresh() checks a segment from code, which emits
    // toggled() only, so showing the state does not send a new request to the page.
    connect(_auto, &QPushButton::clicked, this, [page] { fireAndForget(page->setProxyAuto(true)); });
    connect(_choose, &QPushButton::clicked, this, [page] { fireAndForget(page->setProxyAuto(false)); });
    return segments;
}

// With the automatic choice: the fastest server's tile, a banner while it is measured, a note.
QWidget* ServerCard::autoPart() {
    // This part and the one from manualPart() sit in the same card layout; refresh() shows one and
    // hides the other according to `proxyAuto`.
    _autoPart = new QWidget(_card);
    auto* autoLayout = new QVBoxLayout(_autoPart);
    autoLayout->setContentsMargins(0, 0, 0, 0);
    autoLayout->setSpacing(8);
    _fastest = new ServerTile(false, _autoPart);
    _fastest->setObjectName(u"server-fastest"_s);
    _autoBanner = new InfoBanner(Glyph::hourglass, QColor::fromRgba(palette::greyText), QString(), _autoPart);
    _autoBanner->setObjectName(u"server-auto-banner"_s);
    _autoNote = new QLabel(
        quorvia::tr(u"The fastest server is picked for you every time you connect."_s,
                    u"هر بار که وصل می\u200cشوید، سریع\u200cترین سرور خودکار انتخاب می\u200cشود."_s),
        _autoPart);
    _autoNote->setObjectName(u"server-auto-note"_s);
    _autoNote->setWordWrap(true);
    TextStyle{baseFont(12, 500), QColor::fromRgba(palette::greyText), std::nullopt}.applyTo(_autoNote);
    autoLayout->addWidget(_fastest);
    autoLayout->addWidget(_autoBanner);
    autoLayout->addWidget(_autoNote);
    return _autoPart;
}

// With a hand-picked server: its tile (which opens the list) and the way back to the fastest.
QWidget* ServerCard::manualPart(HomePage* page) {
    _manualPart = new QWidget(_card);
    auto* manualLayout = new QVBoxLayout(_manualPart);
    manualLayout->setContentsMargins(0, 0, 0, 0);
    manualLayout->setSpacing(6);
    _chosen = new ServerTile(true, _manualPart);
    _chosen->setObjectName(u"server-chosen"_s);
    _chosen->setAccessibleDescription(quorvia::tr(u"Opens the server list to choose another server"_s,
                                                  u"فهرست سرور\u200cها را باز می\u200cکند تا سرور دیگری انتخاب کنید"_s));
    connect(_chosen, &QAbstractButton::clicked, this, [s = &_screen] { fireAndForget(s->_openProxyPicker()); });
    // Created without text; refresh() writes the faster server's name into it before showing it.
    _faster = new QPushButton(_manualPart);
    _faster->setObjectName(u"server-faster"_s);
    setButtonKind(_faster, ButtonKind::text);
    _faster->setIcon(glyphIcon(Glyph::bolt));
    _faster->setIconSize(QSize(16, 16));
    connect(_faster, &QPushButton::clicked, this, [page] { fireAndForget(page->setProxyAuto(true)); });
    manualLayout->addWidget(_chosen);
    // The alignment keeps the button at its natural width on the leading side, which is the
    // right-hand side in a right-to-left layout.
    manualLayout->addWidget(_faster, 0, Qt::AlignLeading);
    return _manualPart;
}

// Redraws the card from `s` and the ping controller. The controller may be null, which counts as
// no run, no best server and no results. Several setters are guarded by a comparison so that
// repeated refreshes leave unchanged widgets alone.
void ServerCard::refresh(const HomeState& s) {
    const ProxyPingController* ping = _screen.ping();
    const bool running = ping && ping->running();

    auto* stack = static_cast<QStackedLayout*>(_retest->parentWidget()->layout());
    if (stack->currentIndex() != (running ? 1 : 0)) {
        stack->setCurrentIndex(running ? 1 : 0);
    }
    // Enabled must be the opposite of running, so equal values mean the button is out of date.
    if (_retest->isEnabled() == running) {
        _retest->setEnabled(!running);
    }

    if (running) {
        const int total = ping->total();
        // The range is set before the value because QProgressBar ignores a value outside its
        // range. With a total of 12 and 5 done, the bar goes to 0–12 and then to 5.
        if (_progress->maximum() != total) {
            _progress->setRange(0, total); // 0 to 0: indeterminate
        }
        // With a total of 0 the bar stays in its busy animation and no value is set.
        if (total > 0 && _progress->value() != ping->done()) {
            _progress->setValue(ping->done());
        }
    }
    setShown(_progress, running);

    // Both start unchecked; checking the active one unchecks the other (an exclusive group).
    if (QPushButton* active = s.proxyAuto ? _auto : _choose; !active->isChecked()) {
        active->setChecked(true);
    }
    setShown(_autoPart, s.proxyAuto);
    setShown(_manualPart, !s.proxyAuto);

    // Needed in both modes: Auto shows this server, while the manual choice is compared with it.
    const std::optional<ProxyOption> best = ping ? ping->best() : std::nullopt;
    if (s.proxyAuto) {
        if (best) {
            const std::optional<PingResult> result = ping->resultFor(best->id);
            // A best server without a stored result is still shown, in the colour for good
            // quality.
            _fastest->setContent(result ? qualityColor(result->quality()) : qualityColor(PingQuality::good),
                                 Glyph::bolt, quorvia::tr(u"Fastest for you right now"_s, u"سریع\u200cترین پروکسی شما"_s),
                                 best->displayName(), result, false);
        } else if (!running && ping && ping->hasResults()) {
            // Reached only when results exist, no run is in progress and none of them gave a best
            // server.
            _autoBanner->setContent(
                Glyph::error, QColor::fromRgba(palette::red),
                quorvia::tr(u"No server answered. Check your internet connection and test again."_s,
                            u"هیچ پروکسی\u200cای پاسخ نداد. اتصال اینترنت یا فیلترینگ را بررسی کنید و دوباره پینگ بگیرید."_s));
        } else {
            // Covers a run in progress, a missing controller and the time before the first
            // results, so the error does not appear before anything has been measured.
            _autoBanner->setContent(Glyph::hourglass, QColor::fromRgba(palette::greyText),
                                    quorvia::tr(u"Finding the fastest server…"_s, u"در حال یافتن سریع\u200cترین پروکسی..."_s));
        }
        // Exactly one of the tile and the banner is visible, depending on whether there is a best
        // server.
        setShown(_fastest, best.has_value());
        setShown(_autoBanner, !best);
    } else {
        const ProxyOption chosen = proxyById(s.proxyManual);
        const std::optional<PingResult> result = ping ? ping->resultForOption(chosen) : std::nullopt;
        // The last argument is true only while a run is going and the chosen server has no result
        // yet; an existing result stays in use during a re-test.
        _chosen->setContent(QColor::fromRgba(palette::deepGreen), Glyph::server,
                            quorvia::tr(u"Your chosen server"_s, u"پروکسی انتخاب\u200cشده"_s), chosen.displayName(), result,
                            running && !result);
        const std::optional<PingResult> bestResult = best && ping ? ping->resultFor(best->id) : std::nullopt;
        // The button text below dereferences `best`, so this depends on _suggestAuto() returning
        // false when `best` is empty.
        const bool suggest = _suggestAuto(best, bestResult, chosen.id, result);
        if (suggest) {
            // In the Farsi sentence the name is isolated, since a name in Latin letters could
            // otherwise disturb the order of the words around it.
            const QString text = startingInDirection(
                quorvia::tr(best->displayName() + u" is faster — use Auto"_s,
                            quorvia::isolated(best->displayName()) + u" سریع\u200cتر است — خودکار"_s),
                layoutDirection());
            if (_faster->text() != text) {
                _faster->setText(text);
            }
        }
        setShown(_faster, suggest);
    }

    const bool intercepted = ping && ping->intercepted();
    // The app's own connection takes precedence: when `connected` and `intercepted` are both true,
    // only the tunnel note is shown.
    if (s.connected) {
        _note->setContent(Glyph::info, qualityColor(PingQuality::fair),
                          quorvia::tr(u"zentrel is on, so these speeds go through the tunnel. They are re-measured after you disconnect."_s,
                                      u"اتصال zentrel روشن است و پینگ از مسیر تونل می\u200cگذرد؛ بعد از قطع اتصال خودکار دوباره سنجیده می\u200cشود."_s));
    } else if (intercepted) {
        _note->setContent(Glyph::info, qualityColor(PingQuality::fair),
                          quorvia::tr(u"Another VPN is active, so speeds were measured through it and may differ from your direct connection."_s,
                                      u"وی\u200cپی\u200cان یا تونل دیگری روی دستگاه فعال است؛ پینگ\u200cها از مسیر همان سنجیده شده و با اتصال مستقیم شما فرق دارند."_s));
    }
    // When neither case applies the banner keeps its last text but is hidden, so the text need not
    // be cleared.
    setShown(_note, s.connected || intercepted);
}

} // namespace quorvia::home_detail
