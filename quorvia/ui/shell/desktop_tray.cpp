/*
 * Draws the tray icon for each connection state and ties the icon and its menu to the home page
 * and the window. DesktopTray.refresh() reduces the page's flags to one TrayState, and
 * _retranslate() turns that state and the current language into menu texts, icon and tooltip.
 * Clicks travel the other way, from the icon or menu to the window, the page or the quit callback.
 * The menu exists only when the system has a tray, and its absence switches the rest of
 * DesktopTray off. Window and page are held weakly, so they are tested before use.
 */
#include "quorvia/ui/shell/desktop_tray.h"

#include "quorvia/base/fire_and_forget.h"
#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/home/home_page.h"
#include "quorvia/core/state/app_store.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/ui/shell/window_front.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace quorvia {

namespace {

// Stored under this key once the "keeps running" notice has been given, so it is not repeated at
// each close.
const QString kNoticeKey = u"tray_notice_shown"_s;

QColor stateColor(TrayState state) {
    switch (state) {
    case TrayState::disconnected:
        return QColor(0x7a, 0x84, 0x94);
    case TrayState::connecting:
        return QColor(0xd9, 0x9a, 0x06);
    case TrayState::connected:
        return QColor(0x1f, 0xa4, 0x63);
    case TrayState::warning:
        return QColor(0xe0, 0x52, 0x0c);
    }
    // The switch has no default, which lets a compiler warn when a new state is not handled; only
    // a value outside the enum gets here.
    return Qt::gray;
}

// A filled disc with the power sign; connecting draws the ring open, warning adds a badge.
QPixmap drawTrayIcon(TrayState state, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // Shapes are fractions of the size, so one drawing serves every size: at 16 pixels the disc is
    // 14.72 wide with a margin of 0.64.
    const QRectF disc(s * 0.04, s * 0.04, s * 0.92, s * 0.92);
    p.setPen(Qt::NoPen);
    p.setBrush(stateColor(state));
    p.drawEllipse(disc);

    QPen glyph(Qt::white, std::max<qreal>(1.5, s * 0.1), Qt::SolidLine, Qt::RoundCap);
    p.setPen(glyph);
    p.setBrush(Qt::NoBrush);
    const QRectF ring(s * 0.27, s * 0.29, s * 0.46, s * 0.46);
    // Angles in sixteenths of a degree, counter-clockwise from three o'clock; the gap is at the top.
    if (state == TrayState::connecting) {
        // Two arcs, from 130 to 240 and from 300 to 410 (that is, 50) degrees. They leave gaps of
        // 80 degrees at the top and 60 at the bottom.
        p.drawArc(ring, 130 * 16, 110 * 16);
        p.drawArc(ring, 300 * 16, 110 * 16);
    } else {
        // Runs from 125 to 415 degrees, which is 55, leaving a gap of 70 degrees centred on the
        // top for the bar below.
        p.drawArc(ring, 125 * 16, 290 * 16);
    }
    p.drawLine(QPointF(s * 0.5, s * 0.2), QPointF(s * 0.5, s * 0.5));

    if (state == TrayState::warning) {
        const QRectF badge(s * 0.56, s * 0.56, s * 0.42, s * 0.42);
        p.setPen(QPen(Qt::white, std::max<qreal>(1.0, s * 0.05)));
        p.setBrush(QColor(0xb4, 0x23, 0x18));
        p.drawEllipse(badge);
        // The lower limit matters at small sizes: at 16 pixels the factor gives 1.12, so 1.2 is
        // used. The round cap turns the single point below into a dot.
        p.setPen(QPen(Qt::white, std::max<qreal>(1.2, s * 0.07), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(badge.center().x(), badge.top() + badge.height() * 0.22),
                   QPointF(badge.center().x(), badge.top() + badge.height() * 0.58));
        p.drawPoint(QPointF(badge.center().x(), badge.top() + badge.height() * 0.78));
    }
    return pixmap;
}

QString stateText(TrayState state) {
    switch (state) {
    case TrayState::disconnected:
        return quorvia::tr(u"zentrel — Disconnected"_s, u"zentrel — قطع است"_s);
    case TrayState::connecting:
        return quorvia::tr(u"zentrel — Please wait…"_s, u"zentrel — لطفاً صبر کنید…"_s);
    case TrayState::connected:
        return quorvia::tr(u"zentrel — Connected"_s, u"zentrel — متصل است"_s);
    case TrayState::warning:
        return quorvia::tr(u"zentrel — Connected, but your traffic may not go through the tunnel"_s,
                           u"zentrel — متصل است، ولی شاید ترافیک از تونل نگذرد"_s);
    }
    return {};
}

} // namespace

QIcon trayIcon(TrayState state) {
    QIcon icon;
    for (const int size : {16, 20, 22, 24, 32, 40, 48, 64, 128}) {
        icon.addPixmap(drawTrayIcon(state, size));
    }
    return icon;
}

// --- The system's tray icon ----------------------------------------------------------------------

struct SystemTrayIcon::Impl {
    QSystemTrayIcon icon;
};

SystemTrayIcon::SystemTrayIcon() : _impl(std::make_unique<Impl>()) {
    connect(&_impl->icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Other reasons, such as the context click that opens the menu, send no signal.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
            Q_EMIT clicked();
        }
    });
}

