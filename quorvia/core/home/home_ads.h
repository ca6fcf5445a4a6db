#pragma once

// core/home internals: the home page's ads.

#include "quorvia/core/home/ad_link.h"

#include <QDateTime>
#include <QObject>
#include <qcorotask.h>

#include <chrono>
#include <optional>

namespace quorvia {

class AccountController;
class HomeHost;
class HomeView;
class PlatformBridge;
class WindowsTunnelController;

// The page's ad decisions: the ad before connecting and after disconnecting, the optional
// placements (only the service's own creatives), and the house banner with its impression,
// click and close reports and its hourly new showing.
class HomeAds : public QObject {
    Q_OBJECT
public:
    HomeAds(AccountController& account, HomeView& view, PlatformBridge& bridge,
            WindowsTunnelController& tunnel, HomeHost& host);

    // The ad a connect waits for (the tunnel stops first while it shows).
    QCoro::Task<std::optional<AdOutcome>> watchConnectAd(std::optional<std::chrono::milliseconds> timeout);
    // A required placement: nothing (the caller stops) or its nonce and whether it was watched.
    QCoro::Task<std::optional<AdOutcome>>
    watchAd(QString placement, QString title, std::optional<std::chrono::milliseconds> timeout = std::nullopt,
            bool stopTunnelFirst = false);
    // An optional placement: a house creative when the server asks for one and nothing is above
    // the home screen.
    QCoro::Task<void> showPlacement(QString placement);

    // The account changed: a new sign-in loads the banner and shows the app-open placement; a
    // change of the premium or ads flags reloads the banner; a sign-out clears it.
    void accountChanged();
    // One tick in the foreground: true when the banner's hour was over and a new showing started.
    bool hourPassed();
    // The window came back: a new showing unless the banner was closed or is still fresh.
    void renewOnReturn();

    const std::optional<HouseCreative>& banner() const { return _banner; }
    bool bannerImpressionPending() const { return _banner && _bannerImpressionPending; }
    void bannerTapped();
    void bannerClosed();
    void bannerDrawn();

private:
    bool _optionalAdAllowed(const QString& placement) const;
    QCoro::Task<void> _loadBanner(bool newShowing = false);
    void _clearBanner();
    bool _bannerAged() const;
    QString _currentAdUserKey() const;
    QCoro::Task<void> _afterSignedInSequence(QString name);
    void _reportAdEvent(const QString& nonce, const QString& event);

    AccountController& _account;
    HomeView& _view;
    PlatformBridge& _bridge;
    WindowsTunnelController& _tunnel;
    HomeHost& _host;

    bool _adShowing = false;
    int _adSeq = 0;
    std::optional<HouseCreative> _banner;
    QString _bannerNonce;
    std::optional<QDateTime> _bannerShownAt;
    bool _bannerClosed = false;
    int _bannerSeq = 0;
    int _bannerTicks = 0;
    bool _bannerImpressionPending = false; // a new impression waits for the screen to draw it
    QString _signedInFor;
    QString _adUserKey;
};

} // namespace quorvia
