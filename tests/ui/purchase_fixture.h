#pragma once

// Shared set-up of the purchase dialog tests: a signed-in account controller over the scripted
// server with a chosen public configuration, a bridge that records the links it is asked to
// open, and the dialog's state object on the fixture's clock.

#include "quorvia/ui/purchase/purchase_state.h"
#include "tests/core/lease_fixture.h"

#include <QStringList>

#include <memory>

namespace quorvia::testing {

// The shared fake bridge records every link in `opened`.
using RecordingBridge = FakeBridge;

inline Json plan(qint64 id, qint64 days, double usd, qint64 toman = 0, const std::string& name = {}) {
    return Json{{"id", id},
                {"name", name.empty() ? "Plan " + std::to_string(id) : name},
                {"days", days},
                {"price_usd", usd},
                {"price_toman", toman}};
}

inline Json option(const std::string& code, const std::string& network = {}, std::optional<double> minUsd = {},
                   const std::string& name = {}) {
    Json o{{"code", code}, {"name", name}, {"network", network}};
    if (minUsd) {
        o["min_usd"] = *minUsd;
    }
    return o;
}

// The payment member of the configuration.
inline Json gateway(Json options = Json::array({option("USDT", "TRC20")})) {
    return Json{{"mode", "plisio"}, {"available", true}, {"options", std::move(options)}};
}
inline Json manualWallet(const std::string& network = "TRC20") {
    return Json{{"mode", "manual"}, {"available", true}, {"network", network}};
}
inline Json bankOnly() {
    return Json{{"mode", "off"}, {"available", false}, {"bank", {{"available", true}}}};
}

struct PurchaseFixture : LeaseFixture {
    AccountController* account = nullptr;
    RecordingBridge links;
    std::unique_ptr<PurchaseState> state;
    int closes = 0;
    std::optional<bool> closedWith;
    QStringList toasts;

    PurchaseFixture(Json plans, Json payment) {
        account = &signedIn(freeUser(60));
        configure(std::move(plans), std::move(payment));
        state = std::make_unique<PurchaseState>(*account, links, clock.clock());
        state->onClose = [this](bool result) {
            ++closes;
            closedWith = result;
        };
        state->onToast = [this](QString text) { toasts.append(text); };
        state->initState();
    }
    ~PurchaseFixture() {
        // Let any request still running come back before the objects die.
        if (state && state->open()) {
            (void)QTest::qWaitFor([this] { return !state->_busy && !state->_checking(); }, 5000);
        }
        state.reset();
    }

    void configure(Json plans, Json payment) {
        server.script("GET", "/api/public/config", 200, Json{{"ok", true}, {"plans", plans}, {"payment", payment}});
        await(account->refreshConfig());
    }

    double now() const { return epochSeconds(clock.clock()); }

    // A created-invoice answer for `invoice`.
    void scriptCreate(const Json& invoice) {
        server.script("POST", "/api/payments/create", 200, Json{{"ok", true}, {"invoice", invoice}});
    }
    void scriptStatus(const Json& invoice, int delayMs = 0) {
        server.script("GET", "/api/payments/status",
                      Answer::json(200, Json{{"ok", true}, {"invoice", invoice}}).after(delayMs));
    }
    int statusRequests() const { return server.count("GET", "/api/payments/status"); }

    // Creates an invoice with the plan step's button and waits for the answer.
    void create() { await(state->_create()); }

    Json cryptoInvoice(const std::string& id = "ZN0001", const std::string& status = "pending",
                       double expiresIn = 1800) const {
        return Json{{"order_id", id},          {"status", status},
                    {"amount_usd", 5},         {"currency", "USDT"},
                    {"crypto_amount", "5.00"}, {"invoice_url", "https://pay.example/" + id},
                    {"source", "plisio"},      {"plan_name", "Monthly"},
                    {"expires_at", now() + expiresIn}};
    }
    Json manualInvoice(const std::string& id = "ZN0002") const {
        return Json{{"order_id", id},         {"status", "pending"},   {"amount_usd", 5},
                    {"currency", "USDT"},     {"crypto_amount", "5.00"}, {"wallet_hash", "TQx9wallet"},
                    {"source", "manual"},     {"plan_name", "Monthly"}, {"expires_at", now() + 1800}};
    }
    Json bankInvoice(const std::string& id = "ZN0003", const std::string& url = "https://bank.example/pay/ZN0003",
                     const std::string& status = "pending") const {
        return Json{{"order_id", id},         {"status", status},   {"amount_toman", 1200000},
                    {"currency", "IRT"},      {"invoice_url", url}, {"source", "bank"},
                    {"method", "bank"},       {"plan_name", "Monthly"}, {"expires_at", now() + 1800}};
    }
};

} // namespace quorvia::testing
