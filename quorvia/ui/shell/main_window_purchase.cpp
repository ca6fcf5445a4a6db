// The window's purchase action: sign in first when needed, the purchase dialog, then the
// after-purchase dialog.
#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/ui/promo/promo_ui.h"
#include "quorvia/ui/purchase/purchase_ui.h"
#include "quorvia/ui/shell/main_window.h"
#include "quorvia/ui/overlay/overlay_host.h"

using namespace Qt::StringLiterals;

namespace quorvia {

QCoro::Task<void> MainWindow::openPurchase() {
    QPointer self(this);
    if (!_account.signedIn()) {
        const bool signedIn = co_await showLoginDialog();
        if (!self || _closing || !signedIn) {
            co_return;
        }
    }
    const bool bought = co_await showPurchaseDialog(*_host, _account, _bridge);
    if (!self || _closing || !bought) {
        co_return;
    }
    // After a purchase: the invitation to the service's channel.
    PlatformBridge* bridge = &_bridge;
    co_await showAfterPurchase(*_host, _account.state().config,
                               [bridge](QString url) { return bridge->openUrl(std::move(url)); });
}

} // namespace quorvia
