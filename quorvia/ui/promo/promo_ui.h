#pragma once

// The ads and promotion overlays: the full-window house-ad layer, the external-ad dialog, the
// upsell, the after-purchase invitation and the share dialog. Every one is an overlay of the
// window's OverlayHost and completes when it closes.

#include "quorvia/base/clock.h"
#include "quorvia/core/backend/backend_records.h"
#include "quorvia/core/backend/commerce_records.h"
#include "quorvia/core/home/ad_countdown.h"
#include "quorvia/core/home/ad_link.h"
#include "quorvia/ui/overlay/overlay_host.h"

#include <QTimer>
#include <QUrl>
#include <qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quorvia {

class AccountController;
class PlatformBridge;

// Opens a link in the browser (the platform bridge's openUrl).
using UrlOpener = std::function<QCoro::Task<void>(QString)>;

// The house-ad layer: picture, title, body, call to action and a close button that waits for the
// creative's countdown. Only its close button closes it (with true); outside clicks are refused.
class HouseAdView : public Overlay {
    Q_OBJECT
public:
    // The bridge opens the call to action (a long-lived object that outlives the layer).
    HouseAdView(PlatformBridge& bridge, HouseCreative creative, QString baseUrl,
                std::function<void(QString)> onEvent, Clock clock = systemClock());

    qint64 left() const { return _countdown.left(); }
    // One tick of the countdown timer (public so tests can fire a late one).
    void _tick();

protected:
    void opened() override;
    void languageChanged() override;

private:
    void _showCountdown();

    PlatformBridge& _bridge;
    HouseCreative _creative;
    std::function<void(QString)> _onEvent;
    Clock _clock;
    AdCountdown _countdown;
    QTimer _timer;
    QLabel* _title = nullptr;
    QPushButton* _cta = nullptr;
    QPushButton* _close = nullptr;
    std::optional<QUrl> _ctaLink;
};

// Reports "shown", shows the layer modally and completes with true when it was closed through its
// close button, false otherwise.
QCoro::Task<bool> showHouseAd(OverlayHost& host, PlatformBridge& bridge, HouseCreative creative, QString baseUrl,
                              std::function<void(QString)> onEvent, Clock clock = systemClock());

// The external-ad dialog: the ad opens in the browser while the dialog counts down the watching
// time; "Get Premium" leaves it for the purchase flow.
class AdDialog : public Overlay {
    Q_OBJECT
public:
    // The bridge opens the ad (a long-lived object that outlives the dialog).
    AdDialog(PlatformBridge& bridge, std::optional<QUrl> link, qint64 watchSeconds, QString title,
             std::function<void()> onPurchase, Clock clock = systemClock());

    qint64 left() const { return _countdown.left(); }
    bool openFailed() const { return _openFailed; }
    void _tick();

protected:
    void opened() override;
    void languageChanged() override;

private:
    static QCoro::Task<void> _open(QPointer<AdDialog> self);
    void _build();
    void _showState();

    PlatformBridge& _bridge;
    std::optional<QUrl> _link;
    QString _titleText;
    std::function<void()> _onPurchase;
    Clock _clock;
    AdCountdown _countdown;
    QTimer _timer;
    bool _openFailed = false;
    QLabel* _title = nullptr;
    QLabel* _note = nullptr;
    QLabel* _pitch = nullptr;
    QPushButton* _openAd = nullptr;
    QPushButton* _premium = nullptr;
    QPushButton* _close = nullptr;
};

// Completes with true only when the dialog was closed with "Close ad and continue".
QCoro::Task<bool> showAdDialog(OverlayHost& host, PlatformBridge& bridge, std::optional<QUrl> link,
                               qint64 watchSeconds, std::function<void()> onPurchase, QString title,
                               Clock clock = systemClock());

// The upsell: why the free user cannot connect, Premium's benefits, the free offers to claim, and
// "See plans" (closes, then runs openPurchase).
QCoro::Task<void> showUpsell(OverlayHost& host, AccountController& account,
                             std::function<QCoro::Task<void>()> openPurchase);

// The invitation to the channel after a purchase; shows nothing without a channel link.
QCoro::Task<void> showAfterPurchase(OverlayHost& host, PublicConfig config, UrlOpener openUrl);

// "Tell a friend": the share message to copy or send through Telegram's web share address.
QCoro::Task<void> showShareDialog(OverlayHost& host, PublicConfig config, UrlOpener openUrl);

} // namespace quorvia
