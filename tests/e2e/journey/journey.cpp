#include "tests/e2e/journey/journey.h"

#include "tests/e2e/journey/journey_client.h"
#include "quorvia/core/servers/proxy_ping_controller.h"
#include "quorvia/ui/account/login_dialog.h"
#include "quorvia/ui/home/home_screen.h"
#include "quorvia/ui/home/home_widgets.h"
#include "quorvia/ui/promo/ad_image.h"
#include "quorvia/ui/theme/components.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace quorvia::testing {

namespace {

const QString kName = u"mina.rahimi"_s;
const QString kPassword = u"river-stone-42"_s;
const QString kNewPassword = u"cedar-lamp-77"_s;

QString tr2(const QString& en, const QString& fa) {
    return quorvia::tr(en, fa);
}

bool isFa() {
    return AppLocale::instance().isFa();
}

// Digits as a Persian keyboard types them.
QString persianDigits(const QString& digits) {
    QString out;
    for (QChar c : digits) {
        out += c.isDigit() ? QChar(0x06F0 + c.digitValue()) : c;
    }
    return out;
}

// The text a visible widget shows, for the widgets that show text.
QString shownText(QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w)) {
        return label->text();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        return button->text();
    }
    if (auto* block = dynamic_cast<home_detail::TextBlock*>(w)) {
        return block->text();
    }
    if (auto* fade = dynamic_cast<home_detail::CrossFadeText*>(w)) {
        return fade->text();
    }
    return {};
}

// Everything the client writes itself that a person sees now, as "identifier: text"; the
// server's own words (announcements, the house banner, the demo plans and server names) and the
// account name are left out: they come in the server's language.
QStringList visibleClientTexts(QWidget* window, const QStringList& serverWords) {
    QStringList out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisible()) {
            continue;
        }
        bool server = false;
        for (QWidget* p = w; p && !server; p = p->parentWidget()) {
            server = p->objectName() == u"announcements"_s || p->objectName() == u"house-banner"_s;
        }
        QString text = shownText(w);
        for (const QString& word : serverWords) {
            text.remove(word);
        }
        if (!server && !text.trimmed().isEmpty()) {
            out << w->objectName() + u": "_s + text;
        }
    }
    return out;
}

QString chipText(JourneyClient& c, const QString& name) {
    auto* chip = c.control<StatChip>(name);
    return chip ? chip->label()->text() : QString();
}

// "05:09" or "1:02:03" (possibly followed by words) in seconds; -1 when there is none.
int secondsIn(const QString& text) {
    static const QRegularExpression time(u"(?:(\\d+):)?(\\d\\d):(\\d\\d)"_s);
    const QRegularExpressionMatch m = time.match(text);
    if (!m.hasMatch()) {
        return -1;
    }
    return m.captured(1).toInt() * 3600 + m.captured(2).toInt() * 60 + m.captured(3).toInt();
}

class Journey {
public:
    explicit Journey(AppLang first) : c(first) {}

    void run() {
        QElapsedTimer total;
        total.start();
        const std::pair<const char*, void (Journey::*)()> steps[] = {
            {"first start", &Journey::firstStart},    {"account", &Journey::createAccount},
            {"connect", &Journey::connect},           {"language", &Journey::switchLanguage},
            {"picker", &Journey::pickServer},         {"free time out", &Journey::freeTimeRunsOut},
            {"free offer", &Journey::claimFreeOffer}, {"premium", &Journey::buyPremium},
            {"report", &Journey::reportProblem},      {"messages", &Journey::readSupportMessage},
            {"password", &Journey::setPassword},      {"sign-outs", &Journey::signOutTwice},
        };
        for (const auto& [name, step] : steps) {
            QElapsedTimer timer;
            timer.start();
            (this->*step)();
            qInfo("journey step %-14s %6lld ms", name, static_cast<long long>(timer.elapsed()));
            if (QTest::currentTestFailed()) {
                c.shot(u"failed"_s);
                return;
            }
        }
        qInfo("journey %s: %lld ms", firstFa ? "fa" : "en", static_cast<long long>(total.elapsed()));
    }

private:
    // 1. The first start: the window in the first language and direction, signed out.
    void firstStart() {
        QVERIFY(c.start());
        firstFa = isFa();
        QCOMPARE(firstFa, c.firstLanguage == AppLang::fa);
        QCOMPARE(c.window->layoutDirection(), firstFa ? Qt::RightToLeft : Qt::LeftToRight);
        QVERIFY(c.waitForControl(u"card-sign-in"_s));
        // The demo server's links and its two servers arrived with the configuration.
        QVERIFY(waitUntil(
            c, [&] { return c.control(u"community-support"_s); }, 10000, "support link"));
        c.shot(u"first-start"_s);
    }

