// Routing, settings, request checks and the entitlement rules shared by every endpoint.
#include "tools/account_server/server_core.h"

#include "tools/account_server/crypto_util.h"

#include "quorvia/platform/file_io.h"

#include <QDir>
#include <QFile>
#include <QSqlRecord>
#include <QThread>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace accountserver {

namespace {

// The fallback has two uses: it is the value while nothing is stored, and its JSON type decides
// what putSetting accepts for the key.
struct SettingDef {
    const char* key;
    Json fallback;
};

// Every setting the server knows, with its default. The admin panel edits exactly these.
const std::vector<SettingDef>& settingDefs() {
    static const std::vector<SettingDef> defs = {
        {"maintenance_mode", false},
        {"maintenance_message", ""},
        {"min_app_version", ""},
        {"latest_app_version", ""},
        {"latest_app_version_windows", ""},
        {"update_url_windows", ""},
        {"update_notes", ""},
        {"update_notes_en", ""},
        {"heartbeat_interval_seconds", 30},
        {"lease_seconds", 90},
        {"lease_grace_seconds", 60},
        {"daily_free_minutes", 30},
        {"daily_reset_minute_utc", 1230},
        {"free_gift_hours", 0},
        {"free_gift_days", 7},
        {"max_devices", 3},
        {"device_limit_mode", "refuse"},
        {"max_connections", 2},
        {"session_ttl_hours", 168},
        {"password_login", true},
        {"register_per_hour", 20},
        {"captcha_after_failures", 3},
        {"lockout_failures", 10},
        {"lockout_minutes", 15},
        {"ads_enabled", true},
        {"ad_countdown_seconds", 5},
        {"show_disconnect_ad", true},
        {"ad_required_before_connect", false},
        {"support_telegram", ""},
        {"support_channel", ""},
        {"share_url", ""},
        {"payment_mode", "off"},
        {"payment_currency", "USDT"},
        {"payment_network", "TRC20"},
        {"wallet_address", ""},
        {"crypto_options", Json::array()},
        {"invoice_ttl_minutes", 30},
        {"bank_available", false},
        {"bank_min_toman", 0},
        // The geolocation answer at /geo, for a client whose route check asks this server (the
        // demo): "IR" there makes the client see its traffic leave from inside the country.
        {"geo_country", "DE"},
        {"geo_ip", "203.0.113.10"},
    };
    return defs;
}

// Returns null for an unknown key. The pointer stays valid because the table is a static that does
// not change after it is built.
const SettingDef* findSetting(const QString& key) {
    for (const SettingDef& d : settingDefs()) {
        if (key == QLatin1String(d.key)) {
            return &d;
        }
    }
    return nullptr;
}

// The JSON library gives signed and unsigned integers different types, so a default of 30 and a
// parsed 30 may differ in type() and are compared as one group. An integer setting still refuses
// 30.0, and text or booleans must match exactly.
bool sameKind(const Json& a, const Json& b) {
    if (a.is_number_integer() || b.is_number_integer()) {
        return a.is_number_integer() && b.is_number_integer();
    }
    return a.type() == b.type();
}

} // namespace

QStringList settingKeys() {
    QStringList out;
    for (const SettingDef& d : settingDefs()) {
        out << QLatin1String(d.key);
    }
    return out;
}

// ---------------------------------------------------------------- errors

