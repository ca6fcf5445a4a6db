// The home page's ads: the connect ad, required and optional placements, the banner, and the
// reaction to the signed-in account.
#include "quorvia/core/home/home_ads.h"
#include "quorvia/base/fire_and_forget.h"
#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/home/home_host.h"
#include "quorvia/core/home/home_view.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/core/tunnel/tunnel_controller.h"

using namespace Qt::StringLiterals;

namespace quorvia {

// Decides when the home page shows ads, by asking the account controller for a slot and handing
// the answer to the view. Connect, disconnect and optional ads share one showing flag and one
// request counter, so a newer request makes an older waiting one give up. The banner has its own
// counter and moves from loaded, through drawn, to clicked, closed or replaced. Account changes,
// ticks and window returns start its reloads in the background. Since the page can vanish during a
// wait, coroutines check a guarded pointer before touching members again.
HomeAds::HomeAds(AccountController& account, HomeView& view, PlatformBridge& bridge,
                 WindowsTunnelController& tunnel, HomeHost& host)
    : _account(account), _view(view), _bridge(bridge), _tunnel(tunnel), _host(host) {}

QCoro::Task<std::optional<AdOutcome>>
HomeAds::watchConnectAd(std::optional<std::chrono::milliseconds> timeout) {
    co_return co_await watchAd(u"before_connect"_s,
                               quorvia::tr(u"Ad before connecting"_s, u"تبلیغ قبل از برقراری اتصال"_s),
                               timeout, true);
}

// An empty result tells the caller to stop, while an outcome with an empty nonce tells it to go on
// without an ad.
QCoro::Task<std::optional<AdOutcome>> HomeAds::watchAd(QString placement, QString title,
                                                       std::optional<std::chrono::milliseconds> timeout,
                                                       bool stopTunnelFirst) {
    if (_adShowing) {
        co_return AdOutcome{};
    }
    QPointer self(this);
    const int seq = ++_adSeq;
    const BackendResult answer = co_await _account.adSlot(placement, timeout);
    // The pointer is tested first because the other tests read members. A request begun later has
    // raised the counter, so this answer is stale.
    if (!self || !_host.shown() || _adSeq != seq || _adShowing) {
        co_return std::nullopt;
    }
    if (!answer.ok()) {
        // These two codes concern the session itself, so the caller must stop instead of going on
        // without an ad.
        if (answer.code() == u"device_replaced"_s || answer.code() == u"session_revoked"_s) {
            _host.showMessage(answer.message());
            co_return std::nullopt;
        }
        co_return AdOutcome{}; // no ad; the caller goes on
    }
    const AdSlot slot = AdSlot::fromJson(answer.data());
    if (!slot.required) {
        // The nonce is still handed back when nothing has to be watched, since the connect flow
        // passes it to the authorize call.
        co_return AdOutcome{slot.nonce, false};
    }
    ScopedFlag showing(self, _adShowing);
    // The tunnel goes down before its permit is ended, and the pointer is tested between the two
    // because stopping can outlast the page.
    if (stopTunnelFirst && _tunnel.status()) {
        // The ad opens with the VPN off.
        co_await _tunnel.stop();
        if (!self) {
            co_return std::nullopt;
        }
        co_await _account.stopConnection();
    }
    if (!self || !_host.shown()) {
        co_return std::nullopt;
    }
    if (!slot.house) {
        // The slot's own time wins, then the user's countdown, then 5. With no slot time and a
        // user countdown of 15, the dialog gets 15; with no user either, it gets 5.
        const int seconds = slot.minWatchSeconds    ? *slot.minWatchSeconds
                            : _account.state().user ? _account.state().user->adCountdownSeconds
                                                    : 5;
        // Callbacks are named before the await: g++ 12 destroys a closure temporary of a co_await
        // operand twice.
        const std::function<void()> onPurchase = [self] {
            if (self) {
                fireAndForget(self->_view.openPurchase());
            }
        };
        const std::optional<QUrl> link = parseAdUrl(slot.url);
        const bool watched = co_await _view.showAdDialog(link, seconds, title, onPurchase);
        if (!self || !watched || !_host.shown()) {
            co_return std::nullopt;
        }
        co_return AdOutcome{slot.nonce, true};
    }
    // The callback holds its own copy of the nonce, so its reports stay tied to this ad.
    const QString nonce = slot.nonce;
    const std::function<void(QString)> onEvent = [self, nonce](QString event) {
        if (self) {
            self->_reportAdEvent(nonce, event);
        }
    };
    const HouseCreative creative = *slot.house;
    const bool closed = co_await _view.showHouseAd(creative, onEvent);
    if (!self || !closed) {
        co_return std::nullopt;
    }
    co_return AdOutcome{nonce, true};
}

void HomeAds::_reportAdEvent(const QString& nonce, const QString& event) {
    // Reported in the background; the account controller ignores every failure.
    fireAndForget(_account.adEvent(nonce, event));
}

bool HomeAds::_optionalAdAllowed(const QString& placement) const {
    if (!_host.shown() || !_account.signedIn() || _adShowing) {
        return false;
    }
    if (placement == u"app_open"_s && _host.connectionActive()) {
        return false;
    }
    return _view.homeIsTopmost();
}

QCoro::Task<void> HomeAds::showPlacement(QString placement) {
    if (!_optionalAdAllowed(placement)) {
        co_return;
    }
    QPointer self(this);
    const int seq = ++_adSeq;
    const BackendResult answer = co_await _account.adSlot(placement, std::nullopt);
    if (!self || _adSeq != seq || !answer.ok()) {
        co_return;
    }
    const AdSlot slot = AdSlot::fromJson(answer.data());
    // The conditions are tested again because the user may have connected, signed out or opened
    // another screen while the slot was being fetched.
    if (!slot.required || !_optionalAdAllowed(placement) || !slot.house || !_host.shown()) {
        co_return; // optional placements never show an external ad
    }
    ScopedFlag showing(self, _adShowing);
    const QString nonce = slot.nonce;
    const std::function<void(QString)> onEvent = [self, nonce](QString event) {
        if (self) {
            self->_reportAdEvent(nonce, event);
        }
    };
    const HouseCreative creative = *slot.house;
    co_await _view.showHouseAd(creative, onEvent);
}

QCoro::Task<void> HomeAds::_loadBanner(bool newShowing) {
    if (!_account.signedIn()) {
        co_return;
    }
    QPointer self(this);
    const int seq = ++_bannerSeq;
    _bannerTicks = 0;
    const BackendResult answer = co_await _account.adSlot(u"home_banner"_s, std::nullopt);
    if (!self || !_host.shown() || _bannerSeq != seq || !answer.ok()) {
        co_return;
    }
    const AdSlot slot = AdSlot::fromJson(answer.data());
    const std::optional<HouseCreative> creative = slot.required ? slot.house : std::nullopt;
    // A plain reload that returns the creative already on display continues the same impression:
    // nonce, start time and report state stay. If banner 7 comes back as 7, nothing is reported
    // anew; with newShowing set, the same 7 counts as a fresh impression.
    const bool sameImpression = !newShowing && creative && _banner && _banner->id == creative->id;
    const bool fresh = creative && !sameImpression;
    _bannerClosed = false;
    _banner = creative;
    if (!sameImpression) {
        _bannerNonce = slot.nonce;
    }
    if (fresh) {
        _bannerShownAt = _host.now();
    }
    if (fresh) {
        _bannerImpressionPending = true; // reported once the screen has really drawn it
    }
    _host.repaint();
}

void HomeAds::_clearBanner() {
    // Raising the counter makes a banner request still under way drop its answer, so it cannot
    // bring back what was just cleared.
    ++_bannerSeq;
    _banner.reset();
    _bannerNonce.clear();
    _bannerShownAt.reset();
    _bannerClosed = false;
    _bannerImpressionPending = false;
}

bool HomeAds::_bannerAged() const {
    if (!_bannerShownAt) {
        return true;
    }
    const qint64 age = _bannerShownAt->secsTo(_host.now());
    // An age of 3599 seconds is still fresh and 3600 is not. A negative age means the clock was
    // set back, so the banner counts as old.
    return age < 0 || age >= 3600;
}

QString HomeAds::_currentAdUserKey() const {
    const bool premium = _account.state().user && _account.state().user->isPremium;
    const bool ads = _account.state().user && _account.state().user->showAds;
    // Joins both flags into one comparable text, such as "false|true" for a non-premium user with
    // ads; no user gives "false|false".
    return (premium ? u"true"_s : u"false"_s) + u'|' + (ads ? u"true"_s : u"false"_s);
}

void HomeAds::accountChanged() {
    if (_account.signedIn()) {
        const QString name = _account.state().signedInAccount;
        const QString key = _currentAdUserKey();
        if (_signedInFor == name) {
            if (key != _adUserKey) {
                _adUserKey = key;
                // A user who has become premium loses the banner at once, without waiting for the
                // reload's answer.
                if (_account.state().user && _account.state().user->isPremium) {
                    _clearBanner();
                }
                _bannerClosed = false;
                fireAndForget(_loadBanner());
            }
            return;
        }
        // Name and key are stored before the sequence starts, so a further change signal for this
        // account takes the branch above and does not start it twice.
        _signedInFor = name;
        _adUserKey = key;
        _clearBanner();
        fireAndForget(_afterSignedInSequence(name));
        return;
    }
    if (!_signedInFor.isEmpty()) {
        _signedInFor.clear();
        _clearBanner();
    }
}

QCoro::Task<void> HomeAds::_afterSignedInSequence(QString name) {
    QPointer self(this);
    co_await _account.identifyDevice();
    // The name is compared after each wait, so a sign-out or a switch to another account ends the
    // old sequence.
    if (!self || !_host.shown() || _account.state().signedInAccount != name) {
        co_return;
    }
    co_await _loadBanner();
    if (!self || !_host.shown() || _account.state().signedInAccount != name) {
        co_return;
    }
    co_await showPlacement(u"app_open"_s);
}

bool HomeAds::hourPassed() {
    ++_bannerTicks;
    if (_bannerTicks < 3600) {
        return false;
    }
    // Reset here as well, because the reload returns before its own reset when nobody is signed
    // in.
    _bannerTicks = 0;
    _bannerClosed = false;
    fireAndForget(_loadBanner(true));
    return true;
}

void HomeAds::renewOnReturn() {
    if (_bannerClosed) {
        return;
    }
    if (_banner && !_bannerAged()) {
        return;
    }
    fireAndForget(_loadBanner(true));
}

void HomeAds::bannerTapped() {
    if (!_banner) {
        return;
    }
    // A click is reported only when the banner's address parses into a link that can be opened.
    if (const std::optional<QUrl> link = parseCtaUrl(_banner->ctaUrl)) {
        _reportAdEvent(_bannerNonce, u"click"_s);
        fireAndForget(openCta(_bridge, *link));
    }
}

void HomeAds::bannerDrawn() {
    if (_banner && _bannerImpressionPending) {
        // Cleared before reporting, so later redraws of the same impression send nothing.
        _bannerImpressionPending = false;
        _reportAdEvent(_bannerNonce, u"shown"_s);
    }
}

void HomeAds::bannerClosed() {
    // The report comes first because clearing empties the nonce. The closed mark comes after,
    // because clearing resets it; it then keeps a window return from loading a new banner.
    _reportAdEvent(_bannerNonce, u"close"_s);
    _clearBanner();
    _bannerClosed = true;
    _host.repaint();
}

} // namespace quorvia