    // 2. Sign-in attempts with a name that has no account yet, until the server asks for the
    // security code; then the account is made in the same dialog, which tells of the gift.
    void createAccount() {
        QVERIFY(c.click(u"card-sign-in"_s));
        QVERIFY(c.waitForControl(u"login-dialog"_s));
        QVERIFY(c.type(u"login-username"_s, kName));
        const QString wrong = tr2(u"The username or password is wrong."_s, u"نام کاربری یا رمز درست نیست."_s);
        for (int i = 0; i < 3; ++i) {
            QVERIFY(c.type(u"login-password"_s, u"guess-%1-pass"_s.arg(i)));
            QVERIFY(c.click(u"login-submit"_s));
            QVERIFY(waitUntil(
                c, [&] { return c.control(u"login-error"_s) && enabled(u"login-submit"_s); }, 15000,
                "sign-in refused"));
            QCOMPARE(c.textOf(u"login-error"_s), wrong);
        }
        QVERIFY(c.waitForControl(u"login-captcha-box"_s));
        auto* picture = c.control<CaptchaPicture>(u"login-captcha-image"_s);
        QVERIFY(picture && !picture->image().isNull());
        c.shot(u"security-code"_s);
        // The right digits (in Persian as a Persian keyboard types them) pass the code: the
        // answer is about the password again, with a new picture.
        const QString digits = c.lastCaptchaDigits();
        QVERIFY(c.type(u"login-captcha"_s, isFa() ? persianDigits(digits) : digits));
        QVERIFY(c.pressEnter(u"login-captcha"_s));
        QVERIFY(waitUntil(
            c, [&] { return c.lastCaptchaDigits() != digits && enabled(u"login-submit"_s); }, 15000,
            "a new picture"));
        QCOMPARE(c.textOf(u"login-error"_s), wrong);

        QVERIFY(c.click(u"auth-tab-create"_s));
        QVERIFY(c.waitForControl(u"gift-notice"_s));
        QVERIFY(!c.control(u"login-captcha-box"_s));
        QCOMPARE(c.textOf(u"login-username"_s), kName); // the typed name stays
        QVERIFY(c.textOf(u"gift-notice-text"_s).contains(isFa() ? u"۲۴ ساعت"_s : u"24 hours"_s));
        QVERIFY(c.type(u"login-password"_s, kPassword));
        QVERIFY(c.type(u"login-password2"_s, kPassword));
        c.shot(u"gift-notice"_s);
        QVERIFY(c.pressEnter(u"login-password2"_s));
        QVERIFY(waitUntil(
            c, [&] { return c.account->signedIn() && !c.control(u"login-dialog"_s); }, 15000,
            "account made"));
        QVERIFY(noticeShows(tr2(u"Signed in: "_s + kName, u"وارد شدید: "_s + quorvia::isolated(kName))));
        // The card: the name and the gift's allowance.
        QVERIFY(waitUntil(
            c,
            [&] {
                return c.textOf(u"account-allowance"_s).startsWith(tr2(u"Free gift: "_s, u"هدیهٔ شروع: "_s));
            },
            10000, "the gift on the card"));
        QVERIFY(c.textOf(u"account-allowance"_s)
                    .contains(tr2(u" of 24 h · 7 days to use it"_s, u" از \u206824\u2069 ساعت · \u20687\u2069 روز مهلت"_s)));
        QVERIFY(waitUntil(
            c, [&] { return bannerPicture() && bannerPicture()->loaded(); }, 10000,
            "the house banner of a free user, with its picture"));
        c.shot(u"signed-in"_s);
    }

