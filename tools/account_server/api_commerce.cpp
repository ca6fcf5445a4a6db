// Invoices and the local payment page, gift codes, free offers and ads.
#include "tools/account_server/server_core.h"

#include "tools/account_server/crypto_util.h"
#include "tools/account_server/html.h"

#include <QRegularExpression>
#include <QSqlRecord>

#include <cmath>

using namespace Qt::StringLiterals;
using quorvia::fromStd;
using quorvia::toStd;

namespace accountserver {

namespace {

// Sells and gives away Premium time and serves the ads shown to accounts without it. An invoice
// starts as pending and moves to review, completed, expired or cancelled; completeInvoice is the
// step that turns a paid one into Premium time. Coupons and free offers grant time directly,
// writing the record of their use and the grant in one transaction. An ad slot hands out a nonce,
// and later reports about that ad must bring it back from the same account.
const QRegularExpression& orderIdPattern() {
    static const QRegularExpression re(u"^[A-Za-z0-9_-]{8,64}$"_s);
    return re;
}

// The placements a client may ask for; _adSlot refuses others as a bad request before it looks for
// a slot.
const QStringList kPlacements = {u"home_banner"_s, u"before_connect"_s, u"after_connect"_s,
                                 u"after_disconnect"_s, u"app_open"_s};

// Two decimals in every case, so 4.5 becomes "4.50".
QString money(double usd) {
    return QString::number(usd, 'f', 2);
}

} // namespace

// Expiry is applied on demand: the code that creates, reads or pays an invoice calls this first,
// so that it does not act on a stale pending status. Invoices in review are left alone, however
// long they wait.
void ServerCore::expireInvoices() {
    _db.exec(u"UPDATE invoices SET status = 'expired' WHERE status = 'pending' AND expires_at < ?"_s,
             {now()});
}

// Does not check who owns the invoice. Callers that take the id from a request pass it through
// ownedOrder first, and _createInvoice uses the id it has just stored.
Json ServerCore::invoiceJson(const QString& orderId) {
    const auto r =
        _db.row(u"SELECT order_id, status, amount_usd, currency, wallet_hash, crypto_amount, source,"
                " plan_name, expires_at, method, amount_toman FROM invoices WHERE order_id = ?"_s,
                {orderId});
    if (!r) {
        throw refuse(u"invoice_not_found"_s);
    }
    const QString source = r->value(6).toString();
    // The url is empty for a manual invoice, which is paid to the wallet address; _paymentPage
    // refuses such invoices as well.
    return {{"order_id", toStd(r->value(0).toString())},
            {"status", toStd(r->value(1).toString())},
            {"amount_usd", r->value(2).toDouble()},
            {"currency", toStd(r->value(3).toString())},
            {"wallet_hash", toStd(r->value(4).toString())},
            {"crypto_amount", toStd(r->value(5).toString())},
            {"invoice_url", source == u"manual"_s ? std::string() : toStd(baseUrl() + u"/pay/"_s + orderId)},
            {"source", toStd(source)},
            {"plan_name", toStd(r->value(7).toString())},
            {"expires_at", r->value(8).toDouble()},
            {"method", toStd(r->value(9).toString())},
            {"amount_toman", r->value(10).toLongLong()}};
}

// Marks an open invoice paid and adds its days of Premium, once.
bool ServerCore::completeInvoice(const QString& orderId) {
    Transaction tx(_db);
    const auto r = _db.row(u"SELECT user_id, days FROM invoices WHERE order_id = ?"_s, {orderId});
    if (!r) {
        return false;
    }
    // The status condition makes the payment count once: a second call changes no row and returns
    // false before the grant. An expired invoice can still be completed, a cancelled one cannot.
    const int changed = _db.update(u"UPDATE invoices SET status = 'completed', paid_at = ? WHERE order_id = ?"
                                   " AND status IN ('pending', 'review', 'expired')"_s,
                                   {now(), orderId});
    if (changed != 1) {
        return false;
    }
    // Uses the days saved on the invoice, so later edits to the plan do not matter; 30 days add
    // 2592000 seconds. Being inside the transaction, the paid status and the grant are committed
    // together.
    grantPremiumSeconds(r->value(0).toLongLong(), r->value(1).toDouble() * 86400.0);
    tx.commit();
    return true;
}

// Turns a plan into a pending invoice. The method picks the branch: bank takes the price in toman,
// while crypto or no method follows the payment mode. The branches fill source, currency and
// amounts, and one insert at the end stores them.
Json ServerCore::_createInvoice(RequestContext& c) {
    const Session& s = *c.session;
    // Dereferenced without a test because the field is asked for as required.
    const qint64 planId = *body::integer(c.body, "plan_id", true);
    QString currency = body::text(c.body, "currency", 16).trimmed().toUpper();
    const QString method = body::text(c.body, "method", 16).trimmed();
    if (!method.isEmpty() && method != u"bank"_s && method != u"crypto"_s) {
        throw ApiError{400, u"bad_request"_s, Json::object(), u"method"_s};
    }
    const auto plan =
        _db.row(u"SELECT name, days, price_usd, price_toman, active FROM plans WHERE id = ?"_s, {planId});
    if (!plan) {
        throw refuse(u"plan_not_found"_s);
    }
    // A plan that is switched off or has no days is refused even though it exists, since a client
    // may hold an older list of plans.
    if (plan->value(4).toInt() == 0 || plan->value(1).toInt() <= 0) {
        throw refuse(u"invalid_plan"_s);
    }
    // Counted after the plan checks, so requests for a wrong plan do not use up the 30 invoices an
    // hour.
    if (_overLimit(u"invoice:"_s + QString::number(s.userId), 3600, 30)) {
        throw refuse(u"rate_limited"_s);
    }
    expireInvoices();
    const double t = now();
    // Clamped to between 5 minutes and a day, so a setting of 0 gives 300 seconds and not an
    // invoice that expires at once.
    const double ttl =
        static_cast<double>(std::clamp<qint64>(settingInt(u"invoice_ttl_minutes"_s), 5, 1440)) * 60.0;
    const double priceUsd = plan->value(2).toDouble();
    const qint64 priceToman = plan->value(3).toLongLong();
    QString source, crypto, wallet;
    qint64 toman = 0;
    if (method == u"bank"_s) {
        if (!settingBool(u"bank_available"_s)) {
            throw refuse(u"bank_unavailable"_s);
        }
        if (priceToman <= 0) {
            throw refuse(u"invalid_plan"_s);
        }
        // The refusal carries the minimum, so the client can name the amount.
        if (priceToman < settingInt(u"bank_min_toman"_s)) {
            throw refuse(u"below_minimum"_s, {{"min_toman", settingInt(u"bank_min_toman"_s)}});
        }
        source = u"bank"_s;
        // Replaces whatever currency the client sent; a bank invoice is priced in toman.
        currency = u"IRT"_s;
        toman = priceToman;
    } else {
        const QString mode = settingText(u"payment_mode"_s);
        if (priceUsd <= 0) {
            throw refuse(u"invalid_plan"_s);
        }
        if (mode == u"plisio"_s) {
            // Kept in a local variable because chosen points into it until the end of this branch.
            const Json options = setting(u"crypto_options"_s);
            const Json* chosen = nullptr;
            for (const Json& o : options) {
                // Without a currency in the request the first entry with a text code is taken;
                // otherwise codes are compared in upper case.
                if (o.is_object() && o.value("code", Json()).is_string() &&
                    (currency.isEmpty() || fromStd(o["code"].get<std::string>()).toUpper() == currency)) {
                    chosen = &o;
                    break;
                }
            }
            if (!chosen) {
                throw ApiError{400, u"bad_request"_s, Json::object(), u"currency"_s};
            }
            // The small tolerance keeps a price equal to the minimum from being refused over
            // floating-point rounding.
            if (chosen->contains("min_usd") && (*chosen)["min_usd"].is_number() &&
                (*chosen)["min_usd"].get<double>() > priceUsd + 1e-9) {
                throw refuse(u"invalid_plan"_s);
            }
            currency = fromStd((*chosen)["code"].get<std::string>()).toUpper();
            // The rate is dollars per coin. A price of 10 at a rate of 2.5 gives "4.00000000"; a
            // rate that is 1, missing or not a number gives the dollar price "10.00", and so does
            // one of zero or less.
            const double rate =
                chosen->value("usd_rate", Json(1.0)).is_number() ? chosen->value("usd_rate", 1.0) : 1.0;
            crypto = rate > 0 && std::fabs(rate - 1.0) > 1e-12 ? QString::number(priceUsd / rate, 'f', 8)
                                                               : money(priceUsd);
            source = u"plisio"_s;
        } else if (mode == u"manual"_s) {
            wallet = settingText(u"wallet_address"_s);
            // Without a wallet address there is nowhere to send the money, so payments count as
            // switched off.
            if (wallet.isEmpty()) {
                throw refuse(u"payments_off"_s);
            }
            // The configured currency is used here, whatever the client asked for.
            currency = settingText(u"payment_currency"_s);
            crypto = money(priceUsd);
            source = u"manual"_s;
        } else {
            throw refuse(u"payments_off"_s);
        }
    }
    const QString orderId = u"ZN"_s + crypto::randomToken(20).replace(u'-', u'x').replace(u'_', u'y');
    // Name, days and price are copied from the plan, so the invoice keeps its terms when the plan
    // is edited. A bank invoice stores 0 dollars and a crypto one 0 toman; tx_hash stays NULL
    // until the user submits one.
    _db.exec(u"INSERT INTO invoices (order_id, user_id, plan_id, plan_name, days, source, method, status, "
             u"amount_usd,"
             " amount_toman, currency, crypto_amount, wallet_hash, tx_hash, created_at, expires_at)"
             " VALUES (?, ?, ?, ?, ?, ?, ?, 'pending', ?, ?, ?, ?, ?, NULL, ?, ?)"_s,
             {orderId, s.userId, planId, plan->value(0).toString(), plan->value(1).toInt(), source,
              method == u"bank"_s ? u"bank"_s : u"crypto"_s, source == u"bank"_s ? 0.0 : priceUsd, toman,
              currency, crypto, wallet, t, t + ttl});
    return {{"invoice", invoiceJson(orderId)}};
}

namespace {
// Gives the id back if the account owns the invoice. A malformed id, an unknown one and one of
// another account get the same refusal, so the answer does not reveal which invoices exist.
QString ownedOrder(Database& db, const QString& orderId, qint64 userId) {
    if (!orderIdPattern().match(orderId).hasMatch() ||
        !db.row(u"SELECT 1 FROM invoices WHERE order_id = ? AND user_id = ?"_s, {orderId, userId})) {
        throw refuse(u"invoice_not_found"_s);
    }
    return orderId;
}
} // namespace

Json ServerCore::_invoiceStatus(RequestContext& c) {
    const Session& s = *c.session;
    expireInvoices();
    const QString orderId = ownedOrder(_db, c.http.queryValue(u"order_id"_s), s.userId);
    // The user state comes along, so a client asking for the status sees its new Premium time in
    // the same answer that shows the payment.
    return {{"invoice", invoiceJson(orderId)}, {"user", userState(s.userId, s.deviceId)}};
}

// Takes the transaction hash for a manual invoice and moves the invoice to review. No Premium time
// is granted here; that is left to completeInvoice, which accepts an invoice in review.
Json ServerCore::_submitPayment(RequestContext& c) {
    const Session& s = *c.session;
    const QString orderId = ownedOrder(_db, body::text(c.body, "order_id", 64, true), s.userId);
    const QString tx = body::text(c.body, "tx_hash", 200).trimmed();
    static const QRegularExpression txPattern(u"^[A-Za-z0-9]{16,128}$"_s);
    if (!txPattern.match(tx).hasMatch()) {
        throw refuse(u"invalid_tx"_s);
    }
    expireInvoices();
    // ownedOrder has already found this row, so the result is used without a test for a missing
    // one.
    const auto inv = _db.row(u"SELECT source, status, tx_hash FROM invoices WHERE order_id = ?"_s, {orderId});
    // This has to come before the pending test below, which would refuse a repeat after a lost
    // answer because the invoice is in review by then.
    if (inv->value(1).toString() == u"review"_s && inv->value(2).toString() == tx) {
        return {{"invoice", invoiceJson(orderId)}}; // the same submission again
    }
    if (inv->value(0).toString() != u"manual"_s || inv->value(1).toString() != u"pending"_s) {
        throw refuse(u"invalid_tx"_s);
    }
    // Looks across the invoices of all accounts, so one transfer cannot be submitted for two of
    // them.
    if (_db.row(u"SELECT 1 FROM invoices WHERE tx_hash = ?"_s, {tx})) {
        throw refuse(u"tx_used"_s);
    }
    _db.exec(u"UPDATE invoices SET tx_hash = ?, status = 'review' WHERE order_id = ?"_s, {tx, orderId});
    return {{"invoice", invoiceJson(orderId)}};
}

// Checks the coupon, then records its use and grants the days. The code is trimmed and raised to
// upper case, so "abc" and "ABC" are the same coupon.
Json ServerCore::_redeemCoupon(RequestContext& c) {
    const Session& s = *c.session;
    const QString code = body::text(c.body, "code", 64).trimmed().toUpper();
    // This just reads the count; failures are added by the lambda below. After ten in an hour a
    // right code is refused too, while successful redemptions do not count.
    if (_recentCount(u"coupon-fail:"_s + QString::number(s.userId), 3600) >= 10) {
        throw refuse(u"rate_limited"_s);
    }
    // Returns the error instead of throwing it, so the throw stays visible at the call.
    auto failed = [&](const QString& why) {
        _overLimit(u"coupon-fail:"_s + QString::number(s.userId), 3600, 1 << 30);
        return refuse(why);
    };
    const auto r =
        _db.row(u"SELECT days, max_uses, uses, expires_at, active FROM coupons WHERE code = ?"_s, {code});
    // Unknown, switched off, expired and used-up codes share one answer. An expiry of 0 means
    // none. With max_uses 100 the hundredth use passes, as uses is 99 then, and the next is
    // refused.
    if (code.isEmpty() || !r || r->value(4).toInt() == 0 ||
        (r->value(3).toDouble() > 0 && r->value(3).toDouble() <= now()) ||
        r->value(2).toLongLong() >= r->value(1).toLongLong()) {
        throw failed(u"invalid_coupon"_s);
    }
    if (_db.row(u"SELECT 1 FROM coupon_uses WHERE code = ? AND user_id = ?"_s, {code, s.userId})) {
        throw failed(u"coupon_used"_s);
    }
    const int days = r->value(0).toInt();
    // The use, the counter and the grant belong together: if one fails, the code must not be spent
    // without its days.
    Transaction tx(_db);
    _db.exec(u"INSERT INTO coupon_uses (code, user_id, at) VALUES (?, ?, ?)"_s, {code, s.userId, now()});
    _db.exec(u"UPDATE coupons SET uses = uses + 1 WHERE code = ?"_s, {code});
    grantPremiumSeconds(s.userId, days * 86400.0);
    tx.commit();
    // The two escapes are Unicode direction isolates; they keep the number in its place within the
    // right-to-left sentence.
    return {{"message", toStd(u"اشتراک ویژه برای \u2068%1\u2069 روز فعال شد."_s.arg(days))},
            {"days", days},
            {"user", userState(s.userId, s.deviceId)}};
}

namespace {
struct OfferCheck {
    QString code; // empty when the offer can be claimed
};

// Names the device for the claims table, preferring machine_guid, then bios_uuid, then the
// client's own device id. The prefix keeps the three kinds apart, and hardware ids are lowered so
// that their case does not matter: "AB-12" gives "guid:ab-12". The row must exist, as it does for
// a device that holds a session.
QString deviceKeyOf(Database& db, qint64 deviceRow, bool* identified) {
    const auto d =
        db.row(u"SELECT device_id, machine_guid, bios_uuid FROM devices WHERE id = ?"_s, {deviceRow});
    const QString guid = d->value(1).toString(), bios = d->value(2).toString();
    *identified = !guid.isEmpty() || !bios.isEmpty();
    return !guid.isEmpty()   ? u"guid:"_s + guid.toLower()
           : !bios.isEmpty() ? u"bios:"_s + bios.toLower()
                             : u"id:"_s + d->value(0).toString();
}

// Returns the error code that blocks a claim, or an empty string when the offer can be claimed.
// The account is checked first, so a user who has claimed hears that and not a request to identify
// the device.
QString offerProblem(Database& db, qint64 offerId, bool needsDevice, const Session& s) {
    bool identified = false;
    const QString key = deviceKeyOf(db, s.deviceRow, &identified);
    if (db.row(u"SELECT 1 FROM free_claims WHERE offer_id = ? AND user_id = ?"_s, {offerId, s.userId})) {
        return u"free_used_account"_s;
    }
    if (needsDevice && !identified) {
        return u"device_unverified"_s;
    }
    // Looks for the plain device id as well as the current key. A device that claimed as "id:dev1"
    // and was identified later now has a "guid:" key, and the second comparison still finds the
    // old claim.
    if (db.row(u"SELECT 1 FROM free_claims WHERE offer_id = ? AND (device_key = ? OR device_key = ?)"_s,
               {offerId, key, u"id:"_s + s.deviceId})) {
        return u"free_used_device"_s;
    }
    return {};
}
} // namespace

Json ServerCore::_freeOffers(RequestContext& c) {
    const Session& s = *c.session;
    Json list = Json::array();
    for (
        const QSqlRecord& r : _db.rows(
            u"SELECT id, name, description, hours, needs_device FROM free_offers WHERE active = 1 ORDER BY id"_s)) {
        // The same test as in _claimFree. A blocked offer stays in the list with its reason in
        // Persian instead of disappearing.
        const QString problem = offerProblem(_db, r.value(0).toLongLong(), r.value(4).toInt() != 0, s);
        list.push_back(
            {{"id", r.value(0).toLongLong()},
             {"name", toStd(r.value(1).toString())},
             {"description", toStd(r.value(2).toString())},
             {"hours", r.value(3).toLongLong()},
             {"claimable", problem.isEmpty()},
             {"blocked_message", problem.isEmpty() ? std::string() : toStd(persianError(problem))}});
    }
    return {{"offers", list}};
}

Json ServerCore::_claimFree(RequestContext& c) {
    const Session& s = *c.session;
    const qint64 id = *body::integer(c.body, "id", true);
    const auto offer =
        _db.row(u"SELECT hours, needs_device FROM free_offers WHERE id = ? AND active = 1"_s, {id});
    if (!offer) {
        throw refuse(u"free_unavailable"_s);
    }
    // Checked again here, because the list the client holds may be older than its last claim or
    // the device's identification.
    if (const QString problem = offerProblem(_db, id, offer->value(1).toInt() != 0, s); !problem.isEmpty()) {
        throw refuse(problem);
    }
    bool identified = false;
    // The claim is stored under the key offerProblem looks up, so both have to take it from
    // deviceKeyOf.
    const QString key = deviceKeyOf(_db, s.deviceRow, &identified);
    Transaction tx(_db);
    _db.exec(u"INSERT INTO free_claims (offer_id, user_id, device_key, at) VALUES (?, ?, ?, ?)"_s,
             {id, s.userId, key, now()});
    // The offer is counted in hours: 24 add 86400 seconds.
    grantPremiumSeconds(s.userId, offer->value(0).toDouble() * 3600.0);
    tx.commit();
    return {{"user", userState(s.userId, s.deviceId)}};
}

// Decides whether the client must show an ad at this placement and, if so, which one. "required":
// false is a normal answer, telling the client to go on without an ad.
Json ServerCore::_adSlot(RequestContext& c) {
    const Session& s = *c.session;
    const QString placement = body::text(c.body, "placement", 32, true);
    const bool english = body::text(c.body, "lang", 8) == u"en"_s;
    body::text(c.body, "app_version", 32);
    if (!kPlacements.contains(placement)) {
        throw ApiError{400, u"bad_request"_s, Json::object(), u"placement"_s};
    }
    // Hardware ids are saved even when no ad follows. Unlike in _identify, missing ids are not an
    // error here; the stored ones are then left as they are.
    if (const auto hw = c.body.find("hw"); hw != c.body.end() && hw->is_object()) {
        const QString bios = body::text(*hw, "bios_uuid", 128), guid = body::text(*hw, "machine_guid", 128);
        if (!bios.isEmpty() || !guid.isEmpty()) {
            _db.exec(u"UPDATE devices SET bios_uuid = ?, machine_guid = ?, identified_at = ? WHERE id = ?"_s,
                     {bios, guid, now(), s.deviceRow});
        }
    }
    const Allowance a = allowance(s.userId, s.deviceId);
    const auto slot = _db.row(u"SELECT enabled, kind, creative_id, url, min_watch_seconds FROM ad_slots"
                              " WHERE placement = ?"_s,
                              {placement});
    // Premium accounts, ads switched off as a whole, and a missing or disabled slot end here,
    // before the rate limit, so they do not use up its 240 requests an hour.
    if (a.premium || !settingBool(u"ads_enabled"_s) || !slot || slot->value(0).toInt() == 0) {
        return {{"required", false}};
    }
    if (_overLimit(u"ads:"_s + QString::number(s.userId), 3600, 240)) {
        throw refuse(u"rate_limited"_s);
    }
    const bool house = slot->value(1).toString() == u"house"_s;
    std::optional<QSqlRecord> creative;
    if (house) {
        // The column order matters: the text lambda below finds each English text five places
        // after the Persian one.
        creative = _db.row(u"SELECT id, format, title, body, cta_text, cta_url, countdown, title_en, body_en,"
                           " cta_text_en FROM creatives WHERE id = ? AND active = 1"_s,
                           {slot->value(2)});
        // A slot may point to a creative that was removed or switched off; the client then goes on
        // without an ad.
        if (!creative) {
            return {{"required", false}};
        }
    } else if (placement != u"before_connect"_s && placement != u"after_disconnect"_s) {
        return {{"required", false}}; // only these placements can send the user to a web page
    }
    // Ties the reports that follow to this ad and this account; _adEvent and _adsDone look the row
    // up by both.
    const QString nonce = crypto::randomToken(32);
    // A creative_id of 0 records an ad that is a web page and has no creative.
    _db.exec(u"INSERT INTO ad_nonces (nonce, user_id, placement, creative_id, at) VALUES (?, ?, ?, ?, ?)"_s,
             {nonce, s.userId, placement, creative ? creative->value(0).toLongLong() : 0, now()});
    // After seven days the row is gone, and a late report for it is refused as invalid_nonce.
    _db.exec(u"DELETE FROM ad_nonces WHERE at < ?"_s, {now() - 7 * 86400.0});
    Json j = {
        {"required", true}, {"nonce", toStd(nonce)}, {"min_watch_seconds", slot->value(4).toLongLong()}};
    if (creative) {
        const qint64 id = creative->value(0).toLongLong();
        // The texts in the client's language: the English ones when it asks in English and the
        // creative has them, the Persian ones otherwise.
        const bool inEnglish = english && !creative->value(7).toString().isEmpty();
        // Title 2 becomes 7, body 3 becomes 8 and cta_text 4 becomes 9. The English title alone
        // decides the language, so the three texts are not mixed.
        const auto text = [&](int persian) {
            return toStd(creative->value(inEnglish ? persian + 5 : persian).toString()); // *_en are 5 columns on
        };
        j["house"] = {{"id", id},
                      {"format", toStd(creative->value(1).toString())},
                      {"title", text(2)},
                      {"body", text(3)},
                      {"image", toStd(u"/ads/creative/%1.png"_s.arg(id))},
                      {"cta_text", text(4)},
                      {"cta_url", toStd(creative->value(5).toString())},
                      {"countdown", creative->value(6).toLongLong()}};
    } else {
        j["url"] = toStd(slot->value(3).toString());
    }
    return j;
}

// Notes what happened to an ad. Shown and closed are flags, so repeating them changes nothing,
// while each click adds one.
Json ServerCore::_adEvent(RequestContext& c) {
    const Session& s = *c.session;
    const QString nonce = body::text(c.body, "nonce", 64, true);
    const QString event = body::text(c.body, "event", 16, true);
    const QString column = event == u"shown"_s   ? u"shown = 1"_s
                           : event == u"click"_s ? u"clicks = clicks + 1"_s
                           : event == u"close"_s ? u"closed = 1"_s
                                                 : QString();
    if (column.isEmpty()) {
        throw ApiError{400, u"bad_request"_s, Json::object(), u"event"_s};
    }
    // `column` is one of three fixed texts above, never request text.
    if (_db.update(u"UPDATE ad_nonces SET "_s + column + u" WHERE nonce = ? AND user_id = ?"_s,
                   {nonce, s.userId}) != 1) {
        throw refuse(u"invalid_nonce"_s);
    }
    return Json::object();
}

// Marks the ad as finished. An unknown nonce and one given to another account both match no row
// and get the same refusal.
Json ServerCore::_adsDone(RequestContext& c) {
    const Session& s = *c.session;
    const QString nonce = body::text(c.body, "nonce", 64, true);
    body::text(c.body, "kind", 32);
    if (_db.update(u"UPDATE ad_nonces SET done = 1 WHERE nonce = ? AND user_id = ?"_s, {nonce, s.userId}) !=
        1) {
        throw refuse(u"invalid_nonce"_s);
    }
    return Json::object();
}

HttpResponse ServerCore::_creativeImage(const HttpRequest& request) {
    // At most nine digits, so the number below cannot overflow.
    static const QRegularExpression re(u"^/ads/creative/([0-9]{1,9})\\.png$"_s);
    const auto m = re.match(request.path);
    // A creative without an image gets the same not_found as a path that does not match.
    const auto r = m.hasMatch() ? _db.row(u"SELECT image FROM creatives WHERE id = ? AND image IS NOT NULL"_s,
                                          {m.captured(1).toLongLong()})
                                : std::nullopt;
    if (!r) {
        throw refuse(u"not_found"_s);
    }
    HttpResponse out;
    out.contentType = "image/png";
    out.body = r->value(0).toByteArray();
    return out;
}

// The local stand-in for a payment gateway: shows the invoice, and a click pays or cancels it.
HttpResponse ServerCore::_paymentPage(const HttpRequest& request) {
    // Cuts off the five characters of "/pay/", the prefix invoiceJson puts into the link.
    const QString orderId = request.path.mid(5);
    expireInvoices();
    const auto inv =
        orderIdPattern().match(orderId).hasMatch()
            ? _db.row(u"SELECT plan_name, amount_usd, amount_toman, currency, crypto_amount, status, source"
                      " FROM invoices WHERE order_id = ?"_s,
                      {orderId})
            : std::nullopt;
    if (!inv || inv->value(6).toString() == u"manual"_s) {
        return HttpResponse::html(
            404, html::page(u"Invoice not found · فاکتور پیدا نشد"_s,
                            u"<p>Invoice not found.</p><p dir=\"rtl\">فاکتور پیدا نشد.</p>"_s));
    }
    QString note;
    if (request.method == "POST" && !html::originIsThisServer(request, _port)) {
        // A page elsewhere must not pay or cancel through the user's browser.
        return HttpResponse::html(
            403, html::page(u"Refused · رد شد"_s,
                            u"<p class=\"err\">This form did not come from this page. Open the payment page "
                            "again.</p><p class=\"err\" dir=\"rtl\">این فرم از همین صفحه نیامده است؛ صفحهٔ "
                            "پرداخت را دوباره باز کنید.</p>"_s));
    }
    if (request.method == "POST") {
        const QUrlQuery form = html::formOf(request);
        const QString action = form.queryItemValue(u"action"_s, QUrl::FullyDecoded);
        // completeInvoice would accept an expired invoice as well, so this test is what limits the
        // button to pending ones. The status is fresh, as expireInvoices ran just before it was
        // read.
        if (action == u"pay"_s && inv->value(5).toString() == u"pending"_s) {
            completeInvoice(orderId);
            note = u"<p class=\"ok\">Payment received. You can go back to the app.</p>"
                   "<p class=\"ok\" dir=\"rtl\">پرداخت انجام شد؛ به برنامه برگردید.</p>"_s;
        } else if (action == u"cancel"_s) {
            // The condition is part of the update, so cancelling an invoice that is already paid
            // changes nothing.
            _db.exec(u"UPDATE invoices SET status = 'cancelled' WHERE order_id = ? AND status = 'pending'"_s,
                     {orderId});
        }
    }
    // Read again because the click may have changed it; inv still holds the status from before.
    // From here on the name now means this row and hides the function.
    const auto now = _db.row(u"SELECT status FROM invoices WHERE order_id = ?"_s, {orderId});
    const QString status = now->value(0).toString();
    const bool bank = inv->value(6).toString() == u"bank"_s;
    // A bank invoice shows just its toman; a crypto one shows the coin amount, the currency and
    // the dollars, such as "10.00 USDT ($10.00)".
    const QString amount = bank ? u"%1 Toman"_s.arg(inv->value(2).toLongLong())
                                : u"%1 %2 ($%3)"_s.arg(inv->value(4).toString(), inv->value(3).toString(),
                                                       money(inv->value(1).toDouble()));
    // One arg call with all five values fills the places in a single pass, so a "%1" inside a plan
    // name is not replaced in turn. Stored texts and the order id go through html::esc first.
    QString content =
        u"<h1>%1</h1><table><tr><th>Plan · پلن</th><td>%2</td></tr>"
        "<tr><th>Amount · مبلغ</th><td dir=\"ltr\">%3</td></tr>"
        "<tr><th>Invoice · فاکتور</th><td dir=\"ltr\">%4</td></tr>"
        "<tr><th>Status · وضعیت</th><td id=\"status\">%5</td></tr></table>"_s.arg(
            bank ? u"Bank payment · درگاه بانکی"_s : u"Payment · پرداخت"_s,
            html::esc(inv->value(0).toString()), html::esc(amount), html::esc(orderId), html::esc(status));
    content += note;
    // The buttons disappear once the invoice is no longer pending. The form has no action, so it
    // posts back to this same address.
    if (status == u"pending"_s) {
        content +=
            u"<p>This is the local test gateway: no money moves.</p>"
            "<p dir=\"rtl\">این درگاه آزمایشی محلی است؛ پولی جابه\u200cجا نمی\u200cشود.</p>"
            "<form method=\"post\"><button name=\"action\" value=\"pay\" id=\"pay\">Pay · پرداخت</button> "
            "<button name=\"action\" value=\"cancel\" class=\"secondary\">Cancel · انصراف</button></form>"_s;
    }
    return HttpResponse::html(200, html::page(u"Payment · پرداخت"_s, content));
}

} // namespace accountserver
