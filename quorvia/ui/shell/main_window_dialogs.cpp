// The window's dialogs that the home page opens through its HomeView: the sign-in dialog and
// the purchase dialog. The ad layers and the upsell live with the promotion screens.
#include "quorvia/ui/account/login_dialog.h"
#include "quorvia/ui/shell/main_window.h"
#include "quorvia/ui/overlay/overlay_host.h"

namespace quorvia {

QCoro::Task<bool> MainWindow::showLoginDialog() {
    co_return co_await quorvia::showLoginDialog(*_host, _account);
}

// openPurchase: ui/purchase/purchase_window.cpp.

} // namespace quorvia
