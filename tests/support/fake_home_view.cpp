/*
 * Plays the user for code that opens dialogs: each method records its call and finishes without
 * suspending, and those that return an answer normally take it from a queue filled by the test.
 */
#include "tests/support/fake_home_view.h"

namespace quorvia::testing {

namespace {
// Each queued answer is used once, in order; an empty queue gives `fallback`.
bool take(std::deque<bool>& queue, bool fallback) {
    if (queue.empty()) {
        return fallback;
    }
    const bool value = queue.front();
    queue.pop_front();
    return value;
}
} // namespace

QCoro::Task<bool> FakeHomeView::showLoginDialog() {
    ++loginDialogs;
    co_return take(loginAnswers, false);
}

QCoro::Task<void> FakeHomeView::openUpsell() {
    ++upsells;
    co_return;
}

QCoro::Task<void> FakeHomeView::openPurchase() {
    ++purchases;
    co_return;
}

QCoro::Task<bool> FakeHomeView::showHouseAd(HouseCreative creative, std::function<void(QString)> onEvent) {
    houseAds.append(creative);
    onEvent(QStringLiteral("shown"));
    const bool closed = take(houseAdAnswers, true);
    // "close" is reported before the task finishes, and only for a true answer.
    if (closed) {
        onEvent(QStringLiteral("close"));
    }
    co_return closed;
}

QCoro::Task<bool> FakeHomeView::showAdDialog(std::optional<QUrl> link, int watchSeconds, QString title,
                                             std::function<void()> onPurchase) {
    adDialogs.append({std::move(link), watchSeconds, std::move(title)});
    // Pressing the button bypasses the queue, leaving its answers for later dialogs.
    if (pressGetPremium) {
        if (onPurchase) {
            onPurchase();
        }
        co_return false;
    }
    co_return take(adDialogAnswers, true);
}

} // namespace quorvia::testing
