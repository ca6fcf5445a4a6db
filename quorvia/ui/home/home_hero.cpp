// The hero (power button, state, route warning, chips) and the announcements banner.
#include "quorvia/base/fire_and_forget.h"
#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/account/account_format.h"
#include "quorvia/core/home/home_format.h"
#include "quorvia/core/home/home_page.h"
#include "quorvia/core/servers/proxy_ping_controller.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/ui/home/home_sections.h"
#include "quorvia/ui/theme/components.h"
#include "quorvia/ui/theme/flow_layout.h"
#include "quorvia/ui/theme/theme.h"
#include "quorvia/ui/theme/wrapping_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorvia::home_detail {

// --- Hero --------------------------------------------------------------------------------------

Hero::Hero(HomeScreen& screen, QWidget* parent) : QWidget(parent), _screen(screen) {
    // Every part of the hero is created once here; refresh() then only changes texts, colours and
    // visibility. The language is read here too, for the title's font and the warning's words,
    // which is enough because HomeScreen::languageChanged() rebuilds the column with a new Hero.
    setObjectName(u"home-hero"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 4);
    column->setSpacing(8);
    _power = new PowerButton(this);
    _power->setObjectName(u"power-button"_s);
    // Nothing between the screen's background and the button paints (the scroll area, its page
    // and the column are transparent): the button draws that background itself.
    _power->setBackdrop(screen.background());
    // The button does not change its own state on a tap. It starts the page's toggle, and the new
    // state comes back through refresh().
    HomePage* page = &screen.context().page;
    connect(_power, &PowerButton::tapped, this, [page] { fireAndForget(page->toggle()); });
    column->addWidget(_power, 0, Qt::AlignHCenter);

    _title = new LineLabel(this);
    _title->setObjectName(u"home-status-title"_s);
    _title->setAlignment(Qt::AlignCenter);
    if (AppLocale::instance().isFa()) {
        TextStyle{baseFont(24, 900), QColor::fromRgba(palette::ink), std::nullopt}.applyTo(_title);
    } else {
        latinSerifStyle(26).applyTo(_title); // the English titles
    }
    column->addWidget(_title);
    _line = new WrappingLabel(this);
    _line->setObjectName(u"home-status-line"_s);
    _line->setAlignment(Qt::AlignCenter);
    TextStyle{baseFont(14, 600), QColor::fromRgba(palette::greyText), std::nullopt}.applyTo(_line);
    column->addWidget(_line);

    _warning = new InfoBanner(
        Glyph::warning, QColor::fromRgba(palette::red),
        quorvia::tr(u"Your internet is not going through the tunnel right now (your IP looks Iranian). Disconnect and connect again, or choose another server."_s,
                    u"اینترنت شما الان از تونل عبور نمی\u200cکند (آی\u200cپی شما ایران دیده می\u200cشود). قطع و دوباره وصل کنید یا سرور دیگری انتخاب کنید."_s),
        this);
    _warning->setObjectName(u"home-route-warning"_s);
    _warning->hide();
    column->addWidget(_warning);

    auto* chips = new QWidget(this);
    chips->setObjectName(u"home-chips"_s);
    auto* flow = new FlowLayout(chips, 8, FlowLayout::Rows::centred);
    _timer = new StatChip(glyphIcon(Glyph::timer), u"00:00:00"_s, QColor::fromRgba(palette::deepGreen), chips);
    _timer->setObjectName(u"home-chip-timer"_s);
    // The clock reads left to right in both languages. The label and the chip are set separately,
    // so that neither the digits nor the icon's side follows a right-to-left interface.
    _timer->label()->setLayoutDirection(Qt::LeftToRight);
    _timer->setLayoutDirection(Qt::LeftToRight);
    _timer->hide();
    _remaining = new StatChip(glyphIcon(Glyph::hourglass), QString(), QColor::fromRgba(palette::burntOrange), chips);
    _remaining->setObjectName(u"home-chip-remaining"_s);
    _remaining->hide();
    // Must name the tint the hourglass was just built with: refresh() recolours the icon only when
    // the wanted colour differs from this field.
    _remainingColor = palette::burntOrange;
    // The label is made here rather than by the chip, so that refresh() can change the server's
    // name directly.
    _serverName = new LineLabel(chips);
    _serverName->setObjectName(u"chip-text"_s);
    TextStyle{StatChip::contentFont(), QColor::fromRgba(palette::ink), std::nullopt}.applyTo(_serverName);
    _serverChip = new StatChip(glyphIcon(Glyph::router), _serverName, QColor::fromRgba(palette::deepGreen), chips);
    _serverChip->setObjectName(u"home-chip-server"_s);
    _serverBadge = new PingBadge(std::nullopt, false, false, chips);
    _serverBadge->setObjectName(u"home-chip-server-ping"_s);
    _serverChip->addContent(_serverBadge);
    // Without a ping result there is nothing to show; refresh() reveals the badge once one exists.
    _serverBadge->hide();
    flow->addWidget(_timer);
    flow->addWidget(_remaining);
    flow->addWidget(_serverChip);
    column->addWidget(chips);
}

