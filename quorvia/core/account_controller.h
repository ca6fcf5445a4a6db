#pragma once

#include "quorvia/core/auth_rules.h"
#include "quorvia/core/backend_client.h"
#include "quorvia/core/backend_records.h"
#include "quorvia/core/clock.h"
#include "quorvia/core/json.h"
#include "quorvia/core/shared_task.h"
#include "quorvia/core/user_state.h"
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

enum class AccountMode {
    signedOut, // no account
    online,    // signed in, the server answered last
    offline,   // signed in (or a cached user is known), the server is unreachable
};
QString accountModeName(AccountMode mode);

// Why the tunnel must stop, handed to onForcedStop.
struct ForcedStop {
    QString reason;
    QString message;
};

// The permit: the member "runtime" of an authorize or heartbeat answer, exactly as received, and
// its "payload" (a JSON text) decoded.
struct RuntimeBundle {
    Json runtime = Json::object();
    Json payload = Json::object(); // empty when absent, not text, not JSON or not an object

    static RuntimeBundle fromJson(const Json& runtime);
    bool valid() const { return !payload.empty(); }
    double expiresAt() const;
    double hardExpiresAt() const;
    qint64 heartbeatSeconds() const;
    QString toJsonString() const;
};

// The account server's base URL of this build.
QString defaultBackendUrl();

// The one owner of the account: the user name and device secrets, the session token (memory
// only), the user state, the public configuration, the permit and every call to the account
// server. Lives as long as the process; emits changed() after every change a screen shows.
//
// Long operations remember `sessionEpoch` before they wait and drop their answer when a sign-out
// or forced sign-out changed it meanwhile. Nothing here throws to callers: failures are
// BackendResult and LoginResult values with a message in the current language.
class AccountController : public QObject {
    Q_OBJECT
public:
    using ClientFactory = std::function<std::unique_ptr<HttpBackendApi>(QString baseUrl)>;

    // Reads its keys from the store synchronously; contacts no server. `protector` must have been
    // prepared. The base URL is this build's unless given (tests set `clientFactory` instead).
    AccountController(PlatformBridge& bridge, TunnelControl& tunnel, AppStore& store,
                      DataProtector& protector, Clock clock = systemClock(),
                      QString backendUrl = defaultBackendUrl());
    ~AccountController() override;

    AppStore& store;
    PlatformBridge& bridge;
    TunnelControl& tunnel;

    QString platform = QStringLiteral("windows");
    QString appVersion = QStringLiteral("5.6.10");
    ClientFactory clientFactory;

    QString sessionToken; // never stored, logged or written to a file
    bool lastLoginOffline = false;
    Json configJson = Json::object();
    QString signedInAccount;
    std::optional<UserState> user;
    PublicConfig config;
    AccountMode mode = AccountMode::signedOut;
    bool shareDomains = false;
    int configVersion = 0;
    int unreadMessages = 0;
    QString blockCode; // "upgrade_required", "banned", "maintenance" or empty
    QString blockMessage;

    // Permit and lease bookkeeping.
    std::optional<RuntimeBundle> runtime;
    std::optional<qint64> connectionId;
    bool tunnelActive = false;
    int secondsSinceHeartbeat = 0;
    int heartbeatInterval = 30; // always within 10 to 120
    int heartbeatCount = 0;
    bool heartbeatBusy = false;
    QString proxy;
    Json traffic = Json{{"bytes_up", 0}, {"bytes_down", 0}};
    int overdueTicks = 0;
    std::vector<Json> pendingTelemetry;

    // Installed by the home page.
    std::function<void(ForcedStop)> onForcedStop;
    std::function<QCoro::Task<void>()> onSessionEnd; // stops the tunnel because the session ends
    std::function<std::vector<Json>()> takeProxyReports;

    int sessionEpoch = 0;
    int connectionEpoch = 0;
    qint64 unreportedSeconds = 0;
    qint64 savedUnreportedSeconds = 0;
    QString reportId;
    QString signInNotice;
    QString lastAccount;

    // Device identity.
    DeviceSignals signalsCache;
    QString identifiedAccount;
    std::chrono::milliseconds signalsTimeout{15000};
    std::chrono::milliseconds identifyAfterLoginTimeout{3000};
    std::chrono::milliseconds signOutReportTimeout{4000};
    std::chrono::milliseconds endTunnelTimeout{4000};

    // Getters.
    bool signedIn() const { return mode == AccountMode::online || mode == AccountMode::offline; }
    bool canConnect() const { return user ? user->canConnect : true; }
    bool showAds() const { return user ? user->showAds : false; }
    QString deviceSecret() const { return _secrets.value(signedInAccount); }
    QString dismissedUpdate() const;
    bool showUpdateNotice() const;
    std::optional<QString> adminUrl() const;
    QString toString() const;
    const QString& deviceId() const { return _deviceId; }
    const QString& backendUrl() const { return _backendUrl; }

    // Start: the cached data, the configuration, then the silent device login.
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

    // Ends the connection locally (and, with the lease operations, on the server).
    QCoro::Task<void> stopConnection();

Q_SIGNALS:
    void changed();

public:
    // Shared with the lease, telemetry, support and commerce operations.
    HttpBackendApi& _client();
    double _now() const { return epochSeconds(_clock); }
    void _updateBlocked();
    void _loadCache();
    QCoro::Task<void> _saveCache(bool withRuntime = false);
    QCoro::Task<DeviceSignals> _signals();
    QCoro::Task<DeviceSignals> _readSignals();
    QCoro::Task<bool> _runIdentify();
    // Every authenticated request: adds the token, signs in again silently when needed, reacts to
    // the server signing the device out. Never throws.
    QCoro::Task<BackendResult> _authed(QString method, QString path, std::optional<Json> body = std::nullopt,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(8));
    void _adoptUser(const std::optional<Json>& object);
    QCoro::Task<LoginResult> _passwordAuth(QString path, QString username, QString password,
                                           AuthAction action, QString captchaId = {},
                                           QString captchaAnswer = {});
    LoginResult _refused(const QString& code, AuthAction action = AuthAction::signIn) const;
    LoginResult _loginFailure(const BackendResult& answer, AuthAction action);
    QCoro::Task<LoginResult> _deviceLogin();
    QCoro::Task<bool> _silentLogin();
    QCoro::Task<void> _applyLoginSuccess(BackendResult answer, QString account);
    QCoro::Task<void> _handleRemoteSignOut(BackendResult answer);
    QCoro::Task<void> _resetSession();
    QCoro::Task<void> _endLiveTunnel();
    // "unreported_seconds" and "report_id" when `counted` is at least 1 (the id made when empty).
    Json _reportFields(qint64 counted);
    void _saveUnreported();

private:
    // The device secrets in stored (protected) form; a secret that cannot be protected is left
    // out, so the state file never holds one in the clear.
    Json _storedSecrets() const;
    void _loadSecrets();
    Json _signalsJson(const DeviceSignals& found) const;

    DataProtector& _protector;
    Clock _clock;
    QString _backendUrl;
    QString _deviceId;
    QMap<QString, QString> _secrets; // account name → plain device secret, memory only
    std::unique_ptr<HttpBackendApi> _http;
    SharedTask<DeviceSignals> _signalsTask;
    SharedTask<bool> _identifyTask;
    bool _handlingRemoteSignOut = false;
};

} // namespace quorvia
