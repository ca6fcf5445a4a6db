#pragma once

// core/account: the `AccountController`, sole owner of the account, the device identity, the
// session token and the permit. A façade over internal parts callers never see: the
// authenticated client (the token), the device identity, the lease keeper (permit and heartbeat
// bookkeeping), the telemetry queue, commerce and support. The façade itself keeps the session
// (account_session.cpp), the lease's requests (account_lease.cpp), the cache and the refreshes.

#include "quorvia/core/account/account_client.h"
#include "quorvia/core/account/account_commerce.h"
#include "quorvia/core/account/account_support.h"
#include "quorvia/core/account/account_state.h"
#include "quorvia/core/account/device_identity.h"
#include "quorvia/core/account/lease_keeper.h"
#include "quorvia/core/account/telemetry_queue.h"
#include "quorvia/core/backend/auth_rules.h"
#include "quorvia/core/backend/backend_client.h"
#include "quorvia/core/backend/backend_records.h"
#include "quorvia/base/clock.h"
#include "quorvia/core/backend/commerce_records.h"
#include "quorvia/base/json.h"
#include "quorvia/base/version.h"
#include "quorvia/core/backend/lease_records.h"
#include "quorvia/base/shared_task.h"
#include "quorvia/core/backend/user_state.h"
#include "quorvia/platform/platform_bridge.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorvia {

class AppStore;
class DataProtector;
class TunnelControl;

// The account server's base URL of this build.
QString defaultBackendUrl();

