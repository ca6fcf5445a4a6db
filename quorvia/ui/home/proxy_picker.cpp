/*
 * Shows a sheet that lists the selectable servers by region, fastest first, and gives the chosen
 * one back to the awaiting caller. The sheet builds its fixed widgets once, then refresh() brings
 * the whole view in line with the ping controller, at construction and again on each of its
 * changed signals. Rows and section headings are kept by key, so a new measurement updates an
 * existing row in place, and the layout is rebuilt when the sequence differs. A click on a row
 * closes the sheet with that row's option wrapped in a QVariant, which showProxyPicker unwraps.
 */
#include "quorvia/ui/home/proxy_picker.h"
#include "quorvia/base/fire_and_forget.h"

#include "quorvia/core/servers/proxy_ping_controller.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/ui/home/home_widgets.h"
#include "quorvia/ui/overlay/overlay_host.h"
#include "quorvia/ui/theme/components.h"
#include "quorvia/ui/theme/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorvia {

// Collects the region's options, leaving out automatic ones, and sorts them by ascending score. A
// server without a result is ranked by PingResult::kNoSampleScore, so it stays in the list. An
// unknown code gives an empty list.
QList<ProxyOption> _sortedRegion(const ProxyPingController& ping, const QString& code) {
    QList<std::pair<int, ProxyOption>> scored;
    for (const ProxyOption& option : kProxyOptions()) {
        if (!option.isAuto() && option.group() == code) {
            const std::optional<PingResult> result = ping.resultFor(option.id);
            scored.append({result ? result->score() : PingResult::kNoSampleScore, option});
        }
    }
    // Compares scores alone and keeps the catalogue order for ties: A=80, B=40, C=80 becomes B, A,
    // C. An unstable sort could swap A and C between two refreshes, and refresh() would then lay
    // the list out again for nothing.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<ProxyOption> sorted;
    // The non-const reference is what lets std::move really move the option out; the scored list
    // is not read after this loop.
    for (auto& [score, option] : scored) {
        sorted.append(std::move(option));
    }
    return sorted;
}

// The grey second line of a row: flag and country when the country is known, the address for an
// opera server without one, otherwise empty. setContent hides the line when this returns an empty
// string.
QString _subtitle(const ProxyOption& option) {
    // The order of the tests matters: ip is dereferenced once the option is known not to be
    // automatic, so a non-automatic option must have an ip to point to, though it may be an empty
    // string.
    if (option.isAuto() || option.ip->isEmpty()) {
        return {};
    }
    if (!option.country.isEmpty()) {
        const QString flag = option.flag();
        // Without a flag the name stands alone, so the line does not begin with a stray space.
        return flag.isEmpty() ? option.countryName() : flag + u' ' + option.countryName();
    }
    if (option.kind == ProxyKind::opera) {
        return option.address();
    }
    return {};
}

