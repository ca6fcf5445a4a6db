/*
 * Runs a single window that draws the home page and passes clicks, sign-ins and lifecycle changes
 * on to the HomePage and account objects. State flows back through repaint, which reads those
 * objects and rewrites the status text, the power button and the sign-in form. A language change
 * replaces the widget tree, so widgets are held in QPointers and coroutines test their pointers
 * again after waiting. Ads are cards laid over the current page, and such a card ends unanswered
 * if the page under it is replaced.
 */
#include "quorvia/ui/shell/app_root.h"

#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/state/app_store.h"
#include "quorvia/core/home/home_page.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/core/tunnel/tunnel_controller.h"
#include "quorvia/ui/theme/components.h"
#include "quorvia/ui/theme/theme.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>
#include <qcorosignal.h>
#include <qcorotimer.h>

using namespace Qt::StringLiterals;

namespace quorvia {

// The order matters: `configure` must run before start, and the widgets are built before start so
// that messages and repaints from the home page find their labels. HomePage receives *this while
// the members declared after _home are not yet constructed, so its constructor must not call back
// into the view.
QuorviaApp::QuorviaApp(AppStore& store, WindowsTunnelController& tunnel, AccountController& account,
                       PlatformBridge& bridge, std::function<void(HomePage&)> configure, QWidget* parent)
    : QMainWindow(parent), _store(store), _account(account),
      _home(std::make_unique<HomePage>(tunnel, account, bridge, store, *this)) {
    setObjectName(u"app-root"_s);
    setWindowTitle(u"zentrel"_s);
    resize(440, 760);
    _messageTimer.setSingleShot(true);
    _messageTimer.setInterval(4000);
    connect(&_messageTimer, &QTimer::timeout, this, [this] {
        if (_messageBar) {
            _messageBar->hide();
        }
    });
    connect(&AppLocale::instance(), &AppLocale::changed, this, &QuorviaApp::rebuild);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // The window's own state comes first: a minimised or hidden window counts as hidden even
        // if the application is reported as active.
        if (isMinimized() || isHidden()) {
            _home->setLifecycle(AppLifecycle::hidden);
            return;
        }
        switch (state) {
        case Qt::ApplicationActive:
            _home->setLifecycle(AppLifecycle::resumed);
            break;
        case Qt::ApplicationInactive:
            _home->setLifecycle(AppLifecycle::inactive);
            break;
        case Qt::ApplicationHidden:
            _home->setLifecycle(AppLifecycle::hidden);
            break;
        case Qt::ApplicationSuspended:
            _home->setLifecycle(AppLifecycle::paused);
            break;
        }
    });
    if (configure) {
        configure(*_home);
    }
    rebuild();
    _home->start();
}

// _closing is set first, so pageShown already answers false while the home page handles the
// detached state and ends.
QuorviaApp::~QuorviaApp() {
    _closing = true;
    _home->setLifecycle(AppLifecycle::detached);
    _home->end();
}

void QuorviaApp::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Later shows, such as after a hide, skip this, so the home page hears of its first frame
    // once.
    if (!_firstFrame) {
        _firstFrame = true;
        // After the first frame has been painted.
        QTimer::singleShot(0, this, [this] { _home->firstFrameDrawn(); });
    }
}

void QuorviaApp::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        // This event also arrives for changes such as maximising; anything that is not minimised
        // is reported as resumed, without asking for the application state.
        _home->setLifecycle(isMinimized() ? AppLifecycle::hidden : AppLifecycle::resumed);
    }
}

// Direction and theme are applied before buildHome so that the new widgets start out with them.
// The final repaint is needed because buildHome leaves the status label empty and the sign-in form
// unadjusted.
void QuorviaApp::rebuild() {
    const Qt::LayoutDirection direction = AppLocale::instance().direction();
    QApplication::setLayoutDirection(direction);
    setLayoutDirection(direction);
    buildAppTheme().apply();
    setLocale(QLocale(AppLocale::instance().isFa() ? QLocale::Persian : QLocale::English,
                      AppLocale::instance().isFa() ? QLocale::Iran : QLocale::UnitedStates));
    if (QWidget* old = centralWidget()) {
        // Deletion is deferred because the language button that led here belongs to the old page
        // and may still be inside its clicked signal. An open ad card is a child of that page and
        // goes with it, which clears _overlay.
        old->deleteLater();
    }
    setCentralWidget(buildHome());
    repaint();
}

