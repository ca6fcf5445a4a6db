#pragma once

// The purchase dialog's logic without pixels: the steps, the payment setups read from the public
// configuration, plan and currency choice, invoice creation, status polling, the countdown, the
// transaction-id submission and gift codes. The widget draws what this class says and turns
// clicks into its calls; it redraws on every changed().

#include "quorvia/base/clock.h"
#include "quorvia/core/backend/backend_records.h"
#include "quorvia/core/backend/commerce_records.h"
#include "quorvia/core/home/app_lifecycle.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace quorvia {

class AccountController;
class BackendResult;
class PlatformBridge;

enum class PurchaseStep { plan, method, invoice };

// One currency tile of the method step.
struct MethodTile {
    QString code;
    QString title;
    QString subtitle;
    bool eligible = false; // tappable; an ineligible tile is greyed and its subtitle warns
    bool selected = false;
};

// Lives as long as the dialog. Every coroutine checks after each wait that the object still
// exists and the dialog is still open (`dispose` not called), so a late answer changes nothing.
class PurchaseState : public QObject {
    Q_OBJECT
public:
    // Reads the configuration from `account` on every use (it does not listen to it).
    PurchaseState(AccountController& account, PlatformBridge& bridge, Clock clock = systemClock(),
                  QObject* parent = nullptr);
    ~PurchaseState() override;

    // Closes the dialog with a result (true: a confirmed payment or a redeemed gift code).
    std::function<void(bool)> onClose;
    // A short notice at the bottom of the window.
    std::function<void(QString)> onToast;
    std::chrono::milliseconds pollInterval{8000};
    std::chrono::milliseconds tickInterval{1000};

    // Text fields of the dialog.
    QString _coupon;
    QString _txId;

    PurchaseStep _step = PurchaseStep::plan;
    std::optional<qint64> _planId;
    QString _currency;
    std::optional<Invoice> _invoice;
    QString _message;
    bool _busy = false;
    bool _done = false;
    // A status request runs. Counted, so that a button check overlapping a silent one keeps it
    // set until both have ended.
    bool _checking() const { return _checksRunning > 0; }

    // The payment setup, derived from the configuration on every call.
    const PaymentInfo& pay() const;
    bool _cryptoOn() const;
    bool _bankOn() const;
    bool _plisio() const;
    bool _hasMethodStep() const;
    bool purchaseOn() const { return _cryptoOn() || _bankOn(); }
    QList<Plan> _plans() const;
    std::optional<Plan> _plan() const;
    std::optional<qint64> _bestValueId() const;

    // Stepper: the labels in order and the position of the current step.
    QStringList stepLabels() const;
    int stepPosition() const;

    // Plan cards.
    QString planPrice(const Plan& plan) const;
    // "≈ … / month" for plans of 60 days or more.
    std::optional<QString> monthlyPrice(const Plan& plan) const;
    QString planButtonText() const;
    bool planButtonEnabled() const { return !_busy && _planId.has_value(); }

    // Method step.
    static bool eligible(const PayOption& option, const Plan& plan);
    MethodTile _methodTile(const PayOption& option, bool eligible) const;
    QList<MethodTile> methodTiles() const;
    bool anyEligible() const;
    bool createEnabled() const { return !_busy && !_currency.isEmpty() && anyEligible(); }

    // Invoice step, for the held invoice.
    bool manual() const;
    bool lapsed() const;
    QString remaining() const;
    QString amountText() const;
    QString lapsedNote() const;
    // The link the "open payment" button opens, or nothing (no button then).
    std::optional<QString> paymentLink() const;
    QString backText() const;

    // The link check for bank pages: https with a host and no user information, as normalised
    // text. A plain http link passes only when both it and the account server are on loopback
    // (the local demo server).
    std::optional<QString> _safeBankUrl(const QString& text) const;
    // The failure text of an invoice creation.
    static QString _createError(const BackendResult& answer);
    // A Toman amount from JSON: a number truncated, a text parsed as a decimal, else 0.
    static qint64 _tomanOf(const Json& value);

    // Actions.
    void initState();
    void selectPlan(qint64 id);
    void selectCurrency(const QString& code);
    void _toMethod();
    void back();
    QCoro::Task<void> _create();
    QCoro::Task<void> _check(bool silent = false);
    QCoro::Task<void> _submitTx();
    void _startOver();
    QCoro::Task<void> _redeem();
    void didChangeAppLifecycleState(AppLifecycle state);
    // Opens the payment page in the browser without waiting. When no browser can start, the link
    // goes on the clipboard and a short notice says so, so the user can paste it by hand.
    void openPaymentPage(const QString& url);
    // The dialog closes: timers stop, and nothing changes any more.
    void dispose();

    bool open() const { return _open; }
    bool timersRunning() const { return _pollTimer != nullptr; }

Q_SIGNALS:
    // Something the dialog shows changed (also once a second while an invoice is shown).
    void changed();

private:
    void _startTimers();
    void _stopTimers();
    QCoro::Task<void> _openLink(QString url);
    // Closes with true, then shows `text` as a short notice.
    void _closeWithNotice(const QString& text);
    bool _aliveAfterWait() const { return _open; }

    AccountController& _account;
    PlatformBridge& _bridge;
    Clock _clock;
    bool _open = true;
    int _checksRunning = 0;
    std::unique_ptr<QTimer> _pollTimer;
    std::unique_ptr<QTimer> _tickTimer;
};

} // namespace quorvia
