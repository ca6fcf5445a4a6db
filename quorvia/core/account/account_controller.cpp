// AccountController: construction, start, the cache, the configuration and user refreshes and the
// simple getters. Sign-in and the session wrapper are in account_session.cpp, device identity in
// account_identity.cpp.
#include "quorvia/core/account/account_controller.h"

#include "quorvia/core/state/app_store.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/core/backend/lease_records.h"
#include "quorvia/core/tunnel/tunnel_interface.h"
#include "quorvia/platform/data_protector.h"

#include <QPointer>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace quorvia {

using namespace json_read;

// Every enumerator returns from the switch; the empty text after it is reached only by a value
// outside the enum.
QString accountModeName(AccountMode mode) {
    switch (mode) {
    case AccountMode::signedOut:
        return u"signedOut"_s;
    case AccountMode::online:
        return u"online"_s;
    case AccountMode::offline:
        return u"offline"_s;
    }
    return {};
}

// The address is a macro fixed at compile time; another server needs a rebuild or the
// constructor's `backendUrl` argument.
QString defaultBackendUrl() {
    return QString::fromUtf8(ZENTREL_BACKEND_URL);
}

namespace {
QString userStatePath(const AccountController& c) {
    return u"/api/user/state?platform="_s + QString::fromLatin1(QUrl::toPercentEncoding(c.platform())) +
           u"&version="_s + QString::fromLatin1(QUrl::toPercentEncoding(c.appVersion()));
}
} // namespace

AccountController::AccountController(PlatformBridge& bridge_, TunnelControl& tunnel_, AppStore& store_,
                                     DataProtector& protector, Clock clock, QString backendUrl)
    : _store(store_), _bridge(bridge_), _tunnel(tunnel_), _protector(protector), _clock(std::move(clock)),
      _client(std::move(backendUrl), *this),
      _identity(bridge_, store_, _client, *this, *this,
                [this](BackendResult answer) { return _userAnswer(std::move(answer), true); }),
      _telemetry(tunnel_, _client, _appVersion),
      _commerce(_client, _identity, _appVersion,
                [this](BackendResult answer, bool cache) { return _userAnswer(std::move(answer), cache); }),
      _support(*this, store_, tunnel_, _client, _platform, _appVersion, [this] { Q_EMIT changed(); }) {
    signedInAccount = _store.string(u"gmail"_s);

    lastAccount = _store.string(u"last_account"_s);
    if (lastAccount.isEmpty() && !signedInAccount.isEmpty()) {
        lastAccount = signedInAccount;
        _store.put(u"last_account"_s, Json(toStd(lastAccount))); // completes at once; not awaited
    }

    // Without the key yet the secrets are read once it is ready (_secretsReady).
    if (_protector.ready()) {
        _loadSecrets();
    }
    shareDomains = _store.boolean(u"share_domains"_s);

    _lease.restoreUnreported();

    mode = AccountMode::signedOut;
}

AccountController::~AccountController() = default;

// Plain values in memory. A secret found in the clear is accepted and the map re-stored protected
// at once; one that cannot be opened (another user's or machine's) is dropped, so that account
// signs in with its password. Without a working protection nothing is rewritten.
void AccountController::_loadSecrets() {
    _secretsLoaded = true;
    const Json stored = _store.map(u"device_secrets"_s);
    bool rewrite = false;
    for (const auto& [account, value] : stored.items()) {
        if (!value.is_string()) {
            rewrite = true;
            continue;
        }
        const QString text = fromStd(value.get<std::string>());
        if (isProtectedForm(text)) {
            if (auto plain = _protector.unprotect(text); plain && !plain->isEmpty()) {
                _secrets.insert(fromStd(account), *plain);
            } else {
                rewrite = true;
            }
        } else if (!text.isEmpty()) {
            _secrets.insert(fromStd(account), text);
            rewrite = true;
        }
    }
    if (rewrite && _protector.ready()) {
        _store.put(u"device_secrets"_s, _storedSecrets()); // completes at once; not awaited
    }
}

// Returns at once when the secrets are loaded; otherwise callers arriving together share one
// preparation through _secretsLoading instead of each starting their own.
QCoro::Task<void> AccountController::_secretsReady() {
    if (_secretsLoaded) {
        co_return;
    }
    // The closure holds nothing with a destructor: g++ 12 destroys a closure temporary of a
    // co_await operand twice, which with a QPointer inside freed the object's guard while it
    // was still in use (a corrupted heap in optimised builds).
    co_await _secretsLoading.join([this] {
        return [](QPointer<AccountController> self) -> QCoro::Task<bool> {
            // Reached before the first suspension, while the controller is still alive, so `self`
            // needs no check here.
            co_await self->_protector.prepare();
            // Both conditions are tested after the wait, because the controller may have been
            // destroyed or the secrets loaded in the meantime.
            if (self && !self->_secretsLoaded) {
                self->_loadSecrets();
            }
            // The value carries no meaning; SharedTask stores a result, so its operation must
            // return something.
            co_return true;
        }(QPointer(this));
    });
}