// Creates the page afresh and points the QPointer members at its widgets. Widgets made without a
// parent get one when their layout is attached to the page.
QWidget* QuorviaApp::buildHome() {
    auto* page = new QWidget;
    page->setObjectName(u"home-page"_s);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(14);

    auto* brand = new QLabel(u"zentrel"_s);
    brand->setObjectName(u"home-brand"_s);
    QFont brandFont = brand->font();
    brandFont.setPointSize(22);
    brandFont.setBold(true);
    brand->setFont(brandFont);

    auto* tagline =
        new QLabel(quorvia::tr(u"One button connects the whole PC."_s, u"یک دکمه، اتصال کل رایانه."_s));
    tagline->setObjectName(u"home-tagline"_s);
    tagline->setWordWrap(true);

    auto* language = new QPushButton(quorvia::tr(u"فارسی"_s, u"English"_s));
    language->setObjectName(u"header-language"_s);
    connect(language, &QPushButton::clicked, this, &QuorviaApp::switchLanguage);
    auto* header = new QHBoxLayout;
    header->addWidget(language);
    // Whether the admin button exists is settled here, at build time; repaint does not revisit it.
    if (_account.adminUrl()) {
        auto* admin = new QPushButton(quorvia::tr(u"Admin panel"_s, u"پنل مدیریت"_s));
        admin->setObjectName(u"header-admin"_s);
        connect(admin, &QPushButton::clicked, this, [this] { (void)_home->_openAdmin(); });
        header->addWidget(admin);
    }
    header->addStretch(1);

    _power = new PowerButton;
    _power->setObjectName(u"power-button"_s);
    connect(_power, &PowerButton::tapped, this, [this] { (void)_home->_toggle(); });

    _status = new QLabel;
    _status->setObjectName(u"home-status"_s);
    _status->setAlignment(Qt::AlignCenter);
    _status->setWordWrap(true);

    _signInBox = new QWidget;
    auto* signIn = new QVBoxLayout(_signInBox);
    signIn->setContentsMargins(0, 0, 0, 0);
    _username = new QLineEdit;
    _username->setObjectName(u"login-username"_s);
    _username->setPlaceholderText(quorvia::tr(u"Username"_s, u"نام کاربری"_s));
    _username->setLayoutDirection(Qt::LeftToRight);
    _password = new QLineEdit;
    _password->setObjectName(u"login-password"_s);
    _password->setEchoMode(QLineEdit::Password);
    _password->setPlaceholderText(quorvia::tr(u"Password"_s, u"رمز عبور"_s));
    _password->setLayoutDirection(Qt::LeftToRight);
    auto* submit = new QPushButton(quorvia::tr(u"Sign in"_s, u"ورود"_s));
    submit->setObjectName(u"login-submit"_s);
    // `this->` is required: the local layout named signIn hides the method of the same name.
    connect(submit, &QPushButton::clicked, this, [this] { this->signIn(false); });
    connect(_password, &QLineEdit::returnPressed, this, [this] { this->signIn(false); });
    auto* create = new QPushButton(quorvia::tr(u"Create account"_s, u"ساخت حساب"_s));
    create->setObjectName(u"login-register"_s);
    setButtonKind(create, ButtonKind::text);
    connect(create, &QPushButton::clicked, this, [this] { this->signIn(true); });
    signIn->addWidget(_username);
    signIn->addWidget(_password);
    signIn->addWidget(submit);
    signIn->addWidget(create);

    _messageBar = new QLabel;
    _messageBar->setObjectName(u"message-bar"_s);
    _messageBar->setWordWrap(true);
    _messageBar->setAlignment(Qt::AlignCenter);
    _messageBar->setStyleSheet(u"background:#15201C;color:#FFFDF8;border-radius:12px;padding:10px;"_s);
    _messageBar->hide();

    layout->addWidget(brand);
    layout->addWidget(tagline);
    layout->addStretch(1);
    layout->addWidget(_power, 0, Qt::AlignHCenter);
    layout->addWidget(_status);
    layout->addStretch(1);
    layout->addWidget(_signInBox);
    layout->addWidget(_messageBar);
    layout->addLayout(header);
    return page;
}