namespace {

using home_detail::TextBlock;

// What a screen reader says of a server row after its name: its speed, where it is, and whether
// it is the fastest.
QString rowDescription(const QString& subtitle, const std::optional<PingResult>& result, bool measuring, bool best) {
    QStringList parts;
    // A known latency wins over a running measurement, so during a new test the row goes on
    // reading its last number. For 84 ms in Germany on the best row the English result is "84 ms,
    // Germany, the fastest".
    if (result && result->ms()) {
        const QString ms = QString::number(*result->ms());
        parts << quorvia::tr(ms + u" ms"_s, quorvia::isolated(ms) + u" میلی\u200cثانیه"_s);
    } else if (measuring) {
        // Checked before the result without a latency: a server that failed earlier reads as being
        // measured while its new test is pending, and as "No answer" once that is over.
        parts << quorvia::tr(u"Measuring its speed"_s, u"در حال سنجش سرعت"_s);
    } else if (result) {
        parts << quorvia::tr(u"No answer"_s, u"پاسخی نداد"_s);
    } else {
        parts << quorvia::tr(u"Not measured yet"_s, u"هنوز سنجیده نشده"_s);
    }
    if (!subtitle.isEmpty()) {
        parts << quorvia::tr(subtitle, quorvia::isolated(subtitle));
    }
    if (best) {
        parts << quorvia::tr(u"the fastest"_s, u"سریع\u200cترین"_s);
    }
    // Persian uses its own comma, U+060C, so the separator changes with the language too.
    return parts.join(AppLocale::instance().isFa() ? u"، "_s : u", "_s);
}

// A radio mark: filled when selected.
class RadioMark : public QWidget {
public:
    explicit RadioMark(QWidget* parent) : QWidget(parent) { setFixedSize(20, 20); }
    void setOn(bool on) {
        if (on != _on) {
            _on = on;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor colour = QColor::fromRgba(_on ? palette::deepGreen : palette::ink);
        p.setPen(QPen(colour, 2));
        p.setBrush(QColor::fromRgba(palette::cream));
        // The 2 px pen is centred on the circle's edge, so the ring covers 1 to 19 of the 20 px
        // widget and is not clipped.
        p.drawEllipse(QRectF(2, 2, 16, 16));
        if (_on) {
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            // The dot starts at 6 and the ring ends at 3, which leaves a 3 px cream gap between
            // them.
            p.drawEllipse(QRectF(6, 6, 8, 8));
        }
    }

private:
    bool _on = false;
};

// One server of the list.
class ProxyRow : public QAbstractButton {
public:
    // Builds the row once with no measurement and no server; setContent fills it in and may be
    // called any number of times. The fixed vertical policy keeps the row at its hinted height,
    // leaving spare room to the stretch at the end of the list.
    explicit ProxyRow(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 9, 14, 9);
        row->setSpacing(10);
        _radio = new RadioMark(this);
        row->addWidget(_radio);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto* nameRow = new QHBoxLayout;
        nameRow->setSpacing(6);
        _name = new TextBlock(this);
        _name->setObjectName(u"row-name"_s);
        _name->setTextFont(baseFont(14, 800));
        _name->setMaxLines(1);
        nameRow->addWidget(_name, 1);
        _bestBadge = new QFrame(this);
        _bestBadge->setObjectName(u"row-best"_s);
        nameRow->addWidget(_bestBadge);
        texts->addLayout(nameRow);
        _subtitle = new TextBlock(this);
        _subtitle->setObjectName(u"row-subtitle"_s);
        _subtitle->setTextFont(baseFont(12, 500));
        _subtitle->setColor(QColor::fromRgba(palette::greyText));
        _subtitle->setMaxLines(1);
        texts->addWidget(_subtitle);
        row->addLayout(texts, 1);
        auto* measures = new QVBoxLayout;
        measures->setSpacing(3);
        _badge = new PingBadge(std::nullopt, false, false, this);
        _bars = new SignalBars(std::nullopt, false, this);
        measures->addWidget(_badge, 0, Qt::AlignHCenter);
        measures->addWidget(_bars, 0, Qt::AlignHCenter);
        row->addLayout(measures);
        _bestBadge->hide();
    }