namespace {
struct ErrorDef {
    const char* code;
    int status;
    const char* persian;
};
const ErrorDef kErrors[] = {
    {"bad_request", 400, "درخواست نامعتبر است."},
    {"too_large", 413, "درخواست بیش از حد بزرگ است."},
    {"not_found", 404, "پیدا نشد."},
    {"method_not_allowed", 405, "این نوع درخواست پذیرفته نیست."},
    {"server_error", 500, "خطای داخلی سرور؛ کمی بعد دوباره امتحان کنید."},
    {"no_session", 401, "ابتدا وارد حساب خود شوید."},
    {"bad_session", 401, "نشست شما منقضی شده است؛ دوباره وارد شوید."},
    {"session_revoked", 401, "این دستگاه توسط مدیر از حساب خارج شد؛ دوباره وارد شوید."},
    {"device_replaced", 401, "حساب شما روی دستگاه دیگری وارد شد و این دستگاه خارج شد."},
    {"invalid_device", 400, "این دستگاه قابل ثبت نیست."},
    {"bad_device_secret", 401,
     "این دستگاه با کلید دیگری به این حساب وصل است؛ با نام کاربری و رمز وارد شوید."},
    {"password_required", 401, "لطفاً با نام کاربری و رمز وارد شوید."},
    {"invalid_username", 400,
     "نام کاربری باید ۳ تا ۲۴ نویسه از حروف انگلیسی، عدد، نقطه یا زیرخط باشد و با حرف شروع شود."},
    {"weak_password", 400,
     "رمز قوی\u200cتری انتخاب کنید: ۶ تا ۱۲۸ نویسه، غیر از نام کاربری و غیر از رمز‌های رایج."},
    {"username_taken", 409, "این نام کاربری قبلاً گرفته شده است؛ نام دیگری انتخاب کنید."},
    {"bad_credentials", 401, "نام کاربری یا رمز درست نیست."},
    {"captcha_required", 403, "برای ادامه، رقم\u200cهای داخل تصویر را هم بنویسید."},
    {"captcha_wrong", 403, "رقم\u200cهای تصویر درست نبود؛ رقم\u200cهای تصویر تازه را بنویسید."},
    {"bad_password", 403, "رمز فعلی درست نیست."},
    {"device_limit", 403, "این حساب روی حداکثر تعداد دستگاه مجاز استفاده می\u200cشود."},
    {"banned", 403, "حساب شما توسط مدیریت مسدود شده است."},
    {"quota_exceeded", 403, "سهمیهٔ رایگان امروز تمام شد."},
    {"too_many_connections", 409, "اتصال\u200cهای هم\u200cزمان این حساب بیش از حد مجاز است."},
    {"maintenance", 503, "سرویس برای نگهداری موقتاً متوقف است."},
    {"upgrade_required", 426, "این نسخه دیگر پشتیبانی نمی\u200cشود؛ لطفاً برنامه را به\u200cروزرسانی کنید."},
    {"rate_limited", 429, "درخواست\u200cها زیاد بود؛ کمی صبر کنید و دوباره امتحان کنید."},
    {"ad_required", 403, "برای اتصال، تبلیغ را ببینید."},
    {"reward_unavailable", 403, "دیدن تبلیغ زمانی اضافه نمی\u200cکند."},
    {"connection_closed", 409, "اتصال بسته شد؛ دوباره وصل شوید."},
    {"invalid_coupon", 404, "این کد هدیه معتبر نیست."},
    {"coupon_used", 409, "شما قبلاً از این کد هدیه استفاده کرده\u200cاید."},
    {"payments_off", 403, "پرداخت آنلاین فعلاً فعال نیست."},
    {"gateway_error", 502, "درگاه پرداخت پاسخ نمی\u200cدهد؛ کمی بعد دوباره امتحان کنید."},
    {"bank_unavailable", 503,
     "پرداخت بانکی فعلاً در دسترس نیست؛ بعداً امتحان کنید یا روش دیگری را انتخاب کنید."},
    {"below_minimum", 400, "این مبلغ کمتر از حداقل پرداخت بانکی است؛ پلن بزرگ\u200cتری انتخاب کنید."},
    {"invalid_plan", 400, "این پلن برای خرید در دسترس نیست."},
    {"plan_not_found", 404, "این پلن برای خرید در دسترس نیست."},
    {"invoice_not_found", 404, "فاکتور پیدا نشد."},
    {"invalid_tx", 400, "شناسهٔ تراکنش معتبر نیست."},
    {"tx_used", 409, "این شناسهٔ تراکنش قبلاً استفاده شده است."},
    {"invalid_message", 400, "لطفاً اول پیام را بنویسید."},
    {"device_unverified", 403,
     "این دستگاه شناسایی نشد؛ برنامه را از سایت دوباره نصب کنید یا اشتراک ویژه بگیرید."},
    {"free_unavailable", 404, "این پیشنهاد فعلاً در دسترس نیست."},
    {"free_used_device", 409, "این دستگاه قبلاً از این پیشنهاد استفاده کرده است."},
    {"free_used_account", 409, "این حساب قبلاً از این پیشنهاد استفاده کرده است."},
    {"invalid_nonce", 404, "این تبلیغ پیدا نشد."},
};
const ErrorDef* findError(const QString& code) {
    for (const ErrorDef& e : kErrors) {
        if (code == QLatin1String(e.code)) {
            return &e;
        }
    }
    return nullptr;
}
} // namespace

QString persianError(const QString& code) {
    const ErrorDef* e = findError(code);
    return e ? QString::fromUtf8(e->persian) : u"خطای ناشناخته"_s;
}

// A code without a row counts as a bad request, status 400, and persianError gives it the
// unknown-error sentence.
int statusOf(const QString& code) {
    const ErrorDef* e = findError(code);
    return e ? e->status : 400;
}

// This builds the error but does not throw it, so callers write "throw refuse(...)" or change the
// extra members first, as _heartbeat does with the maintenance message.
ApiError refuse(const QString& code, Json extra) {
    return ApiError{statusOf(code), code, std::move(extra)};
}

namespace {
HttpResponse jsonResponse(int status, const Json& value) {
    HttpResponse r;
    r.status = status;
    r.body = quorvia::dumpJson(value);
    return r;
}

// Puts the handler's members beside "ok" at the top level instead of nesting them. The answer is
// taken by value so that its members can be moved out.
HttpResponse okResponse(Json answer) {
    Json out = Json::object();
    out["ok"] = true;
    for (auto it = answer.begin(); it != answer.end(); ++it) {
        out[it.key()] = std::move(it.value());
    }
    return jsonResponse(200, out);
}

// Runs a request's statements in one transaction: one commit (and one sync to disk) for the
// request, none for a request that only reads. A refusal keeps what was written before it (each
// step's own group of writes decides what a refusal undoes); an unexpected failure undoes all.
template <typename Work> auto inTransaction(Database& db, Work&& work) -> decltype(work()) {
    Transaction tx(db);
    try {
        auto result = work();
        tx.commit();
        return result;
    } catch (const ApiError&) {
        // Handlers depend on this commit: _heartbeat writes the end of a connection and then
        // throws, and _authorize keeps charged usage when it refuses. Other exceptions skip both
        // commits, so the transaction ends without one.
        tx.commit();
        throw;
    }
}

HttpResponse errorResponse(const ApiError& e) {
    Json j = Json::object();
    j["ok"] = false;
    j["code"] = quorvia::toStd(e.code);
    j["error"] = quorvia::toStd(persianError(e.code));
    if (!e.field.isEmpty()) {
        j["field"] = quorvia::toStd(e.field);
    }
    // The extra members go last and win over those set above, which lets a maintenance message
    // replace the "error" text.
    for (auto it = e.extra.begin(); it != e.extra.end(); ++it) {
        j[it.key()] = it.value();
    }
    return jsonResponse(e.status, j);
}
} // namespace

// ---------------------------------------------------------------- request members

