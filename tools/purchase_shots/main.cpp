// zentrel-purchase-shots: the purchase dialog in its states (plans, currency, wallet and gateway
// invoices, bank invoice, lapsed invoice, gift code), rendered offscreen to DIR/purchase-*-<lang>.png.
// The account signs in at a scripted account server on 127.0.0.1, which serves the made-up plans as
// its configuration; the invoices are set on the dialog directly, and no link is ever opened.
//
//   zentrel-purchase-shots --lang fa|en --out DIR
#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/state/app_store.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/core/tunnel/tunnel_interface.h"
#include "quorvia/platform/data_protector.h"
#include "quorvia/ui/overlay/overlay_host.h"
#include "quorvia/ui/purchase/purchase_ui.h"
#include "quorvia/ui/theme/components.h"
#include "quorvia/ui/theme/theme.h"
#include "tools/shot_support/scripted_account.h"
#include "tools/shot_support/shot_support.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <qcorotimer.h>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;
using namespace quorvia;

namespace {



// The yearly plan has an empty description, so the plan list also shows a card without one.
// Invoices built in shots() repeat these names and prices by hand; change both together.
Json plansJson(bool fa) {
    return Json::array({
        {{"id", 1}, {"name", fa ? "ماهانه" : "Monthly"}, {"days", 30}, {"price_usd", 4.99},
         {"price_toman", 290000}, {"description", fa ? "یک ماه بدون محدودیت" : "One month, no limits"}},
        {{"id", 2}, {"name", fa ? "سه‌ماهه" : "Quarterly"}, {"days", 90}, {"price_usd", 12.99},
         {"price_toman", 750000}, {"description", fa ? "سه ماه بدون محدودیت" : "Three months, no limits"}},
        {{"id", 3}, {"name", fa ? "سالانه" : "Yearly"}, {"days", 365}, {"price_usd", 39.99},
         {"price_toman", 2300000}, {"description", ""}},
    });
}

// The minimums split the plans: at 4.99 the monthly plan is below both TRX (5) and BTC (20), the
// quarterly at 12.99 is below BTC only, and the yearly at 39.99 clears both. USDT has no minimum
// and BTC no network.
Json gatewayPayment() {
    return Json{{"mode", "plisio"},
                {"available", true},
                {"options", Json::array({{{"code", "USDT"}, {"name", "Tether"}, {"network", "TRC20"}},
                                         {{"code", "TRX"}, {"name", "Tron"}, {"network", "TRC20"}, {"min_usd", 5}},
                                         {{"code", "BTC"}, {"name", "Bitcoin"}, {"min_usd", 20}}})}};
}

// The account server's configuration: the plans, `payment` and the support link.
QCoro::Task<void> configure(AccountController& account, shots::ScriptedServer& server, Json payment, bool fa) {
    Json config = Json::object();
    config["plans"] = plansJson(fa);
    config["payment"] = std::move(payment);
    config["support"] = Json::object();
    config["support"]["telegram"] = "https://t.me/zentrel_help";
    // serveConfig() adds "ok", refreshes the account and waits for the requests to end (8 s at
    // most), so a dialog made after this call starts from the new plans and payment.
    co_await shots::serveConfig(account, server, std::move(config));
}

bool save(QWidget* window, const QString& file) {
    // grab() paints the widget with its children, so the picture includes the overlay host and the
    // dialog open in it.
    if (!window->grab().toImage().save(file, "PNG")) {
        std::fprintf(stderr, "purchase-shots: cannot write %s\n", qPrintable(file));
        return false;
    }
    return true;
}

// Unix time in seconds, the unit of the invoices' "expires_at"; dividing as a double keeps the
// milliseconds.
double nowSeconds() {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// Makes one picture of a fresh dialog set up by `prepare`.
struct Shooter {
    // The references are borrowed: the objects belong to main() and must outlive every suspended
    // shoot().
    QWidget& window;
    OverlayHost& host;
    AccountController& account;
    shots::ScriptedServer& server;
    PlatformBridge& bridge;
    QString dir;
    QString lang;
    // Stays false once a picture could not be written; it becomes the process's exit code.
    bool ok = true;

    // The arguments are taken by value so that the coroutine frame holds its own copies across the
    // waits below.
    QCoro::Task<void> shoot(QString name, Json payment, std::function<void(PurchaseDialog&)> prepare) {
        co_await configure(account, server, payment, lang == u"fa"_s);
        PurchaseDialogOptions options;
        options.pollInterval = std::chrono::hours(1); // no status requests while the picture is made
        auto* dialog = new PurchaseDialog(account, bridge, options);
        // The dialog may be deleted while this coroutine sleeps; the QPointer then turns null, and
        // both the picture and dismiss() are skipped instead of touching a dead object.
        QPointer<PurchaseDialog> guard(dialog);
        host.open(dialog);
        prepare(*dialog);
        // Several prepare functions assign state fields such as _step and _invoice directly, so
        // the refresh has to follow them for the dialog to show the new values.
        dialog->refresh();
        // Sleeping hands control back to the event loop, which needs to run for the dialog to be
        // laid out and painted before the grab.
        co_await QCoro::sleepFor(std::chrono::milliseconds(400));
        if (guard) {
            // save() stands left of && so that it runs even after an earlier failure. With the
            // name purchase-plans and the language fa, the file is purchase-plans-fa.png.
            ok = save(&window, QDir(dir).filePath(name + u"-"_s + lang + u".png"_s)) && ok;
            guard->dismiss();
        }
        // Gives the event loop time to process the dismissal before the next dialog opens in the
        // same host.
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    }
};



// One picture: the file name without its language suffix, the "payment" part of the configuration,
// and the changes made to the opened dialog.
struct Shot {
    QString name;
    Json payment;
    std::function<void(PurchaseDialog&)> prepare;
};

// `fa` picks only the plan names inside the invoices; tr() follows the loaded locale. Both come
// from the same --lang value in main(), so they agree.
QList<Shot> shots(bool fa) {
    QList<Shot> list;

    // 3 matches the id of the yearly plan in plansJson().
    list.append(Shot{u"purchase-plans"_s, gatewayPayment(), [](PurchaseDialog& d) { d.state().selectPlan(3); }});

    list.append(Shot{u"purchase-method"_s, gatewayPayment(), [](PurchaseDialog& d) { d.state()._toMethod(); }});

    const Json wallet{{"mode", "manual"}, {"available", true}, {"network", "TRC20"}};
    // `fa` is captured by value because the lambda runs after shots() has returned. nowSeconds()
    // is also read only then, so the time spent on earlier pictures does not shorten the
    // countdown.
    list.append(Shot{u"purchase-crypto-invoice"_s, wallet, [fa](PurchaseDialog& d) {
        PurchaseState& s = d.state();
        s._step = PurchaseStep::invoice;
        // The amount is the quarterly price, 12.99. Expiry is 29 * 60 + 41 = 1781 s ahead, so a
        // little over 29 minutes 40 seconds remain when the picture is taken.
        s._invoice = Invoice::fromJson(Json{{"order_id", "ZN7Q4XK2M9PA1BC3DE5F"},
                                            {"status", "pending"},
                                            {"amount_usd", 12.99},
                                            {"currency", "USDT"},
                                            {"crypto_amount", "12.99"},
                                            {"wallet_hash", "TQ5hF7Xk2mNcR8vLp3WzYb6dJ9sGtE4aKq"},
                                            {"source", "manual"},
                                            {"plan_name", fa ? "سه‌ماهه" : "Quarterly"},
                                            {"expires_at", nowSeconds() + 29 * 60 + 41}});
    }});

    list.append(Shot{u"purchase-gateway-invoice"_s, gatewayPayment(), [fa](PurchaseDialog& d) {
        PurchaseState& s = d.state();
        s._toMethod();
        // Set after _toMethod(), so the invoice is the step shown whatever step that call leaves
        // behind.
        s._step = PurchaseStep::invoice;
        // Unlike the wallet invoice, this one carries a payment page address and no wallet_hash.
        s._invoice = Invoice::fromJson(Json{{"order_id", "ZN2B8RT5VW3QK7LM0NP4"},
                                            {"status", "pending"},
                                            {"amount_usd", 4.99},
                                            {"currency", "USDT"},
                                            {"crypto_amount", "4.99"},
                                            {"invoice_url", "http://127.0.0.1:8787/pay/ZN2B8RT5VW3QK7LM0NP4"},
                                            {"source", "plisio"},
                                            {"plan_name", fa ? "ماهانه" : "Monthly"},
                                            {"expires_at", nowSeconds() + 18 * 60 + 5}});
    }});

    // The top-level payment is off and unavailable; only the nested bank entry is available, which
    // leaves bank payment alone on offer.
    const Json bank{{"mode", "off"}, {"available", false}, {"bank", {{"available", true}}}};
    list.append(Shot{u"purchase-bank-invoice"_s, bank, [fa](PurchaseDialog& d) {
        PurchaseState& s = d.state();
        s._step = PurchaseStep::invoice;
        s._invoice = Invoice::fromJson(Json{{"order_id", "ZN9CD4EF6GH8JK1LM3NP"},
                                            {"status", "pending"},
                                            {"amount_toman", 750000},
                                            {"currency", "IRT"},
                                            {"invoice_url", "https://bank.example.org/pay/ZN9CD4EF6GH8JK1LM3NP"},
                                            {"source", "bank"},
                                            {"method", "bank"},
                                            {"plan_name", fa ? "سه‌ماهه" : "Quarterly"},
                                            {"expires_at", nowSeconds() + 14 * 60 + 52}});
        s._message = quorvia::tr(u"Not confirmed yet. If you have just paid, wait a few seconds and check again."_s,
                                 u"هنوز تأیید نشده است. اگر همین الان پرداخت کرده\u200cاید، چند ثانیه صبر کنید و دوباره بررسی کنید."_s);
    }});

    list.append(Shot{u"purchase-lapsed"_s, gatewayPayment(), [fa](PurchaseDialog& d) {
        PurchaseState& s = d.state();
        s._toMethod();
        s._step = PurchaseStep::invoice;
        // The status is still "pending" while the expiry lies 3 s in the past, so only the clock
        // marks this invoice as lapsed.
        s._invoice = Invoice::fromJson(Json{{"order_id", "ZN5KX8QW2ER7TY4UI1OP"},
                                            {"status", "pending"},
                                            {"amount_usd", 4.99},
                                            {"crypto_amount", "4.99"},
                                            {"currency", "USDT"},
                                            {"source", "plisio"},
                                            {"invoice_url", "http://127.0.0.1:8787/pay/ZN5KX8QW2ER7TY4UI1OP"},
                                            {"plan_name", fa ? "ماهانه" : "Monthly"},
                                            {"expires_at", nowSeconds() - 3}});
    }});

    // Payment is off and there is no bank entry. The code and its refusal are written straight
    // into the state, so no code is sent to the server.
    list.append(Shot{u"purchase-gift"_s, Json{{"mode", "off"}}, [](PurchaseDialog& d) {
        d.state()._coupon = u"DEMO-7"_s;
        d.state()._message = quorvia::tr(u"This gift code is not valid."_s, u"کد هدیه نامعتبر است."_s);
    }});
    return list;
}


QCoro::Task<bool> shootPurchaseDialog(QWidget& window, OverlayHost& host, AccountController& account,
                                      shots::ScriptedServer& server, PlatformBridge& bridge, QString dir,
                                      QString lang) {
    Shooter shooter{window, host, account, server, bridge, dir, lang};
    // Kept in a local so that the shots and their prepare functions outlive every suspension in
    // the loop.
    const QList<Shot> all = shots(lang == u"fa"_s);
    // One at a time, since the shots share the window, the host and the account's configuration. A
    // failed picture does not stop the rest.
    for (const Shot& shot : all) {
        co_await shooter.shoot(shot.name, shot.payment, shot.prepare);
    }
    co_return shooter.ok;
}


// The window as the purchase dialog sees it: the paper background under the overlay host.
struct Window {
    explicit Window(int height) {
        root.resize(460, height);
        // Reads the locale, so AppLocale must be loaded before a Window is constructed.
        root.setLayoutDirection(AppLocale::instance().direction());
        auto* outer = new QVBoxLayout(&root);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(new AppBackground(false));
        // Not in the layout, which holds only the background. Being created after it, the host is
        // stacked above it; root owns it as its parent.
        host = new OverlayHost(&root);
        root.show();
    }
    QWidget root;
    OverlayHost* host;
};

using shots::NoTunnel;
using NoBridge = shots::QuietBridge;

QCoro::Task<void> run(Window* window, AccountController* account, shots::ScriptedServer* server,
                      PlatformBridge* bridge, QString out, QString lang) {
    // Signed in as sara.k; the dialogs are then set up directly.
    bool ok = co_await shots::signIn(*account, *server, u"sara.k"_s, Json::object());
    // The pictures are attempted even after a failed sign-in, but the exit code is then 1.
    ok = co_await shootPurchaseDialog(window->root, *window->host, *account, *server, *bridge, out, lang) && ok;
    QCoreApplication::exit(ok ? 0 : 1);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"zentrel-purchase-shots"_s);
    QCommandLineParser parser;
    const QCommandLineOption langOption(u"lang"_s, u"fa or en"_s, u"lang"_s, u"fa"_s);
    const QCommandLineOption outOption(u"out"_s, u"Folder for the PNG files"_s, u"dir"_s, u"screenshots"_s);
    // The smallest window the client supports is 760 high; the default is the client's own.
    const QCommandLineOption heightOption(u"height"_s, u"Window height in pixels"_s, u"px"_s, u"820"_s);
    parser.addOption(langOption);
    parser.addOption(heightOption);
    parser.addOption(outOption);
    parser.addHelpOption();
    parser.process(app);
    // Anything but "en" falls back to Persian, so --lang de gives the fa pictures.
    const QString lang = parser.value(langOption) == u"en"_s ? u"en"_s : u"fa"_s;
    const QString out = parser.value(outOption);
    QDir().mkpath(out);

    // The language comes from a throw-away state file, as the client would read it.
    QTemporaryDir dir;
    QFile state(QDir(dir.path()).filePath(u"app_state.json"_s));
    if (!state.open(QIODevice::WriteOnly)) {
        return 1;
    }
    state.write(lang == u"en"_s ? R"({"lang":"en"})" : R"({"lang":"fa"})");
    // Closing flushes the text to disk before the store opens the same file by name.
    state.close();
    const auto store = AppStore::openNow(state.fileName());
    AppLocale::instance().load(*store);
    QApplication::setLayoutDirection(AppLocale::instance().direction());
    buildAppTheme().apply();

    DataProtectorOptions options;
    options.keyFileOnly = true;
    const auto protector = createDataProtector(dir.path(), options);
    NoTunnel tunnel;
    NoBridge bridge;
    shots::ScriptedServer server;
    // Declared after the objects passed to it, so it is destroyed before them.
    AccountController account(bridge, tunnel, *store, *protector, systemClock(), server.url());
    // toInt() gives 0 for text that is not a number, which the clamp turns into 400; 5000 becomes
    // 2000.
    Window window(std::clamp(parser.value(heightOption).toInt(), 400, 2000));
    // Started from a timer because QCoreApplication::exit(), which ends the run, works only once
    // exec() is running. Capturing locals by reference holds because main() stays in exec() until
    // then.
    QTimer::singleShot(100, &app, [&] { shots::startRun(run(&window, &account, &server, &bridge, out, lang)); });
    return QApplication::exec();
}