SystemTrayIcon::~SystemTrayIcon() = default;

bool SystemTrayIcon::available() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void SystemTrayIcon::install(QMenu* menu) {
    if (available()) {
        _impl->icon.setContextMenu(menu);
        _impl->icon.show();
    }
}

void SystemTrayIcon::setIcon(const QIcon& icon, const QString& toolTip) {
    _impl->icon.setIcon(icon);
    _impl->icon.setToolTip(toolTip);
}

void SystemTrayIcon::notify(const QString& title, const QString& text) {
    if (available() && QSystemTrayIcon::supportsMessages()) {
        // The notification carries the icon set last; 8000 is the display time in milliseconds,
        // which the system may treat as a hint.
        _impl->icon.showMessage(title, text, _impl->icon.icon(), 8000);
    }
}

// --- The client in the tray ------------------------------------------------------------------

DesktopTray::DesktopTray(TrayIcon& icon, QWidget& window, HomePage& page, AccountController& account,
                         AppStore& store, std::function<void()> quit, QObject* parent)
    : QObject(parent), _icon(icon), _window(&window), _page(&page), _account(account), _store(store),
      _quit(std::move(quit)) {
    // Leaves _menu null, which is what available() reports from then on.
    if (!_icon.available()) {
        return;
    }
    _menu = std::make_unique<QMenu>();
    _menu->setObjectName(u"tray-menu"_s);
    _toggleAction = _menu->addAction(QString());
    _toggleAction->setObjectName(u"tray-toggle"_s);
    _openAction = _menu->addAction(QString());
    _openAction->setObjectName(u"tray-open"_s);
    _menu->addSeparator();
    _quitAction = _menu->addAction(QString());
    _quitAction->setObjectName(u"tray-quit"_s);
    connect(_toggleAction, &QAction::triggered, this, &DesktopTray::_toggle);
    connect(_openAction, &QAction::triggered, this, [this] {
        if (_window) {
            bringToFront(*_window);
        }
    });
    connect(_quitAction, &QAction::triggered, this, [this] {
        // Calling an empty std::function would throw.
        if (_quit) {
            _quit();
        }
    });
    connect(&_icon, &TrayIcon::clicked, this, [this] {
        if (_window) {
            bringToFront(*_window);
        }
    });
    connect(&AppLocale::instance(), &AppLocale::changed, this, &DesktopTray::_retranslate);
    _icon.install(_menu.get());
    // The actions were added with empty texts; this first call fills them and sets the icon,
    // before any refresh().
    _retranslate();
}

DesktopTray::~DesktopTray() = default;

bool DesktopTray::available() const {
    return _menu != nullptr;
}

