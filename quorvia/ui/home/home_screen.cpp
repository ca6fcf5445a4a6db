// The home screen's composition, its state snapshot, its operations, the header and the
// community row.
#include "quorvia/ui/home/home_screen.h"
#include "quorvia/base/fire_and_forget.h"

#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/home/home_page.h"
#include "quorvia/core/home/home_view.h"
#include "quorvia/core/servers/proxy_ping_controller.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/ui/home/home_sections.h"
#include "quorvia/ui/home/home_slots.h"
#include "quorvia/ui/account/account_widgets.h"
#include "quorvia/ui/account/password_dialog.h"
#include "quorvia/ui/account/settings_dialog.h"
#include "quorvia/ui/home/proxy_picker.h"
#include "quorvia/ui/promo/promo_ui.h"
#include "quorvia/ui/theme/wrapping_label.h"
#include "quorvia/ui/theme/components.h"
#include "quorvia/ui/theme/theme.h"

#include <QApplication>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorvia {

namespace {

// The page's scroll area. QScrollArea bounds its size hint by 36 x 24 lines of its own font, the
// application's 14 px face, which nothing on the first view draws and whose loading costs a font
// match before the first frame. The screen gives the area all of its room whatever the hint, so
// the hint is the page's own.
//
// The first page waits for the area's first size: QScrollArea lays its page out at its viewport's
// width, and before that size the width is a guess (a default size, then the page's own hints),
// at which every wrapped text of the page would be laid out for nothing. With the size known, the
// scroll bar the page needs is shown first, so that the page is laid out once, at the width it is
// shown at.
class PageScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    // Takes `page` now when the area has its size, else at its first resize.
    void setPage(QWidget* page) {
        _pending = page;
        if (!testAttribute(Qt::WA_PendingResizeEvent)) {
            attach();
        }
    }

    QSize sizeHint() const override {
        const int frame = 2 * frameWidth();
        QWidget* page = widget() ? widget() : _pending.data();
        return (page ? page->sizeHint() : QSize()).expandedTo(QSize(0, 0)) + QSize(frame, frame);
    }

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::Resize && _pending) {
            // Before the area places its viewport for this size: a page taller than the area
            // gets the bar now rather than after a first layout at the full width.
            const QSize room = size() - QSize(2 * frameWidth(), 2 * frameWidth());
            const int bar = verticalScrollBar()->sizeHint().width();
            if (_pending->heightForWidth(room.width() - bar) > room.height()) {
                verticalScrollBar()->setRange(0, 1); // the real range comes with the page
            }
        }
        return QScrollArea::event(event);
    }

    void resizeEvent(QResizeEvent* event) override {
        if (_pending) {
            attach();
        }
        QScrollArea::resizeEvent(event);
    }

private:
    void attach() {
        QWidget* page = _pending;
        _pending = nullptr;
        setWidget(page);
    }

    QPointer<QWidget> _pending;
};

// Opens a link through the page when it is still there (a parameter, not a capture: the frame
// keeps its own copy).
QCoro::Task<void> openThroughPage(QPointer<HomePage> page, QString url) {
    if (page) {
        co_await page->openUrl(std::move(url));
    }
}

} // namespace