    // Brings every part of the row in line with the given state. The option is stored as well,
    // because the click handler in rowFor reads it back as the sheet's result.
    void setContent(const ProxyOption& option, const std::optional<PingResult>& result, bool measuring,
                    bool selected, bool best) {
        _option = option;
        _name->setText(option.displayName());
        const QString subtitle = quorvia::_subtitle(option);
        // Without a country the subtitle is an address or empty, so it is set left to right to
        // keep an address in its order within a Persian interface. A country name takes the
        // widget's own direction.
        _subtitle->setTextDirection(option.country.isEmpty() ? std::optional(Qt::LeftToRight) : std::nullopt);
        _subtitle->setText(subtitle);
        setShown(_subtitle, !subtitle.isEmpty());
        setMeasurement(_badge, _bars, result, measuring);
        _radio->setOn(selected);
        // paintEvent reads these two flags for the border, fill and shadow, so the row itself
        // needs a repaint when one of them changes; the child widgets take care of their own.
        if (best != _best || selected != _selected) {
            _best = best;
            _selected = selected;
            update();
        }
        // The missing layout doubles as the "not built yet" flag. A row that loses the best mark
        // and gains it again finds its pill ready, and just has it hidden and shown.
        if (best && !_bestBadge->layout()) {
            // A pill with a lightning icon before the word, built for the first best row only.
            const QColor cream = QColor::fromRgba(palette::cream);
            _bestBadge->setStyleSheet(withBaseWeights(u"#row-best { background: %1; border-radius: 8px; }"
                                                      u" QLabel { color: %2; background: transparent;"
                                                      u" font-size: 11px; font-weight: 800; }"_s.arg(
                                                          qualityColor(PingQuality::excellent).name(), cream.name())));
            auto* pill = new QHBoxLayout(_bestBadge);
            pill->setContentsMargins(5, 1, 7, 1);
            pill->setSpacing(2);
            auto* bolt = new QLabel(_bestBadge);
            bolt->setObjectName(u"row-best-icon"_s);
            bolt->setPixmap(tintedPixmap(glyphIcon(Glyph::bolt), 11, cream, devicePixelRatioF()));
            pill->addWidget(bolt);
            pill->addWidget(new QLabel(quorvia::tr(u"Best"_s, u"بهترین"_s), _bestBadge));
        }
        setShown(_bestBadge, best);
        setAccessibleName(option.displayName());
        setAccessibleDescription(rowDescription(subtitle, result, measuring, best));
    }
    const ProxyOption& option() const { return _option; }
    bool isSelected() const { return _selected; }
    bool isBest() const { return _best; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A selected row gives up 4 px at the right and bottom for its hard shadow, the others 1
        // px for the border. In a 300 by 60 row the body ends at (296, 56) when selected and at
        // (299, 59) otherwise.
        const QRectF body = QRectF(rect()).adjusted(1, 1, _selected ? -4 : -1, _selected ? -4 : -1);
        QPainterPath shape;
        shape.addRoundedRect(body, 14, 14);
        if (_selected) {
            paintHardShadow(p, shape, hardShadow(3, 3));
        }
        // Selection outranks best here: a row that is both gets the ink border, and its pill still
        // marks it as the fastest.
        const QColor border = _selected ? QColor::fromRgba(palette::ink)
                              : _best   ? qualityColor(PingQuality::excellent)
                                        : QColor::fromRgba(palette::line);
        p.setPen(QPen(border, _selected ? 2.5 : (_best ? 2 : 1.5)));
        // The pressed colour shows on unselected rows; a selected one keeps its yellow fill while
        // held down.
        p.setBrush(_selected ? QColor(0xFF, 0xF4, 0xD2) : QColor::fromRgba(isDown() ? palette::sand : palette::cream));
        p.drawPath(shape);
    }

private:
    ProxyOption _option;
    RadioMark* _radio;
    TextBlock* _name;
    QFrame* _bestBadge;
    TextBlock* _subtitle;
    PingBadge* _badge;
    SignalBars* _bars;
    bool _best = false;
    bool _selected = false;
};

// A section's heading: an icon, the title in bold and an optional second line.
class SectionLabel : public QWidget {
public:
    // The icon is fixed for the life of the heading, and both text lines stay empty until
    // setContent.
    SectionLabel(Glyph icon, QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(4, 10, 4, 2);
        row->setSpacing(8);
        auto* glyph = new QLabel(this);
        glyph->setPixmap(tintedPixmap(glyphIcon(icon), 18, QColor::fromRgba(palette::brick), devicePixelRatioF()));
        glyph->setFixedSize(18, 18);
        row->addWidget(glyph, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        _title = new TextBlock(this);
        _title->setTextFont(baseFont(14, 800));
        _title->setMaxLines(1);
        _line = new TextBlock(this);
        _line->setObjectName(u"section-line"_s);
        _line->setTextFont(baseFont(12, 500));
        _line->setColor(QColor::fromRgba(palette::greyText));
        _line->setMaxLines(1);
        texts->addWidget(_title);
        texts->addWidget(_line);
        row->addLayout(texts, 1);
    }
    void setContent(const QString& title, const QString& line) {
        _title->setText(title);
        _line->setText(line);
        setShown(_line, !line.isEmpty());
    }
    // Uses isHidden(), which tells whether the line itself was hidden, rather than isVisible(),
    // which is also false while a parent is not on screen.
    QString line() const { return _line->isHidden() ? QString() : _line->text(); }

private:
    TextBlock* _title;
    TextBlock* _line;
};

// The sheet itself. It holds the id selected at opening, which does not change while it is open,
// and rebuilds nothing but the list's order as measurements arrive.
class ProxyPickerSheet : public Overlay {
public:
    ProxyPickerSheet(bool connected, std::function<void()> beforeRetest, ProxyPingController& ping,
                     QString selectedId)
        : _connected(connected), _beforeRetest(std::move(beforeRetest)), _ping(&ping),
          _selected(std::move(selectedId)) {
        setObjectName(u"proxy-picker"_s);
        QFrame* sheet = makeSheet(SheetGeometry{0.88, 0.5, 0.96});
        // The cast is unchecked, so makeSheet must give the frame a QVBoxLayout.
        auto* layout = static_cast<QVBoxLayout*>(sheet->layout());
        layout->setSpacing(8);
        auto* handle = new QFrame(sheet);
        handle->setObjectName(u"picker-handle"_s);
        handle->setFixedSize(44, 5);
        handle->setStyleSheet(u"QFrame { background: %1; border-radius: 2px; }"_s.arg(
            QColor::fromRgba(palette::line).name()));
        layout->addWidget(handle, 0, Qt::AlignHCenter);

        auto* head = new QHBoxLayout;
        auto* titles = new QVBoxLayout;
        titles->setSpacing(1);
        auto* title = new QLabel(quorvia::tr(u"Choose a server"_s, u"انتخاب سرور"_s), sheet);
        title->setObjectName(u"picker-title"_s);
        (AppLocale::instance().isFa() ? TextStyle{baseFont(19, 900), QColor::fromRgba(palette::ink), std::nullopt}
                                      : serifStyle(21))
            .applyTo(title);
        auto* sub = new QLabel(quorvia::tr(u"Servers are sorted by speed"_s, u"سرور‌ها بر اساس پینگ مرتب شده\u200cاند"_s),
                               sheet);
        TextStyle{baseFont(12, 500), QColor::fromRgba(palette::greyText), std::nullopt}.applyTo(sub);
        titles->addWidget(title);
        titles->addWidget(sub);
        head->addLayout(titles, 1);
        _retest = new QPushButton(sheet);
        _retest->setObjectName(u"picker-retest"_s);
        _retest->setIconSize(QSize(16, 16));
        _retestSpinner = new Spinner(14, QColor::fromRgba(palette::greyText), 2, sheet);
        _retestSpinner->setObjectName(u"picker-spinner"_s);
        _retestSpinner->hide();
        connect(_retest, &QPushButton::clicked, this, [this] { retest(); });
        head->addWidget(_retestSpinner, 0, Qt::AlignVCenter);
        head->addWidget(_retest, 0, Qt::AlignVCenter);
        layout->addLayout(head);

        _progress = new QProgressBar(sheet);
        _progress->setObjectName(u"picker-progress"_s);
        _progress->setTextVisible(false);
        _progress->setFixedHeight(5);
        _progress->setStyleSheet(u"QProgressBar { min-height: 5px; max-height: 5px; border-radius: 2px; }"
                                 u" QProgressBar::chunk { border-radius: 2px; }"_s);
        layout->addWidget(_progress);
        _note = new home_detail::InfoBanner(Glyph::info, qualityColor(PingQuality::fair), QString(), sheet);
        _note->setObjectName(u"picker-note"_s);
        layout->addWidget(_note);

        _scroll = new QScrollArea(sheet);
        styleScrollArea(_scroll);
        auto* list = new QWidget;
        list->setObjectName(u"picker-list"_s);
        _list = new QVBoxLayout(list);
        _list->setContentsMargins(0, 0, 4, 16);
        _list->setSpacing(7);
        // The scroll area takes ownership of the list widget here. Its layout is installed
        // beforehand, as QScrollArea requires for the content to be sized and shown properly.
        _scroll->setWidget(list);
        layout->addWidget(_scroll, 1);

        // Connected after all the widgets exist, since refresh() uses them without null checks.
        // The direct call below fills the sheet before the first signal. With this as the context
        // object, the connection ends when the sheet is destroyed.
        connect(&ping, &ProxyPingController::changed, this, [this] { refresh(); });
        refresh();
    }

