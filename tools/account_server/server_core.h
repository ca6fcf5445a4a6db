#pragma once

#include "quorvia/base/json.h"
#include "tools/account_server/database.h"
#include "tools/account_server/http_listener.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace accountserver {

using quorvia::Json;

// A refusal of a request: the status and code of the answer, and members to add to it.
struct ApiError {
    int status;
    QString code;
    Json extra = Json::object();
    QString field = {}; // the request member that was wrong, for bad_request
};

// The signed-in caller of an authenticated endpoint.
struct Session {
    qint64 userId = 0;
    qint64 deviceRow = 0;
    QString deviceId;
    QString username;
    QString appVersion;
};

struct RequestContext {
    const HttpRequest& http;
    Json body; // the JSON object of a POST, empty object for a GET
    std::optional<Session> session;
    double attemptAt = 0; // when a sign-in attempt was counted, to take it back on success
};

// Password work for the key-derivation threads: check `password` against `expected` (when a
// salt is given) and derive a fresh hash of `freshPassword` (when `freshIterations` is set, and
// only if the check passed or there was none). Plain data, so it can run anywhere.
struct KdfJob {
    QByteArray password;
    QByteArray salt;
    int iterations = 0;
    QByteArray expected;
    QByteArray freshPassword;
    QByteArray freshSalt;
    int freshIterations = 0;
    // results
    bool matches = false;
    QByteArray freshHash;
    void run();
};

// The first half of a request that needs a key derivation: the work, and what to do with its
// result back on the event loop.
struct KdfStep {
    std::shared_ptr<KdfJob> job;
    std::function<Json(RequestContext&, const KdfJob&)> then;
};

// Where the peer's requests count for rate limits: every loopback address is one source (any
// 127.x.y.z is this machine), others count by address.
QString peerBucket(const HttpRequest& request);

// The server's logic: routing, the API, the payment page and the admin panel over one database.
class ServerCore {
public:
    ServerCore(QString backendDir, std::function<QDateTime()> clock, int kdfIterations);
    ~ServerCore();

    bool open(bool seedDemo, QString* error);
    // Fills a new database with demo data once the port is known (demo proxies point at it).
    bool seedIfPending(QString* error);
    // Answers one request through `respond`, at once or (for key derivations) a little later.
    void handle(const HttpRequest& request, HttpListener::Responder respond);
    HttpResponse handle(const HttpRequest& request);
    // Removes old telemetry, usage reports, ad nonces and sessions (also every ten minutes).
    void prune();
    // Key derivations started per second, all sources together; past it, rate_limited.
    void setKdfPerSecond(int perSecond) { _kdfPerSecond = std::max(1, perSecond); }
    void setPort(quint16 port) { _port = port; }
    void setCaptchaHook(std::function<void(const QString&, const QString&)> hook) {
        _captchaHook = std::move(hook);
    }
    QString baseUrl() const;
    bool setSettingJson(const QString& key, const QString& jsonValue);
    // Replaces the server proxies with `list` (at most 500 objects; only the fields the client
    // reads are kept); false, and nothing changed, when it is not such a list.
    bool replaceProxies(const Json& list);

    // Settings (stored as JSON texts; unknown keys are refused).
    const Json& setting(const QString& key);
    bool settingBool(const QString& key) { return setting(key).is_boolean() && setting(key).get<bool>(); }
    qint64 settingInt(const QString& key);
    QString settingText(const QString& key);
    void putSetting(const QString& key, const Json& value);
    // Reads the settings again from the database (after a group of writes was rolled back).
    void reloadSettings();

    double now() const;

private:
    using Handler = Json (ServerCore::*)(RequestContext&);
    using KdfHandler = KdfStep (ServerCore::*)(RequestContext&);
    struct Route {
        QByteArray method;
        Handler handler;
        bool authed;
        KdfHandler kdfHandler = nullptr; // set for requests that derive a password key
        bool readOnly = false;           // reads, or single writes that need no group: no transaction
    };
    void _routes();
    const Route* _route(const HttpRequest& request);
    RequestContext _context(const HttpRequest& request, const Route& route);
    HttpResponse _api(const HttpRequest& request, const Route& route);
    void _apiWithKdf(const HttpRequest& request, const Route& route, HttpListener::Responder respond);
    void _checkKdfRoom();
    void _startKdf(std::shared_ptr<KdfJob> job, std::function<void()> then);
    Session _authenticate(const HttpRequest& request);

    // Accounts and sessions (api_auth.cpp).
    KdfStep _passwordLogin(RequestContext& c);
    KdfStep _register(RequestContext& c);
    Json _captcha(RequestContext& c);
    Json _deviceLogin(RequestContext& c);
    KdfStep _setPassword(RequestContext& c);
    Json _logout(RequestContext& c);
    Json _identify(RequestContext& c);
    Json _publicConfig(RequestContext& c);
    Json _userStateEndpoint(RequestContext& c);
    Json _signInAnswer(qint64 userId, const QString& deviceId, const QString& platform,
                       const QString& appVersion, bool withSecret);
    Json _newCaptcha();
    bool _captchaSolved(const QString& id, const QString& answer);
    void _grantGiftIfDue(qint64 userId, const QString& deviceId);