// Derives the display from the home page and account on each call and keeps no copy of their
// state, so it can be called at any time. It returns early while no page has been built.
void QuorviaApp::repaint() {
    if (!_status || !_power) {
        return;
    }
    const HomePage& home = *_home;
    _power->setState(home.connected(), home.busy());
    QString status;
    // The route check is tested first so that its more specific text wins over the general busy
    // texts. While busy, an existing connection means it is being taken down, and none means it is
    // being set up.
    if (home.checkingRoute()) {
        status = quorvia::tr(u"Checking that traffic leaves the country…"_s, u"در حال بررسی مسیر ترافیک…"_s);
    } else if (home.busy()) {
        status = home.connected() ? quorvia::tr(u"Disconnecting…"_s, u"در حال قطع اتصال…"_s)
                                  : quorvia::tr(u"Connecting…"_s, u"در حال اتصال…"_s);
    } else if (home.connected()) {
        const qint64 seconds =
            home.connectedSince() ? home.connectedSince()->secsTo(QDateTime::currentDateTime()) : 0;
        // 3725 seconds give 1 hour, 62 % 60 = 2 minutes and 5 seconds, shown as 01:02:05. The
        // width of 2 is a minimum, so 100 hours appear as 100:00:00. A missing start time counts
        // as zero.
        const QString timer = u"%1:%2:%3"_s.arg(seconds / 3600, 2, 10, QChar(u'0'))
                                  .arg(seconds / 60 % 60, 2, 10, QChar(u'0'))
                                  .arg(seconds % 60, 2, 10, QChar(u'0'));
        // The two characters are a left-to-right isolate and its end; they keep the digits and
        // colons in order inside the Persian sentence.
        status = quorvia::tr(u"Connected "_s, u"متصل "_s) + u'\u2066' + timer + u'\u2069';
    } else {
        status = quorvia::tr(u"Disconnected"_s, u"قطع"_s);
    }
    if (_account.signedIn()) {
        status += u"\n"_s + _account.signedInAccount;
    }
    _status->setText(status);
    if (_signInBox) {
        _signInBox->setVisible(!_account.signedIn());
    }
}

void QuorviaApp::showMessage(const QString& text) {
    if (!_messageBar) {
        return;
    }
    _messageBar->setText(text);
    _messageBar->show();
    // Starting a running timer restarts it, so a new message gets its full four seconds even if it
    // replaces an older one.
    _messageTimer.start();
}

void QuorviaApp::signIn(bool newAccount) {
    if (!_username || !_password) {
        return;
    }
    // Everything is passed as a parameter, not captured: the closure is a temporary that dies at
    // the first suspension, while parameters are copied into the coroutine frame. The texts are
    // thus those at the time of the click, whatever is typed afterwards.
    [](QPointer<QuorviaApp> self, QString user, QString password, bool create) -> QCoro::Task<void> {
        LoginResult result;
        if (create) {
            result = co_await self->_account.registerAccount(user, password);
        } else {
            result = co_await self->_account.signInWithPassword(user, password);
        }
        // The window may have been destroyed during the request; the result is then dropped.
        if (self) {
            self->showMessage(result.ok ? quorvia::tr(u"Signed in."_s, u"وارد شدید."_s) : result.message);
            self->repaint();
        }
    }(this, _username->text(), _password->text(), newAccount);
}

// Opens no dialog: it moves the focus to the form on the page and completes at once with false. A
// caller must take that as "not signed in now", not as a refusal by the user.
QCoro::Task<bool> QuorviaApp::showLoginDialog() {
    if (_username) {
        _username->setFocus();
    }
    showMessage(quorvia::tr(u"Sign in first."_s, u"ابتدا وارد حساب خود شوید."_s));
    co_return false;
}

QCoro::Task<void> QuorviaApp::openUpsell() {
    showMessage(
        quorvia::tr(u"Today's free time is used up. It refills tomorrow, or get Premium for unlimited use."_s,
                    u"زمان رایگان امروز تمام شده است."_s));
    co_return;
}

