#pragma once

// The Premium purchase dialog, an overlay card of the window: plans, the cryptocurrency choice,
// crypto and bank invoices with their status polling, and gift codes. Its logic is PurchaseState;
// this widget draws it and turns clicks into its calls.

#include "quorvia/base/clock.h"
#include "quorvia/ui/purchase/purchase_state.h"
#include "quorvia/ui/overlay/overlay_host.h"

#include <QPointer>
#include <qcorotask.h>

#include <chrono>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace quorvia {

class AccountController;
class FitScrollArea;
class PlatformBridge;

struct PurchaseDialogOptions {
    Clock clock = systemClock();
    std::chrono::milliseconds pollInterval{8000};
    std::chrono::milliseconds tickInterval{1000};
};

// Refreshes the public configuration first, then shows the dialog over `host`. True only when it
// closed after a confirmed payment or a redeemed gift code (also when another overlay was on top
// of it then); "Close", a click outside or the host going away give false.
QCoro::Task<bool> showPurchaseDialog(OverlayHost& host, AccountController& account, PlatformBridge& bridge,
                                     PurchaseDialogOptions options = {});

class PurchaseDialog : public Overlay {
    Q_OBJECT
public:
    PurchaseDialog(AccountController& account, PlatformBridge& bridge, PurchaseDialogOptions options = {});
    ~PurchaseDialog() override;

    PurchaseState& state() { return _state; }
    // Draws the state anew (the state's changed() does this on its own).
    void refresh();
    // The gift-code tile is open (it always is while online purchase is off).
    bool giftExpanded() const;
    void setGiftExpanded(bool expanded);

protected:
    void opened() override;
    void languageChanged() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A fingerprint of what the content shows apart from the countdown: the content is rebuilt
    // only when it changes, the countdown label is updated in place every second.
    QString _shapeKey() const;
    void _rebuild();
    void _onStateChanged();
    void _reportLifecycle();

    QWidget* _planStep();
    QWidget* _methodStep();
    QWidget* _invoiceStep();
    QWidget* _cryptoInvoice();
    QWidget* _bankInvoice();
    QWidget* _lapsedView(const QString& note, const QString& noteId);
    QWidget* _amountBox(bool bank);
    QWidget* _waitingLine();
    QWidget* _giftCode(bool collapsible);

    AccountController& _account;
    PlatformBridge& _bridge;
    PurchaseState _state;
    FitScrollArea* _scroll = nullptr;
    QLabel* _title = nullptr;
    QLabel* _accountLine = nullptr;
    QPushButton* _closeButton = nullptr;
    QPointer<QLabel> _validity; // the countdown of the shown invoice
    QPointer<QAbstractButton> _mainAction; // what Enter does in the step shown
    QString _shownKey;
    bool _giftOpen = false;
    std::optional<AppLifecycle> _lifecycle;
};

} // namespace quorvia