    // Entitlement (core.cpp).
public:
    // The user's state on a device; `unread` (when given) gets the count of unread messages.
    Json userState(qint64 userId, const QString& deviceId, int* unread = nullptr);
    struct Allowance {
        bool premium = false;
        bool banned = false;
        qint64 remaining = 0; // free seconds left (free users)
        QString quotaState = QStringLiteral("ok");
        qint64 dailyUsed = 0;
        double resetAt = 0;
        int giftHours = 0;
        double giftEndsAt = 0;
        bool giftActive = false;
    };
    Allowance allowance(qint64 userId, const QString& deviceId);
    // Everything the state of a user on a device is made of, read in one statement.
    struct UserFacts {
        QString username;
        bool hasPassword = false;
        double premiumUntil = 0;
        bool banned = false;
        QString banReason;
        qint64 dailyUsed = 0;  // today, all the user's devices
        qint64 deviceUsed = 0; // today, this device for any user
        bool hasGift = false;  // the user's latest gift:
        int giftHours = 0;
        double giftEndsAt = 0;
        qint64 giftUsed = 0;
        bool giftOnDevice = false; // a gift was ever granted to this device
        int unread = 0;
    };
    UserFacts userFacts(qint64 userId, const QString& deviceId, double t);
    Allowance allowanceOf(const UserFacts& f, double t);
    qint64 dayIndex(double t);
    void addUsage(qint64 userId, const QString& deviceId, qint64 seconds);
    int unreadMessages(qint64 userId);
    const Json& announcementsJson();
    void grantPremiumSeconds(qint64 userId, double seconds);

private:
    // Permits and usage (api_tunnel.cpp).
    Json _authorize(RequestContext& c);
    Json _heartbeat(RequestContext& c);
    Json _stop(RequestContext& c);
    Json _telemetry(RequestContext& c);
    Json _messages(RequestContext& c);
    Json _report(RequestContext& c);
    // Charges the seconds of a report ("unreported_seconds" with its "report_id") that are new to
    // that id, at most `cap` of them; gives the seconds charged. The same id may arrive with an
    // authorize, a heartbeat or a stop, and again after a lost answer: a batch is charged once.
    qint64 _takeReport(const Session& s, const Json& body, qint64 cap = 86400);
    Json _runtime(qint64 connectionId, const Session& s, const Allowance& a, double* hardExpiresAt);
    void _requireServiceOpen(const Session& s);

    // Commerce and ads (api_commerce.cpp).
    Json _createInvoice(RequestContext& c);
    Json _invoiceStatus(RequestContext& c);
    Json _submitPayment(RequestContext& c);
    Json _redeemCoupon(RequestContext& c);
    Json _freeOffers(RequestContext& c);
    Json _claimFree(RequestContext& c);
    Json _adSlot(RequestContext& c);
    Json _adEvent(RequestContext& c);
    Json _adsDone(RequestContext& c);
    HttpResponse _paymentPage(const HttpRequest& request);
    HttpResponse _geo(const HttpRequest& request);
    HttpResponse _creativeImage(const HttpRequest& request);

public:
    Json invoiceJson(const QString& orderId);
    bool completeInvoice(const QString& orderId); // marks paid and grants Premium once
    void expireInvoices();

private:
    // Admin panel (admin_panel.cpp).
    HttpResponse _admin(const HttpRequest& request);
    void _writeAdminKey();

    void _seedDemo();

    QString _backendDir;
    std::function<QDateTime()> _clock;
    int _kdfIterations;
    quint16 _port = 0;
    Database _db;
    QHash<QString, Route> _table;
    QHash<QString, Json> _settingsCache;
    std::optional<Json> _announcements; // while no admin change could have touched them
    QByteArray _leaseKey;
    QByteArray _adminKeyHash;
    bool _seedPending = false;

    // Short-lived state kept in memory: captchas and the rate-limit windows.
    struct Captcha {
        QString answer;
        double expiresAt;
    };
    QHash<QString, Captcha> _captchas;
    std::function<void(const QString&, const QString&)> _captchaHook;
    QHash<QString, QList<double>> _hits;
    bool _overLimit(const QString& key, double windowSeconds, int limit, bool record = true);
    int _recentCount(const QString& key, double windowSeconds);
    void _forget(const QString& key) { _hits.remove(key); }
    void _unrecord(const QString& key, double at);
    // Sign-in attempts whose key is still being derived, by account: they bound how many guesses
    // may run side by side, but are not failures. Shared so that a finished derivation can give
    // its place back even while the server is being taken down.
    std::shared_ptr<QHash<QString, int>> _inFlight = std::make_shared<QHash<QString, int>>();
    std::shared_ptr<void> _holdInFlight(const QString& key);
    friend class AdminPanel;

    // Key derivations run on a few threads of their own, so that other requests keep answering;
    // their results come back through `_loop` (posted events die with it).
    QThreadPool _kdfPool;
    QObject _loop;
    int _kdfPerSecond = 20;
    int _kdfPending = 0;
    QList<double> _kdfStarts; // within the last second
    QTimer _pruneTimer;
};

// Readers of request members: absent members give the fallback, members of the wrong type or
// size are refused with bad_request naming the member.
namespace body {
QString text(const Json& body, const char* key, int maxChars, bool required = false);
std::optional<qint64> integer(const Json& body, const char* key, bool required = false);
qint64 count(const Json& body, const char* key, qint64 max); // a non-negative number, 0 when absent
bool flag(const Json& body, const char* key);
} // namespace body

QString persianError(const QString& code);
int statusOf(const QString& code);
ApiError refuse(const QString& code, Json extra = Json::object());

} // namespace accountserver
