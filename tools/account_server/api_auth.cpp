// Accounts, sessions, captchas, the public configuration and the user state.
#include "tools/account_server/pictures.h"
#include "tools/account_server/server_core.h"

#include "tools/account_server/crypto_util.h"

#include <QRegularExpression>
#include <QSqlRecord>

using namespace Qt::StringLiterals;
using quorvia::fromStd;
using quorvia::toStd;

namespace accountserver {

namespace {

// Answers the requests that create accounts, open sessions and report the user's and the server's
// state. Registration, password sign-in and password change run in two steps: the first checks
// fields and limits and returns a KdfJob, and the lambda returned with it receives the derived
// keys and writes to the database. Registration and both kinds of sign-in end in _signInAnswer,
// which stores the device, the session and a gift that is due in one transaction. Captchas,
// attempt counts and checks in flight are kept in members of ServerCore, outside the database
// calls made here.
const QRegularExpression& usernamePattern() {
    static const QRegularExpression re(u"^[a-z][a-z0-9_.]{2,23}$"_s);
    return re;
}

// Compared with the name after normalizeName, so entries must be lower case. A reserved name is
// refused as username_taken, the same answer a name in use gets.
const QStringList kReserved = {u"admin"_s,   u"administrator"_s, u"root"_s,      u"support"_s,
                               u"zentrel"_s, u"system"_s,        u"moderator"_s, u"help"_s,
                               u"info"_s,    u"owner"_s,         u"quorvia"_s};

// weakPassword lowers the password before looking here, so an entry with a capital letter would
// not match anything.
const QStringList kCommonPasswords = {u"123456"_s, u"1234567"_s, u"12345678"_s, u"123456789"_s,
                                      u"111111"_s, u"qwerty"_s,  u"password"_s, u"abc123"_s,
                                      u"a1b2c3"_s, u"qwe123"_s,  u"000000"_s,   u"1q2w3e"_s};

const QRegularExpression& deviceIdPattern() {
    static const QRegularExpression re(u"^[A-Za-z0-9_-]{4,64}$"_s);
    return re;
}

// Registration, password sign-in and device sign-in look names up in this form, so " Sara " and
// "sara" are one account. A change here has to suit the names already stored, or their owners will
// not be found.
QString normalizeName(const QString& name) {
    return name.trimmed().toLower();
}

// Counts code points, not UTF-16 units, so a character outside the basic plane counts as one. The
// username must already be normalized, because just the password is lowered here: "SARA99" is
// refused for the account "sara99".
bool weakPassword(const QString& password, const QString& username) {
    const qsizetype points = password.toUcs4().size();
    return points < 6 || points > 128 || password.toLower() == username ||
           kCommonPasswords.contains(password.toLower());
}

// Holds copies, not references into the request body, because the continuations of _register and
// _passwordLogin capture it and run after the first step has returned.
struct SignInFields {
    QString username;
    QString password;
    QString deviceId;
    QString platform;
    QString appVersion;
    QString captchaId;
    QString captchaAnswer;
};

// Reads the fields that registration and password sign-in share, and throws before either has
// counted an attempt. The name comes out normalized, the password exactly as typed.
SignInFields readSignIn(const Json& b) {
    SignInFields f;
    f.username = normalizeName(body::text(b, "username", 128, true));
    f.password = body::text(b, "password", 512, true);
    f.deviceId = body::text(b, "device_id", 64, true);
    f.platform = body::text(b, "platform", 32);
    f.appVersion = body::text(b, "app_version", 32);
    f.captchaId = body::text(b, "captcha_id", 64);
    f.captchaAnswer = body::text(b, "captcha_answer", 32).trimmed();
    // The value is dropped: a password sign-in issues a new device secret and does not compare the
    // old one.
    body::text(b, "device_secret", 128);
    if (!deviceIdPattern().match(f.deviceId).hasMatch()) {
        throw refuse(u"invalid_device"_s);
    }
    return f;
}

QString peerKey(const HttpRequest& r) {
    return peerBucket(r);
}

} // namespace

// Makes a captcha that is valid for 600 seconds and returns its id with the picture. The digits
// stay in _captchas until _captchaSolved takes them out, and the answer carries them just as an
// image.
Json ServerCore::_newCaptcha() {
    const double t = now();
    // Expired entries go first, so that the cap of 5000 below counts captchas that can still be
    // solved. erase returns the next iterator, which is why the loop header does not advance.
    for (auto it = _captchas.begin(); it != _captchas.end();) {
        it = it->expiresAt <= t ? _captchas.erase(it) : std::next(it);
    }
    if (_captchas.size() >= 5000) {
        throw refuse(u"rate_limited"_s);
    }
    const QString id = crypto::randomToken(24);
    const QString digits = crypto::randomDigits(5);
    _captchas.insert(id, Captcha{digits, t + 600});
    if (_captchaHook) {
        _captchaHook(id, digits);
    }
    // The picture travels inside the JSON as a data URL, so the client needs no second request for
    // it.
    return {{"id", toStd(id)},
            {"image",
             toStd(u"data:image/png;base64,"_s + QString::fromLatin1(renderCaptchaPng(digits).toBase64()))}};
}

// A captcha counts once: solved or not, it is used up. Digits typed on a Persian keyboard
// (Persian or Arabic-Indic) count as the same digits.
bool ServerCore::_captchaSolved(const QString& id, const QString& answer) {
    const auto it = _captchas.find(id);
    if (it == _captchas.end()) {
        return false;
    }
    // A copy, because the erase on the next line invalidates the iterator. Erasing before the
    // comparison is what uses the captcha up on a wrong answer too.
    const Captcha c = *it;
    _captchas.erase(it);
    QString digits;
    for (QChar ch : answer) {
        // digitValue gives -1 for a character that is not a digit; such a character is kept and
        // makes the comparison fail. A Persian three gives 3 and is added as the ASCII "3".
        const int v = ch.digitValue();
        digits += v >= 0 && v <= 9 ? QChar(u'0' + v) : ch;
    }
    // Expiry is tested here as well, since expired entries are swept out just when a new captcha
    // is made.
    return c.expiresAt > now() && crypto::constantTimeEquals(c.answer.toUtf8(), digits.toUtf8());
}

// Records the free gift for a new account on a new device. It runs inside the transaction of
// _signInAnswer, so the gift is committed together with the session.
void ServerCore::_grantGiftIfDue(qint64 userId, const QString& deviceId) {
    const qint64 hours = settingInt(u"free_gift_hours"_s);
    // Zero, a negative number or more than 8760 hours switches the gift off rather than being
    // clamped.
    if (hours <= 0 || hours > 8760) {
        return;
    }
    if (_db.row(u"SELECT 1 FROM gifts WHERE device_id = ? OR user_id = ?"_s, {deviceId, userId})) {
        return; // once per device and once per account
    }
    // The days say how long the gift stays open, apart from its hours. The value is clamped to 1
    // to 3650, so a setting of 0 gives one day and 7 gives an end 604800 seconds from now.
    const qint64 days = std::clamp<qint64>(settingInt(u"free_gift_days"_s), 1, 3650);
    const double t = now();
    _db.exec(u"INSERT INTO gifts (device_id, user_id, hours, granted_at, ends_at) VALUES (?, ?, ?, ?, ?)"_s,
             {deviceId, userId, hours, t, t + static_cast<double>(days) * 86400.0});
}

// Issues a session (and, for a password sign-in, a new device secret) and the answer with both.
Json ServerCore::_signInAnswer(qint64 userId, const QString& deviceId, const QString& platform,
                               const QString& appVersion, bool withSecret) {
    const double t = now();
    QString secret;
    // Device row, session and gift become final together at the commit, so a failure between them
    // does not leave a session without its device.
    Transaction tx(_db);
    auto device =
        _db.row(u"SELECT id FROM devices WHERE user_id = ? AND device_id = ?"_s, {userId, deviceId});
    qint64 deviceRow = 0;
    // A password sign-in replaces the device secret. A known device keeps its row, but its old
    // secret stops matching and its revoked mark is cleared, which is how a replaced device gets
    // back in.
    if (withSecret) {
        secret = crypto::randomToken(43);
        // The database gets just the hash; the secret itself leaves in this answer and cannot be
        // read back later.
        const QByteArray secretHash = crypto::sha256(secret.toUtf8());
        if (device) {
            deviceRow = device->value(0).toLongLong();
            _db.exec(u"UPDATE devices SET secret_hash = ?, platform = ?, app_version = ?, last_seen = ?, "
                     u"revoked = ''"
                     " WHERE id = ?"_s,
                     {secretHash, platform, appVersion, t, deviceRow});
        } else {
            deviceRow =
                _db.insert(u"INSERT INTO devices (user_id, device_id, secret_hash, platform, app_version,"
                           " created_at, last_seen) VALUES (?, ?, ?, ?, ?, ?, ?)"_s,
                           {userId, deviceId, secretHash, platform, appVersion, t, t});
        }
    } else {
        // The dereference relies on the caller: _deviceLogin passes withSecret as false after it
        // has found this very device row. Another caller doing so must make sure that the row
        // exists.
        deviceRow = device->value(0).toLongLong();
        _db.exec(u"UPDATE devices SET platform = ?, app_version = ?, last_seen = ? WHERE id = ?"_s,
                 {platform, appVersion, t, deviceRow});
    }
    const QString token = crypto::randomToken(43);
    // A setting below 1 counts as one hour; 24 gives 86400 seconds.
    const double ttl = static_cast<double>(std::max<qint64>(1, settingInt(u"session_ttl_hours"_s))) * 3600.0;
    _db.exec(
        u"INSERT INTO sessions (token_hash, user_id, device_row, created_at, expires_at) VALUES (?, ?, ?, ?, ?)"_s,
        {crypto::sha256(token.toUtf8()), userId, deviceRow, t, t + ttl});
    // Clears old sessions of every account, not just this one, once they are a day past their end.
    _db.exec(u"DELETE FROM sessions WHERE expires_at < ?"_s, {t - 86400.0});
    _grantGiftIfDue(userId, deviceId);
    tx.commit();

    Json j = Json::object();
    j["session_token"] = toStd(token);
    if (withSecret) {
        j["device_secret"] = toStd(secret);
    }
    // Built after the commit, so the state is read with the new session and gift already in place.
    j["user"] = userState(userId, deviceId);
    j["unread_messages"] = unreadMessages(userId);
    return j;
}

// The device limit applies when a password sign-in brings a device the account does not know yet.
namespace {
// Runs before _signInAnswer writes the device, so the new one is not among the active rows. A
// revoked device counts as new and has to find a free place again. Registration skips this check,
// as a new account has no devices yet.
void checkDeviceLimit(ServerCore& core, Database& db, qint64 userId, const QString& deviceId) {
    if (db.row(u"SELECT 1 FROM devices WHERE user_id = ? AND device_id = ? AND revoked = ''"_s,
               {userId, deviceId})) {
        return;
    }
    const qint64 limit = core.settingInt(u"max_devices"_s);
    // Zero or less means no limit.
    if (limit <= 0) {
        return;
    }
    const QList<QSqlRecord> active =
        db.rows(u"SELECT id FROM devices WHERE user_id = ? AND revoked = '' ORDER BY last_seen"_s, {userId});
    if (active.size() < limit) {
        return;
    }
    // Every mode other than "replace" refuses the new device and leaves the old ones signed in.
    if (core.settingText(u"device_limit_mode"_s) != u"replace"_s) {
        throw refuse(u"device_limit"_s);
    }
    // Sign out the least recently used devices; their next request hears "device_replaced".
    for (qsizetype i = 0; i <= active.size() - limit; ++i) {
        // Revokes enough devices to leave one place free. With a limit of 3 and 4 active devices,
        // i runs over 0 and 1, so two are revoked, two remain and the new one makes three.
        db.exec(u"UPDATE devices SET revoked = 'replaced' WHERE id = ?"_s, {active[i].value(0)});
    }
}
} // namespace

// Checks the name and password, then has the key derived, and creates the user in the
// continuation. The database is not written before that, so a refused request leaves no half-made
// account.
KdfStep ServerCore::_register(RequestContext& c) {
    const SignInFields f = readSignIn(c.body);
    if (!settingBool(u"password_login"_s)) {
        throw refuse(u"not_found"_s);
    }
    if (!usernamePattern().match(f.username).hasMatch()) {
        throw refuse(u"invalid_username"_s);
    }
    if (kReserved.contains(f.username)) {
        throw refuse(u"username_taken"_s);
    }
    if (weakPassword(f.password, f.username)) {
        throw refuse(u"weak_password"_s);
    }
    if (_db.row(u"SELECT 1 FROM users WHERE username = ?"_s, {f.username})) {
        throw refuse(u"username_taken"_s);
    }
    // Counted after the checks above, so a bad or taken name does not use up an attempt. The
    // device gets a quarter of the address's allowance, but at least one: 10 per hour gives 2 per
    // device, and 3 gives 1.
    const int perHour = static_cast<int>(std::max<qint64>(1, settingInt(u"register_per_hour"_s)));
    if (_overLimit(u"register:"_s + peerKey(c.http), 3600, perHour) ||
        _overLimit(u"register-device:"_s + f.deviceId, 3600, std::max(1, perHour / 4))) {
        throw refuse(u"rate_limited"_s);
    }
    auto job = std::make_shared<KdfJob>();
    job->freshPassword = f.password.toUtf8();
    // Salt and iteration count are stored beside the hash, as a later sign-in needs both to derive
    // the same key again.
    job->freshSalt = crypto::randomBytes(16);
    job->freshIterations = _kdfIterations;
    return {job, [this, f](RequestContext&, const KdfJob& done) -> Json {
                // The name may have been taken while the key was derived.
                if (_db.row(u"SELECT 1 FROM users WHERE username = ?"_s, {f.username})) {
                    throw refuse(u"username_taken"_s);
                }
                const qint64 userId =
                    _db.insert(u"INSERT INTO users (username, pw_hash, pw_salt, pw_iterations, created_at)"
                               " VALUES (?, ?, ?, ?, ?)"_s,
                               {f.username, done.freshHash, done.freshSalt, done.freshIterations, now()});
                return _signInAnswer(userId, f.deviceId, f.platform, f.appVersion, true);
            }};
}

// Checks limits and captcha first, then hands the password to the key derivation, and decides in
// the continuation. Failures are recorded there too, since until the derivation is done nobody
// knows whether the password was right.
KdfStep ServerCore::_passwordLogin(RequestContext& c) {
    const SignInFields f = readSignIn(c.body);
    if (!settingBool(u"password_login"_s)) {
        throw refuse(u"not_found"_s);
    }
    // Attempts from this machine count together (any 127.x.y.z is it) for the rate limit, but a
    // captcha is asked of the very address whose guesses failed, so that one local program
    // cannot make everyone else solve pictures. Only failures count; a right password takes its
    // attempt back, and one still being checked is not a failure yet.
    const QString ipLimitKey = u"login-ip:"_s + peerKey(c.http);
    if (_overLimit(ipLimitKey, 60, 30)) {
        throw refuse(u"rate_limited"_s);
    }
    // Kept in the request context so that a right password can take back exactly this attempt,
    // even when later ones from the same address have been recorded meanwhile.
    c.attemptAt = _hits.value(ipLimitKey).last(); // the attempt just counted
    // Seconds over which failures are remembered, for the lockout and the captcha alike; at least
    // one minute.
    const double window = static_cast<double>(std::max<qint64>(1, settingInt(u"lockout_minutes"_s))) * 60.0;
    const QString userKey = u"fail-user:"_s + f.username;
    const QString ipKey = u"fail-ip:"_s + c.http.peer.toString();
    // With a lockout of 10, seven recorded failures and three checks in flight already refuse the
    // next attempt.
    const int lockout = static_cast<int>(std::max<qint64>(1, settingInt(u"lockout_failures"_s)));
    // Guesses sent side by side while keys are derived are bounded by the lockout as well.
    if (_recentCount(userKey, window) + _inFlight->value(userKey) >= lockout) {
        throw refuse(u"rate_limited"_s);
    }
    const int captchaAfter = static_cast<int>(settingInt(u"captcha_after_failures"_s));
    // Asked twice, before the password is checked and again after a failure. With a setting of 3,
    // a captcha is due after 3 failures for the name or 6 from the address; zero or less turns it
    // off. Captures are by value because the continuation keeps this lambda.
    auto captchaDue = [this, captchaAfter, userKey, ipKey, window] {
        return captchaAfter > 0 && (_recentCount(userKey, window) >= captchaAfter ||
                                    _recentCount(ipKey, window) >= 2 * captchaAfter);
    };
    if (captchaDue()) {
        // Both refusals carry a new captcha, so the client can try again at once. After a wrong
        // answer it needs one, because the old captcha is gone.
        if (f.captchaId.isEmpty()) {
            throw refuse(u"captcha_required"_s, {{"captcha", _newCaptcha()}});
        }
        if (!_captchaSolved(f.captchaId, f.captchaAnswer)) {
            throw refuse(u"captcha_wrong"_s, {{"captcha", _newCaptcha()}});
        }
    }

    const auto u =
        _db.row(u"SELECT id, pw_hash, pw_salt, pw_iterations FROM users WHERE username = ?"_s, {f.username});
    // The continuation captures this handle, so the check counts as in flight until the
    // continuation is destroyed, including when it throws.
    const std::shared_ptr<void> checking = _holdInFlight(userKey);
    // An unknown name costs the same key derivation as a wrong password.
    auto job = std::make_shared<KdfJob>();
    job->password = f.password.toUtf8();
    job->salt = u ? u->value(2).toByteArray() : QByteArray(16, 'x');
    // A missing user or a stored count of zero falls back to the current cost.
    job->iterations = u && u->value(3).toInt() > 0 ? u->value(3).toInt() : _kdfIterations;
    // Empty for an unknown name and for an account that has no password yet.
    job->expected = u && !u->value(1).isNull() ? u->value(1).toByteArray() : QByteArray();
    if (job->iterations < _kdfIterations) { // bring old hashes up to the current cost
        job->freshPassword = job->password;
        job->freshSalt = crypto::randomBytes(16);
        job->freshIterations = _kdfIterations;
    }
    // Zero marks an unknown name; the continuation refuses it whatever the derivation reports.
    const qint64 userId = u ? u->value(0).toLongLong() : 0;
    return {job, [this, f, userId, userKey, ipKey, ipLimitKey, window, captchaDue,
                  checking](RequestContext& ctx, const KdfJob& done) -> Json {
                if (userId == 0 || !done.matches) {
                    // The huge limit makes these calls record the failure without refusing
                    // anything, so their result is ignored.
                    _overLimit(userKey, window, 1 << 30);
                    _overLimit(ipKey, window, 1 << 30);
                    Json extra = Json::object();
                    // Asked after the failure was recorded, so the one that reaches the threshold
                    // already brings its captcha.
                    if (captchaDue()) {
                        extra["captcha"] = _newCaptcha();
                    }
                    throw refuse(u"bad_credentials"_s, extra);
                }
                // A right password clears the name's failures even if the device limit then
                // refuses the sign-in. The failures recorded for the address stay.
                _forget(userKey);
                _unrecord(ipLimitKey, ctx.attemptAt);
                checkDeviceLimit(*this, _db, userId, f.deviceId);
                // Filled when the first step asked for a stronger hash. The password has matched
                // by now, so the new hash, salt and count can replace the old ones without locking
                // the user out.
                if (!done.freshHash.isEmpty()) {
                    _db.exec(u"UPDATE users SET pw_hash = ?, pw_salt = ?, pw_iterations = ? WHERE id = ?"_s,
                             {done.freshHash, done.freshSalt, done.freshIterations, userId});
                }
                return _signInAnswer(userId, f.deviceId, f.platform, f.appVersion, true);
            }};
}

// Swaps the client's captcha for a new one. The old one is removed after the rate check, so a
// refused request leaves it usable.
Json ServerCore::_captcha(RequestContext& c) {
    const QString old = body::text(c.body, "captcha_id", 64);
    if (_overLimit(u"captcha:"_s + peerKey(c.http), 60, 30)) {
        throw refuse(u"rate_limited"_s);
    }
    _captchas.remove(old);
    return {{"captcha", _newCaptcha()}};
}

// Signs in without a password, using the secret handed out at the last password sign-in. The
// account name arrives in the field "gmail" and is normalized as elsewhere.
Json ServerCore::_deviceLogin(RequestContext& c) {
    const QString name = normalizeName(body::text(c.body, "gmail", 128, true));
    const QString deviceId = body::text(c.body, "device_id", 64, true);
    const QString secret = body::text(c.body, "device_secret", 128, true);
    const QString platform = body::text(c.body, "platform", 32);
    const QString appVersion = body::text(c.body, "app_version", 32);
    if (_overLimit(u"device-login:"_s + peerKey(c.http), 60, 60)) {
        throw refuse(u"rate_limited"_s);
    }
    const auto r =
        _db.row(u"SELECT d.user_id, d.secret_hash, d.revoked FROM devices d JOIN users u ON u.id = d.user_id"
                " WHERE u.username = ? AND d.device_id = ?"_s,
                {name, deviceId});
    // Unknown name, unknown device and revoked device get one answer, because the way on is the
    // same: a password sign-in, which writes a new secret and clears the mark.
    if (!r || !r->value(2).toString().isEmpty()) {
        throw refuse(u"password_required"_s);
    }
    if (!crypto::constantTimeEquals(crypto::sha256(secret.toUtf8()), r->value(1).toByteArray())) {
        throw refuse(u"bad_device_secret"_s);
    }
    return _signInAnswer(r->value(0).toLongLong(), deviceId, platform, appVersion, false);
}

// Changes a password, or sets the first one for an account that has none; then no current password
// is asked for.
KdfStep ServerCore::_setPassword(RequestContext& c) {
    const Session& s = *c.session;
    const QString current = body::text(c.body, "current_password", 512);
    const QString fresh = body::text(c.body, "new_password", 512, true);
    if (_overLimit(u"password:"_s + QString::number(s.userId), 3600, 20)) {
        throw refuse(u"rate_limited"_s);
    }
    const auto u = _db.row(u"SELECT pw_hash, pw_salt, pw_iterations FROM users WHERE id = ?"_s, {s.userId});
    const bool hasPassword = u && !u->value(0).isNull();
    // Worked out now but, for an account with a password, reported after the current one has been
    // verified. A request wrong in both ways therefore hears bad_password.
    const bool weak = weakPassword(fresh, s.username);
    if (hasPassword && current.isEmpty()) {
        throw refuse(u"bad_password"_s);
    }
    if (!hasPassword && weak) {
        throw refuse(u"weak_password"_s);
    }
    auto job = std::make_shared<KdfJob>();
    if (hasPassword) {
        job->password = current.toUtf8();
        job->salt = u->value(1).toByteArray();
        job->iterations = u->value(2).toInt();
        job->expected = u->value(0).toByteArray();
    }
    // A weak password is going to be refused, so no key is derived for it; the job then just
    // checks the current one.
    if (!weak) {
        job->freshPassword = fresh.toUtf8();
        job->freshSalt = crypto::randomBytes(16);
        job->freshIterations = _kdfIterations;
    }
    return {job, [this, hasPassword, weak](RequestContext& ctx, const KdfJob& done) -> Json {
                const Session& s = *ctx.session;
                if (hasPassword && !done.matches) {
                    throw refuse(u"bad_password"_s);
                }
                if (weak) {
                    throw refuse(u"weak_password"_s);
                }
                // Hash, salt and count change in one statement, since a hash can be checked only
                // with the salt and count it was made with.
                _db.exec(u"UPDATE users SET pw_hash = ?, pw_salt = ?, pw_iterations = ? WHERE id = ?"_s,
                         {done.freshHash, done.freshSalt, done.freshIterations, s.userId});
                return {{"user", userState(s.userId, s.deviceId)}};
            }};
}

Json ServerCore::_logout(RequestContext& c) {
    // Skips the seven characters of "Bearer " to reach the token, which is then hashed because
    // sessions are stored by hash.
    const QByteArray token = c.http.header("authorization").mid(7).trimmed();
    _db.exec(u"DELETE FROM sessions WHERE token_hash = ?"_s, {crypto::sha256(token)});
    return Json::object();
}

// Stores the hardware ids of the session's device. The free offers use them to recognise a device,
// so a device without them can be refused there as device_unverified.
Json ServerCore::_identify(RequestContext& c) {
    const Session& s = *c.session;
    const auto hw = c.body.find("hw");
    if (hw == c.body.end() || !hw->is_object()) {
        throw ApiError{400, u"bad_request"_s, Json::object(), u"hw"_s};
    }
    const QString bios = body::text(*hw, "bios_uuid", 128);
    const QString guid = body::text(*hw, "machine_guid", 128);
    // One of the two ids is enough. The update below writes both, so an id left out now clears one
    // stored earlier.
    if (bios.isEmpty() && guid.isEmpty()) {
        throw refuse(u"device_unverified"_s);
    }
    _db.exec(u"UPDATE devices SET bios_uuid = ?, machine_guid = ?, identified_at = ? WHERE id = ?"_s,
             {bios, guid, now(), s.deviceRow});
    return {{"user", userState(s.userId, s.deviceId)}};
}

Json ServerCore::_userStateEndpoint(RequestContext& c) {
    const Session& s = *c.session;
    // Cut to 32 characters, not refused, to match the length accepted for app_version at sign-in.
    const QString version = c.http.queryValue(u"version"_s).left(32);
    if (!version.isEmpty() && version != s.appVersion) { // unchanged: nothing to write
        _db.exec(u"UPDATE devices SET app_version = ? WHERE id = ?"_s, {version, s.deviceRow});
    }
    // Built member by member: a braced list would copy the user object once more.
    Json answer = Json::object();
    int unread = 0;
    // userState fills in the unread count through the pointer, so it has to run before the count
    // is put into the answer.
    answer["user"] = userState(s.userId, s.deviceId, &unread);
    answer["unread_messages"] = unread;
    answer["announcements"] = announcementsJson();
    answer["server_time"] = now();
    return answer;
}

Json ServerCore::_publicConfig(RequestContext&) {
    Json settings = Json::object();
    // Settings are copied by name, so a new one does not reach clients in this object until it is
    // listed here.
    for (const char* key :
         {"min_app_version", "latest_app_version", "latest_app_version_windows", "update_url_windows",
          "update_notes", "update_notes_en", "maintenance_mode", "maintenance_message",
          "heartbeat_interval_seconds", "free_gift_hours", "free_gift_days", "daily_free_minutes"}) {
        settings[key] = setting(QString::fromLatin1(key));
    }
    Json plans = Json::array();
    for (
        const QSqlRecord& r : _db.rows(
            u"SELECT id, name, days, price_usd, price_toman, description FROM plans WHERE active = 1 ORDER BY id"_s)) {
        plans.push_back({{"id", r.value(0).toLongLong()},
                         {"name", toStd(r.value(1).toString())},
                         {"days", r.value(2).toLongLong()},
                         {"price_usd", r.value(3).toDouble()},
                         {"price_toman", r.value(4).toLongLong()},
                         {"description", toStd(r.value(5).toString())}});
    }
    const QString mode = settingText(u"payment_mode"_s);
    Json options = Json::array();
    Json currencies = Json::array();
    if (mode == u"plisio"_s) {
        const Json configured = setting(u"crypto_options"_s);
        for (const Json& o : configured) {
            // Entries without a text code are skipped, as in _createInvoice, so the client is not
            // shown a choice that an invoice would refuse.
            if (o.is_object() && o.contains("code") && o["code"].is_string()) {
                options.push_back(o);
                currencies.push_back(o["code"]);
            }
        }
    } else if (mode == u"manual"_s) {
        currencies.push_back(toStd(settingText(u"payment_currency"_s)));
    }
    // Any mode other than "plisio" and "manual" reports crypto payment as not available. The bank
    // has a flag of its own, independent of the mode.
    Json payment = {{"mode", toStd(mode)},
                    {"available", mode == u"plisio"_s || mode == u"manual"_s},
                    {"currencies", currencies},
                    {"options", options},
                    {"network", toStd(settingText(u"payment_network"_s))},
                    {"currency", toStd(settingText(u"payment_currency"_s))},
                    {"ttl_minutes", settingInt(u"invoice_ttl_minutes"_s)},
                    {"bank", {{"available", settingBool(u"bank_available"_s)}}}};
    Json proxies = Json::array();
    for (const QSqlRecord& r : _db.rows(u"SELECT data FROM proxies ORDER BY position"_s)) {
        // A row that does not parse to an object is left out, so one bad entry does not fail the
        // whole configuration.
        if (auto p = quorvia::parseJson(r.value(0).toString().toUtf8()); p && p->is_object()) {
            proxies.push_back(*p);
        }
    }
    return {{"settings", settings},
            {"support",
             {{"telegram", toStd(settingText(u"support_telegram"_s))},
              {"channel", toStd(settingText(u"support_channel"_s))},
              {"share_url", toStd(settingText(u"share_url"_s))}}},
            {"free",
             {{"gift_hours", settingInt(u"free_gift_hours"_s)},
              {"gift_days", settingInt(u"free_gift_days"_s)},
              {"daily_minutes", settingInt(u"daily_free_minutes"_s)}}},
            {"plans", plans},
            {"payment", payment},
            {"announcements", announcementsJson()},
            {"proxies", proxies},
            {"server_time", now()}};
}

} // namespace accountserver
