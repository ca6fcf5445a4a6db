#include "quorvia/ui/home/home_screen.h"

#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/home/home_page.h"
#include "quorvia/core/home/home_view.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/ui/theme/components.h"
#include "quorvia/ui/theme/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorvia {

HomeScreen::HomeScreen(HomeContext context, QWidget* parent) : QWidget(parent), _c(context) {
    setObjectName(u"home-screen"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _background = new AppBackground(false, this);
    layout->addWidget(_background);
    build();
}

HomeScreen::~HomeScreen() = default;

void HomeScreen::build() {
    delete _column;
    _column = new QWidget(_background);
    auto* outer = new QVBoxLayout(_background);
    delete _background->layout();
    outer = new QVBoxLayout(_background);
    outer->addWidget(_column);
    auto* layout = new QVBoxLayout(_column);
    layout->setContentsMargins(24, 24, 24, 24);
    auto* language = new QPushButton(quorvia::tr(u"Language"_s, u"زبان"_s), _column);
    language->setObjectName(u"header-language"_s);
    connect(language, &QPushButton::clicked, this, &HomeScreen::_toggleLanguage);
    layout->addWidget(language, 0, Qt::AlignLeading);
    auto* signIn = new QPushButton(quorvia::tr(u"Sign in"_s, u"ورود"_s), _column);
    signIn->setObjectName(u"account-login"_s);
    connect(signIn, &QPushButton::clicked, this, [this] { (void)_login(); });
    layout->addWidget(signIn, 0, Qt::AlignLeading);
    layout->addStretch(1);
    _power = new PowerButton(_column);
    _power->setObjectName(u"power-button"_s);
    connect(_power, &PowerButton::tapped, this, [this] { (void)_c.page._toggle(); });
    layout->addWidget(_power, 0, Qt::AlignHCenter);
    _title = new QLabel(_column);
    _title->setObjectName(u"home-status-title"_s);
    _title->setAlignment(Qt::AlignCenter);
    layout->addWidget(_title);
    _statusLine = new QLabel(_column);
    _statusLine->setObjectName(u"home-status-line"_s);
    _statusLine->setAlignment(Qt::AlignCenter);
    layout->addWidget(_statusLine);
    layout->addStretch(1);
    refresh();
}

void HomeScreen::refresh() {
    const HomePage& page = _c.page;
    const bool on = page.connected() && !page.checkingRoute();
    _background->setActive(on);
    _power->setState(on, page.busy());
    _title->setText(page.busy() ? quorvia::tr(u"Please wait…"_s, u"لطفاً صبر کنید..."_s)
                    : on        ? quorvia::tr(u"Connected"_s, u"متصل است"_s)
                                : quorvia::tr(u"Disconnected"_s, u"قطع است"_s));
    _statusLine->setText(
        page.checkingRoute()
            ? quorvia::tr(u"Checking that your traffic leaves through the tunnel…"_s,
                          u"در حال بررسی اینکه ترافیک از تونل بیرون میرود..."_s)
        : page.busy()      ? quorvia::tr(u"Working on it"_s, u"در حال انجام عملیات"_s)
        : page.connected() ? quorvia::tr(u"Your whole device is protected"_s, u"کل دستگاه از گذرگاه عبور میکند"_s)
                           : quorvia::tr(u"Tap the button to connect"_s, u"برای شروع، دکمهٔ روشن را بزنید"_s));
}

void HomeScreen::languageChanged() {
    build();
}

QCoro::Task<void> HomeScreen::_login() {
    QPointer self(this);
    AccountController& account = _c.account;
    HomeView& view = _c.view;
    const bool ok = co_await view.showLoginDialog();
    if (ok && self) {
        view.showMessage(quorvia::tr(u"Signed in: "_s, u"وارد شدید: "_s) + account.signedInAccount);
    }
}

void HomeScreen::_toggleLanguage() {
    const AppLang next = AppLocale::instance().isFa() ? AppLang::en : AppLang::fa;
    (void)AppLocale::instance().set(next, _c.store);
}

} // namespace quorvia