HomeScreen::HomeScreen(HomeContext context, QWidget* parent) : QWidget(parent), _c(context) {
    setObjectName(u"home-screen"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _background = new AppBackground(false, this);
    _background->setObjectName(u"home-background"_s);
    layout->addWidget(_background);
    // build() adds its scroll area through _background->layout(), so this layout must be installed
    // before build() runs.
    auto* inner = new QVBoxLayout(_background);
    inner->setContentsMargins(0, 0, 0, 0);
    build();
}

HomeScreen::~HomeScreen() {
    // Qt would cut the connection by itself, but only in the QObject destructor, after this
    // class's members and the child widgets are gone. The handler uses both, so it is detached
    // first.
    disconnect(_pingConnection);
}

HomeState HomeScreen::snapshot() const {
    return snapshotSource ? snapshotSource() : _c.page.state();
}

ProxyPingController* HomeScreen::ping() const {
    return _c.page.ping();
}

void HomeScreen::build() {
    int scrolled = 0;
    // The house banner holds only the server's words and its fetched picture: it moves into the
    // rebuilt column as it is, so a language switch neither drops the picture nor shifts the
    // screen when it arrives again.
    QPointer<HomeSlot> banner = _banner;
    // The mode description cross-fades into the new language from the words shown now.
    const QString shownDescription = _modes ? _modes->description()->text() : QString();
    QScrollArea* old = _scroll;
    if (old) {
        scrolled = old->verticalScrollBar()->value();
    }
    auto* scroll = new PageScrollArea(_background);
    _scroll = scroll;
    _scroll->setObjectName(u"home-scroll"_s);
    styleScrollArea(_scroll);
    _background->layout()->addWidget(_scroll);

    // Every part is made inside its final parent: moving a built part styles all of it again.
    auto* page = new QWidget(_scroll->viewport());
    page->setObjectName(u"home-page"_s);
    page->setAutoFillBackground(false);
    auto* centre = new QHBoxLayout(page);
    centre->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget(page);
    column->setObjectName(u"home-column"_s);
    column->setMaximumWidth(560);
    centre->addStretch(1);
    centre->addWidget(column, 100);
    centre->addStretch(1);
    auto* layout = new QVBoxLayout(column);
    // Tight enough that the power button and its state line stay in the first view of the
    // default window under two notices and the house banner.
    layout->setContentsMargins(16, 12, 16, 24);
    layout->setSpacing(10);

    _header = new home_detail::Header(*this, column);
    _announcements = new home_detail::AnnouncementsBanner(*this, column);
    QPointer self(this);
    const auto run = [self](QCoro::Task<void> (HomeScreen::*op)()) {
        return [self, op] {
            if (self) {
                fireAndForget((self->*op)());
            }
        };
    };
    _accountCard = createAccountCard(
        _c.account,
        AccountCardActions{run(&HomeScreen::_login), run(&HomeScreen::_openPurchase), run(&HomeScreen::_openSettings),
                           run(&HomeScreen::_setPassword)},
        column);
    _community = new home_detail::CommunityRow(*this, column);
    if (!banner) {
        _banner = nullptr;
        _bannerId.reset();
    }
    _hero = new home_detail::Hero(*this, column);
    _modes = new home_detail::ModeCard(*this, column, shownDescription);
    // The server card lies below the first frame's fold: before that frame only its place is
    // kept, and firstFrameDrawn() builds it.
    _server = nullptr;
    _serverPlace = nullptr;
    if (_framed) {
        _server = new home_detail::ServerCard(*this, column);
    } else {
        // Never taller than the card (its title row and the Auto/Choose choice alone are): the
        // first frame already shows the scroll bar the card will need, so that the card's arrival
        // does not narrow the page under the reader.
        _serverPlace = new QWidget(column);
        _serverPlace->setFixedHeight(96);
    }
    for (QWidget* section : std::initializer_list<QWidget*>{_header, _announcements, _accountCard, _community}) {
        layout->addWidget(section);
    }
    // The banner's place; filled while the page has a creative.
    layout->addWidget(banner ? static_cast<QWidget*>(banner) : new QWidget(column));
    for (QWidget* section : std::initializer_list<QWidget*>{_hero, _modes, _server ? _server : _serverPlace}) {
        layout->addWidget(section);
    }
    layout->addStretch(1);
    // Drawn in its final state before it goes on the scroll area, which shows the page and so
    // polishes and lays it out: the sections' first refresh would otherwise show and hide parts
    // of a page already laid out.
    refresh();
    if (old) {
        // A new language: the page replaces one on screen, at the same place and scroll.
        scroll->setWidget(page);
        delete old;
        scroll->verticalScrollBar()->setValue(scrolled);
    } else {
        scroll->setPage(page);
    }
    settleLayouts();
}

bool HomeScreen::focusNextPrevChild(bool next) {
    // Tab follows the column from the header down. Its parts are built at different times (the
    // server card after the first frame, the account card and the banner again when they
    // change), so the focus chain alone does not keep their order; inside a part it does.
    QWidget* column = _hero->parentWidget();
    QList<QWidget*> parts;
    for (int i = 0; i < column->layout()->count(); ++i) {
        if (QWidget* part = column->layout()->itemAt(i)->widget()) {
            parts.append(part);
        }
    }
    const auto partOf = [&](QWidget* w) {
        while (w->parentWidget() != column) {
            w = w->parentWidget();
        }
        return parts.indexOf(w);
    };
    QList<QWidget*> stops = tabStopsUnder(column);
    std::stable_sort(stops.begin(), stops.end(), [&](QWidget* a, QWidget* b) { return partOf(a) < partOf(b); });
    return focusRound(stops, next) || QWidget::focusNextPrevChild(next);
}

void HomeScreen::keyPressEvent(QKeyEvent* event) {
    // Enter on a focused button or tile acts as Space does.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        clickFocusedButton(QApplication::focusWidget())) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void HomeScreen::firstFrameDrawn() {
    // Repeated calls are harmless: the server card is put in once.
    if (_framed) {
        return;
    }
    _framed = true;
    if (!_serverPlace) {
        return;
    }
    QWidget* column = _serverPlace->parentWidget();
    _server = new home_detail::ServerCard(*this, column);
    // replaceWidget() returns the layout item of the old widget, now owned by the caller, and
    // leaves the widget itself alive. Hence two deletes: one for the item, one for the
    // placeholder.
    delete column->layout()->replaceWidget(_serverPlace, _server);
    delete _serverPlace;
    _serverPlace = nullptr;
    // Layouts skip hidden widgets, so the card is shown before settleLayouts() for that pass to
    // give it its geometry.
    _server->show();
    _server->refresh(snapshot());
    settleLayouts();
}

void HomeScreen::watchPing() {
    ProxyPingController* ping = _c.page.ping();
    if (ping == _watchedPing) {
        return;
    }
    disconnect(_pingConnection);
    _watchedPing = ping;
    if (ping) {
        // The hero and the server card redraw on every notification of the ping controller.
        _pingConnection = connect(ping, &ProxyPingController::changed, this, [this] {
            const HomeState state = snapshot();
            _hero->refresh(state);
            if (_server) {
                _server->refresh(state);
            }
            settleLayouts();
        });
    }
}

void HomeScreen::refresh() {
    watchPing();
    const HomeState state = snapshot();
    _background->setActive(state.on());
    _header->refresh();
    _announcements->refresh();
    _accountCard->refresh();
    _community->refresh();
    // The house banner: made for each new creative, also for new words or a new picture under the
    // same id (a refreshed creative), hidden without one.
    const std::optional<HouseCreative>& creative = _c.page.banner();
    const std::optional<QString> id =
        state.banner && creative ? std::optional(QString::number(creative->id) + u'\n' + creative->title + u'\n' +
                                                 creative->body + u'\n' + creative->image + u'\n' +
                                                 creative->ctaText + u'\n' + creative->ctaUrl)
                                 : std::nullopt;
    if (id != _bannerId) {
        _bannerId = id;
        auto* layout = static_cast<QVBoxLayout*>(_hero->parentWidget()->layout());
        const int at = layout->indexOf(_community) + 1;
        QLayoutItem* old = layout->takeAt(at);
        if (old->widget()) {
            old->widget()->deleteLater();
        }
        delete old;
        _banner = id ? createHouseBanner(_c.page, _c.account.backendUrl(), _hero->parentWidget()) : nullptr;
        layout->insertWidget(at, _banner ? static_cast<QWidget*>(_banner) : new QWidget(_hero->parentWidget()));
    } else if (_banner) {
        _banner->refresh();
    }
    _hero->refresh(state);
    _modes->refresh(state);
    if (_server) {
        _server->refresh(state);
    }
    settleLayouts();
}

namespace {

// Counts the layout requests delivered while it lives.
class LayoutRequestCounter : public QObject {
public:
    LayoutRequestCounter() { qApp->installEventFilter(this); }
    ~LayoutRequestCounter() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == QEvent::LayoutRequest ? 1 : 0;
        return false;
    }
};

} // namespace