    // The rows in list order (for tests).
    QList<ProxyRow*> rows() const { return findChildren<ProxyRow*>(); }

private:
    // Starts a new round unless one is running or the controller is gone. The caller's hook runs
    // first, so whatever it prepares is in place before the measuring begins.
    void retest() {
        if (!_ping || _ping->running()) {
            return;
        }
        // Calling an empty std::function throws std::bad_function_call, so the hook is optional
        // thanks to this test.
        if (_beforeRetest) {
            _beforeRetest();
        }
        // Nothing waits for the run here; its progress reaches the sheet through the changed
        // signal.
        fireAndForget(_ping->run());
    }

    // Finds or creates the row of an option id. Automatic and regional options share this one
    // hash, so ids must be unique across the catalogue; a shared id would put the same widget into
    // the list twice.
    ProxyRow* rowFor(const QString& key) {
        // operator[] inserts a null pointer for a new key, and assigning through the reference
        // stores the new row in the hash.
        ProxyRow*& row = _rows[key];
        if (!row) {
            row = new ProxyRow(_list->parentWidget());
            row->setObjectName(u"picker-row-"_s + key);
            // The capture copies the pointer, not the reference into the hash, so later insertions
            // cannot invalidate it. The option is read at the click, so the result is the one last
            // set on the row.
            connect(row, &QAbstractButton::clicked, this, [this, row] { finish(QVariant::fromValue(row->option())); });
        }
        return row;
    }

