#pragma once

#include "quorvia/core/home/home_view.h"

#include <QStringList>

#include <deque>

namespace quorvia::testing {

// A scripted HomeView: records every message and dialog request, and answers dialogs with the
// values a test queued (defaults when the queue is empty).
class FakeHomeView : public HomeView {
public:
    struct AdDialogCall {
        std::optional<QUrl> link;
        int watchSeconds = 0;
        QString title;
    };

    void showMessage(const QString& text) override { messages.append(text); }
    QCoro::Task<bool> showLoginDialog() override;
    QCoro::Task<void> openUpsell() override;
    QCoro::Task<void> openPurchase() override;
    QCoro::Task<bool> showHouseAd(HouseCreative creative, std::function<void(QString)> onEvent) override;
    QCoro::Task<bool> showAdDialog(std::optional<QUrl> link, int watchSeconds, QString title,
                                   std::function<void()> onPurchase) override;
    bool homeIsTopmost() const override { return topmost; }
    bool pageShown() const override { return shown; }
    void repaint() override { ++repaints; }

    QString lastMessage() const { return messages.isEmpty() ? QString() : messages.last(); }

    // Answers, consumed in order.
    std::deque<bool> loginAnswers;    // default false
    std::deque<bool> houseAdAnswers;  // default true
    std::deque<bool> adDialogAnswers; // default true
    bool pressGetPremium = false;     // the ad dialog answers false and calls onPurchase
    bool topmost = true;
    bool shown = true;

    QStringList messages;
    int loginDialogs = 0;
    int upsells = 0;
    int purchases = 0;
    int repaints = 0;
    QList<HouseCreative> houseAds;
    QList<AdDialogCall> adDialogs;
};

} // namespace quorvia::testing
