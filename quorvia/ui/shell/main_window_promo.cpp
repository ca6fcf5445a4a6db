// The window's ad layers and the upsell: the home page opens them through its HomeView.
#include "quorvia/core/account/account_controller.h"
#include "quorvia/ui/promo/promo_ui.h"
#include "quorvia/ui/shell/main_window.h"
#include "quorvia/ui/overlay/overlay_host.h"

namespace quorvia {

// Shows the upsell on the overlay host, with a purchase action that leads back to openPurchase().
// A closing window opens nothing.
QCoro::Task<void> MainWindow::openUpsell() {
    if (_closing) {
        co_return;
    }
    QPointer<MainWindow> self(this);
    // The action may be called after the window has gone, hence the guarded pointer; it then
    // returns a task that finishes at once. As a local it lives in this coroutine's frame until
    // the upsell ends.
    const std::function<QCoro::Task<void>()> purchase = [self]() -> QCoro::Task<void> {
        return self ? self->openPurchase() : []() -> QCoro::Task<void> { co_return; }();
    };
    co_await showUpsell(*_host, _account, purchase);
}

QCoro::Task<bool> MainWindow::showHouseAd(HouseCreative creative, std::function<void(QString)> onEvent) {
    if (_closing) {
        co_return false;
    }
    // The callback stays in this coroutine's frame during the await, and no member is read after
    // it.
    const bool closed = co_await quorvia::showHouseAd(*_host, _bridge, std::move(creative), _account.backendUrl(), onEvent);
    co_return closed;
}

QCoro::Task<bool> MainWindow::showAdDialog(std::optional<QUrl> link, int watchSeconds, QString title,
                                           std::function<void()> onPurchase) {
    if (_closing) {
        co_return false;
    }
    const bool watched = co_await quorvia::showAdDialog(*_host, _bridge, std::move(link), watchSeconds, onPurchase,
                                                        std::move(title));
    co_return watched;
}

} // namespace quorvia