Json AccountController::_storedSecrets() const {
    Json stored = Json::object();
    for (auto it = _secrets.cbegin(); it != _secrets.cend(); ++it) {
        if (auto sealed = _protector.protect(it.value())) {
            stored[toStd(it.key())] = toStd(*sealed);
        }
    }
    return stored;
}

QString AccountController::dismissedUpdate() const {
    return _store.string(u"dismissed_update"_s);
}

// Dismissing silences one version, not all later ones: after 5.6.10 was dismissed, the notice
// stays hidden while 5.6.10 is the latest and returns when the configuration names 5.6.11.
bool AccountController::showUpdateNotice() const {
    const QString dismissed = dismissedUpdate();
    return config.updateAvailable() &&
           (dismissed.isEmpty() || compareVersions(dismissed, config.latestAppVersion) < 0);
}

std::optional<QString> AccountController::adminUrl() const {
    const QString host = QUrl(backendUrl()).host();
    if (host == u"127.0.0.1"_s || host == u"localhost"_s || host == u"::1"_s) {
        return backendUrl() + u"/admin"_s;
    }
    return std::nullopt;
}

// Holds the mode and account name but neither the session token nor a device secret; keep it so,
// as the text may end up in output.
QString AccountController::toString() const {
    const Json state{
        {"mode", toStd(accountModeName(mode))}, {"account", toStd(signedInAccount)}, {"enforcing", true}};
    return u"AccountController("_s + QString::fromUtf8(dumpJson(state)) + u")"_s;
}

QCoro::Task<void> AccountController::init() {
    _tunnel.reportDomains = shareDomains;
    mode = AccountMode::signedOut;
    _loadCache();
    Q_EMIT changed();
    co_await _secretsReady();
    co_await refreshConfig();
    if (!signedInAccount.isEmpty() && !deviceSecret().isEmpty()) {
        co_await _silentLogin();
    }
    Q_EMIT changed();
}

void AccountController::_loadCache() {
    const Json cache = _store.map(u"cache"_s);
    const Json& cachedConfig = _at(cache, "config");
    if (cachedConfig.is_object()) {
        configJson = cachedConfig;
        config = PublicConfig::fromJson(configJson);
        ++configVersion;
    }
    const Json& cachedUser = _at(cache, "user");
    if (cachedUser.is_object() && !signedInAccount.isEmpty()) {
        UserState cached = UserState::fromJson(cachedUser, _clock);
        if (cached.accountName() == signedInAccount) { // a cache left by another account is ignored
            user = std::move(cached);
        }
    }
}

QCoro::Task<void> AccountController::_saveCache(bool withRuntime) {
    co_await _store.put(u"cache"_s, _cacheEntry(withRuntime));
}

Json AccountController::_cacheEntry(bool withRuntime) {
    Json cache = _store.map(u"cache"_s);
    if (!configJson.empty()) {
        cache["config"] = configJson;
    }
    if (user) {
        cache["user"] = user->toJson();
    }
    if (withRuntime && runtime) {
        cache["runtime"] = runtime->runtime;
    }
    cache["saved_at"] = _now();
    return cache;
}

QCoro::Task<void> AccountController::identifyDevice() {
    co_await _identity.identify();
}

QCoro::Task<void> AccountController::_userAnswer(BackendResult answer, bool cache) {
    _adoptUser(answer.map("user"));
    if (cache) {
        co_await _saveCache();
    }
    Q_EMIT changed();
}

QCoro::Task<void> AccountController::uploadTelemetry() {
    if (signedIn()) {
        co_await _telemetry.upload();
    }
}

// Support, preferences and commerce are the internal parts' own.
QCoro::Task<QList<SupportMessage>> AccountController::fetchMessages() {
    return _support.fetchMessages();
}

QCoro::Task<BackendResult> AccountController::sendReport(QString message, QString logTail) {
    return _support.sendReport(std::move(message), std::move(logTail));
}

QCoro::Task<void> AccountController::setShareDomains(bool value) {
    return _support.setShareDomains(value);
}

QCoro::Task<void> AccountController::dismissUpdateNotice() {
    return _support.dismissUpdateNotice();
}