void HomeScreen::settleLayouts() {
    // Geometry changes of this redraw are made now, so that they join its one paint instead of
    // causing another one after the paint. A changed size travels up one parent per posted
    // request (a label, its chip, the row of chips, the hero, the column, the page, then the
    // scroll area that sizes the page), and requests posted while others are delivered wait for
    // the next round: until all of them have arrived, a section whose parent is still too short
    // is squeezed on screen and moves the sections below it once the page grows.
    for (int round = 0; round < 16; ++round) {
        LayoutRequestCounter delivered;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (delivered.count == 0) {
            break;
        }
    }
}

void HomeScreen::languageChanged() {
    build();
}

// --- Operations --------------------------------------------------------------------------------

// The dialog's answer comes back from the event loop, so the screen, and the window (the view)
// with it, may be gone by then: both are checked through the screen before the view is used.
QCoro::Task<void> HomeScreen::_login() {
    QPointer self(this);
    AccountController& account = _c.account;
    HomeView& view = _c.view;
    const bool ok = co_await view.showLoginDialog();
    if (ok && self && view.pageShown()) {
        view.showMessage(quorvia::tr(u"Signed in: "_s + account.state().signedInAccount,
                                     u"وارد شدید: "_s + quorvia::isolated(account.state().signedInAccount)));
    }
}

