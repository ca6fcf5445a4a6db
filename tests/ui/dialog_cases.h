#pragma once
// Every dialog of the window, opened the way the screens open it, over a signed-in account whose
// scripted server offers a plan paid by wallet transfer (so the manual crypto invoice can be
// shown), for the tests that go through all of them.

#include "tests/ui/account_ui_fixture.h"
#include "tests/ui/home_fixture.h"
#include "tests/ui/ui_waits.h"

#include "quorvia/ui/account/login_dialog.h"
#include "quorvia/ui/account/password_dialog.h"
#include "quorvia/ui/account/settings_dialog.h"
#include "quorvia/ui/home/proxy_picker.h"
#include "quorvia/ui/promo/promo_ui.h"
#include "quorvia/ui/purchase/purchase_ui.h"

#include <QAbstractButton>
#include <QDateTime>

#include <functional>

Q_DECLARE_METATYPE(quorvia::AppLang)

namespace quorvia::testing {

using namespace Qt::StringLiterals;

// A dialog of the window, how to open it, and whether Escape (a click outside) closes it.
struct DialogCase {
    QString name;
    std::function<void(HomeFixture&)> open;
    bool escapeCloses = true;
};

inline Json manualConfig() {
    return Json{{"ok", true},
                {"plans", Json::array({Json{{"id", 1}, {"name", "ماهانه"}, {"days", 30}, {"price_usd", 5}}})},
                {"payment", Json{{"mode", "manual"}, {"available", true}, {"network", "TRC20"}}},
                {"support",
                 {{"telegram", "https://t.me/zentrel_help"}, {"channel", "https://t.me/zentrel_news"},
                  {"share_url", "https://example.org/get"}}}};
}

inline QList<DialogCase> dialogs() {
    const auto open = [](auto task) { launch(std::move(task)); };
    return {
        {u"settings"_s,
         [open](HomeFixture& f) {
             open(showAccountSettings(f.window->overlays(), *f.account, f.bridge, [] { return QString(); },
                                      []() -> QCoro::Task<void> { co_return; }));
         }},
        {u"messages"_s, [open](HomeFixture& f) { open(showMessagesDialog(f.window->overlays(), *f.account)); }},
        {u"report"_s, [open](HomeFixture& f) { open(showReportDialog(f.window->overlays(), *f.account, u"log"_s)); }},
        {u"password"_s, [open](HomeFixture& f) { open(showPasswordDialog(f.window->overlays(), *f.account)); }},
        {u"sign-out-confirm"_s,
         [](HomeFixture& f) { launch(_confirmSignOutWithoutPassword(f.window->overlays())); }},
        {u"share"_s,
         [open](HomeFixture& f) {
             open(showShareDialog(f.window->overlays(), f.account->state().config,
                                  [](QString) -> QCoro::Task<void> { co_return; }));
         }},
        {u"after-purchase"_s,
         [open](HomeFixture& f) {
             open(showAfterPurchase(f.window->overlays(), f.account->state().config,
                                    [](QString) -> QCoro::Task<void> { co_return; }));
         }},
        {u"upsell"_s,
         [open](HomeFixture& f) {
             open(showUpsell(f.window->overlays(), *f.account, []() -> QCoro::Task<void> { co_return; }));
         }},
        {u"ad"_s,
         [](HomeFixture& f) {
             launch(showAdDialog(f.window->overlays(), f.bridge, std::nullopt, 0, [] {}, u"Ad"_s));
         },
         false},
        {u"purchase"_s, [](HomeFixture& f) { launch(showPurchaseDialog(f.window->overlays(), *f.account, f.bridge)); }},
        {u"purchase-invoice"_s,
         [](HomeFixture& f) {
             launch(showPurchaseDialog(f.window->overlays(), *f.account, f.bridge));
             if (QTest::qWaitFor([&] { return f.find<QAbstractButton>(u"plan-1"_s); }, 5000)) {
                 f.find<QAbstractButton>(u"plan-1"_s)->click();
                 f.find<QAbstractButton>(u"create-invoice"_s)->click();
                 (void)QTest::qWaitFor([&] { return f.find<QWidget>(u"tx-field"_s); }, 5000);
             }
         }},
        // The longest card: a manual invoice checked once, still unpaid, with the answer under it.
        {u"purchase-invoice-checked"_s,
         [](HomeFixture& f) {
             launch(showPurchaseDialog(f.window->overlays(), *f.account, f.bridge));
             if (QTest::qWaitFor([&] { return f.find<QAbstractButton>(u"plan-1"_s); }, 5000)) {
                 f.find<QAbstractButton>(u"plan-1"_s)->click();
                 f.find<QAbstractButton>(u"create-invoice"_s)->click();
                 if (QTest::qWaitFor([&] { return f.find<QAbstractButton>(u"check-invoice"_s); }, 5000)) {
                     f.find<QAbstractButton>(u"check-invoice"_s)->click();
                     (void)QTest::qWaitFor([&] { return f.find<QWidget>(u"purchase-message"_s); }, 5000);
                 }
             }
         }},
        {u"server-picker"_s,
         [](HomeFixture& f) {
             launch(showProxyPicker(f.window->overlays(), false, {}, *f.page->ping(), u"auto_am"_s));
         }},
        {u"sign-in"_s,
         [open](HomeFixture& f) {
             await(f.account->signOut());
             open(showLoginDialog(f.window->overlays(), *f.account));
         }},
    };
}

// The window over a signed-in account whose server offers a plan paid by wallet transfer.
struct DialogFixture : HomeFixture {
    DialogFixture() : HomeFixture(true) {
        server.script("GET", "/api/public/config", 200, manualConfig());
        const double expires = QDateTime::currentSecsSinceEpoch() + 1800.0;
        const Json invoice{{"order_id", "ZN7Q4XK2M9PA1BC3DE5F"}, {"status", "pending"},
                           {"amount_usd", 12.99},                {"currency", "USDT"},
                           {"crypto_amount", "12.99"},           {"wallet_hash", "TQ5hF7Xk2mNcR8vLp3WzYb6dJ9sGtE4aKq"},
                           {"source", "manual"},                 {"plan_name", "سه‌ماهه"},
                           {"expires_at", expires}};
        server.script("POST", "/api/payments/create", 200, Json{{"ok", true}, {"invoice", invoice}});
        server.script("GET", "/api/payments/status", 200, Json{{"ok", true}, {"invoice", invoice}});
    }
    // Started and signed in through the scripted server, with its configuration.
    bool ready() {
        const Json user{{"account", "sara"}, {"has_password", false}, {"daily_free_minutes", 30},
                        {"remaining_seconds", 1500}};
        server.script("POST", "/api/auth/password-login", 200,
                      Json{{"ok", true}, {"session_token", "tok-1"}, {"user", user}});
        server.script("GET", "/api/user/state", 200, Json{{"ok", true}, {"user", user}});
        if (!start()) {
            return false;
        }
        const LoginResult result = await(account->signInWithPassword(u"sara"_s, u"secret1"_s));
        await(account->refreshConfig());
        return result.ok && account->state().config.channelLink.size() > 0;
    }
    // True while the window still changes by itself: a slide or fade runs, a layout pass is
    // pending, or a request a dialog sent is under way.
    bool moving() const {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        return animating(window) || !server.idle() || HttpBackendApi::requestsInFlight() > 0;
    }
    // The dialog opened, slid in and laid out, with what it loads on opening loaded.
    Overlay* opened(const DialogCase& dialog) {
        closeAll();
        dialog.open(*this);
        if (!QTest::qWaitFor([&] { return window->overlays().top() != nullptr; }, 5000)) {
            return nullptr;
        }
        (void)waitQuiet([&] { return !moving(); }, std::chrono::milliseconds(50), std::chrono::milliseconds(5000));
        return window->overlays().top();
    }
    // Closes every overlay, also one that a button's action opens a moment later (Enter on the
    // settings' Messages opens the messages once the settings have gone).
    void closeAll() {
        for (int i = 0; i < 3; ++i) {
            window->overlays().dismissAll();
            if (waitQuiet([&] { return window->overlays().isTopmost() && !moving(); }, std::chrono::milliseconds(50),
                          std::chrono::milliseconds(3000))) {
                return;
            }
        }
    }
};

} // namespace quorvia::testing