QCoro::Task<BackendResult> AccountController::createInvoice(qint64 planId, QString currency, QString method) {
    return _commerce.createInvoice(planId, std::move(currency), std::move(method));
}

QCoro::Task<BackendResult> AccountController::invoiceStatus(QString orderId) {
    return _commerce.invoiceStatus(std::move(orderId));
}

QCoro::Task<BackendResult> AccountController::submitPayment(QString orderId, QString txHash) {
    return _commerce.submitPayment(std::move(orderId), std::move(txHash));
}

QCoro::Task<BackendResult> AccountController::redeemCoupon(QString code) {
    return _commerce.redeemCoupon(std::move(code));
}

QCoro::Task<QList<FreeOffer>> AccountController::freeOffers() {
    return _commerce.freeOffers();
}

QCoro::Task<BackendResult> AccountController::claimFree(qint64 offerId) {
    return _commerce.claimFree(offerId);
}

QCoro::Task<BackendResult> AccountController::adSlot(QString placement,
                                                     std::optional<std::chrono::milliseconds> timeout) {
    return _commerce.adSlot(std::move(placement), timeout);
}

QCoro::Task<void> AccountController::adEvent(QString nonce, QString event) {
    return _commerce.adEvent(std::move(nonce), std::move(event));
}

QCoro::Task<void> AccountController::adsDone(QString nonce) {
    return _commerce.adsDone(std::move(nonce));
}

QCoro::Task<void> AccountController::refreshConfig() {
    const QString path = u"/api/public/config?platform="_s +
                         QString::fromLatin1(QUrl::toPercentEncoding(_platform)) + u"&version="_s +
                         QString::fromLatin1(QUrl::toPercentEncoding(_appVersion));
    const BackendResult answer = co_await _client.request(u"GET"_s, path);
    if (answer.ok()) {
        configJson = answer.data();
        config = PublicConfig::fromJson(configJson);
        ++configVersion;
        heartbeatInterval = lease::clampHeartbeat(config.heartbeatIntervalSeconds);
        _updateBlocked();
        co_await _saveCache();
    } else if (answer.networkError() && mode == AccountMode::online) {
        mode = AccountMode::offline;
    }
    Q_EMIT changed();
}

void AccountController::_updateBlocked() {
    if (config.updateRequired()) {
        blockCode = u"upgrade_required"_s;
        blockMessage = quorvia::tr(u"This version is no longer supported. Please update to "_s +
                                       config.minAppVersion + u" or newer."_s,
                                   u"این نسخه دیگر پشتیبانی نمی\u200cشود؛ لطفاً به نسخهٔ "_s + isolated(config.minAppVersion) +
                                       u" یا بالاتر به\u200cروزرسانی کنید."_s);
    } else if (blockCode == u"upgrade_required"_s) {
        blockCode.clear();
        blockMessage.clear();
    }
}

QCoro::Task<void> AccountController::refreshUser(std::optional<std::chrono::milliseconds> timeout) {
    if (!signedIn()) {
        co_return;
    }
    const int epoch = _sessionEpoch;
    BackendResult answer;
    if (timeout) {
        // The limit bounds the whole call, a silent re-login inside the wrapper included.
        auto bounded =
            co_await withTimeLimit(_client.authed(u"GET"_s, userStatePath(*this), std::nullopt, *timeout), *timeout);
        answer = bounded ? std::move(*bounded) : BackendResult::networkFailure();
    } else {
        answer = co_await _client.authed(u"GET"_s, userStatePath(*this));
    }
    if (_sessionEpoch != epoch) {
        co_return; // signed out meanwhile
    }
    if (answer.ok()) {
        _adoptUser(answer.map("user"));
        const Json& unread = _at(answer.data(), "unread_messages");
        unreadMessages = unread.is_number() ? int(_int(unread)) : 0;
        const Json& announcements = _at(answer.data(), "announcements");
        if (announcements.is_array()) {
            config.announcements = Announcement::listFromJson(announcements);
        }
        co_await _saveCache();
        Q_EMIT changed();
    } else if (answer.code() == u"banned"_s) {
        blockCode = u"banned"_s;
        blockMessage = answer.message();
        Q_EMIT changed();
    }
}

QCoro::Task<void> AccountController::refreshUnread() {
    if (!signedIn()) {
        co_return;
    }
    const int epoch = _sessionEpoch;
    const BackendResult answer = co_await _client.authed(u"GET"_s, userStatePath(*this));
    if (_sessionEpoch != epoch || !answer.ok()) {
        co_return;
    }
    const Json& unread = _at(answer.data(), "unread_messages");
    unreadMessages = unread.is_number() ? int(_int(unread)) : 0;
    Q_EMIT changed();
}

} // namespace quorvia