    // 3. The first connection: the house ad with its countdown, the route confirmed through the
    // engine, the notice, the timer and the gift's time counting down.
    void connect() {
        QVERIFY(c.click(u"power-button"_s));
        QVERIFY(c.waitForControl(u"house-ad"_s));
        QVERIFY(c.control(u"house-ad-close"_s) && !enabled(u"house-ad-close"_s));
        QVERIFY(c.textOf(u"house-ad-close"_s).startsWith(tr2(u"Please wait ("_s, u"صبر کنید ("_s)));
        QVERIFY(!c.page->connected());
        QVERIFY(waitUntil(
            c,
            [&] {
                QWidget* ad = c.control(u"house-ad"_s);
                auto* picture = ad ? ad->findChild<AdImage*>() : nullptr;
                return picture && picture->loaded();
            },
            5000, "the ad's picture"));
        c.shot(u"ad-before-connect"_s);
        QVERIFY(c.click(u"house-ad-close"_s, 10000)); // enabled once the countdown ran out
        QVERIFY(waitUntil(
            c, [&] { return c.page->connected() && !c.page->busy(); }, 40000, "connected"));
        QVERIFY(noticeShows(tr2(u"zentrel is on. Open any app or browser now."_s,
                                u"zentrel روشن شد. حالا هر برنامه یا مرورگری را باز کنید."_s)));
        QVERIFY(!c.tunnel.processesNamed(u"tolva_engine"_s).isEmpty());
        QVERIFY(!c.tunnel.processesNamed(u"sing-box"_s).isEmpty());
        QCOMPARE(c.sql(u"SELECT COUNT(*) FROM connections"_s).toInt(), 1);
        connectionId = c.account->state().connectionId.value_or(-1);
        QCOMPARE(c.textOf(u"home-status-title"_s), tr2(u"Connected"_s, u"متصل است"_s));

        const int timer = secondsIn(chipText(c, u"home-chip-timer"_s));
        const int left = secondsIn(chipText(c, u"home-chip-remaining"_s));
        QVERIFY2(left > 23 * 3600, qPrintable(chipText(c, u"home-chip-remaining"_s)));
        QVERIFY2(waitUntil(
                     c,
                     [&] {
                         return secondsIn(chipText(c, u"home-chip-timer"_s)) >= timer + 2 &&
                                secondsIn(chipText(c, u"home-chip-remaining"_s)) <= left - 2 &&
                                secondsIn(c.textOf(u"account-allowance"_s)) <= left - 2;
                     },
                     6000, "the timer and the free time counting"),
                 qPrintable(u"timer %1, left %2, card %3, connected %4"_s
                                .arg(chipText(c, u"home-chip-timer"_s), chipText(c, u"home-chip-remaining"_s),
                                     c.textOf(u"account-allowance"_s))
                                .arg(c.page->connected())));
        c.scrollTo(u"home-chips"_s);
        c.shot(u"connected"_s);
    }