bool DesktopTray::_windowHidden() const {
    // A window that has been destroyed counts as hidden too.
    return !_window || !_window->isVisible() || _window->isMinimized();
}

// A false result leaves the window untouched, so the caller can go on with a normal close.
bool DesktopTray::closeToTray() {
    if (!available() || !_window) {
        return false;
    }
    _window->hide();
    if (!_store.boolean(kNoticeKey)) {
        _icon.notify(u"zentrel"_s,
                     quorvia::tr(u"zentrel keeps running in the tray. To quit, choose Quit from its menu."_s,
                                 u"zentrel در سینی سیستم به کار خود ادامه می‌دهد. برای خروج، «خروج» را از منوی آن بزنید."_s));
        fireAndForget(_store.put(kNoticeKey, true));
    }
    return true;
}

void DesktopTray::refresh() {
    if (!available() || !_page) {
        return;
    }
    TrayState state = TrayState::disconnected;
    // Busy is tested first and wins over connected, so a change in progress shows as connecting.
    if (_page->busy()) {
        state = TrayState::connecting;
    } else if (_page->connected()) {
        state = _page->routeWarning() ? TrayState::warning : TrayState::connected;
    }
    // Notifies only on entering the warning state with the window hidden. If the warning began
    // while the window was visible, hiding it later sends nothing; the state has to leave warning
    // and return first.
    if (state == TrayState::warning && !_routeWarned && _windowHidden()) {
        _icon.notify(u"zentrel"_s,
                     quorvia::tr(u"Your internet is not going through the tunnel right now. Open zentrel to "
                                 u"connect again or choose another server."_s,
                                 u"اینترنت شما الان از تونل نمی‌گذرد. zentrel را باز کنید تا دوباره وصل شوید یا "
                                 u"سرور دیگری انتخاب کنید."_s));
    }
    // Has to come before the early return below, so the flag is updated on each pass.
    _routeWarned = state == TrayState::warning;
    // _state starts empty, so the first refresh goes through even when the result is disconnected,
    // the value state() already reports.
    if (_state == state) {
        return;
    }
    _state = state;
    _retranslate();
}

void DesktopTray::_retranslate() {
    if (!available()) {
        return;
    }
    // Runs for a language change as well as a new state, so it reads the stored state and sets
    // every text again. Connected and warning both offer "Disconnect".
    const TrayState shown = state();
    _menu->setLayoutDirection(AppLocale::instance().direction());
    if (shown == TrayState::connecting) {
        _toggleAction->setText(quorvia::tr(u"Please wait…"_s, u"لطفاً صبر کنید…"_s));
    } else if (shown == TrayState::disconnected) {
        _toggleAction->setText(quorvia::tr(u"Connect"_s, u"اتصال"_s));
    } else {
        _toggleAction->setText(quorvia::tr(u"Disconnect"_s, u"قطع اتصال"_s));
    }
    _toggleAction->setEnabled(shown != TrayState::connecting);
    _openAction->setText(quorvia::tr(u"Open zentrel"_s, u"باز کردن zentrel"_s));
    _quitAction->setText(quorvia::tr(u"Quit"_s, u"خروج"_s));
    _icon.setIcon(trayIcon(shown), stateText(shown));
}

void DesktopTray::noticeShown(const QString& text) {
    if (available() && _windowHidden() && !text.isEmpty()) {
        _icon.notify(u"zentrel"_s, text);
    }
}

void DesktopTray::_toggle() {
    // Tested here as well as through the disabled menu entry, which is only as recent as the last
    // refresh().
    if (!_page || _page->busy()) {
        return;
    }
    // A connect may need the window (sign-in, the allowance, a connect ad): it is brought to the
    // front unless a signed-in user who may connect only needs the tunnel. A disconnect runs in
    // the background.
    if (!_page->connected() && _window && (!_account.signedIn() || !_account.canConnect() || _account.showAds())) {
        bringToFront(*_window);
    }
    // Runs whether or not the window was brought forward.
    fireAndForget(_page->toggle());
}

} // namespace quorvia
