#pragma once

#include "quorvia/core/home/ad_link.h"

#include <QString>
#include <QUrl>
#include <qcorotask.h>

#include <functional>
#include <optional>

namespace quorvia {

// How the home page reaches the screen. The widget home screen implements it; tests use a
// scripted fake. Every awaitable call completes when its dialog or layer has closed; a view
// that goes away meanwhile completes them with their "not done" value (false / nothing).
class HomeView {
public:
    virtual ~HomeView() = default;

    // A short notice at the bottom of the window for four seconds; the newest replaces the
    // one showing at once. Ignored while the page is not shown.
    virtual void showMessage(const QString& text) = 0;
    // The sign-in dialog; true only after a successful sign-in or registration.
    virtual QCoro::Task<bool> showLoginDialog() = 0;
    // The upsell dialog (the allowance is used up); completes when it closes.
    virtual QCoro::Task<void> openUpsell() = 0;
    // The purchase dialog; completes when it closes.
    virtual QCoro::Task<void> openPurchase() = 0;
    // The full-window house-ad layer. Calls onEvent("shown") first, then "click"/"close" as they
    // happen; true only when the layer was closed through its close button.
    virtual QCoro::Task<bool> showHouseAd(HouseCreative creative, std::function<void(QString)> onEvent) = 0;
    // The external-ad dialog; true only when closed with "Close ad and continue". Its
    // "Get Premium" closes it with false and then calls onPurchase.
    virtual QCoro::Task<bool> showAdDialog(std::optional<QUrl> link, int watchSeconds, QString title,
                                           std::function<void()> onPurchase) = 0;
    // True when no dialog, sheet or other layer is open above the home screen.
    virtual bool homeIsTopmost() const = 0;
    // False once the page has been taken off the screen (process end, or a test's teardown).
    virtual bool pageShown() const = 0;
    // The page's state changed; redraw once.
    virtual void repaint() = 0;
};

} // namespace quorvia