// Redraws the hero from one snapshot. HomeScreen calls this on its own refresh and again on each
// change of the ping controller, so the costlier steps below first compare with what is already
// shown.
void Hero::refresh(const HomeState& s) {
    const bool on = s.on();
    if (_power->connected() != on || _power->busy() != s.busy) {
        _power->setState(on, s.busy);
    }
    // Busy outranks the connection state in the words, while the colour below follows only the
    // connection state. A busy hero that is still on reads "Please wait…" in green.
    setLabelText(_title, s.busy ? quorvia::tr(u"Please wait…"_s, u"لطفاً صبر کنید..."_s)
                         : on   ? quorvia::tr(u"Connected"_s, u"متصل است"_s)
                                : quorvia::tr(u"Disconnected"_s, u"قطع است"_s));
    const QColor titleColor = QColor::fromRgba(on ? palette::deepGreen : palette::ink);
    if (_title->palette().color(QPalette::WindowText) != titleColor) {
        // The label's own palette is copied and one role changed, so its other colours stay as
        // they are.
        QPalette pal = _title->palette();
        pal.setColor(QPalette::WindowText, titleColor);
        _title->setPalette(pal);
    }
    QString line;
    // The first matching case wins, so the order runs from the most specific to the most general.
    // A route check outranks plain busy, and the route warning outranks the mode: connected in
    // "smart" mode with a warning gives the "not protected" line, not the "Only the sites" one.
    // The bare connected case must stay after the modes, or it would hide them.
    if (s.checkingRoute) {
        line = quorvia::tr(u"Checking that your traffic leaves through the tunnel…"_s,
                           u"در حال بررسی اینکه ترافیک از تونل بیرون می\u200cرود..."_s);
    } else if (s.busy) {
        line = quorvia::tr(u"Working on it"_s, u"در حال انجام عملیات"_s);
    } else if (s.connected && s.routeWarning) {
        // Beside the red warning below: the line must not call the device protected.
        line = quorvia::tr(u"The tunnel is on, but your traffic is not protected right now"_s,
                           u"تونل روشن است، ولی ترافیک شما الان محافظت نمی\u200cشود"_s);
    } else if (s.connected && s.mode == u"smart"_s) {
        line = quorvia::tr(u"Only the sites that need it go through the tunnel"_s,
                           u"فقط سایت\u200cهایی که لازم است از تونل می\u200cگذرند"_s);
    } else if (s.connected && s.mode == u"direct"_s) {
        line = quorvia::tr(u"Through the zentrel gateway only, with no outside proxy"_s,
                           u"فقط از گذرگاه zentrel، بدون پروکسی خارجی"_s);
    } else if (s.connected) {
        line = quorvia::tr(u"Your whole device is protected"_s, u"کل دستگاه از گذرگاه عبور می\u200cکند"_s);
    } else {
        line = quorvia::tr(u"Tap the button to connect"_s, u"برای شروع، دکمهٔ روشن را بزنید"_s);
    }
    setLabelText(_line, line);
    // The warning also needs the on state, so a flag still set after a disconnect shows nothing.
    setShown(_warning, s.routeWarning && on);

    // The chips.
    const bool timer = on && s.connectedSince;
    // The elapsed time is taken between two values of the snapshot, not from the system clock, so
    // the chip advances only when a refresh brings a later `now`. The text is set before the chip
    // is shown, so it never appears with an old time.
    if (timer) {
        _timer->setText(_formatDuration(std::chrono::seconds(s.connectedSince->secsTo(s.now))));
    }
    setShown(_timer, timer);
    const AccountController& account = _screen.context().account;
    const std::optional<UserState>& user = account.state().user;
    // The order matters: the user record is tested before it is read, and the last test guards the
    // dereference below. That last test asks whether a value is present, not whether it is above
    // zero, so a free user with 0 seconds left still sees the chip.
    const bool remaining = on && account.signedIn() && user && !user->isPremium && user->remainingSeconds;
    if (remaining) {
        const qint64 left = *user->remainingSeconds;
        // The limit itself counts as low: exactly kLowRemainingSeconds is red, one second more is
        // orange.
        const QRgb color = left > kLowRemainingSeconds ? palette::burntOrange : palette::red;
        // The icon is tinted again only when the colour changes, in either direction, so time
        // added to the account turns a red hourglass orange again.
        if (color != _remainingColor) {
            _remainingColor = color;
            if (auto* icon = _remaining->findChild<QLabel*>(u"chip-icon"_s)) {
                icon->setPixmap(tintedPixmap(glyphIcon(Glyph::hourglass), 15, QColor::fromRgba(color),
                                             devicePixelRatioF()));
            }
        }
        // The wording depends on giftHours: 0 reads as today's allowance, 1 or more as time left
        // from a gift.
        const QString text = formatSeconds(left) + (user->giftHours < 1
                                                         ? quorvia::tr(u" left today"_s, u" مانده امروز"_s)
                                                         : quorvia::tr(u" of your gift left"_s, u" مانده از هدیه"_s));
        if (_remaining->label()->text() != text) {
            _remaining->setText(text);
        }
    }
    setShown(_remaining, remaining);
    const ProxyOption option = proxyById(s.selectedProxy);
    setLabelText(_serverName, option.displayName());
    const ProxyPingController* ping = _screen.ping();
    // Without a ping controller there is no result, and the badge stays hidden.
    std::optional<PingResult> result = ping ? ping->resultForOption(option) : std::nullopt;
    // Connected through it, the server evidently answers: a "Failed" from before is not shown.
    if (on && result && !result->ms()) {
        // Only a result without a time is dropped, and only while on. A measured time stays in
        // both states, and a failure still shows while disconnected.
        result.reset();
    }
    if (result) {
        setMeasurement(_serverBadge, nullptr, result, ping->running());
    }
    setShown(_serverBadge, result.has_value());
}