QCoro::Task<void> QuorviaApp::openPurchase() {
    co_return;
}

// Reports "shown" before the card is built, and "close" only after the close button was used. A
// card lost to a rebuild or a closing window yields false and no second event.
QCoro::Task<bool> QuorviaApp::showHouseAd(HouseCreative creative, std::function<void(QString)> onEvent) {
    onEvent(u"shown"_s);
    QPointer self(this);
    const bool closed = co_await _showLayer(u"house-ad"_s, creative.title, creative.body, creative.countdown,
                                            quorvia::tr(u"Close and continue"_s, u"بستن و ادامه"_s));
    if (self && closed) {
        onEvent(u"close"_s);
    }
    co_return self&& closed;
}

// The link is opened first and its outcome ignored, so the card and its countdown follow even if
// opening failed. Without a link the body text is empty.
QCoro::Task<bool> QuorviaApp::showAdDialog(std::optional<QUrl> link, int watchSeconds, QString title,
                                           std::function<void()>) {
    QPointer self(this);
    if (link) {
        (void)co_await adLinkOpener()(*link);
    }
    if (!self) {
        co_return false; // the window went away while the browser was being opened
    }
    co_return co_await _showLayer(u"ad"_s, title, link ? link->toString() : QString(), watchSeconds,
                                  quorvia::tr(u"Close ad and continue"_s, u"بستن تبلیغ و ادامه"_s));
}

QCoro::Task<bool> QuorviaApp::_showLayer(QString objectName, QString title, QString body, int countdown,
                                         QString closeText) {
    QPointer self(this);
    auto* card = new QFrame(centralWidget());
    card->setObjectName(objectName);
    card->setStyleSheet(u"QFrame{background:#FFFDF8;border:2px solid #15201C;border-radius:18px;}"_s);
    auto* layout = new QVBoxLayout(card);
    auto* heading = new QLabel(title);
    heading->setWordWrap(true);
    auto* text = new QLabel(body);
    text->setWordWrap(true);
    auto* close = new QPushButton(closeText);
    close->setObjectName(objectName + u"-close"_s);
    layout->addWidget(heading);
    layout->addWidget(text);
    layout->addWidget(close);
    // The card is outside the page's layout and is placed by hand: a page of 440 by 760 gives a
    // card of 392 by 440.
    card->setGeometry(centralWidget()->rect().adjusted(24, 160, -24, -160));
    card->show();
    // From here homeIsTopmost answers false, until the card is destroyed and the QPointer clears
    // itself.
    _overlay = card;
    QPointer<QFrame> guard(card);
    // A countdown of 3 shows 3, 2 and 1 for a second each; 0 skips the loop and the button works
    // at once. `guard` is tested before each round because `close` is a plain pointer to a child
    // of the card and dangles once the card is gone.
    for (int left = countdown; left > 0 && guard; --left) {
        close->setEnabled(false);
        close->setText(quorvia::tr(u"Please wait ("_s + QString::number(left) + u"s)…"_s,
                                   u"صبر کنید ("_s + QString::number(left) + u" ثانیه)..."_s));
        co_await QCoro::sleepFor(std::chrono::seconds(1));
    }
    if (!guard) {
        co_return false;
    }
    close->setEnabled(true);
    close->setText(closeText);
    // Polled with a limit: a layer removed by a rebuild never emits, and the wait must still end.
    bool clicked = false;
    // A timeout gives an empty result and the loop goes round again, testing `guard` each time.
    // has_value is what counts: the signal's own bool is the checked state, which is false for
    // this button even on a click.
    while (!clicked && guard) {
        clicked = (co_await qCoro(close, &QPushButton::clicked, std::chrono::milliseconds(500))).has_value();
    }
    if (!self || !guard) {
        co_return false;
    }
    guard->deleteLater();
    co_return true;
}

// Nothing is rebuilt here directly; the locale's changed signal, connected in the constructor,
// calls rebuild.
void QuorviaApp::switchLanguage() {
    const AppLang next = AppLocale::instance().isFa() ? AppLang::en : AppLang::fa;
    AppLocale::instance().set(next, _store); // the store write completes on its own
}

} // namespace quorvia