    // Like rowFor, for headings. The icon counts on the first call for a key; later calls return
    // the existing heading unchanged. The automatic section uses the key "auto", which no region
    // code may share.
    SectionLabel* sectionFor(const QString& key, Glyph icon) {
        SectionLabel*& section = _sections[key];
        if (!section) {
            section = new SectionLabel(icon, _list->parentWidget());
            section->setObjectName(u"picker-section-"_s + key);
        }
        return section;
    }

    // Can be called at any time and repeatedly: it derives the whole view from the controller's
    // present state and does nothing once the sheet is closed or the controller is gone.
    void refresh() {
        if (!_ping || isClosed()) {
            return;
        }
        const ProxyPingController& ping = *_ping;
        const bool running = ping.running();
        // While a round runs the button shows its progress, such as "3 of 12", and is disabled
        // below.
        const QString button = running ? quorvia::tr(QString::number(ping.done()) + u" of "_s + QString::number(ping.total()),
                                                     quorvia::isolated(QString::number(ping.done())) + u" از "_s +
                                                         quorvia::isolated(QString::number(ping.total())))
                                       : quorvia::tr(u"Test again"_s, u"پینگ مجدد"_s);
        if (_retest->text() != button) {
            _retest->setText(button);
        }
        _retest->setIcon(running ? QIcon() : glyphIcon(Glyph::refresh));
        _retest->setEnabled(!running);
        setShown(_retestSpinner, running);
        if (running) {
            const int total = ping.total();
            // The range goes first because QProgressBar ignores a value outside it. A total of 0
            // gives the range 0 to 0, which Qt draws as a busy indicator, so no value is set then;
            // 3 of 12 fills a quarter.
            if (_progress->maximum() != total) {
                _progress->setRange(0, total);
            }
            if (total > 0) {
                _progress->setValue(ping.done());
            }
        }
        setShown(_progress, running);
        // The app's own connection takes precedence over another VPN, so one note is shown at a
        // time. When neither applies the old text stays in the banner, which is hidden.
        if (_connected) {
            _note->setContent(Glyph::info, qualityColor(PingQuality::fair),
                              quorvia::tr(u"zentrel is on, so speeds go through the tunnel. Disconnect first for exact numbers."_s,
                                          u"اتصال zentrel روشن است و پینگ از مسیر تونل می\u200cگذرد؛ برای عدد دقیق ابتدا قطع کنید."_s));
        } else if (ping.intercepted()) {
            _note->setContent(Glyph::info, qualityColor(PingQuality::fair),
                              quorvia::tr(u"Another VPN is on; speeds were measured through it."_s,
                                          u"وی\u200cپی\u200cان دیگری روشن است؛ پینگ\u200cها از مسیر آن سنجیده شده\u200cاند."_s));
        }
        setShown(_note, _connected || ping.intercepted());

        // The list: the automatic section, then one section per region.
        QList<QWidget*> order;
        SectionLabel* automatic = sectionFor(u"auto"_s, Glyph::bolt);
        automatic->setContent(quorvia::tr(u"Automatic"_s, u"خودکار"_s),
                              quorvia::tr(u"Picks the fastest address in the region"_s,
                                          u"موتور خودش سریع\u200cترین آی\u200cپی منطقه را برمی\u200cگزیند"_s));
        order << automatic;
        for (const ProxyOption& option : kProxyOptions()) {
            if (!option.isAuto()) {
                continue;
            }
            const std::optional<PingResult> result = ping.resultForOption(option);
            ProxyRow* row = rowFor(option.id);
            // An automatic row counts as measuring while a round runs and it has no result yet. It
            // is not given the best mark, which belongs to single servers.
            row->setContent(option, result, running && !result, option.id == _selected, false);
            order << row;
        }
        // Empty when there is no best server, and then no row gets the mark. This is the best over
        // all regions, while each heading names the best of its own.
        const std::optional<ProxyOption> best = ping.best();
        for (const QString& code : kRegionsInUse()) {
            SectionLabel* section = sectionFor(code, Glyph::globe);
            const std::optional<ProxyOption> regionBest = ping.bestInRegion(code);
            section->setContent(regionTitle(code), regionBest ? quorvia::tr(u"Best: "_s, u"بهترین: "_s) +
                                                                    regionBest->displayName()
                                                              : QString());
            order << section;
            for (const ProxyOption& option : _sortedRegion(ping, code)) {
                ProxyRow* row = rowFor(option.id);
                // Here the measuring state is asked per server, so in one round some rows can
                // already show a result while others are still pending.
                row->setContent(option, ping.resultFor(option.id), ping.isPending(option.id), option.id == _selected,
                                best && best->id == option.id);
                order << row;
            }
        }
        // Contents are already up to date at this point; what remains is needed when a widget was
        // added, removed or moved. The lists compare by pointer and position, so two rows trading
        // places count as a change.
        if (order != _order) {
            _order = order;
            // Taking every item also removes the old stretch, so the one added further down is
            // again the single one, at the end.
            while (QLayoutItem* item = _list->takeAt(0)) {
                delete item; // the widgets stay
            }
            QSet<QWidget*> used(order.begin(), order.end());
            for (QWidget* w : std::as_const(order)) {
                _list->addWidget(w);
                // A child created while its parent is already visible starts hidden, so new rows
                // and headings need this.
                w->show();
            }
            // Rows of servers that left the catalogue.
            for (auto it = _rows.begin(); it != _rows.end();) {
                // The entry leaves the hash at once while the widget is deleted later by the event
                // loop, so rowFor would create a fresh row if the id came back. erase() returns
                // the next position, hence no increment in this branch.
                if (!used.contains(it.value())) {
                    it.value()->deleteLater();
                    it = _rows.erase(it);
                } else {
                    ++it;
                }
            }
            for (auto it = _sections.begin(); it != _sections.end();) {
                if (!used.contains(it.value())) {
                    it.value()->deleteLater();
                    it = _sections.erase(it);
                } else {
                    ++it;
                }
            }
            _list->addStretch(1);
            // Tab follows the list as it now reads (rows move as their speeds come in).
            QWidget* previous = _retest;
            for (QWidget* w : std::as_const(order)) {
                // Headings are skipped, as they take no focus. dynamic_cast is used because
                // ProxyRow has no Q_OBJECT macro, which qobject_cast needs.
                if (dynamic_cast<ProxyRow*>(w)) {
                    // Each call places one row after the previous, so the chain has to be built
                    // front to back: the test button, the first row, the second and so on.
                    QWidget::setTabOrder(previous, w);
                    previous = w;
                }
            }
        }
    }