// --- Announcements -----------------------------------------------------------------------------

QList<AnnouncementTile> AnnouncementsBanner::tilesFor(const AccountController& account,
                                                      const QSet<qint64>& closed) {
    // Works out the notices as plain values, without making widgets, so that refresh() can compare
    // them with the list on screen. The order here is the order shown: block or update,
    // maintenance, announcements, then unread messages.
    QList<AnnouncementTile> tiles;
    const PublicConfig& config = account.state().config;
    // A block replaces the update notice, so the two never appear together. Its tile has no close
    // button, and it gets an action only when the block asks for an upgrade and the server gave an
    // update address.
    if (!account.state().blockCode.isEmpty()) {
        const bool upgrade = account.state().blockCode == u"upgrade_required"_s;
        AnnouncementTile tile;
        tile.name = u"tile-block"_s;
        tile.color = palette::red;
        tile.icon = upgrade ? Glyph::update : Glyph::noEntry;
        tile.text = account.state().blockMessage;
        if (upgrade && !config.updateUrl.isEmpty()) {
            tile.actionText = quorvia::tr(u"Get the new version"_s, u"دریافت نسخهٔ جدید"_s);
            tile.action = AnnouncementTile::Action::openUpdate;
        }
        tiles << tile;
    } else if (account.showUpdateNotice()) {
        const QString n = config.latestAppVersion;
        // Each language has its own notes. When those of the current language are empty, the tile
        // falls back to the general sentence rather than to the other language's notes.
        const QString notes = AppLocale::instance().isFa() ? config.updateNotes : config.updateNotesEn;
        AnnouncementTile tile;
        tile.name = u"tile-update"_s;
        tile.color = palette::burntOrange;
        tile.icon = Glyph::update;
        tile.maxLines = 2;
        tile.text = !notes.isEmpty()
                        ? quorvia::tr(u"New version "_s + n + u": "_s + notes, u"نسخهٔ "_s + quorvia::isolated(n) + u": "_s + notes)
                        : quorvia::tr(u"A new version of zentrel ("_s + n + u") is out."_s,
                                      u"نسخهٔ جدید zentrel ("_s + quorvia::isolated(n) + u") آمده است."_s);
        if (!config.updateUrl.isEmpty()) {
            tile.actionText = quorvia::tr(u"Get it"_s, u"دریافت"_s);
            tile.action = AnnouncementTile::Action::openUpdate;
        }
        // Closable without an announcementId: buildTile() takes that pair to mean the update
        // notice.
        tile.closable = true;
        tiles << tile;
    }
    if (config.maintenanceMode) {
        const QString message = config.maintenanceMessage;
        // The server's message gives way to the fixed sentence when it is blank or when it holds
        // Arabic script in the English interface. The reverse is not replaced: an English message
        // is shown as it is in Persian.
        const bool fixed = message.trimmed().isEmpty() || (!AppLocale::instance().isFa() && hasArabicScript(message));
        AnnouncementTile tile;
        tile.name = u"tile-maintenance"_s;
        tile.color = qualityColor(PingQuality::fair).rgba();
        tile.icon = Glyph::warning;
        tile.text = fixed ? quorvia::tr(u"The service is under maintenance."_s, u"سرویس در حال نگهداری است."_s)
                          : message;
        tiles << tile;
    }
    for (const Announcement& a : config.announcements) {
        // The closed ids come from the screen, not from this widget, so notices stay closed when a
        // language switch rebuilds the banner.
        if (closed.contains(a.id)) {
            continue;
        }
        AnnouncementTile tile;
        tile.name = u"tile-announcement-"_s + QString::number(a.id);
        if (a.severity == u"error"_s) {
            tile.color = palette::red;
            tile.icon = Glyph::error;
        } else if (a.severity == u"warn"_s) {
            tile.color = qualityColor(PingQuality::fair).rgba();
            tile.icon = Glyph::warning;
        } else if (a.severity == u"success"_s) {
            tile.color = qualityColor(PingQuality::excellent).rgba();
            tile.icon = Glyph::check;
        } else {
            // An unknown or empty severity also lands here and is shown as ordinary news.
            tile.color = palette::deepGreen;
            tile.icon = Glyph::megaphone;
        }
        tile.text = a.text;
        tile.closable = true;
        tile.announcementId = a.id;
        tiles << tile;
    }
    // This tile cannot be closed; it goes when the unread count returns to zero.
    if (account.state().unreadMessages > 0) {
        const QString n = QString::number(account.state().unreadMessages);
        AnnouncementTile tile;
        tile.name = u"tile-messages"_s;
        tile.color = palette::deepGreen;
        tile.icon = Glyph::chat;
        tile.text = quorvia::tr(u"You have "_s + n + u" new message(s) from support."_s,
                                u"پیام جدید از پشتیبانی دارید ("_s + quorvia::isolated(n) + u")."_s);
        tile.actionText = quorvia::tr(u"Read"_s, u"خواندن"_s);
        tile.action = AnnouncementTile::Action::openMessages;
        tiles << tile;
    }
    return tiles;
}