    // 4. The other language while connected: everything flips at once, the connection and what
    // was on screen stay.
    void switchLanguage() {
        const QList<pid_t> engine = c.tunnel.processesNamed(u"tolva_engine"_s);
        const int timer = secondsIn(chipText(c, u"home-chip-timer"_s));
        QVERIFY(c.click(u"header-language"_s));
        const bool fa = !firstFa;
        QCOMPARE(isFa(), fa);
        // At once: in the event loop's next pass (where the rebuilt screen's widgets are shown),
        // before anything else could be painted.
        QCoreApplication::processEvents();
        QCOMPARE(c.window->layoutDirection(), fa ? Qt::RightToLeft : Qt::LeftToRight);
        QCOMPARE(c.window->homeScreen()->layoutDirection(), c.window->layoutDirection());
        QCOMPARE(c.textOf(u"home-status-title"_s), tr2(u"Connected"_s, u"متصل است"_s));
        QVERIFY(c.textOf(u"account-allowance"_s).startsWith(tr2(u"Free gift: "_s, u"هدیهٔ شروع: "_s)));
        QVERIFY(bannerPicture() && bannerPicture()->loaded());          // the picture stays
        QVERIFY(secondsIn(chipText(c, u"home-chip-timer"_s)) >= timer); // not restarted
        QVERIFY(c.notice().isEmpty() || hasArabicScript(c.notice()) == fa);
        const QStringList serverWords = serverOwnWords();
        QStringList wrong;
        for (const QString& line : visibleClientTexts(c.window.get(), serverWords)) {
            const QString text = line.section(u": "_s, 1);
            const bool persian = hasArabicScript(text);
            static const QRegularExpression word(u"[A-Za-z]{3,}"_s);
            if (fa ? (!persian && word.match(text).hasMatch()) : persian) {
                wrong << line;
            }
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u" | "_s)));
        // The connection stayed up throughout.
        QVERIFY(c.page->connected());
        QCOMPARE(c.tunnel.processesNamed(u"tolva_engine"_s), engine);
        QCOMPARE(c.account->state().connectionId.value_or(-1), connectionId);
        QCOMPARE(c.account->state().signedInAccount, kName);
        c.scrollTo(u"home-chips"_s);
        c.shot(u"language-switched"_s);
        QCOMPARE(c.store->string(u"lang"_s, {}), fa ? u"fa"_s : u"en"_s);
    }

    // 5. A server chosen by hand while connected: the tunnel restarts on it under the same permit.
    void pickServer() {
        // "Choose" alone restarts the tunnel on the server chosen last time (none yet: the default).
        QVERIFY(c.click(u"server-choose"_s));
        QVERIFY(restarted(c.tunnel.processesNamed(u"tolva_engine"_s), "back up on the stored choice"));
        QVERIFY(c.click(u"server-chosen"_s));
        QVERIFY(c.waitForControl(u"proxy-picker"_s));
        const QString key = u"127.0.0.1:%1"_s.arg(c.server->port()); // the demo's best-measured server
        QVERIFY(c.waitForControl(u"picker-row-"_s + key));
        c.shot(u"server-picker"_s);
        const QList<pid_t> before = c.tunnel.processesNamed(u"tolva_engine"_s);
        QVERIFY(c.click(u"picker-row-"_s + key));
        QVERIFY(restarted(before, "connected on the chosen server"));
        QVERIFY(!c.control(u"proxy-picker"_s));
        const QList<pid_t> after = c.tunnel.processesNamed(u"tolva_engine"_s);
        QFile cmdline(u"/proc/%1/cmdline"_s.arg(after.first()));
        QVERIFY(cmdline.open(QIODevice::ReadOnly));
        QVERIFY(cmdline.readAll().contains((u"--opera-proxy="_s + key).toUtf8()));
        QCOMPARE(c.page->proxyManual(), key);
        // No new permit: the same connection on the server.
        QCOMPARE(c.sql(u"SELECT COUNT(*) FROM connections"_s).toInt(), 1);
        QCOMPARE(c.account->state().connectionId.value_or(-1), connectionId);
        QVERIFY(waitUntil(
            c, [&] { return c.notice().contains(u"Frankfurt"_s); }, 3000, "the server named"));
        c.shot(u"server-chosen"_s);
    }

    // 6. The gift runs out while connected: the server has counted almost all of it (as after a
    // day of use); the next heartbeat brings the few seconds left, the card and the chip count
    // them down, and at zero the tunnel stops and the upsell opens over the home screen.
    void freeTimeRunsOut() {
        // Seconds the client will report with its next heartbeat, so that 8 remain after it.
        const qint64 reported = c.account->state().unreportedSeconds + c.account->state().heartbeatInterval -
                                c.account->state().secondsSinceHeartbeat;
        c.sql(u"UPDATE gifts SET used_seconds = hours * 3600 - ? - 8"_s, {reported});
        QVERIFY(waitUntil(
            c,
            [&] {
                const int left = secondsIn(chipText(c, u"home-chip-remaining"_s));
                return left >= 0 && left <= 4;
            },
            20000, "the last seconds on the chip"));
        c.scrollTo(u"home-chips"_s);
        c.shot(u"free-time-ending"_s);
        QVERIFY(waitUntil(
            c, [&] { return c.control(u"upsell"_s) && !c.page->connected(); }, 15000, "the upsell"));
        QVERIFY(c.tunnel.processesNamed(u"tolva_engine"_s).isEmpty());
        QCOMPARE(c.textOf(u"upsell-title"_s), tr2(u"Your free gift is over"_s, u"هدیهٔ رایگان شما تمام شد"_s));
        QVERIFY(noticeShows(tr2(u"Your free gift is over."_s, u"هدیهٔ رایگان شما تمام شد."_s)));
        QVERIFY(c.waitForControl(u"free-claim-1"_s)); // the demo's two free days
        c.shot(u"upsell"_s);
    }

    // 7. The free offer, claimed in the upsell.
    void claimFreeOffer() {
        QVERIFY(c.click(u"free-claim-1"_s));
        QVERIFY(waitUntil(
            c, [&] { return !c.control(u"upsell"_s); }, 15000, "the upsell closed"));
        QVERIFY(waitUntil(
            c, [&] { return c.control(u"account-premium"_s); }, 10000, "two free days"));
        QVERIFY(c.account->state().user && c.account->state().user->isPremium);
        QVERIFY(qAbs(c.account->state().user->premiumDaysLeft - 2.0) < 0.01);
        c.scrollTo(u"account-card"_s);
        c.shot(u"free-offer-claimed"_s);
    }

    // 8. Premium bought: a plan, a currency, the invoice paid on the local payment page.
    void buyPremium() {
        QVERIFY(c.click(u"card-upgrade"_s));
        QVERIFY(c.waitForControl(u"plan-2"_s));
        QVERIFY(c.click(u"plan-2"_s));
        c.shot(u"plans"_s);
        QVERIFY(c.click(u"plan-next"_s));
        QVERIFY(c.click(u"pay-USDT"_s));
        QVERIFY(c.click(u"create-invoice"_s));
        QVERIFY(c.waitForControl(u"check-invoice"_s, 15000));
        QCOMPARE(c.textOf(u"invoice-amount"_s), u"12.99 USDT"_s);
        QVERIFY(!c.bridge.opened.isEmpty());
        const QUrl link(c.bridge.opened.last());
        QVERIFY2(link.toString().startsWith(c.server->baseUrl() + u"/pay/"_s), qPrintable(link.toString()));
        c.shot(u"invoice"_s);
        // The browser: the payment page, then its "Pay".
        const JourneyClient::Answer page = c.browse("GET", link.toString());
        QVERIFY(page.status == 200 && page.body.contains("id=\"pay\""));
        const JourneyClient::Answer paid = c.browse("POST", link.toString(), "action=pay");
        QVERIFY(paid.status == 200 && paid.body.contains("class=\"ok\""));
        QVERIFY(c.click(u"check-invoice"_s));
        QVERIFY(c.waitForControl(u"after-purchase-later"_s, 15000));
        QVERIFY(noticeShows(
            tr2(u"Payment confirmed — Premium is active."_s, u"پرداخت تأیید شد و اشتراک ویژه فعال شد."_s)));
        c.shot(u"premium-active"_s);
        QVERIFY(c.click(u"after-purchase-later"_s));
        QVERIFY(waitUntil(
            c, [&] { return c.window->overlays().isTopmost(); }, 5000, "back on the home screen"));
        // The card turns Premium (the two free days and the 90 bought), the ads stop.
        QVERIFY(qAbs(c.account->state().user->premiumDaysLeft - 92.0) < 0.01);
        QVERIFY(c.textOf(u"account-premium"_s)
                    .contains(tr2(u"92 days left · no ads"_s, u"\u206892\u2069 روز مانده · بدون تبلیغ"_s)));
        QCOMPARE(c.textOf(u"card-upgrade"_s), tr2(u"Renew"_s, u"تمدید"_s));
        QVERIFY(waitUntil(
            c, [&] { return !c.control(u"house-banner"_s); }, 10000, "no banner"));
        c.scrollTo(u"account-card"_s);
        c.shot(u"premium-card"_s);
        // Connecting again shows no ad and asks for none.
        const int nonces = c.sql(u"SELECT COUNT(*) FROM ad_nonces"_s).toInt();
        QVERIFY(c.click(u"power-button"_s));
        QVERIFY(waitUntil(
            c, [&] { return c.page->connected() && !c.page->busy(); }, 40000, "connected as Premium"));
        QVERIFY(!c.control(u"house-ad"_s));
        QCOMPARE(c.sql(u"SELECT COUNT(*) FROM ad_nonces"_s).toInt(), nonces);
        QVERIFY(!c.control(u"home-chip-remaining"_s)); // no time limit
        c.scrollTo(u"home-chips"_s);
        c.shot(u"connected-premium"_s);
    }

    // 9. A problem report with the log attached: the server keeps the log's end.
    void reportProblem() {
        QVERIFY(c.click(u"header-settings"_s));
        const QString log = c.page->logs();
        QVERIFY(!log.isEmpty());
        QVERIFY(c.click(u"settings-report"_s));
        QVERIFY(c.waitForControl(u"report-text"_s));
        QVERIFY(c.type(u"report-text"_s,
                       tr2(u"Telegram calls drop after a minute."_s,
                           u"تماس تلگرام بعد از یک دقیقه قطع می‌شود."_s)));
        auto* attach = c.control<QCheckBox>(u"report-attach-log"_s);
        QVERIFY(attach && attach->isChecked());
        c.shot(u"report"_s);
        QVERIFY(c.click(u"report-send"_s));
        QVERIFY(waitUntil(
            c, [&] { return !c.control(u"report-dialog"_s); }, 15000, "the report sent"));
        QVERIFY(noticeShows(tr2(u"Your report was sent."_s, u"گزارش شما ارسال شد."_s)));
        const QString tail = c.sql(u"SELECT log_tail FROM reports ORDER BY id DESC LIMIT 1"_s).toString();
        QVERIFY(!tail.isEmpty());
        QVERIFY2(log.endsWith(tail), qPrintable(tail.right(200)));
        QCOMPARE(tail, log.right(qMin<qsizetype>(log.size(), 7000)));
        c.shot(u"report-sent"_s);
        QVERIFY(c.click(u"power-button"_s));
        QVERIFY(waitUntil(
            c, [&] { return !c.page->connected() && !c.page->busy(); }, 20000, "disconnected"));
    }

    // A message the admin wrote to the account: the settings' Messages shows it under its date,
    // in Persian in Iran's calendar.
    void readSupportMessage() {
        const double written = 1798891200; // 2 Jan 2027, 12:00 UTC: that day in every zone near Iran
        const QString text = tr2(u"Your Premium is active. Write to us here if anything goes wrong."_s,
                                 u"اشتراک ویژهٔ شما فعال است. اگر مشکلی بود همین‌جا بنویسید."_s);
        c.sql(u"INSERT INTO messages (user_id, text, at) SELECT id, ?, ? FROM users WHERE username = ?"_s,
              {text, written, kName});
        QVERIFY(c.click(u"header-settings"_s));
        QVERIFY(c.click(u"settings-messages"_s));
        QVERIFY(c.waitForControl(u"message-date-0"_s));
        QCOMPARE(c.textOf(u"message-0"_s), text);
        const QString date = c.textOf(u"message-date-0"_s);
        QVERIFY2(date.contains(tr2(u" Jan 2027, "_s, u" دی "_s + quorvia::isolated(u"1405"_s) + u"، ساعت "_s)),
                 qPrintable(date));
        c.shot(u"messages"_s);
        QVERIFY(c.click(u"messages-close"_s));
        QVERIFY(waitUntil(
            c, [&] { return !c.control(u"messages-dialog"_s); }, 5000, "the messages closed"));
    }

    // The server forgets the account's password (as accounts from the older sign-in have none);
    // the person leaves the window and comes back, and the client reads the user state again.
    void serverDropsPassword() {
        c.sql(u"UPDATE users SET pw_hash = NULL WHERE username = ?"_s, {kName});
        c.window->showMinimized();
        QVERIFY(waitUntil(
            c, [&] { return !c.page->foreground(); }, 5000, "in the background"));
        c.window->showNormal();
        c.window->activateWindow();
        QVERIFY(waitUntil(
            c, [&] { return c.control(u"set-password-prompt"_s); }, 10000, "the reminder"));
    }

    // 10. A password set from the card's reminder.
    void setPassword() {
        serverDropsPassword();
        if (QTest::currentTestFailed()) {
            return;
        }
        c.scrollTo(u"account-card"_s);
        c.shot(u"password-reminder"_s);
        QVERIFY(c.click(u"set-password-prompt"_s));
        QVERIFY(c.waitForControl(u"password-new"_s));
        QVERIFY(!c.control(u"password-current"_s)); // set mode: nothing to confirm
        QVERIFY(c.type(u"password-new"_s, kNewPassword));
        QVERIFY(c.type(u"password-repeat"_s, kNewPassword));
        c.shot(u"set-password"_s);
        QVERIFY(c.click(u"password-save"_s));
        QVERIFY(waitUntil(
            c, [&] { return !c.control(u"password-new"_s); }, 15000, "the password saved"));
        QVERIFY(noticeShows(tr2(u"Your password was saved."_s, u"رمز شما ذخیره شد."_s)));
        QVERIFY(waitUntil(
            c, [&] { return !c.control(u"set-password-prompt"_s); }, 5000, "no reminder"));
        c.scrollTo(u"account-card"_s);
        c.shot(u"password-saved"_s);
    }

    // 11. Sign-out with a password (no question), a sign-in with the new password (the name had
    // failed sign-ins, so the security code is asked), and sign-out once more without a
    // password, which asks first.
    void signOutTwice() {
        QVERIFY(c.click(u"header-settings"_s));
        QVERIFY(c.click(u"settings-sign-out"_s));
        QVERIFY(waitUntil(
            c, [&] { return !c.account->signedIn() && c.control(u"card-sign-in"_s); }, 15000, "signed out"));
        QVERIFY(noticeShows(tr2(u"You are signed out."_s, u"از حساب خارج شدید."_s)));
        QVERIFY(!c.control(u"signout-confirm"_s));
        c.scrollTo(u"account-card"_s);
        c.shot(u"signed-out"_s);

        QVERIFY(c.click(u"card-sign-in"_s));
        QVERIFY(c.waitForControl(u"login-dialog"_s));
        QCOMPARE(c.textOf(u"login-username"_s), kName); // the last account
        QVERIFY(c.type(u"login-password"_s, kNewPassword));
        QVERIFY(c.click(u"login-submit"_s));
        QVERIFY(waitUntil(
            c, [&] { return c.control(u"login-captcha-box"_s) && enabled(u"login-submit"_s); }, 15000,
            "the security code asked"));
        QVERIFY(c.type(u"login-captcha"_s, c.lastCaptchaDigits()));
        c.shot(u"sign-in-security-code"_s);
        QVERIFY(c.pressEnter(u"login-captcha"_s));
        QVERIFY(waitUntil(
            c, [&] { return c.account->signedIn() && !c.control(u"login-dialog"_s); }, 15000,
            "signed in with the new password"));

        serverDropsPassword();
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(c.click(u"header-settings"_s));
        QVERIFY(c.waitForControl(u"settings-password-warning"_s));
        QVERIFY(c.click(u"settings-sign-out"_s));
        QVERIFY(c.waitForControl(u"signout-confirm"_s));
        QVERIFY(c.account->signedIn());
        c.shot(u"sign-out-confirm"_s);
        QVERIFY(c.click(u"signout-confirm-anyway"_s));
        QVERIFY(waitUntil(
            c, [&] { return !c.account->signedIn() && c.window->overlays().isTopmost(); }, 15000,
            "signed out without a password"));
        QVERIFY(c.account->deviceSecret().isEmpty());
        QVERIFY(c.control(u"card-sign-in"_s));
        c.scrollTo(u"account-card"_s);
        c.shot(u"signed-out-again"_s);
    }

    bool enabled(const QString& name) const {
        QWidget* w = c.control(name);
        return w && w->isEnabled();
    }

    AdImage* bannerPicture() const {
        QWidget* banner = c.control(u"house-banner"_s);
        return banner ? banner->findChild<AdImage*>() : nullptr;
    }

    // Waits until the engine runs anew (not as `before`) and the page shows a settled connection.
    bool restarted(const QList<pid_t>& before, const char* what) {
        return waitUntil(
            c,
            [&] {
                const QList<pid_t> now = c.tunnel.processesNamed(u"tolva_engine"_s);
                return !now.isEmpty() && now != before && c.page->connected() && !c.page->busy();
            },
            30000, what);
    }

    // Waits a moment for the notice to show `text` (notices come from the event loop).
    bool noticeShows(const QString& text) {
        if (QTest::qWaitFor([&] { return c.notice() == text; }, 3000)) {
            return true;
        }
        qWarning("notice \"%s\" instead of \"%s\"", qPrintable(c.notice()), qPrintable(text));
        return false;
    }

    // The server's own words that may show in either language.
    QStringList serverOwnWords() const {
        QStringList words{u"zentrel"_s,           kName,          u"Frankfurt (local)"_s,
                          u"Amsterdam (local)"_s, u"Frankfurt"_s, u"Amsterdam"_s};
        return words;
    }

    JourneyClient c;
    bool firstFa = true;
    qint64 connectionId = -1;
};

} // namespace

void runJourney(AppLang first) {
    Journey journey(first);
    journey.run();
}

} // namespace quorvia::testing
