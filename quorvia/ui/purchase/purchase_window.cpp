// The window's purchase action: sign in first when needed, the purchase dialog, then the step
// after a purchase.
#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/ui/purchase/purchase_parts.h"
#include "quorvia/ui/purchase/purchase_ui.h"
#include "quorvia/ui/shell/main_window.h"
#include "quorvia/ui/shell/overlay_host.h"

#include <qcorotimer.h>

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
    // After a purchase: an invitation to the channel, once the confirmation notice has had its
    // time on screen.
    const QString channel = _account.config.channelLink;
    if (channel.isEmpty()) {
        co_return;
    }
    co_await QCoro::sleepFor(_host->noticeDuration);
    if (!self || _closing) {
        co_return;
    }
    PlatformBridge* bridge = &_bridge;
    _host->showNotice(quorvia::tr(u"Premium is active"_s, u"اشتراک شما فعال شد"_s),
                      quorvia::tr(u"Join the channel"_s, u"پیوستن به کانال"_s),
                      [bridge, channel] { purchase_widgets::openLink(*bridge, channel); });
}

} // namespace quorvia