// The one owner of the account: the user name and device secrets, the session token (memory
// only, in its client), the user state, the public configuration, the permit and every call to the account
// server. Lives as long as the process; emits changed() after every change a screen shows.
// Screens and tests read it through state() and change it only through its operations.
//
// Long operations remember the session epoch before they wait and drop their answer when a
// sign-out or forced sign-out changed it meanwhile. Nothing here throws to callers: failures are
// BackendResult and LoginResult values with a message in the current language.
class AccountController : public QObject,
                          private AccountState,
                          private AccountTimings,
                          private AccountClient::Session {
    Q_OBJECT
public:
    using ClientFactory = AccountClient::Factory;
    using Timings = AccountTimings;
    // Stops the tunnel because the session ends (installed by the home page; awaited).
    using SessionEndHandler = std::function<QCoro::Task<void>()>;
    // Hands over the proxy probe reports gathered since the last upload.
    using ProxyReportSource = TelemetryQueue::ProxyReportSource;

    // Reads its keys from the store synchronously; contacts no server. `protector` must have been
    // prepared. The base URL is this build's unless given (tests set a client factory instead).
    AccountController(PlatformBridge& bridge, TunnelControl& tunnel, AppStore& store,
                      DataProtector& protector, Clock clock = systemClock(),
                      QString backendUrl = defaultBackendUrl());
    ~AccountController() override;

    const AccountState& state() const { return *this; }
    const Timings& timings() const { return *this; }
    bool hasSession() const { return _client.hasToken(); }
    void setTimings(const Timings& timings) { static_cast<AccountTimings&>(*this) = timings; }
    // How requests reach the account server; set before the first request.
    void setClientFactory(ClientFactory factory) { _client.setFactory(std::move(factory)); }
    void setSessionEndHandler(SessionEndHandler handler) { _onSessionEnd = std::move(handler); }
    void setProxyReportSource(ProxyReportSource source) { _telemetry.setProxyReportSource(std::move(source)); }
    // Tests set the monotonic clock (milliseconds) beside the wall clock.
    void setSteadyClock(std::function<qint64()> steadyMs) { _lease.setSteadyClock(std::move(steadyMs)); }

    // The server the tunnel uses now; the heartbeats report it.
    void setProxy(QString proxy) { AccountState::proxy = std::move(proxy); }

    AppStore& store() const { return _store; }
    PlatformBridge& bridge() const { return _bridge; }
    TunnelControl& tunnel() const { return _tunnel; }
    const QString& platform() const { return _platform; }
    const QString& appVersion() const { return _appVersion; }

    // Getters.
    bool signedIn() const { return mode == AccountMode::online || mode == AccountMode::offline; }
    bool canConnect() const { return user ? user->canConnect : true; }
    bool showAds() const { return user ? user->showAds : false; }
    QString deviceSecret() const { return _secrets.value(signedInAccount); }
    QString dismissedUpdate() const;
    bool showUpdateNotice() const;
    std::optional<QString> adminUrl() const;
    QString toString() const;
    const QString& deviceId() const { return _identity.deviceId(); }
    const QString& backendUrl() const { return _client.baseUrl(); }

    // Start: the cached data, the device secrets (the protector is prepared here when start-up
    // has not), the configuration, then the silent device login.
    QCoro::Task<void> init();
    QCoro::Task<void> refreshConfig();
    // `timeout` also bounds the whole operation, a silent re-login included.
    QCoro::Task<void> refreshUser(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    QCoro::Task<void> refreshUnread();

    // Sign-in, registration, password, sign-out.
    QCoro::Task<LoginResult> signInWithPassword(QString username, QString password,
                                                QString captchaAnswer = {}, QString captchaId = {});
    QCoro::Task<LoginResult> registerAccount(QString username, QString password);
    QCoro::Task<LoginResult> refreshCaptcha(QString captchaId = {});
    QCoro::Task<LoginResult> setPassword(QString currentPassword, QString newPassword);
    QCoro::Task<void> signOut();

    // Device identification for the signed-in account; shared while in flight.
    QCoro::Task<void> identifyDevice();

    // Permit and lease. `authorize` asks for a permit (falling back to the saved one when the
    // server cannot be reached) and hands it to the engine; it throws only the TunnelError of a
    // permit file that cannot be written. `tick` runs once a second while connected: it counts
    // free seconds and starts heartbeats without waiting, and gives the stop the home page must
    // carry out. `stopConnection` ends the permit, reporting the stop, traffic and seconds; safe
    // when nothing runs. `reattachRunningTunnel` adopts a tunnel found running at start.
    QCoro::Task<AuthorizeResult> authorize(QString adNonce, QString mode, QString proxy);
    std::optional<ForcedStop> tick();
    // The home page skipped the tick (tunnel not up yet, route being confirmed): that time is
    // neither charged nor counted towards a heartbeat.
    void skipTick();
    // The machine woke up: the time it slept is not charged as connected.
    void systemResumed();
    // Re-checks the permit at once (after a wake-up or a network change): a heartbeat, or the
    // reopening of a lost connection; completes when it has ended. Nothing while no tunnel runs.
    QCoro::Task<void> checkPermitNow();
    QCoro::Task<void> stopConnection();
    QCoro::Task<void> reattachRunningTunnel(QString proxy);

    // Telemetry: the engine's reports and the proxy probes, at most 100 of those per upload.
    QCoro::Task<void> uploadTelemetry();

    // Support messages, problem reports and preferences. The messages come in the server's order.
    QCoro::Task<QList<SupportMessage>> fetchMessages();
    // `logTail` is cut to its last 7000 UTF-16 units.
    QCoro::Task<BackendResult> sendReport(QString message, QString logTail);
    QCoro::Task<void> setShareDomains(bool value);
    QCoro::Task<void> dismissUpdateNotice();

    // Commerce and ads; every call gives the server's answer and never throws.
    QCoro::Task<BackendResult> createInvoice(qint64 planId, QString currency, QString method);
    QCoro::Task<BackendResult> invoiceStatus(QString orderId);
    QCoro::Task<BackendResult> submitPayment(QString orderId, QString txHash);
    QCoro::Task<BackendResult> redeemCoupon(QString code);
    QCoro::Task<QList<FreeOffer>> freeOffers();
    QCoro::Task<BackendResult> claimFree(qint64 offerId);
    // With a `timeout`, the whole call (signals, silent re-login, request) ends within it.
    QCoro::Task<BackendResult> adSlot(QString placement,
                                      std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    QCoro::Task<void> adEvent(QString nonce, QString event);
    QCoro::Task<void> adsDone(QString nonce);

Q_SIGNALS:
    void changed();
    // The tunnel must stop now (a forced stop by the server, the permit's end, a remote sign-out).
    void forcedStop(quorvia::ForcedStop stop);

private:
    // The session's side of the authenticated client (account_session.cpp).
    QCoro::Task<bool> signInAgain() override;
    QCoro::Task<void> signedOutRemotely(BackendResult answer) override;
    void reached(bool answered) override;
    bool offlineAtLastSignIn() const override { return lastLoginOffline; }

    // Shared with the lease, telemetry, support and commerce operations.
    double _now() const { return epochSeconds(_clock); }
    void _updateBlocked();
    void _loadCache();
    QCoro::Task<void> _saveCache(bool withRuntime = false);
    // The "cache" value _saveCache writes.
    Json _cacheEntry(bool withRuntime);
    // Takes the user state of an answer (identification, commerce), saves the cache when `cache`.
    QCoro::Task<void> _userAnswer(BackendResult answer, bool cache);
    void _adoptUser(const std::optional<Json>& object);
    QCoro::Task<LoginResult> _passwordAuth(QString path, QString username, QString password,
                                           AuthAction action, QString captchaId = {},
                                           QString captchaAnswer = {});
    LoginResult _refused(const QString& code, AuthAction action = AuthAction::signIn) const;
    LoginResult _loginFailure(const BackendResult& answer, AuthAction action);
    QCoro::Task<LoginResult> _deviceLogin();
    QCoro::Task<bool> _silentLogin();
    QCoro::Task<void> _applyLoginSuccess(BackendResult answer, QString account);
    QCoro::Task<void> _resetSession();
    QCoro::Task<void> _endLiveTunnel();
    // Lease internals (account_lease.cpp). Every wait is followed by a check of `_sessionEpoch`
    // and, where the answer belongs to one connection, of the lease's connection epoch.
    QCoro::Task<AuthorizeResult> _offlineAuthorize();
    QCoro::Task<void> _applyRuntime();
    QCoro::Task<void> _applyRenewal(); // _applyRuntime, a failure logged
    QCoro::Task<void> _heartbeat();
    QCoro::Task<void> _reopenConnection();
    // Takes a renewed permit from a heartbeat or reopening answer to the engine and writes it with
    // the acknowledged count in one write; false when the session or connection changed meanwhile.
    QCoro::Task<bool> _adoptRenewal(BackendResult answer, bool acknowledged, int epoch, int connection);
    void _forceStop(ForcedStop stop);

    // The device secrets in stored (protected) form; a secret that cannot be protected is left
    // out, so the state file never holds one in the clear.
    Json _storedSecrets() const;
    void _loadSecrets();
    // Completes once the device secrets are in memory: at once when the protector was ready at
    // construction, otherwise after its preparation (start-up leaves that to init(), after the
    // first frame). Everything that reads or rewrites the secrets waits for it first, so that a
    // sign-in meanwhile neither misses an account's secret nor drops the stored ones.
    QCoro::Task<void> _secretsReady();
    bool _secretsLoaded = false;
    SharedTask<bool> _secretsLoading;

    AppStore& _store;
    PlatformBridge& _bridge;
    TunnelControl& _tunnel;
    QString _platform = QStringLiteral("windows");
    QString _appVersion = kAppVersion.toString();
    SessionEndHandler _onSessionEnd;
    DataProtector& _protector;
    Clock _clock;
    LeaseKeeper _lease{*this, _store, _clock};
    AccountClient _client;
    DeviceIdentity _identity;
    TelemetryQueue _telemetry;
    AccountCommerce _commerce;
    AccountSupport _support;
    int _sessionEpoch = 0;
    QMap<QString, QString> _secrets; // account name → plain device secret, memory only
    bool _handlingRemoteSignOut = false;
};

} // namespace quorvia
