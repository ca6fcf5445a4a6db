// Admin pages for what the service sells and shows: invoices, announcements, plans, gift codes,
// free offers and ads.
#include "tools/account_server/admin_panel.h"

#include "tools/account_server/html.h"
#include "tools/account_server/pictures.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSqlRecord>

using namespace Qt::StringLiterals;
using quorvia::fromStd;
using quorvia::toStd;

namespace accountserver {

using html::esc;

// A POST marks one order paid or cancels it and ends in _back(); any other method builds the
// table. An action that is neither "paid" nor "cancel" changes nothing and still ends in _back().
HttpResponse AdminPanel::_invoices() {
    if (_r.method == "POST") {
        const QString order = _field(u"order_id"_s);
        if (_field(u"action"_s) == u"paid"_s) {
            _c.completeInvoice(order);
        } else if (_field(u"action"_s) == u"cancel"_s) {
            // The status test in the UPDATE guards against an outdated page: if the order was paid
            // after the page was drawn, its Cancel button matches no row and the payment stands.
            _db.exec(
                u"UPDATE invoices SET status = 'cancelled' WHERE order_id = ? AND status IN ('pending', 'review')"_s,
                {order});
        }
        return _back(u"/admin/invoices"_s);
    }
    // Comes before the query, so that a status changed here already shows in the table and decides
    // which buttons a row gets.
    _c.expireInvoices();
    QString c =
        u"<table><tr><th>Order</th><th>User</th><th>Plan</th><th>Amount</th><th>Status</th><th>TxID</th>"
        "<th>Created</th><th></th></tr>"_s;
    // The comparison with 'review' gives 1 or 0, so descending order puts the invoices awaiting a
    // decision on top, and the newest come first within each group. The inner join drops an
    // invoice whose user no longer exists. The cells below read the columns by position, so a
    // column added in the middle shifts the indexes after it.
    for (const QSqlRecord& r :
         _db.rows(u"SELECT i.order_id, u.username, i.plan_name, i.amount_usd, i.amount_toman,"
                  " i.currency, i.status, COALESCE(i.tx_hash, ''), i.created_at, i.source"
                  " FROM invoices i JOIN users u ON u.id = i.user_id ORDER BY"
                  " (i.status = 'review') DESC, i.created_at DESC LIMIT 200"_s)) {
        const QString order = r.value(0).toString();
        const QString status = r.value(6).toString();
        const QString orderField =
            u"<input type=\"hidden\" name=\"order_id\" value=\"%1\">"_s.arg(esc(order));
        QString actions;
        // An expired invoice can still be marked paid, for money that arrived late, but no longer
        // cancelled. Invoices in other states, such as paid or cancelled, get no button, and their
        // last cell stays empty.
        if (status == u"pending"_s || status == u"review"_s || status == u"expired"_s) {
            actions = _form(u"/admin/invoices"_s,
                            orderField + u"<input type=\"hidden\" name=\"action\" value=\"paid\">"_s,
                            status == u"review"_s ? u"Approve"_s : u"Mark paid"_s);
        }
        // These are the same two states the UPDATE above accepts; change both together, or the
        // button shows where it has no effect.
        if (status == u"pending"_s || status == u"review"_s) {
            actions += _form(u"/admin/invoices"_s,
                             orderField + u"<input type=\"hidden\" name=\"action\" value=\"cancel\">"_s,
                             u"Cancel"_s, u"secondary"_s);
        }
        // The source decides which of the two stored prices is shown. A bank invoice with 250000
        // in amount_toman reads "250000 Toman"; another one with 4.5 in amount_usd and the
        // currency USDT reads "$4.50 USDT".
        const QString amount = r.value(9).toString() == u"bank"_s
                                   ? r.value(4).toString() + u" Toman"_s
                                   : u"$"_s + QString::number(r.value(3).toDouble(), 'f', 2) + u" "_s +
                                         esc(r.value(5).toString());
        // One arg() call with eight texts fills the places in a single pass, so a "%1" inside a
        // user or plan name stays as typed; chained calls would replace it. The actions are
        // finished markup and must not go through esc().
        c +=
            u"<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td><td>%6</td><td>%7</td><td>%8</td></tr>"_s
                .arg(esc(order), esc(r.value(1).toString()), esc(r.value(2).toString()), amount, esc(status),
                     esc(r.value(7).toString()), adminTime(r.value(8).toDouble()), actions);
    }
    return _show(u"Invoices"_s, c + u"</table>"_s);
}

// Serves the list and takes its forms: one POST either deletes an announcement, adds one (no id)
// or overwrites one (with an id). The severities list both checks the input and fills the select
// box, so a new severity needs adding only here.
HttpResponse AdminPanel::_announcements() {
    static const QStringList severities = {u"info"_s, u"warn"_s, u"error"_s, u"success"_s};
    if (_r.method == "POST") {
        // The form for a new entry sends no id, which becomes 0 and means "insert" below. The
        // lower bound of 1 keeps that 0 apart from a number typed into the field.
        const qint64 id =
            _field(u"id"_s).isEmpty() ? 0 : _int(u"id"_s, 1, std::numeric_limits<qint64>::max());
        // Handled before the checks of text and severity, because the Delete form sends neither.
        if (_field(u"action"_s) == u"delete"_s) {
            _db.exec(u"DELETE FROM announcements WHERE id = ?"_s, {id});
            return _back(u"/admin/announcements"_s);
        }
        const QString text = _field(u"text"_s).trimmed();
        const QString severity = _field(u"severity"_s);
        // The text is trimmed first, so one of spaces only counts as empty. Exactly 1000 UTF-16
        // units still pass; longer text is refused, not cut.
        if (text.isEmpty() || text.size() > 1000) {
            throw ApiError{400, u"bad_request"_s, Json::object(), u"text"_s};
        }
        if (!severities.contains(severity)) {
            throw ApiError{400, u"bad_request"_s, Json::object(), u"severity"_s};
        }
        // A browser sends "on" for a ticked checkbox without a value of its own and leaves out an
        // unticked one, so a missing field means hidden.
        const int active = _field(u"active"_s) == u"on"_s ? 1 : 0;
        if (id == 0) {
            _db.exec(u"INSERT INTO announcements (text, severity, active) VALUES (?, ?, ?)"_s,
                     {text, severity, active});
        } else {
            _db.exec(u"UPDATE announcements SET text = ?, severity = ?, active = ? WHERE id = ?"_s,
                     {text, severity, active, id});
        }
        return _back(u"/admin/announcements"_s);
    }
    // Builds the form of one announcement. With id 0 it has no hidden id and no Delete button and
    // its button reads "Add", which is how the same lambda also makes the "New" form.
    auto editor = [&](qint64 id, const QString& text, const QString& severity, bool active) {
        QString select = u"<select name=\"severity\">"_s;
        for (const QString& s : severities) {
            select += u"<option%1>%2</option>"_s.arg(s == severity ? u" selected"_s : QString(), s);
        }
        select += u"</select>"_s;
        const QString idField =
            id ? u"<input type=\"hidden\" name=\"id\" value=\"%1\">"_s.arg(id) : QString();
        // Save and Delete are separate forms side by side, as each carries its own hidden fields:
        // Delete sends the id and the action, Save the id and the edited values without an action.
        return u"<p>"_s +
               _form(u"/admin/announcements"_s,
                     idField +
                         u"<input name=\"text\" size=\"70\" dir=\"auto\" value=\"%1\"> %2 <label><input "
                         "type=\"checkbox\" name=\"active\"%3> shown</label>"_s.arg(
                             esc(text), select, active ? u" checked"_s : QString()),
                     id ? u"Save"_s : u"Add"_s) +
               (id ? u" "_s + _form(u"/admin/announcements"_s,
                                    idField + u"<input type=\"hidden\" name=\"action\" value=\"delete\">"_s,
                                    u"Delete"_s, u"danger"_s)
                   : QString()) +
               u"</p>"_s;
    };
    QString c;
    for (const QSqlRecord& r :
         _db.rows(u"SELECT id, text, severity, active FROM announcements ORDER BY id"_s)) {
        c += editor(r.value(0).toLongLong(), r.value(1).toString(), r.value(2).toString(),
                    r.value(3).toInt() != 0);
    }
    c += u"<h2>New</h2>"_s + editor(0, {}, u"info"_s, true);
    return _show(u"Announcements"_s, c);
}

// Lists the plans as one form each and saves them by id, as announcements are. There is no delete
// here: a plan is withdrawn by clearing "on sale", which keeps its row.
HttpResponse AdminPanel::_plans() {
    if (_r.method == "POST") {
        const qint64 id =
            _field(u"id"_s).isEmpty() ? 0 : _int(u"id"_s, 1, std::numeric_limits<qint64>::max());
        const QString name = _field(u"name"_s).trimmed();
        if (name.isEmpty() || name.size() > 100) {
            throw ApiError{400, u"bad_request"_s, Json::object(), u"name"_s};
        }
        const qint64 days = _int(u"days"_s, 1, 3650);
        bool ok = false;
        const double usd = _field(u"price_usd"_s).toDouble(&ok);
        if (!ok || usd < 0 || usd > 100000) {
            throw ApiError{400, u"bad_request"_s, Json::object(), u"price_usd"_s};
        }
        // The upper bound of 10^12 does not fit in 32 bits, so the amount stays a qint64 from here
        // to the query and back into the editor.
        const qint64 toman = _int(u"price_toman"_s, 0, 1'000'000'000'000);
        // Unlike the name, a description that is too long is cut to 300 units without an error.
        const QString description = _field(u"description"_s).trimmed().left(300);
        const int active = _field(u"active"_s) == u"on"_s ? 1 : 0;
        if (id == 0) {
            _db.exec(
                u"INSERT INTO plans (name, days, price_usd, price_toman, description, active) VALUES (?, ?, ?, ?, ?, ?)"_s,
                {name, days, usd, toman, description, active});
        } else {
            _db.exec(u"UPDATE plans SET name = ?, days = ?, price_usd = ?, price_toman = ?, description = ?, "
                     u"active = ?"
                     " WHERE id = ?"_s,
                     {name, days, usd, toman, description, active, id});
        }
        return _back(u"/admin/plans"_s);
    }
    auto editor = [&](qint64 id, const QString& name, qint64 days, double usd, qint64 toman,
                      const QString& desc, bool active) {
        const QString idField =
            id ? u"<input type=\"hidden\" name=\"id\" value=\"%1\">"_s.arg(id) : QString();
        return u"<p>"_s +
               _form(u"/admin/plans"_s,
                     idField +
                         u"<input name=\"name\" value=\"%1\" size=\"18\" dir=\"auto\"> <input name=\"days\" "
                         "value=\"%2\" size=\"4\"> days $<input name=\"price_usd\" value=\"%3\" size=\"7\"> "
                         "<input name=\"price_toman\" value=\"%4\" size=\"10\"> Toman <input "
                         "name=\"description\" value=\"%5\" size=\"24\" dir=\"auto\"> <label><input "
                         "type=\"checkbox\" name=\"active\"%6> on sale</label>"_s.arg(
                             esc(name), QString::number(days), QString::number(usd, 'f', 2),
                             QString::number(toman), esc(desc), active ? u" checked"_s : QString()),
                     id ? u"Save"_s : u"Add"_s) +
               u"</p>"_s;
    };
    QString c;
    for (
        const QSqlRecord& r : _db.rows(
            u"SELECT id, name, days, price_usd, price_toman, description, active FROM plans ORDER BY id"_s)) {
        c += editor(r.value(0).toLongLong(), r.value(1).toString(), r.value(2).toLongLong(),
                    r.value(3).toDouble(), r.value(4).toLongLong(), r.value(5).toString(),
                    r.value(6).toInt() != 0);
    }
    // A new plan starts with 30 days, on sale, and both prices at 0; saved unchanged but for a
    // name, it is offered at no cost.
    c += u"<h2>New</h2>"_s + editor(0, {}, 30, 0, 0, {}, true);
    return _show(u"Plans"_s, c);
}

// Gift codes have no id in the form: the code itself is the key, so one form serves for new codes
// and for changed ones. The table above it only shows them.
HttpResponse AdminPanel::_coupons() {
    if (_r.method == "POST") {
        // Trimming and upper-casing come before the pattern, which knows capitals only: " gift-7 "
        // becomes "GIFT-7" and passes, while "a b" fails on the space inside. A code typed in
        // another case thus updates the same row.
        const QString code = _field(u"code"_s).trimmed().toUpper();
        static const QRegularExpression pattern(u"^[A-Z0-9-]{3,40}$"_s);
        if (!pattern.match(code).hasMatch()) {
            throw ApiError{400, u"bad_request"_s, Json::object(), u"code"_s};
        }
        const qint64 days = _int(u"days"_s, 1, 3650);
        const qint64 uses = _int(u"max_uses"_s, 1, 1'000'000);
        // The conflict branch leaves the uses column alone, so the count of past uses survives a
        // change: a code at 40 / 100 saved with 200 uses shows 40 / 200. It also sets active back
        // to 1, so saving an inactive code revives it.
        _db.exec(
            u"INSERT INTO coupons (code, days, max_uses) VALUES (?, ?, ?) ON CONFLICT(code) DO UPDATE SET"
            " days = excluded.days, max_uses = excluded.max_uses, active = 1"_s,
            {code, days, uses});
        return _back(u"/admin/coupons"_s);
    }
    QString c = u"<table><tr><th>Code</th><th>Days</th><th>Used</th></tr>"_s;
    for (const QSqlRecord& r : _db.rows(u"SELECT code, days, uses, max_uses FROM coupons ORDER BY code"_s)) {
        c += u"<tr><td>%1</td><td>%2</td><td>%3 / %4</td></tr>"_s.arg(
            esc(r.value(0).toString()), r.value(1).toString(), r.value(2).toString(), r.value(3).toString());
    }
    c += u"</table><h2>New or changed</h2>"_s +
         _form(u"/admin/coupons"_s,
               u"<input name=\"code\" placeholder=\"GIFT-2024\"> <input name=\"days\" value=\"30\" "
               u"size=\"4\"> days, "
               "<input name=\"max_uses\" value=\"100\" size=\"6\"> uses"_s,
               u"Save"_s);
    return _show(u"Gift codes"_s, c);
}

// Works like the plans page: an empty id inserts, a given one updates, and an offer is taken back
// by clearing "offered" instead of being deleted.
HttpResponse AdminPanel::_offers() {
    if (_r.method == "POST") {
        const qint64 id =
            _field(u"id"_s).isEmpty() ? 0 : _int(u"id"_s, 1, std::numeric_limits<qint64>::max());
        // Cut to 100 units before the check, so a long name is shortened here, where the plans
        // page refuses it; only an empty one is an error.
        const QString name = _field(u"name"_s).trimmed().left(100);
        if (name.isEmpty()) {
            throw ApiError{400, u"bad_request"_s, Json::object(), u"name"_s};
        }
        const QString description = _field(u"description"_s).trimmed().left(300);
        // The longest offer is 24 * 365 = 8760 hours, one year.
        const qint64 hours = _int(u"hours"_s, 1, 24 * 365);
        // Both checkboxes follow the same rule: "on" when ticked, absent when not. A POST that
        // lacks needs_device therefore opens the offer to devices that are not identified.
        const int device = _field(u"needs_device"_s) == u"on"_s ? 1 : 0;
        const int active = _field(u"active"_s) == u"on"_s ? 1 : 0;
        if (id == 0) {
            _db.exec(
                u"INSERT INTO free_offers (name, description, hours, needs_device, active) VALUES (?, ?, ?, ?, ?)"_s,
                {name, description, hours, device, active});
        } else {
            _db.exec(
                u"UPDATE free_offers SET name = ?, description = ?, hours = ?, needs_device = ?, active = ?"
                " WHERE id = ?"_s,
                {name, description, hours, device, active, id});
        }
        return _back(u"/admin/offers"_s);
    }
    // Builds one offer's form. Name and description pass through esc() because they land inside
    // quoted attributes, where a quotation mark would otherwise end the value early.
    auto editor = [&](qint64 id, const QString& name, const QString& desc, qint64 hours, bool device,
                      bool active) {
        const QString idField =
            id ? u"<input type=\"hidden\" name=\"id\" value=\"%1\">"_s.arg(id) : QString();
        return u"<p>"_s +
               _form(u"/admin/offers"_s,
                     idField +
                         u"<input name=\"name\" value=\"%1\" dir=\"auto\"> <input name=\"description\" "
                         "value=\"%2\" size=\"30\" dir=\"auto\"> <input name=\"hours\" value=\"%3\" "
                         "size=\"4\"> "
                         "hours <label><input type=\"checkbox\" name=\"needs_device\"%4> identified devices "
                         "only</label> <label><input type=\"checkbox\" name=\"active\"%5> offered</label>"_s
                             .arg(esc(name), esc(desc), QString::number(hours),
                                  device ? u" checked"_s : QString(), active ? u" checked"_s : QString()),
                     id ? u"Save"_s : u"Add"_s) +
               u"</p>"_s;
    };
    QString c;
    for (const QSqlRecord& r : _db.rows(
             u"SELECT id, name, description, hours, needs_device, active FROM free_offers ORDER BY id"_s)) {
        c += editor(r.value(0).toLongLong(), r.value(1).toString(), r.value(2).toString(),
                    r.value(3).toLongLong(), r.value(4).toInt() != 0, r.value(5).toInt() != 0);
    }
    // A new offer starts at 48 hours with both boxes ticked: identified devices only, and offered
    // as soon as it is saved.
    c += u"<h2>New</h2>"_s + editor(0, {}, {}, 48, true, true);
    return _show(u"Free offers"_s, c);
}

// Two kinds of form post here, told apart by the hidden field "what": "slot" sets what a placement
// shows, and without it the POST adds or changes a house creative. The page lists the placements
// first, then the creatives with their ids, which are the numbers to type into a placement's
// creative field.
HttpResponse AdminPanel::_ads() {
    // The list is both the check on input and the set of rows shown, so a placement stored in
    // ad_slots but absent here would not appear on the page.
    static const QStringList placements = {u"home_banner"_s, u"before_connect"_s, u"after_connect"_s,
                                           u"after_disconnect"_s, u"app_open"_s};
    static const QStringList formats = {u"dialog"_s, u"fullscreen"_s, u"banner"_s, u"link"_s};
    if (_r.method == "POST") {
        if (_field(u"what"_s) == u"slot"_s) {
            const QString placement = _field(u"placement"_s);
            const QString kind = _field(u"kind"_s);
            const QString url = _field(u"url"_s).trimmed();
            if (!placements.contains(placement)) {
                throw ApiError{400, u"bad_request"_s, Json::object(), u"placement"_s};
            }
            if (kind != u"house"_s && kind != u"link"_s) {
                throw ApiError{400, u"bad_request"_s, Json::object(), u"kind"_s};
            }
            if (!url.isEmpty() && (!url.startsWith(u"https://"_s) || url.size() > 500)) {
                throw ApiError{400, u"bad_request"_s, Json::object(), u"url"_s};
            }
            // The placement is the key, so the first save inserts its row and later ones overwrite
            // it. The two _int() calls run while the argument list is built, before the statement
            // is executed.
            _db.exec(
                u"INSERT INTO ad_slots (placement, enabled, kind, creative_id, url, min_watch_seconds)"
                " VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(placement) DO UPDATE SET enabled = excluded.enabled,"
                " kind = excluded.kind, creative_id = excluded.creative_id, url = excluded.url,"
                " min_watch_seconds = excluded.min_watch_seconds"_s,
                {placement, _field(u"enabled"_s) == u"on"_s ? 1 : 0, kind,
                 _int(u"creative_id"_s, 0, std::numeric_limits<qint64>::max()), url,
                 _int(u"min_watch_seconds"_s, 0, 120)});
        } else {
            const qint64 id =
                _field(u"id"_s).isEmpty() ? 0 : _int(u"id"_s, 1, std::numeric_limits<qint64>::max());
            const QString format = _field(u"format"_s);
            if (!formats.contains(format)) {
                throw ApiError{400, u"bad_request"_s, Json::object(), u"format"_s};
            }
            const QString cta = _field(u"cta_url"_s).trimmed();
            // Besides web addresses this button may open a Telegram link, which the placement link
            // above may not. Leaving the field empty is allowed.
            if (!cta.isEmpty() && !cta.startsWith(u"https://"_s) && !cta.startsWith(u"tg://"_s)) {
                throw ApiError{400, u"bad_request"_s, Json::object(), u"cta_url"_s};
            }
            // The order must match the first seven columns of both statements below, ending with
            // the image. The hue is not stored: the 640 by 320 picture is drawn anew at each save
            // from the hue sent with the form.
            const QVariantList common = {
                format,
                _field(u"title"_s).trimmed().left(120),
                _field(u"body"_s).trimmed().left(600),
                _field(u"cta_text"_s).trimmed().left(60),
                cta.left(500),
                _int(u"countdown"_s, 0, 120),
                renderCreativePng(static_cast<int>(_int(u"hue"_s, 0, 359)), 640, 320)};
            // Kept apart because the English columns come after the image in both statements. They
            // may stay empty; no check asks for them.
            const QVariantList english = {_field(u"title_en"_s).trimmed().left(120),
                                          _field(u"body_en"_s).trimmed().left(600),
                                          _field(u"cta_text_en"_s).trimmed().left(60)};
            if (id == 0) {
                // Seven common values and three English ones fill the ten placeholders in order.
                _db.exec(u"INSERT INTO creatives (format, title, body, cta_text, cta_url, countdown, image,"
                         " title_en, body_en, cta_text_en) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s,
                         common + english);
            } else {
                // The UPDATE has an eleventh placeholder, the id in its WHERE clause, so the id
                // has to be appended last.
                QVariantList args = common + english;
                args << id;
                _db.exec(u"UPDATE creatives SET format = ?, title = ?, body = ?, cta_text = ?, cta_url = ?,"
                         " countdown = ?, image = ?, title_en = ?, body_en = ?, cta_text_en = ? WHERE id = ?"_s,
                         args);
            }
        }
        return _back(u"/admin/ads"_s);
    }
    QString c = u"<h2>Placements</h2>"_s;
    for (const QString& placement : placements) {
        // A placement that was never saved has no row, and s is then empty. Each use below tests
        // it first and falls back to: off, house, creative 0, no link and 5 seconds to watch.
        const auto s = _db.row(u"SELECT enabled, kind, creative_id, url, min_watch_seconds FROM ad_slots"
                               " WHERE placement = ?"_s,
                               {placement});
        // Exactly one of the two options is marked from this flag, so a missing row shows "house".
        const bool house = !s || s->value(1).toString() == u"house"_s;
        // "%1" stands twice in the text, as the hidden value and as the visible label, and one
        // arg() call fills both. The hidden "what" field is what sends this form to the slot
        // branch above.
        c += u"<p>"_s +
             _form(u"/admin/ads"_s,
                   u"<input type=\"hidden\" name=\"what\" value=\"slot\"><input type=\"hidden\" "
                   u"name=\"placement\" "
                   "value=\"%1\"><b>%1</b> <label><input type=\"checkbox\" name=\"enabled\"%2> on</label> "
                   "<select "
                   "name=\"kind\"><option%3>house</option><option%4>link</option></select> creative <input "
                   "name=\"creative_id\" value=\"%5\" size=\"3\"> link <input name=\"url\" value=\"%6\" "
                   "size=\"30\"> "
                   "watch <input name=\"min_watch_seconds\" value=\"%7\" size=\"3\"> s"_s.arg(
                       placement, s && s->value(0).toInt() ? u" checked"_s : QString(),
                       house ? u" selected"_s : QString(), house ? QString() : u" selected"_s,
                       s ? s->value(2).toString() : u"0"_s, s ? esc(s->value(3).toString()) : QString(),
                       s ? s->value(4).toString() : u"5"_s),
                   u"Save"_s) +
             u"</p>"_s;
    }
    c += u"<h2>House creatives</h2>"_s;
    // Builds one creative's form, with its picture and number in front when it has an id. The list
    // en holds title, text and button in that order; value() yields an empty text past its end, so
    // the "New" form can pass an empty list.
    auto editor = [&](qint64 id, const QString& format, const QString& title, const QString& body,
                      const QString& ctaText, const QString& ctaUrl, qint64 countdown, const QStringList& en) {
        QString select = u"<select name=\"format\">"_s;
        for (const QString& f : formats) {
            select += u"<option%1>%2</option>"_s.arg(f == format ? u" selected"_s : QString(), f);
        }
        const QString idField =
            id ? u"<input type=\"hidden\" name=\"id\" value=\"%1\">"_s.arg(id) : QString();
        // The select box is left open above and closed at the start of the next literal. Each
        // literal counts from %1 again and is filled by its own arg() before the parts are joined,
        // so neither call touches the other's places or the texts already filled in.
        return u"<p>"_s +
               (id ? u"<img src=\"/ads/creative/%1.png\" height=\"60\" alt=\"\"> #%1 "_s.arg(id)
                   : QString()) +
               _form(u"/admin/ads"_s,
                     idField + select +
                         u"</select> <input name=\"title\" value=\"%1\" dir=\"auto\"> <input name=\"body\" "
                         u"value=\"%2\" "
                         "size=\"30\" dir=\"auto\"> <input name=\"cta_text\" value=\"%3\" size=\"10\" "
                         "dir=\"auto\"> "
                         "<input name=\"cta_url\" value=\"%4\" size=\"24\"> countdown <input "
                         "name=\"countdown\" "
                         "value=\"%5\" size=\"3\"> hue <input name=\"hue\" value=\"150\" size=\"3\">"_s.arg(
                             esc(title), esc(body), esc(ctaText), esc(ctaUrl), QString::number(countdown)) +
                         u"<br>English: <input name=\"title_en\" value=\"%1\" placeholder=\"title\"> <input "
                         "name=\"body_en\" value=\"%2\" size=\"30\" placeholder=\"text\"> <input "
                         "name=\"cta_text_en\" value=\"%3\" size=\"10\" placeholder=\"button\">"_s.arg(
                             esc(en.value(0)), esc(en.value(1)), esc(en.value(2))),
                     id ? u"Save"_s : u"Add"_s) +
               u"</p>"_s;
    };
    // The image column is left out: the page loads each picture by its address instead. Columns 7
    // to 9 are the English texts, gathered into the list the editor expects.
    for (const QSqlRecord& r : _db.rows(u"SELECT id, format, title, body, cta_text, cta_url, countdown, title_en,"
                                        " body_en, cta_text_en FROM creatives ORDER BY id"_s)) {
        c += editor(r.value(0).toLongLong(), r.value(1).toString(), r.value(2).toString(),
                    r.value(3).toString(), r.value(4).toString(), r.value(5).toString(),
                    r.value(6).toLongLong(),
                    {r.value(7).toString(), r.value(8).toString(), r.value(9).toString()});
    }
    // A new creative starts as a dialog with a countdown of 5 and no texts. The format must be one
    // from the list above to be preselected.
    c += u"<h3>New</h3>"_s + editor(0, u"dialog"_s, {}, {}, {}, {}, 5, {});
    return _show(u"Ads"_s, c);
}

} // namespace accountserver