QCoro::Task<void> HomeScreen::_openPurchase() {
    QPointer self(this);
    HomeView& view = _c.view;
    if (!view.pageShown()) {
        co_return;
    }
    if (!_c.account.signedIn()) {
        const bool ok = co_await view.showLoginDialog();
        if (!ok || !self || !view.pageShown()) {
            co_return;
        }
    }
    co_await view.openPurchase();
}

QCoro::Task<void> HomeScreen::_openSettings() {
    QPointer self(this);
    HomePage* page = &_c.page;
    // The settings dialog may call this after the page is gone, so it holds a guarded pointer and
    // then gives back an empty text.
    const auto logs = [page = QPointer(page)] { return page ? page->logs() : QString(); };
    // This lambda is not a coroutine itself: it tests `self` at once and returns a task. When the
    // screen is gone, that task comes from an empty coroutine without captures, so the temporary
    // lambda behind it can vanish while the task lives on.
    const auto login = [self]() -> QCoro::Task<void> {
        return self ? self->_login() : []() -> QCoro::Task<void> { co_return; }();
    };
    co_await showAccountSettings(_c.overlays, _c.account, _c.bridge, logs, login);
}

QCoro::Task<void> HomeScreen::_openProxyPicker() {
    QPointer self(this);
    HomePage& page = _c.page;
    ProxyPingController* ping = page.ping();
    if (!ping) {
        co_return;
    }
    fireAndForget(page.refreshCatalogQuietly());
    const auto beforeRetest = [page = QPointer(&page)] {
        if (page) {
            fireAndForget(page->refreshCatalogQuietly());
        }
    };
    const QString selected = page.proxyAuto() ? QString() : page.proxyManual();
    const QPointer<HomePage> pageAfter(&page); // the picker's wait may outlive the page
    const std::optional<ProxyOption> option =
        co_await showProxyPicker(_c.overlays, page.connected(), beforeRetest, *ping, selected);
    if (option && self && pageAfter) {
        co_await pageAfter->selectManualProxy(*option);
    }
}

QCoro::Task<void> HomeScreen::_setPassword() {
    (void)co_await showPasswordDialog(_c.overlays, _c.account);
}

QCoro::Task<void> HomeScreen::_openMessages() {
    co_await showMessagesDialog(_c.overlays, _c.account);
}

QCoro::Task<void> HomeScreen::_openShare() {
    // The dialog's links go through the page while it lives; the dialog may outlive it.
    const QPointer<HomePage> page(&_c.page);
    co_await showShareDialog(_c.overlays, _c.account.state().config,
                             [page](QString url) { return openThroughPage(page, std::move(url)); });
}