namespace body {

namespace {
// Since this does not return, the readers below can call it as their last statement. The member's
// name goes out as "field", so the client can see which one was wrong.
[[noreturn]] void wrong(const char* key) {
    throw ApiError{400, u"bad_request"_s, Json::object(), QString::fromUtf8(key)};
}
} // namespace

QString text(const Json& b, const char* key, int maxChars, bool required) {
    const auto it = b.find(key);
    // Null is treated like a missing member: empty text when optional, a refusal when required.
    if (it == b.end() || it->is_null()) {
        if (required) {
            wrong(key);
        }
        return u""_s;
    }
    if (!it->is_string()) {
        wrong(key);
    }
    const QString value = quorvia::fromStd(it->get<std::string>());
    // The length is counted in UTF-16 units, so a character outside the basic plane, such as an
    // emoji, counts as two. Text that is too long is refused rather than cut, and so is a null
    // character.
    if (value.size() > maxChars || value.contains(QChar(0))) {
        wrong(key);
    }
    return value;
}

std::optional<qint64> integer(const Json& b, const char* key, bool required) {
    const auto it = b.find(key);
    if (it == b.end() || it->is_null()) {
        if (required) {
            wrong(key);
        }
        return std::nullopt;
    }
    if (it->is_number_integer()) {
        return it->get<qint64>();
    }
    if (it->is_number_float()) {
        const double d = it->get<double>();
        // A float passes when it is a whole number: 12.0 becomes 12 and 12.5 is refused. Below
        // 9e15 a double still holds each whole number exactly, so the conversion loses nothing.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9e15) {
            return static_cast<qint64>(d);
        }
    }
    wrong(key);
}

qint64 count(const Json& b, const char* key, qint64 max) {
    const auto it = b.find(key);
    if (it == b.end() || it->is_null()) {
        return 0;
    }
    if (!it->is_number()) {
        wrong(key);
    }
    const double d = it->get<double>();
    // The range is tested on the double before the cast, because casting a value outside the
    // integer range is undefined. Too large a value is refused, not lowered to the maximum, and a
    // fraction is dropped afterwards: 59.9 gives 59.
    if (!std::isfinite(d) || d < 0 || d > static_cast<double>(max)) {
        wrong(key);
    }
    return static_cast<qint64>(d);
}

bool flag(const Json& b, const char* key) {
    const auto it = b.find(key);
    if (it == b.end() || it->is_null()) {
        return false;
    }
    // Only true and false pass; 1 or "true" is refused.
    if (!it->is_boolean()) {
        wrong(key);
    }
    return it->get<bool>();
}

} // namespace body

// ---------------------------------------------------------------- set-up

ServerCore::ServerCore(QString backendDir, std::function<QDateTime()> clock, int kdfIterations)
    : _backendDir(std::move(backendDir)), _clock(std::move(clock)), _kdfIterations(kdfIterations) {
    _routes();
    // Half the processor's threads, but between 2 and 4: 2 threads give 2, 6 give 3 and 16 give 4.
    // _checkKdfRoom derives its limit on waiting jobs from this number.
    _kdfPool.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 2, 4));
    _pruneTimer.setInterval(10 * 60 * 1000);
    // With `_loop` as the context object the clean-up runs in that object's thread. The timer is
    // only set up here and starts in open(), once there is a database.
    QObject::connect(&_pruneTimer, &QTimer::timeout, &_loop, [this] {
        // An exception must not leave a slot and pass through Qt's event loop, so a failed
        // clean-up is logged and tried again at the next tick.
        try {
            prune();
        } catch (const std::exception& e) {
            qWarning("account server: clean-up failed: %s", e.what());
        }
    });
}

ServerCore::~ServerCore() {
    // Derivations still queued are dropped; running ones finish, and what they posted back to
    // `_loop` goes with it.
    _kdfPool.clear();
    // The wait has to finish before the members are destroyed, because a running job still uses
    // `_loop` and holds a pointer to this object.
    _kdfPool.waitForDone();
}

void ServerCore::prune() {
    const double t = now();
    // The deletes form one group. Errors go to the caller: open() reports a failed start, and the
    // timer's slot logs them.
    Transaction tx(_db);
    _db.exec(u"DELETE FROM telemetry WHERE at < ?"_s, {t - 30 * 86400.0});
    _db.exec(u"DELETE FROM usage_reports WHERE at < ?"_s, {t - 30 * 86400.0});
    _db.exec(u"DELETE FROM ad_nonces WHERE at < ?"_s, {t - 7 * 86400.0});
    // An expired session stays for another day, during which _authenticate still finds its row and
    // refuses it by its dates and flags.
    _db.exec(u"DELETE FROM sessions WHERE expires_at < ?"_s, {t - 86400.0});
    _db.exec(u"DELETE FROM admin_sessions WHERE expires_at < ?"_s, {t});
    tx.commit();
}

// Seconds since the epoch with milliseconds as the fraction, taken from the clock given to the
// constructor. Stored times and the comparisons with them use this same scale.
double ServerCore::now() const {
    return static_cast<double>(_clock().toMSecsSinceEpoch()) / 1000.0;
}

QString ServerCore::baseUrl() const {
    return u"http://127.0.0.1:%1"_s.arg(_port);
}