namespace {

// The rounded box behind one notice. It paints itself, since its colour differs from tile to tile.
class Tile : public QFrame {
public:
    Tile(QRgb color, QWidget* parent) : QFrame(parent), _color(QColor::fromRgba(color)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = _color;
        fill.setAlphaF(0.09f);
        // Lightly tinted over cream, outlined in the tile colour.
        p.setPen(QPen(_color, 1.5));
        p.setBrush(QColor::fromRgba(palette::cream));
        // The inset is half the 1.5 pen width, which keeps the whole outline inside the widget. In
        // a 100 wide tile the line is centred on 0.75 and 99.25 and so covers 0 to 100.
        const QRectF box = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        p.drawRoundedRect(box, 14, 14);
        // The second pass lays the 9 percent tint over the opaque cream of the first.
        p.setBrush(fill);
        p.drawRoundedRect(box, 14, 14);
    }

private:
    QColor _color;
};

} // namespace

AnnouncementsBanner::AnnouncementsBanner(HomeScreen& screen, QWidget* parent) : QWidget(parent), _screen(screen) {
    setObjectName(u"announcements"_s);
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(8);
    // Needed for the empty case: with no notices, the first refresh() finds its list equal to the
    // empty starting one and returns before it reaches setShown().
    hide();
}

// Builds one notice. Its parts are all children of the tile, so deleting the tile removes them and
// their connections.
QWidget* AnnouncementsBanner::buildTile(const AnnouncementTile& content) {
    auto* tile = new Tile(content.color, this);
    tile->setObjectName(content.name);
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(12, 8, 8, 8);
    row->setSpacing(10);
    auto* icon = new QLabel(tile);
    icon->setFixedSize(20, 20);
    icon->setPixmap(tintedPixmap(glyphIcon(content.icon), 20, QColor::fromRgba(content.color), devicePixelRatioF()));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* text = new TextBlock(tile);
    text->setObjectName(u"tile-text"_s);
    text->setTextFont(baseFont(13, 600));
    text->setMaxLines(content.maxLines);
    // Written right to left when it holds Arabic-script letters, whatever the interface language.
    text->setTextDirection(hasArabicScript(content.text) ? Qt::RightToLeft : Qt::LeftToRight, true);
    text->setText(content.text);
    row->addWidget(text, 1);
    HomeScreen* screen = &_screen;
    if (!content.actionText.isEmpty()) {
        auto* action = new QPushButton(content.actionText, tile);
        action->setObjectName(u"tile-action"_s);
        setButtonKind(action, ButtonKind::text);
        const QString url = _screen.context().account.state().config.updateUrl;
        // The other action that tilesFor() pairs with a text is openMessages, so a new kind of
        // action needs its own branch here.
        if (content.action == AnnouncementTile::Action::openUpdate) {
            connect(action, &QPushButton::clicked, this, [screen, url] { screen->_openLink(url); });
        } else {
            connect(action, &QPushButton::clicked, this, [screen] { fireAndForget(screen->_openMessages()); });
        }
        row->addWidget(action, 0, Qt::AlignVCenter);
    }
    if (content.closable) {
        auto* close = new QPushButton(tile);
        close->setObjectName(u"tile-close"_s);
        // The button shows only an icon, so a screen reader depends on this name.
        close->setAccessibleName(quorvia::tr(u"Close"_s, u"بستن"_s));
        close->setAccessibleDescription(quorvia::tr(u"Hides this notice"_s, u"این اعلان را پنهان می\u200cکند"_s));
        close->setIcon(QIcon(tintedPixmap(glyphIcon(Glyph::close), 14, QColor::fromRgba(palette::greyText), 2)));
        close->setIconSize(QSize(14, 14));
        close->setFixedSize(24, 20); // as tall as the icon: the ×, the icon and the first line share a centre
        close->setCursor(Qt::PointingHandCursor);
        close->setStyleSheet(u"QPushButton { background: transparent; border: none; padding: 0; }"_s);
        if (content.announcementId) {
            // Copied because `content` is a reference that need not outlive this call, while the
            // click comes later.
            const qint64 id = *content.announcementId;
            connect(close, &QPushButton::clicked, this, [screen, id] { screen->_closeAnnouncement(id); });
        } else {
            connect(close, &QPushButton::clicked, this, [screen] { screen->_dismissUpdateNotice(); });
        }
        row->addWidget(close, 0, Qt::AlignTop);
    }
    return tile;
}

void AnnouncementsBanner::refresh() {
    const QList<AnnouncementTile> tiles = tilesFor(_screen.context().account, _screen.closedAnnouncements());
    // An unchanged list keeps the existing tiles, so frequent refreshes do not rebuild a button
    // under the pointer or take its focus.
    if (tiles == _tiles) {
        return;
    }
    _tiles = tiles;
    while (QLayoutItem* item = _column->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Deletion waits for the event loop, so the old tile is hidden at once to keep it from
            // showing beside the new ones.
            w->hide();
            // It must not be deleted directly: closing an announcement runs this refresh from
            // inside the click signal of that tile's own close button.
            w->deleteLater();
        }
        // takeAt() hands over the layout item, which does not own its widget, so the two are
        // released separately.
        delete item;
    }
    for (const AnnouncementTile& tile : tiles) {
        _column->addWidget(buildTile(tile));
    }
    setShown(this, !tiles.isEmpty());
}

} // namespace quorvia::home_detail