void HomeScreen::_toggleLanguage() {
    const AppLang next = AppLocale::instance().isFa() ? AppLang::en : AppLang::fa;
    fireAndForget(AppLocale::instance().set(next, _c.store));
}

void HomeScreen::_openAdmin() {
    fireAndForget(_c.page.openAdmin());
}

void HomeScreen::_closeAnnouncement(qint64 id) {
    // The set belongs to the screen, not to the banner, so closed announcements stay closed when
    // build() makes a new banner. The id must be in it before the refresh, which reads it.
    _closed.insert(id);
    _announcements->refresh();
}

void HomeScreen::_dismissUpdateNotice() {
    fireAndForget(_c.account.dismissUpdateNotice());
}

void HomeScreen::_openLink(const QString& url) {
    fireAndForget(_c.page.openUrl(url));
}

// --- Header ------------------------------------------------------------------------------------

namespace home_detail {

Header::Header(HomeScreen& screen, QWidget* parent) : QWidget(parent), _screen(screen) {
    setObjectName(u"home-header"_s);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* mark = new IconSquare(Glyph::shield, QColor::fromRgba(palette::deepGreen), 40, this);
    mark->setObjectName(u"header-mark"_s);
    row->addWidget(mark);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* brand = new LineLabel(u"zentrel"_s, this);
    brand->setObjectName(u"header-brand"_s);
    latinSerifStyle(22).applyTo(brand);
    brand->setLayoutDirection(Qt::LeftToRight);
    brand->setAlignment(QStyle::visualAlignment(layoutDirection(), Qt::AlignLeading));
    auto* tagline = new TextBlock(this);
    tagline->setObjectName(u"header-tagline"_s);
    tagline->setTextFont(baseFont(12, 600));
    tagline->setColor(QColor::fromRgba(palette::greyText));
    tagline->setMaxLines(1);
    tagline->setText(quorvia::tr(u"Fast and private connection"_s, u"اتصال سریع و امن"_s));
    texts->addWidget(brand);
    texts->addWidget(tagline);
    row->addLayout(texts, 1);

    const QColor cream = QColor::fromRgba(palette::cream);
    const QColor ink = QColor::fromRgba(palette::ink);
    _admin = new HeaderAction(quorvia::tr(u"Admin panel"_s, u"پنل مدیریت وب (ادمین)"_s), Glyph::adminShield,
                              QColor::fromRgba(palette::brick), cream, this);
    _admin->setObjectName(u"header-admin"_s);
    auto* language = new HeaderAction(quorvia::tr(u"Language"_s, u"زبان"_s), Glyph::translate, ink, cream, this);
    language->setObjectName(u"header-language"_s);
    auto* settings =
        new HeaderAction(quorvia::tr(u"Settings"_s, u"تنظیمات حساب و سرور"_s), Glyph::gear, ink, cream, this);
    settings->setObjectName(u"header-settings"_s);
    auto* premium = new HeaderAction(quorvia::tr(u"Get Premium"_s, u"خرید اشتراک ویژه"_s), Glyph::premium, ink,
                                     QColor::fromRgba(palette::yellow), this);
    premium->setObjectName(u"header-premium"_s);
    // The icons' names are short; their descriptions say what they open.
    _admin->setAccessibleDescription(quorvia::tr(u"Opens the account server's admin panel in your browser"_s,
                                                 u"پنل مدیریت سرور حساب را در مرورگر باز می\u200cکند"_s));
    language->setAccessibleDescription(quorvia::tr(u"Switches the app between Persian and English"_s,
                                                   u"زبان برنامه را بین فارسی و انگلیسی عوض می\u200cکند"_s));
    settings->setAccessibleDescription(settingsDescription());
    premium->setAccessibleDescription(quorvia::tr(u"Shows the Premium plans and gift codes"_s,
                                                  u"پلن\u200cهای اشتراک ویژه و کد هدیه را نشان می\u200cدهد"_s));
    _actions = {_admin, language, settings, premium};
    for (HeaderAction* action : _actions) {
        row->addWidget(action);
    }
    HomeScreen* s = &screen;
    connect(_admin, &QPushButton::clicked, this, [s] { s->_openAdmin(); });
    connect(language, &QPushButton::clicked, this, [s] { s->_toggleLanguage(); });
    connect(settings, &QPushButton::clicked, this, [s] { fireAndForget(s->_openSettings()); });
    connect(premium, &QPushButton::clicked, this, [s] { fireAndForget(s->_openPurchase()); });
}

void Header::refresh() {
    // The admin button appears only while the account yields an admin link.
    setShown(_admin, _screen.context().account.adminUrl().has_value());
}

QList<HeaderAction*> Header::visibleActions() const {
    QList<HeaderAction*> shown;
    for (HeaderAction* action : _actions) {
        // isHidden() tells whether the button itself was hidden, whereas isVisible() would also be
        // false for the whole row while the window is not on screen yet.
        if (!action->isHidden()) {
            shown << action;
        }
    }
    return shown;
}

// --- Community row -----------------------------------------------------------------------------

namespace {

// A button whose label shrinks until it fits its width.
class FitButton : public QPushButton {
public:
    FitButton(const QString& text, Glyph icon, QWidget* parent) : QPushButton(text, parent) {
        setIcon(glyphIcon(icon));
        setIconSize(QSize(18, 18));
        setCursor(Qt::PointingHandCursor);
        // With the Ignored policy the text does not claim any width: the buttons share the row,
        // and one can become narrower than its label, which resizeEvent() then makes up for.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setMinimumHeight(42);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QPushButton::resizeEvent(event);
        QFont f = font();
        // Tries 14 down to 9 pixels and stops at the first size that fits beside the 18 pixel icon
        // and 40 pixels of room. A button 120 wide leaves 62 for the text. If even 9 is too wide,
        // 9 is used.
        for (int size = 14; size >= 9; --size) {
            f.setPixelSize(size);
            if (QFontMetrics(f).horizontalAdvance(text()) + iconSize().width() + 40 <= width()) {
                break;
            }
        }
        if (f != font()) {
            setFont(f);
        }
    }
};

} // namespace

CommunityRow::CommunityRow(HomeScreen& screen, QWidget* parent) : QWidget(parent), _screen(screen) {
    setObjectName(u"community-row"_s);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
}

void CommunityRow::refresh() {
    const PublicConfig& config = _screen.context().account.state().config;
    const QString key = config.supportLink + u'\n' + config.channelLink + u'\n' + config.shareUrl;
    if (key == _key && layout()->count() > 0) {
        return;
    }
    _key = key;
    while (QLayoutItem* item = layout()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    HomeScreen* s = &_screen;
    const auto add = [&](const QString& name, const QString& text, Glyph icon, bool strong,
                         std::function<void()> tap) {
        auto* button = new FitButton(text, icon, this);
        button->setObjectName(name);
        if (strong) {
            button->setStyleSheet(u"QPushButton { background: %1; } QPushButton:hover { background: %2; }"_s.arg(
                QColor::fromRgba(palette::yellow).name(), QColor::fromRgba(palette::yellow).darker(105).name()));
        }
        connect(button, &QPushButton::clicked, this, std::move(tap));
        layout()->addWidget(button);
    };
    if (!config.supportLink.isEmpty()) {
        const QString link = config.supportLink;
        add(u"community-support"_s, quorvia::tr(u"Support"_s, u"پشتیبانی"_s), Glyph::chat, true,
            [s, link] { s->_openLink(link); });
    }
    if (!config.channelLink.isEmpty()) {
        const QString link = config.channelLink;
        add(u"community-channel"_s, quorvia::tr(u"Channel"_s, u"کانال"_s), Glyph::megaphone, false,
            [s, link] { s->_openLink(link); });
    }
    if (!config.shareUrl.isEmpty()) {
        add(u"community-share"_s, quorvia::tr(u"Tell a friend"_s, u"معرفی"_s), Glyph::share, false,
            [s] { fireAndForget(s->_openShare()); });
    }
    setShown(this, layout()->count() > 0);
}

} // namespace home_detail
} // namespace quorvia
