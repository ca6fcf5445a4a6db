// The home page's ad decisions: the connect ad, required and optional placements, the banner,
// and the reaction to the signed-in account.
#include "quorvia/base/fire_and_forget.h"
#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/home/home_page.h"
#include "quorvia/core/home/home_view.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/core/tunnel/tunnel_controller.h"

using namespace Qt::StringLiterals;

namespace quorvia {

namespace {

// Clears the flag when the step ends, also by an exception, unless the page is gone.
class AdShowingGuard {
public:
    AdShowingGuard(QPointer<HomePage> page, bool& flag) : _page(std::move(page)), _flag(flag) {
        _flag = true;
    }
    ~AdShowingGuard() {
        if (_page) {
            _flag = false;
        }
    }
    AdShowingGuard(const AdShowingGuard&) = delete;
    AdShowingGuard& operator=(const AdShowingGuard&) = delete;

private:
    QPointer<HomePage> _page;
    bool& _flag;
};

} // namespace

QCoro::Task<std::optional<AdOutcome>>
HomePage::_watchConnectAd(std::optional<std::chrono::milliseconds> timeout) {
    co_return co_await _watchAd(u"before_connect"_s,
                                quorvia::tr(u"Ad before connecting"_s, u"تبلیغ قبل از برقراری اتصال"_s),
                                timeout, true);
}

QCoro::Task<std::optional<AdOutcome>> HomePage::_watchAd(QString placement, QString title,
                                                         std::optional<std::chrono::milliseconds> timeout,
                                                         bool stopTunnelFirst) {
    if (_adShowing) {
        co_return AdOutcome{};
    }
    QPointer self(this);
    const int seq = ++_adSeq;
    const BackendResult answer = co_await _account.adSlot(placement, timeout);
    if (!self || !_shown() || _adSeq != seq || _adShowing) {
        co_return std::nullopt;
    }
    if (!answer.ok()) {
        if (answer.code() == u"device_replaced"_s || answer.code() == u"session_revoked"_s) {
            _showMsg(answer.message());
            co_return std::nullopt;
        }
        co_return AdOutcome{}; // no ad; the caller goes on
    }
    const AdSlot slot = AdSlot::fromJson(answer.data());
    if (!slot.required) {
        co_return AdOutcome{slot.nonce, false};
    }
    AdShowingGuard showing(self, _adShowing);
    if (stopTunnelFirst && _tunnel.status()) {
        // The ad opens with the VPN off.
        co_await _tunnel.stop();
        if (!self) {
            co_return std::nullopt;
        }
        co_await _account.stopConnection();
    }
    if (!self || !_shown()) {
        co_return std::nullopt;
    }
    if (!slot.house) {
        const int seconds = slot.minWatchSeconds    ? *slot.minWatchSeconds
                            : _account.state().user ? _account.state().user->adCountdownSeconds
                                                    : 5;
        // Callbacks are named before the await: g++ 12 destroys a closure temporary of a co_await
        // operand twice.
        const std::function<void()> onPurchase = [self] {
            if (self) {
                fireAndForget(self->_openPurchase());
            }
        };
        const std::optional<QUrl> link = parseAdUrl(slot.url);
        const bool watched = co_await _view.showAdDialog(link, seconds, title, onPurchase);
        if (!self || !watched || !_shown()) {
            co_return std::nullopt;
        }
        co_return AdOutcome{slot.nonce, true};
    }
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

void HomePage::_reportAdEvent(const QString& nonce, const QString& event) {
    // Reported in the background; the account controller ignores every failure. The report is
    // held by a task that awaits it to the end, so its frame is never torn down half-way.
    [](AccountController* account, QString n, QString e) -> QCoro::Task<void> {
        co_await account->adEvent(std::move(n), std::move(e));
    }(&_account, nonce, event);
}

bool HomePage::_optionalAdAllowed(const QString& placement) const {
    if (!_shown() || !_account.signedIn() || _adShowing) {
        return false;
    }
    if (placement == u"app_open"_s && (_busy || _connected)) {
        return false;
    }
    return _view.homeIsTopmost();
}

QCoro::Task<void> HomePage::_showPlacement(QString placement) {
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
    if (!slot.required || !_optionalAdAllowed(placement) || !slot.house || !_shown()) {
        co_return; // optional placements never show an external ad
    }
    AdShowingGuard showing(self, _adShowing);
    const QString nonce = slot.nonce;
    const std::function<void(QString)> onEvent = [self, nonce](QString event) {
        if (self) {
            self->_reportAdEvent(nonce, event);
        }
    };
    const HouseCreative creative = *slot.house;
    co_await _view.showHouseAd(creative, onEvent);
}

QCoro::Task<void> HomePage::_loadBanner(bool newShowing) {
    if (!_account.signedIn()) {
        co_return;
    }
    QPointer self(this);
    const int seq = ++_bannerSeq;
    _bannerTicks = 0;
    const BackendResult answer = co_await _account.adSlot(u"home_banner"_s, std::nullopt);
    if (!self || !_shown() || _bannerSeq != seq || !answer.ok()) {
        co_return;
    }
    const AdSlot slot = AdSlot::fromJson(answer.data());
    const std::optional<HouseCreative> creative = slot.required ? slot.house : std::nullopt;
    const bool sameImpression = !newShowing && creative && _banner && _banner->id == creative->id;
    const bool fresh = creative && !sameImpression;
    _bannerClosed = false;
    _banner = creative;
    if (!sameImpression) {
        _bannerNonce = slot.nonce;
    }
    if (fresh) {
        _bannerShownAt = now();
    }
    if (fresh) {
        _bannerImpressionPending = true; // reported once the screen has really drawn it
    }
    _repaint();
}

void HomePage::_clearBanner() {
    ++_bannerSeq;
    _banner.reset();
    _bannerNonce.clear();
    _bannerShownAt.reset();
    _bannerClosed = false;
    _bannerImpressionPending = false;
}

bool HomePage::_bannerAged() const {
    if (!_bannerShownAt) {
        return true;
    }
    const qint64 age = _bannerShownAt->secsTo(now());
    return age < 0 || age >= 3600;
}

QString HomePage::_currentAdUserKey() const {
    const bool premium = _account.state().user && _account.state().user->isPremium;
    const bool ads = _account.state().user && _account.state().user->showAds;
    return (premium ? u"true"_s : u"false"_s) + u'|' + (ads ? u"true"_s : u"false"_s);
}

void HomePage::_afterSignedIn() {
    if (_account.signedIn()) {
        const QString name = _account.state().signedInAccount;
        const QString key = _currentAdUserKey();
        if (_signedInFor == name) {
            if (key != _adUserKey) {
                _adUserKey = key;
                if (_account.state().user && _account.state().user->isPremium) {
                    _clearBanner();
                }
                _bannerClosed = false;
                fireAndForget(_loadBanner());
            }
            return;
        }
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

QCoro::Task<void> HomePage::_afterSignedInSequence(QString name) {
    QPointer self(this);
    co_await _account.identifyDevice();
    if (!self || !_shown() || _account.state().signedInAccount != name) {
        co_return;
    }
    co_await _loadBanner();
    if (!self || !_shown() || _account.state().signedInAccount != name) {
        co_return;
    }
    co_await _showPlacement(u"app_open"_s);
}

void HomePage::bannerTapped() {
    if (!_banner) {
        return;
    }
    if (const std::optional<QUrl> link = parseCtaUrl(_banner->ctaUrl)) {
        _reportAdEvent(_bannerNonce, u"click"_s);
        fireAndForget(openCta(_bridge, *link));
    }
}

void HomePage::bannerDrawn() {
    if (_banner && _bannerImpressionPending) {
        _bannerImpressionPending = false;
        _reportAdEvent(_bannerNonce, u"shown"_s);
    }
}

void HomePage::bannerClosed() {
    _reportAdEvent(_bannerNonce, u"close"_s);
    _clearBanner();
    _bannerClosed = true;
    _repaint();
}

} // namespace quorvia