    bool _connected;
    std::function<void()> _beforeRetest;
    // Becomes null by itself when the controller is destroyed; retest() and refresh() check it
    // first.
    QPointer<ProxyPingController> _ping;
    QString _selected;
    QPushButton* _retest;
    Spinner* _retestSpinner;
    QProgressBar* _progress;
    home_detail::InfoBanner* _note;
    QScrollArea* _scroll;
    QVBoxLayout* _list;
    QHash<QString, ProxyRow*> _rows;
    QHash<QString, SectionLabel*> _sections;
    // The sequence last laid out, compared by refresh() to decide whether the layout must be
    // rebuilt.
    QList<QWidget*> _order;
};

} // namespace

// Suspends until the sheet closes. The host and the controller are held by reference across that
// wait, so the caller must keep both alive until the task is done; connected is a snapshot taken
// at opening.
QCoro::Task<std::optional<ProxyOption>> showProxyPicker(OverlayHost& host, bool connected,
                                                        std::function<void()> beforeRetest,
                                                        ProxyPingController& ping, QString selectedId) {
    const std::optional<QVariant> result =
        co_await host.show(new ProxyPickerSheet(connected, std::move(beforeRetest), ping, std::move(selectedId)));
    // Covers both a sheet closed without a choice and a result of another type; the caller gets
    // nullopt and can leave its selection as it was.
    if (!result || !result->canConvert<ProxyOption>()) {
        co_return std::nullopt;
    }
    co_return result->value<ProxyOption>();
}

} // namespace quorvia