bool ServerCore::open(bool seedDemo, QString* error) {
    if (!quorvia::makeFolder(_backendDir, quorvia::FilePrivacy::ownerOnly)) {
        *error = u"cannot create the folder %1"_s.arg(_backendDir);
        return false;
    }
    // This must be asked before the database is opened, since afterwards the file exists and a
    // first start could not be told from a later one.
    const bool fresh = !QFile::exists(QDir(_backendDir).filePath(u"account.sqlite"_s));
    if (!_db.open(QDir(_backendDir).filePath(u"account.sqlite"_s), error)) {
        return false;
    }
    try {
        QFile::setPermissions(QDir(_backendDir).filePath(u"account.sqlite"_s),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // The permit signing key is made once and kept with the data.
        const QVariant key = _db.scalar(u"SELECT value FROM meta WHERE key = 'lease_key'"_s);
        // A null value means that no key was stored yet, which is the case on the first start.
        if (key.isNull()) {
            // The key in use is the base64 text itself, not the 32 bytes behind it. The same text
            // is stored and read back, so permits signed before a restart keep a valid signature.
            // Decoding it in one place only would break that.
            _leaseKey = crypto::randomBytes(32).toBase64();
            _db.exec(u"INSERT INTO meta (key, value) VALUES ('lease_key', ?)"_s,
                     {QString::fromLatin1(_leaseKey)});
        } else {
            _leaseKey = key.toString().toLatin1();
        }
        reloadSettings();
        _writeAdminKey();
        // Seeding is only noted here. seedIfPending does the work later, and a database that
        // already existed is left without demo data.
        _seedPending = fresh && seedDemo;
        prune();
        _pruneTimer.start();
    } catch (const std::exception& e) {
        *error = QString::fromUtf8(e.what());
        return false;
    }
    return true;
}

bool ServerCore::seedIfPending(QString* error) {
    if (!_seedPending) {
        return true;
    }
    // The flag is cleared before the attempt, so a seeding that fails is not repeated by a later
    // call.
    _seedPending = false;
    _announcements.reset();
    try {
        Transaction tx(_db);
        _seedDemo();
        tx.commit();
    } catch (const std::exception& e) {
        // putSetting changes the cache at once, and undoing the transaction does not reach it.
        // Reading the table again removes values that were not kept.
        reloadSettings();
        *error = QString::fromUtf8(e.what());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- settings

void ServerCore::reloadSettings() {
    _settingsCache.clear();
    for (const QSqlRecord& r : _db.rows(u"SELECT key, value FROM settings"_s)) {
        // A stored value that is not valid JSON is skipped, so the setting falls back to its
        // default.
        if (auto v = quorvia::parseJson(r.value(1).toString().toUtf8())) {
            _settingsCache.insert(r.value(0).toString(), *v);
        }
    }
}

const Json& ServerCore::setting(const QString& key) {
    const auto it = _settingsCache.constFind(key);
    if (it != _settingsCache.constEnd()) {
        return *it;
    }
    static const Json none;
    const SettingDef* d = findSetting(key);
    return d ? d->fallback : none;
}

qint64 ServerCore::settingInt(const QString& key) {
    const Json& v = setting(key);
    return v.is_number_integer() ? v.get<qint64>() : 0;
}

QString ServerCore::settingText(const QString& key) {
    const Json& v = setting(key);
    return v.is_string() ? quorvia::fromStd(v.get<std::string>()) : QString();
}

void ServerCore::putSetting(const QString& key, const Json& value) {
    const SettingDef* d = findSetting(key);
    // Both an unknown key and a value of the wrong JSON type are refused, with the key as the
    // field. Ranges are not checked here; the code that uses a setting limits it.
    if (!d || !sameKind(d->fallback, value)) {
        throw ApiError{400, u"bad_request"_s, Json::object(), key};
    }
    _db.exec(
        u"INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value"_s,
        {key, QString::fromUtf8(quorvia::dumpJson(value))});
    // The cache changes after the statement succeeded, so a failed write leaves the old value.
    // Code that undoes a surrounding transaction must call reloadSettings, as seedIfPending does.
    _settingsCache.insert(key, value);
}

bool ServerCore::setSettingJson(const QString& key, const QString& jsonValue) {
    // The text has to be JSON, so a string setting needs its quotes: "off" with quotes parses, the
    // bare word does not.
    const auto v = quorvia::parseJson(jsonValue.toUtf8());
    if (!v) {
        return false;
    }
    try {
        putSetting(key, *v);
        return true;
    } catch (...) {
        return false;
    }
}

bool ServerCore::replaceProxies(const Json& list) {
    if (!list.is_array() || list.size() > 500 ||
        !std::all_of(list.begin(), list.end(), [](const Json& entry) { return entry.is_object(); })) {
        return false;
    }
    static const char* allowed[] = {"kind", "ip", "port", "country", "region", "label", "region_name", "rank"};
    Transaction tx(_db);
    _db.exec(u"DELETE FROM proxies"_s);
    int position = 0;
    for (const Json& entry : list) {
        Json clean = Json::object();
        for (const char* key : allowed) {
            if (entry.contains(key) && (entry[key].is_string() || entry[key].is_number())) {
                clean[key] = entry[key];
            }
        }
        _db.exec(u"INSERT INTO proxies (position, data) VALUES (?, ?)"_s,
                 {++position, QString::fromUtf8(quorvia::dumpJson(clean))});
    }
    tx.commit();
    return true;
}

// ---------------------------------------------------------------- rate limits

bool ServerCore::_overLimit(const QString& key, double windowSeconds, int limit, bool record) {
    const double t = now();
    QList<double>& list = _hits[key];
    // The hits are in the order they were made, so the old ones are at the front. A hit exactly
    // one window old no longer counts.
    while (!list.isEmpty() && list.first() <= t - windowSeconds) {
        list.removeFirst();
    }
    // The list does not yet hold this attempt: with a limit of 10 the tenth finds 9 and passes,
    // and the eleventh finds 10 and is over.
    const bool over = list.size() >= limit;
    // A refused attempt is not recorded, so trying on while over the limit does not lengthen the
    // wait. With record off the call only looks.
    if (record && !over) {
        list.append(t);
    }
    // The sweep may erase the entry that `list` refers to, so the result is worked out before it
    // and `list` is not touched afterwards.
    if (_hits.size() > 20000) { // forget idle keys so the table cannot grow without end
        for (auto it = _hits.begin(); it != _hits.end();) {
            it = (it->isEmpty() || it->last() < t - 3600) ? _hits.erase(it) : std::next(it);
        }
    }
    return over;
}

void ServerCore::_unrecord(const QString& key, double at) {
    const auto it = _hits.find(key);
    if (it != _hits.end()) {
        // The time is matched exactly, so the caller must pass the value under which the hit was
        // recorded. One hit is removed, even when several share that time.
        it->removeOne(at);
    }
}

std::shared_ptr<void> ServerCore::_holdInFlight(const QString& key) {
    _inFlight->operator[](key) += 1;
    return std::shared_ptr<void>(nullptr, [table = std::weak_ptr(_inFlight), key](void*) {
        if (const auto t = table.lock()) {
            const auto it = t->find(key);
            if (it != t->end() && --*it <= 0) {
                t->erase(it);
            }
        }
    });
}

QString peerBucket(const HttpRequest& request) {
    // The IPv4 and IPv6 loopback addresses share one bucket, so switching between them does not
    // give a local client a second allowance.
    return request.peer.isLoopback() ? u"loopback"_s : request.peer.toString();
}

int ServerCore::_recentCount(const QString& key, double windowSeconds) {
    // A const lookup does not create an entry for an unknown key, and old hits are skipped without
    // being removed, so counting changes nothing.
    const auto it = _hits.constFind(key);
    if (it == _hits.constEnd()) {
        return 0;
    }
    const double t = now();
    int n = 0;
    for (double at : *it) {
        n += at > t - windowSeconds ? 1 : 0;
    }
    return n;
}

// ---------------------------------------------------------------- routing

void ServerCore::_routes() {
    auto add = [this](const char* path, const char* method, Handler h, bool authed, bool readOnly = false) {
        _table.insert(QString::fromLatin1(path), Route{QByteArray(method), h, authed, nullptr, readOnly});
    };
    add("/api/public/config", "GET", &ServerCore::_publicConfig, false, true);
    add("/api/user/state", "GET", &ServerCore::_userStateEndpoint, true, true);
    auto addKdf = [this](const char* path, KdfHandler h, bool authed) {
        _table.insert(QString::fromLatin1(path), Route{QByteArray("POST"), nullptr, authed, h});
    };
    addKdf("/api/auth/password-login", &ServerCore::_passwordLogin, false);
    addKdf("/api/auth/register", &ServerCore::_register, false);
    add("/api/auth/captcha", "POST", &ServerCore::_captcha, false);
    add("/api/auth/login", "POST", &ServerCore::_deviceLogin, false);
    addKdf("/api/auth/password", &ServerCore::_setPassword, true);
    add("/api/auth/logout", "POST", &ServerCore::_logout, true);
    add("/api/device/identify", "POST", &ServerCore::_identify, true);
    add("/api/tunnel/authorize", "POST", &ServerCore::_authorize, true);
    add("/api/tunnel/heartbeat", "POST", &ServerCore::_heartbeat, true);
    add("/api/tunnel/stop", "POST", &ServerCore::_stop, true);
    add("/api/telemetry", "POST", &ServerCore::_telemetry, true);
    add("/api/user/messages", "GET", &ServerCore::_messages, true);
    add("/api/support/report", "POST", &ServerCore::_report, true);
    add("/api/payments/create", "POST", &ServerCore::_createInvoice, true);
    add("/api/payments/status", "GET", &ServerCore::_invoiceStatus, true);
    add("/api/payments/submit", "POST", &ServerCore::_submitPayment, true);
    add("/api/payments/redeem-coupon", "POST", &ServerCore::_redeemCoupon, true);
    add("/api/free/offers", "GET", &ServerCore::_freeOffers, true, true);
    add("/api/free/claim", "POST", &ServerCore::_claimFree, true);
    add("/api/ads/slot", "POST", &ServerCore::_adSlot, true);
    add("/api/ads/event", "POST", &ServerCore::_adEvent, true);
    add("/api/ads/done", "POST", &ServerCore::_adsDone, true);
}

void ServerCore::handle(const HttpRequest& request, HttpListener::Responder respond) {
    const Route* route = nullptr;
    try {
        // The route is looked up here only to pick out requests that derive a key. The others go
        // to the overload below, which answers at once and looks up the route again.
        route = _route(request);
    } catch (const ApiError& e) {
        respond(errorResponse(e));
        return;
    }
    if (route && route->kdfHandler) {
        _apiWithKdf(request, *route, std::move(respond));
        return;
    }
    respond(handle(request));
}

// The API route of a request (refusing unknown paths and methods), or null for the other pages.
const ServerCore::Route* ServerCore::_route(const HttpRequest& request) {
    if (!request.path.startsWith(u"/api/"_s)) {
        return nullptr;
    }
    const auto it = _table.constFind(request.path);
    // Paths must match exactly. A known path with the wrong method gets its own refusal, 405
    // instead of 404.
    if (it == _table.constEnd()) {
        throw refuse(u"not_found"_s);
    }
    if (request.method != it->method) {
        throw refuse(u"method_not_allowed"_s);
    }
    return &*it;
}

HttpResponse ServerCore::handle(const HttpRequest& request) {
    try {
        if (request.path == u"/healthz"_s) {
            return jsonResponse(200, Json{{"ok", true}});
        }
        if (request.path == u"/geo"_s || request.path == u"/geo/204"_s) {
            return _geo(request);
        }
        if (const Route* route = _route(request)) {
            return _api(request, *route);
        }
        if (request.path.startsWith(u"/pay/"_s)) {
            return _paymentPage(request);
        }
        if (request.path.startsWith(u"/ads/creative/"_s)) {
            return _creativeImage(request);
        }
        if (request.path == u"/admin"_s || request.path.startsWith(u"/admin/"_s)) {
            return _admin(request);
        }
        throw refuse(u"not_found"_s);
    } catch (const ApiError& e) {
        return errorResponse(e);
    } catch (const std::exception& e) {
        qWarning("account server: %s on %s", e.what(), qPrintable(request.path));
        return errorResponse(refuse(u"server_error"_s));
    }
}

// A small IP-geolocation service and its check URL: the country and address the settings give,
// in the members the client's route check reads, and an empty 204.
HttpResponse ServerCore::_geo(const HttpRequest& request) {
    if (request.method != "GET") {
        throw refuse(u"method_not_allowed"_s);
    }
    if (request.path == u"/geo/204"_s) {
        HttpResponse r;
        r.status = 204;
        return r;
    }
    return jsonResponse(200, Json{{"ip", quorvia::toStd(settingText(u"geo_ip"_s))},
                                  {"country", quorvia::toStd(settingText(u"geo_country"_s))}});
}

// The decoded body and, for signed-in routes, the session.
RequestContext ServerCore::_context(const HttpRequest& request, const Route& route) {
    RequestContext c{request, Json::object(), std::nullopt};
    if (request.method == "POST") {
        const QByteArray type = request.header("content-type").toLower();
        // A POST with neither a body nor a content type counts as an empty object, so routes
        // without input need no body. The test by prefix also accepts a type with a charset after
        // it.
        if (!request.body.isEmpty() || !type.isEmpty()) {
            if (!type.startsWith("application/json")) {
                throw ApiError{400, u"bad_request"_s, Json::object(), u"content-type"_s};
            }
            auto parsed = quorvia::parseJson(request.body, 16);
            if (!parsed || !parsed->is_object()) {
                throw refuse(u"bad_request"_s);
            }
            c.body = std::move(*parsed);
        }
    }
    // The session is checked after the body, so a malformed body is answered with 400 even when
    // the token is bad too.
    if (route.authed) {
        c.session = _authenticate(request);
    }
    return c;
}

HttpResponse ServerCore::_api(const HttpRequest& request, const Route& route) {
    const auto work = [&] {
        RequestContext c = _context(request, route);
        return (this->*route.handler)(c);
    };
    // A read needs no transaction: its statements see one state (this loop is the only writer),
    // and a transaction would add a begin and a commit to each of them.
    return okResponse(route.readOnly ? work() : inTransaction(_db, work));
}

// A request that derives a password key: its first half here, the derivation on the pool, the
// rest back on the event loop; `respond` answers at the end (the listener drops it when the
// client has gone meanwhile).
void ServerCore::_apiWithKdf(const HttpRequest& request, const Route& route, HttpListener::Responder respond) {
    // The derivation outlasts this call, so the request is copied and shared. The context is built
    // from the copy, which the continuation keeps alive along with it.
    const auto http = std::make_shared<HttpRequest>(request);
    try {
        _checkKdfRoom(); // before the first half counts anything
        std::shared_ptr<RequestContext> c;
        // The first half is committed before the derivation starts, so no transaction stays open
        // while the pool works. Other requests can run in between, and the second half must not
        // assume that rows it read earlier are unchanged.
        const KdfStep step = inTransaction(_db, [&] {
            c = std::make_shared<RequestContext>(_context(*http, route));
            return (this->*route.kdfHandler)(*c);
        });
        _startKdf(step.job, [this, http, c, step, respond] {
            HttpResponse r;
            // By now the outer try block has been left, so the continuation needs its own handlers
            // to turn a failure into an answer.
            try {
                r = okResponse(inTransaction(_db, [&] { return step.then(*c, *step.job); }));
            } catch (const ApiError& e) {
                r = errorResponse(e);
            } catch (const std::exception& e) {
                qWarning("account server: %s on %s", e.what(), qPrintable(http->path));
                r = errorResponse(refuse(u"server_error"_s));
            }
            respond(r);
        });
    } catch (const ApiError& e) {
        respond(errorResponse(e));
    } catch (const std::exception& e) {
        qWarning("account server: %s on %s", e.what(), qPrintable(request.path));
        respond(errorResponse(refuse(u"server_error"_s)));
    }
}

void KdfJob::run() {
    // An empty salt means there is no password to check, as when only a new hash is wanted.
    if (!salt.isEmpty()) {
        const QByteArray derived = crypto::pbkdf2(password, salt, iterations);
        // With a salt but no expected hash the derivation still runs and takes its full time, then
        // matches nothing.
        matches = !expected.isEmpty() && crypto::constantTimeEquals(derived, expected);
    }
    // A new hash is made when no check was asked for or the check succeeded. With a wrong current
    // password freshHash stays empty and the second derivation is saved. Zero iterations mean that
    // no new hash is wanted.
    if (freshIterations > 0 && (salt.isEmpty() || matches)) {
        freshHash = crypto::pbkdf2(freshPassword, freshSalt, freshIterations);
    }
}

// Every source together may start `_kdfPerSecond` derivations a second, and only a few wait for a
// thread; beyond that the request is refused at once instead of queueing behind the others.
void ServerCore::_checkKdfRoom() {
    const double t = now();
    // Starts later than now appear when the clock was set back. They are dropped as well, since
    // they would otherwise hold their places until the clock caught up.
    while (!_kdfStarts.isEmpty() && (_kdfStarts.first() <= t - 1.0 || _kdfStarts.first() > t)) {
        _kdfStarts.removeFirst();
    }
    // The pending count includes jobs that are running: with 2 pool threads the ninth is refused,
    // with 4 the seventeenth. This only checks; _startKdf does the counting.
    if (_kdfStarts.size() >= _kdfPerSecond || _kdfPending >= 4 * _kdfPool.maxThreadCount()) {
        throw refuse(u"rate_limited"_s);
    }
}

void ServerCore::_startKdf(std::shared_ptr<KdfJob> job, std::function<void()> then) {
    // The check is made again at the actual start and throws before anything is counted, so a
    // refused job leaves both counters as they were.
    _checkKdfRoom();
    _kdfStarts.append(now());
    ++_kdfPending;
    QObject* loop = &_loop;
    _kdfPool.start([job, then = std::move(then), loop, this]() mutable {
        // Whatever happens in the job, the continuation must still be posted. Otherwise the
        // request would get no answer and its place in `_kdfPending` would stay taken.
        try {
            job->run();
        } catch (...) {
            job->matches = false; // a failed derivation matches nothing
            job->freshHash.clear();
        }
        // The queued call brings the continuation back to the thread of `_loop`, so the database
        // and the counters are not touched from the pool.
        QMetaObject::invokeMethod(
            loop,
            [this, then = std::move(then)] {
                // The place is given back before the continuation runs, so it is free whatever the
                // continuation does.
                --_kdfPending;
                then();
            },
            Qt::QueuedConnection);
    });
}

Session ServerCore::_authenticate(const HttpRequest& request) {
    const QByteArray auth = request.header("authorization");
    // "Bearer " is 7 characters long, so a header of that size has no token.
    if (!auth.startsWith("Bearer ") || auth.size() <= 7 || auth.size() > 200) {
        throw refuse(u"no_session"_s);
    }
    // Sessions are stored by the hash of their token, so the token is hashed before the lookup.
    const QByteArray hash = crypto::sha256(auth.mid(7).trimmed());
    const auto r = _db.row(
        u"SELECT s.user_id, s.device_row, s.expires_at, s.revoked, d.device_id, d.revoked, u.username,"
        " d.app_version, u.last_seen FROM sessions s JOIN devices d ON d.id = s.device_row JOIN users u ON u.id = "
        "s.user_id"
        " WHERE s.token_hash = ?"_s,
        {hash});
    if (!r) {
        throw refuse(u"bad_session"_s);
    }
    const QString deviceRevoked = r->value(5).toString();
    // This goes first so that the client learns the particular reason. A replaced device hears
    // device_replaced even when its session is revoked or has expired too.
    if (deviceRevoked == u"replaced"_s) {
        throw refuse(u"device_replaced"_s);
    }
    if (!deviceRevoked.isEmpty() || r->value(3).toInt() != 0) {
        throw refuse(u"session_revoked"_s);
    }
    if (r->value(2).toDouble() <= now()) {
        throw refuse(u"bad_session"_s);
    }
    Session s;
    s.userId = r->value(0).toLongLong();
    s.deviceRow = r->value(1).toLongLong();
    s.deviceId = r->value(4).toString();
    s.username = r->value(6).toString();
    s.appVersion = r->value(7).toString();
    // Written at most once a minute: a signed-in read stays a read (no commit to disk).
    const double t = now();
    // With a last-seen time 59 seconds old nothing is written; at 60 it is renewed.
    if (t - r->value(8).toDouble() >= 60.0) {
        _db.exec(u"UPDATE users SET last_seen = ? WHERE id = ?"_s, {t, s.userId});
    }
    return s;
}

// ---------------------------------------------------------------- entitlement

qint64 ServerCore::dayIndex(double t) {
    // The default of 1230 minutes puts the change of day at 20:30 UTC, an offset of 73800 seconds.
    // At 20:29 the result is still the number of the day before, and at 20:30 it goes up by one.
    const double offset = static_cast<double>(settingInt(u"daily_reset_minute_utc"_s) % 1440) * 60.0;
    return static_cast<qint64>(std::floor((t - offset) / 86400.0));
}

ServerCore::UserFacts ServerCore::userFacts(qint64 userId, const QString& deviceId, double t) {
    const auto r = _db.row(
        u"SELECT u.username, u.pw_hash IS NOT NULL, u.premium_until, u.is_banned, u.ban_reason,"
        " (SELECT COALESCE(SUM(seconds), 0) FROM daily_usage WHERE user_id = ?1 AND day = ?2),"
        " (SELECT COALESCE(SUM(seconds), 0) FROM daily_usage WHERE device_id = ?3 AND day = ?2),"
        " g.hours IS NOT NULL, g.hours, g.ends_at, g.used_seconds,"
        " EXISTS (SELECT 1 FROM gifts WHERE device_id = ?3),"
        " (SELECT COUNT(*) FROM messages WHERE user_id = ?1 AND is_read = 0)"
        // the latest gift without a sort (a sort would build a temporary table for each read)
        " FROM users u LEFT JOIN gifts g ON g.rowid = (SELECT rowid FROM gifts WHERE user_id = ?1"
        " AND granted_at = (SELECT MAX(granted_at) FROM gifts WHERE user_id = ?1) LIMIT 1)"
        " WHERE u.id = ?1"_s,
        {userId, dayIndex(t), deviceId});
    if (!r) {
        throw refuse(u"bad_session"_s);
    }
    UserFacts f;
    f.username = r->value(0).toString();
    f.hasPassword = r->value(1).toBool();
    f.premiumUntil = r->value(2).toDouble();
    f.banned = r->value(3).toInt() != 0;
    f.banReason = r->value(4).toString();
    f.dailyUsed = r->value(5).toLongLong();
    f.deviceUsed = r->value(6).toLongLong();
    f.hasGift = r->value(7).toBool();
    f.giftHours = r->value(8).toInt();
    f.giftEndsAt = r->value(9).toDouble();
    f.giftUsed = r->value(10).toLongLong();
    f.giftOnDevice = r->value(11).toBool();
    f.unread = r->value(12).toInt();
    return f;
}

ServerCore::Allowance ServerCore::allowance(qint64 userId, const QString& deviceId) {
    const double t = now();
    return allowanceOf(userFacts(userId, deviceId, t), t);
}

ServerCore::Allowance ServerCore::allowanceOf(const UserFacts& f, double t) {
    Allowance a;
    a.premium = f.premiumUntil > t;
    a.banned = f.banned;
    const qint64 day = dayIndex(t);
    const double offset = static_cast<double>(settingInt(u"daily_reset_minute_utc"_s) % 1440) * 60.0;
    a.resetAt = static_cast<double>(day + 1) * 86400.0 + offset;
    a.dailyUsed = f.dailyUsed;
    if (a.premium) {
        return a;
    }
    if (f.hasGift) {
        a.giftHours = f.giftHours;
        a.giftEndsAt = f.giftEndsAt;
        const qint64 left = static_cast<qint64>(a.giftHours) * 3600 - f.giftUsed;
        const qint64 untilEnd = static_cast<qint64>(std::floor(a.giftEndsAt - t));
        if (left > 0 && untilEnd > 0) {
            a.giftActive = true;
            a.remaining = std::min(left, untilEnd);
            return a;
        }
    }
    const qint64 dailySeconds = settingInt(u"daily_free_minutes"_s) * 60;
    if (dailySeconds > 0) {
        a.giftHours = 0; // an ended gift no longer explains the allowance
        a.giftEndsAt = 0;
        const qint64 used = std::max(f.deviceUsed, a.dailyUsed);
        a.remaining = std::max<qint64>(0, dailySeconds - used);
        if (a.remaining == 0 && f.deviceUsed > a.dailyUsed) {
            a.quotaState = u"device_used"_s;
        }
        return a;
    }
    if (f.hasGift) {
        a.quotaState = u"gift_ended"_s;
    } else if (f.giftOnDevice) {
        a.quotaState = u"gift_device"_s;
    } else {
        a.quotaState = u"free_off"_s;
    }
    return a;
}

void ServerCore::addUsage(qint64 userId, const QString& deviceId, qint64 seconds) {
    if (seconds <= 0) {
        return;
    }
    // The allowance is read again for each charge, because the one before may have used up the
    // gift. Time of a premium account is not recorded.
    const Allowance a = allowance(userId, deviceId);
    if (a.premium) {
        return;
    }
    // The whole amount goes to the gift, even when less is left: 30 seconds charged against 10
    // remaining take it 20 over. The next _allowance then sees nothing left and turns to the daily
    // minutes.
    if (a.giftActive) {
        _db.exec(u"UPDATE gifts SET used_seconds = used_seconds + ? WHERE user_id = ? AND ends_at > ?"_s,
                 {seconds, userId, now()});
        return;
    }
    // One row per device, day and account allows both sums in _allowance. The seconds count for
    // the day on which they are reported.
    _db.exec(u"INSERT INTO daily_usage (device_id, day, user_id, seconds) VALUES (?, ?, ?, ?)"
             " ON CONFLICT(device_id, day, user_id) DO UPDATE SET seconds = seconds + excluded.seconds"_s,
             {deviceId, dayIndex(now()), userId, seconds});
}

void ServerCore::grantPremiumSeconds(qint64 userId, double seconds) {
    // Time still running is extended and lapsed time starts from now: with 2 days left, a grant of
    // 30 days gives 32, and an account that ended last week gets the full 30.
    _db.exec(u"UPDATE users SET premium_until = MAX(premium_until, ?) + ? WHERE id = ?"_s,
             {now(), seconds, userId});
}

int ServerCore::unreadMessages(qint64 userId) {
    return _db.scalar(u"SELECT COUNT(*) FROM messages WHERE user_id = ? AND is_read = 0"_s, {userId}).toInt();
}

// Kept in memory: every signed-in state read sends them, and only the admin panel (and the first
// seeding) changes them, which drops the copy.
const Json& ServerCore::announcementsJson() {
    if (_announcements) {
        return *_announcements;
    }
    Json list = Json::array();
    for (const QSqlRecord& r :
         _db.rows(u"SELECT id, text, severity FROM announcements WHERE active = 1 ORDER BY id"_s)) {
        list.push_back({{"id", r.value(0).toLongLong()},
                        {"text", quorvia::toStd(r.value(1).toString())},
                        {"severity", quorvia::toStd(r.value(2).toString())}});
    }
    _announcements = std::move(list);
    return *_announcements;
}

Json ServerCore::userState(qint64 userId, const QString& deviceId, int* unread) {
    const double t = now();
    const UserFacts f = userFacts(userId, deviceId, t);
    const Allowance a = allowanceOf(f, t);
    if (unread) {
        *unread = f.unread;
    }
    const bool showAds = settingBool(u"ads_enabled"_s) && !a.premium;
    Json j = Json::object();
    j["account"] = quorvia::toStd(f.username);
    j["gmail"] = quorvia::toStd(f.username);
    j["has_password"] = f.hasPassword;
    j["is_banned"] = a.banned;
    j["ban_reason"] = quorvia::toStd(f.banReason);
    j["is_premium"] = a.premium;
    j["premium_days_left"] =
        a.premium ? std::round((f.premiumUntil - t) / 86400.0 * 100.0) / 100.0 : 0.0;
    j["daily_free_minutes"] = settingInt(u"daily_free_minutes"_s);
    j["daily_used_seconds"] = a.dailyUsed;
    if (a.premium) {
        j["remaining_seconds"] = nullptr;
    } else {
        j["remaining_seconds"] = a.remaining;
    }
    j["can_connect"] = !a.banned && (a.premium || a.remaining > 0);
    j["show_ads"] = showAds;
    j["ad_on_connect"] = showAds;
    j["ad_countdown_seconds"] = settingInt(u"ad_countdown_seconds"_s);
    j["show_disconnect_ad"] = showAds && settingBool(u"show_disconnect_ad"_s);
    j["reward"] = {{"enabled", false}, {"minutes", 0}, {"remaining_today", 0}};
    j["quota_state"] = quorvia::toStd(a.quotaState);
    j["reset_at"] = a.resetAt;
    if (a.giftHours > 0) {
        j["gift"] = {{"hours", a.giftHours}, {"ends_at", a.giftEndsAt}};
    }
    j["server_time"] = t;
    return j;
}

} // namespace accountserver
