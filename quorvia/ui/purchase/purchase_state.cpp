/*
 * Holds the purchase dialog's state: it turns the account's config and the current invoice into
 * the texts, prices and steps shown, and runs the requests behind them. Control goes from a chosen
 * plan, through a currency step when crypto goes through the gateway and no bank is offered, to an
 * invoice that timers poll until it completes. Requests are coroutines during which the user may
 * start over or close the dialog, so they copy what they asked about and recheck the object, _open
 * and the order id before applying an answer. Changes are announced through changed(); success
 * leaves through onClose and onToast.
 */
#include "quorvia/ui/purchase/purchase_state.h"
#include "quorvia/base/fire_and_forget.h"

#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/account/purchase_format.h"
#include "quorvia/core/state/l10n.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHostAddress>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace quorvia {

namespace {

// Accepts the name localhost or a literal loopback IP. Any other host name gives a null
// QHostAddress and so false, without a DNS lookup.
bool isLoopbackHost(const QString& host) {
    if (host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// A web link that can be handed to the browser: http or https, a host, no user information.
bool isPlainWebLink(const QUrl& url) {
    // QUrl lowercases the scheme, so exact comparison is enough. User information is refused
    // because text before an @ can read like the host while the link goes elsewhere.
    return url.isValid() && (url.scheme() == u"https"_s || url.scheme() == u"http"_s) &&
           !url.host().isEmpty() && url.userInfo().isEmpty();
}

QString expiredText() {
    return quorvia::tr(u"This invoice has expired. If you already paid, contact support with the invoice "
                       u"number; otherwise start again."_s,
                       u"این فاکتور منقضی شده است. اگر پرداخت کرده\u200cاید با شمارهٔ فاکتور به پشتیبانی "
                       u"بگویید؛ وگرنه دوباره شروع کنید."_s);
}

} // namespace

PurchaseState::PurchaseState(AccountController& account, PlatformBridge& bridge, Clock clock, QObject* parent)
    : QObject(parent), _account(account), _bridge(bridge), _clock(std::move(clock)) {}

PurchaseState::~PurchaseState() {
    _open = false;
    _stopTimers();
}

// ---- Derived values ----

const PaymentInfo& PurchaseState::pay() const {
    // Read from the account on each call rather than stored, so the values derived from it follow
    // the current config, even between two steps of one purchase.
    return _account.state().config.payment;
}

bool PurchaseState::_cryptoOn() const {
    return pay().cryptoAvailable;
}

// The flag alone is not enough: at least one plan must have a toman price. When this is true the
// bank takes precedence over crypto: _plans() drops plans without a toman price, prices are shown
// in toman and the method step disappears.
bool PurchaseState::_bankOn() const {
    const auto& plans = _account.state().config.plans;
    return pay().bankAvailable &&
           std::any_of(plans.cbegin(), plans.cend(), [](const Plan& p) { return p.priceToman > 0; });
}

bool PurchaseState::_plisio() const {
    return pay().paymentMode == u"plisio"_s;
}

// A currency is chosen in the dialog only for gateway crypto. stepLabels(), stepPosition() and
// planButtonText() all depend on this one answer, which keeps the stepper and the button in
// agreement.
bool PurchaseState::_hasMethodStep() const {
    return _cryptoOn() && _plisio() && !_bankOn();
}

// While the bank is on, a plan without a toman price is left out because it could not be paid
// there. The config's order is kept; initState() preselects the first entry.
QList<Plan> PurchaseState::_plans() const {
    if (!_bankOn()) {
        return _account.state().config.plans;
    }
    QList<Plan> offered;
    for (const Plan& p : _account.state().config.plans) {
        if (p.priceToman > 0) {
            offered.append(p);
        }
    }
    return offered;
}

// Searches the whole config, not the filtered _plans(). The result is empty when nothing is
// selected or when the selected id is no longer in the config, so callers must handle both.
std::optional<Plan> PurchaseState::_plan() const {
    if (!_planId) {
        return std::nullopt;
    }
    for (const Plan& p : _account.state().config.plans) {
        if (p.id == *_planId) {
            return p;
        }
    }
    return std::nullopt;
}

// Finds the plan with the lowest price per day, in the currency being offered. At 3 USD for 30
// days (0.10 a day) and 6 USD for 90 days (about 0.067), the 90-day plan wins.
std::optional<qint64> PurchaseState::_bestValueId() const {
    const bool bank = _bankOn();
    struct Candidate {
        qint64 id;
        qint64 days;
        double perDay;
    };
    QList<Candidate> candidates;
    for (const Plan& p : _plans()) {
        const double price = bank ? double(p.priceToman) : p.priceUsd;
        // Skips free plans, which would win every comparison, and plans of zero days, which would
        // divide by zero.
        if (price > 0 && p.days > 0) {
            candidates.append({p.id, p.days, price / double(p.days)});
        }
    }
    // A best value needs something to be compared with, so a single priced plan gets no mark.
    if (candidates.size() < 2) {
        return std::nullopt;
    }
    // The stable sort leaves plans with equal daily prices in config order, so the earlier one
    // wins a tie.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.perDay < b.perDay; });
    // Only the cheapest per day is considered: if it lasts under 60 days, no plan is marked, even
    // when a longer one comes second. The limit matches monthlyPrice(), so a marked plan also has
    // a monthly price.
    if (candidates.first().days > 59) {
        return candidates.first().id;
    }
    return std::nullopt;
}

QStringList PurchaseState::stepLabels() const {
    QStringList labels{quorvia::tr(u"Plan"_s, u"پلن"_s)};
    if (_hasMethodStep()) {
        labels.append(quorvia::tr(u"Pay with"_s, u"روش پرداخت"_s));
    }
    labels.append(quorvia::tr(u"Pay"_s, u"پرداخت"_s));
    return labels;
}

// Index into stepLabels(). Without the method step the invoice moves from 2 to 1, so a change to
// the labels must be matched here.
int PurchaseState::stepPosition() const {
    switch (_step) {
    case PurchaseStep::plan:
        return 0;
    case PurchaseStep::method:
        return 1;
    case PurchaseStep::invoice:
        return _hasMethodStep() ? 2 : 1;
    }
    return 0;
}

QString PurchaseState::planPrice(const Plan& plan) const {
    return _bankOn() ? formatToman(plan.priceToman) : _usd(plan.priceUsd);
}

// Price scaled to 30 days, given from 60 days up; for shorter plans it would say little more than
// the price itself.
std::optional<QString> PurchaseState::monthlyPrice(const Plan& plan) const {
    if (plan.days < 60) {
        return std::nullopt;
    }
    const double days = double(plan.days);
    // Toman rounds to a whole number, dollars to cents: 20 USD for 90 days is 6.666…, times 100
    // rounds to 667, giving 6.67.
    const QString amount = _bankOn() ? formatToman(std::llround(double(plan.priceToman) / days * 30.0))
                                     : _usd(std::round(plan.priceUsd / days * 30.0 * 100.0) / 100.0);
    // In Persian the amount is isolated so that it stays one left-to-right piece in the line.
    return quorvia::tr(u"≈ "_s + amount + u" / month"_s, u"≈ "_s + quorvia::isolated(amount) + u" / ماه"_s);
}

QString PurchaseState::planButtonText() const {
    if (_bankOn()) {
        return _busy ? quorvia::tr(u"Creating…"_s, u"در حال ساخت…"_s)
                     : quorvia::tr(u"Continue to bank payment"_s, u"ادامه به درگاه بانکی"_s);
    }
    if (_hasMethodStep()) {
        return quorvia::tr(u"Continue"_s, u"ادامه"_s);
    }
    return quorvia::tr(u"Create invoice"_s, u"ساخت فاکتور"_s);
}

// An option without a minimum suits every plan. The tiny tolerance keeps floating-point error from
// rejecting an equal price: a minimum of 5 still accepts 4.9999999999.
bool PurchaseState::eligible(const PayOption& option, const Plan& plan) {
    return !option.minUsd || *option.minUsd <= plan.priceUsd + 0.000000001;
}

MethodTile PurchaseState::_methodTile(const PayOption& option, bool isEligible) const {
    MethodTile tile;
    tile.code = option.code;
    // The code stands in for a missing name, and the network is added when known: name "USDT" with
    // network "TRC20" gives "USDT · TRC20".
    tile.title = option.name.isEmpty() ? option.code : option.name;
    if (!option.network.isEmpty()) {
        tile.title += u" · "_s + option.network;
    }
    tile.eligible = isEligible;
    if (isEligible) {
        tile.subtitle = option.network.isEmpty()
                            ? quorvia::tr(u"Available for this plan"_s, u"برای این پلن قابل پرداخت است"_s)
                            : quorvia::tr(u"Network: "_s + option.network, u"شبکه: "_s + quorvia::isolated(option.network));
        // Set in the eligible branch alone, so a currency left over from a dearer plan is not
        // marked as selected on a tile that cannot be used.
        tile.selected = option.code == _currency;
    } else {
        const QString min = _usd(option.minUsd.value_or(0));
        tile.subtitle = quorvia::tr(u"Needs a plan of "_s + min + u" or more"_s,
                                    u"حداقل پرداخت "_s + quorvia::isolated(min) + u"؛ برای این پلن کافی نیست"_s);
    }
    return tile;
}

// Ineligible options are kept in the list, with the minimum they need as subtitle, instead of
// being hidden. Without a valid plan there is nothing to compare against and the list is empty.
QList<MethodTile> PurchaseState::methodTiles() const {
    QList<MethodTile> tiles;
    const std::optional<Plan> plan = _plan();
    if (!plan) {
        return tiles;
    }
    for (const PayOption& option : pay().options) {
        tiles.append(_methodTile(option, eligible(option, *plan)));
    }
    return tiles;
}

bool PurchaseState::anyEligible() const {
    const std::optional<Plan> plan = _plan();
    if (!plan) {
        return false;
    }
    const auto& options = pay().options;
    return std::any_of(options.cbegin(), options.cend(),
                       [&](const PayOption& o) { return eligible(o, *plan); });
}

// ---- Invoice step ----

bool PurchaseState::manual() const {
    if (!_invoice) {
        return false;
    }
    // The server names the kind; an invoice without a source is manual unless the gateway is on.
    if (!_invoice->source.isEmpty()) {
        return _invoice->source == u"manual"_s;
    }
    return !_plisio();
}

QString PurchaseState::remaining() const {
    return _invoice ? _remaining(*_invoice, _clock) : QString();
}

// True once the invoice can no longer be paid as shown. Besides the statuses the server reports, a
// pending invoice lapses locally when its countdown runs out, without waiting for the next poll.
// An expiresAt of 0 means no deadline here, so its empty countdown does not count.
bool PurchaseState::lapsed() const {
    if (!_invoice) {
        return false;
    }
    const Invoice& i = *_invoice;
    if (i.closed()) {
        return true;
    }
    if (i.isBank() && i.status == u"expired"_s) {
        return true;
    }
    return i.status == u"pending"_s && i.expiresAt > 0 && remaining().isEmpty();
}

QString PurchaseState::amountText() const {
    if (!_invoice) {
        return {};
    }
    const Invoice& i = *_invoice;
    if (i.isBank()) {
        // A bank invoice without a positive amount gives empty text rather than a price of zero.
        return i.amountToman > 0 ? formatToman(i.amountToman) : QString();
    }
    // The exact crypto amount is preferred to the dollar price. With "12.5", no currency, a manual
    // invoice and the network "TRC20", the result is "12.5 USDT (TRC20)"; a gateway invoice
    // without a currency falls back to USD and gets no network.
    const QString amount = i.cryptoAmount.isEmpty() ? _usd(i.amountUsd) : i.cryptoAmount;
    const bool isManual = manual();
    const QString currency = !i.currency.isEmpty() ? i.currency : isManual ? u"USDT"_s : u"USD"_s;
    const QString suffix =
        isManual && !pay().network.isEmpty() ? u" ("_s + pay().network + u")"_s : QString();
    return amount + u' ' + currency + suffix;
}

// Cancelled and refunded have their own wording for bank invoices alone; every other case,
// including no invoice, gets the expired text.
QString PurchaseState::lapsedNote() const {
    if (!_invoice || !_invoice->isBank()) {
        return expiredText();
    }
    if (_invoice->status == u"cancelled"_s) {
        return quorvia::tr(
            u"This payment was cancelled or not completed. If money was taken from your account, contact "
            u"support with the invoice number; otherwise start again."_s,
            u"این پرداخت لغو شد یا کامل نشد. اگر مبلغی از حساب شما کسر شده با شمارهٔ فاکتور به پشتیبانی "
            u"بگویید؛ وگرنه دوباره شروع کنید."_s);
    }
    if (_invoice->status == u"refunded"_s) {
        return quorvia::tr(u"This payment was refunded."_s, u"این پرداخت بازگردانده شده است."_s);
    }
    return expiredText();
}

// The link the user can open to pay, or nothing. Manual invoices have none, since they are paid by
// a direct transfer. Bank links go through the stricter _safeBankUrl().
std::optional<QString> PurchaseState::paymentLink() const {
    if (!_invoice) {
        return std::nullopt;
    }
    if (_invoice->isBank()) {
        return _safeBankUrl(_invoice->invoiceUrl);
    }
    if (manual() || !_invoice->invoiceUrl.startsWith(u"http"_s)) {
        return std::nullopt;
    }
    const QUrl url(_invoice->invoiceUrl.trimmed(), QUrl::StrictMode);
    if (!isPlainWebLink(url)) {
        return std::nullopt;
    }
    return url.toString(QUrl::FullyEncoded);
}

QString PurchaseState::backText() const {
    if (_invoice && _invoice->isBank()) {
        // The method step is absent while the bank is offered, so the longer wording appears only
        // if the config changed after this bank invoice was made.
        return _hasMethodStep() ? quorvia::tr(u"Choose another plan or method"_s, u"تغییر پلن یا روش پرداخت"_s)
                                : quorvia::tr(u"Choose another plan"_s, u"تغییر پلن"_s);
    }
    return quorvia::tr(u"Choose another plan or currency"_s, u"تغییر پلن یا ارز"_s);
}

std::optional<QString> PurchaseState::_safeBankUrl(const QString& text) const {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!isPlainWebLink(url)) {
        return std::nullopt;
    }
    // Plain http is accepted only when both the link and the backend are on this machine, as with
    // a local test server. A remote backend cannot send the user to an http page, nor to a
    // loopback one over http.
    if (url.scheme() == u"http"_s) {
        const QUrl server(_account.backendUrl());
        if (!isLoopbackHost(url.host()) || !isLoopbackHost(server.host())) {
            return std::nullopt;
        }
    }
    return url.toString(QUrl::FullyEncoded);
}

// Reads an amount that may arrive as an integer, a float or numeric text: 1500.9 becomes 1500 and
// " 5000 " becomes 5000. Unreadable values become 0, which _createError() takes as no amount.
qint64 PurchaseState::_tomanOf(const Json& value) {
    if (value.is_number_integer()) {
        // An unsigned value above the signed range is capped at INT64_MAX; a direct cast would
        // turn it negative.
        return value.is_number_unsigned() ? qint64(std::min<quint64>(value.get<quint64>(), quint64(INT64_MAX)))
                                          : value.get<qint64>();
    }
    if (value.is_number_float()) {
        const double d = std::trunc(value.get<double>());
        // Converting an infinite, NaN or out-of-range double to an integer is undefined in C++.
        // The limit sits just under 2^63, about 9.223e18.
        return std::isfinite(d) && std::fabs(d) < 9.2e18 ? qint64(d) : 0;
    }
    bool ok = false;
    const qint64 parsed = json_read::_str(value).trimmed().toLongLong(&ok);
    return ok ? parsed : 0;
}

// Names the minimum when the server refused the amount as too low and gave a positive figure;
// otherwise the answer's own message is used.
QString PurchaseState::_createError(const BackendResult& answer) {
    if (answer.code() == u"below_minimum"_s) {
        const qint64 min = _tomanOf(json_read::_at(answer.data(), "min_toman"));
        if (min > 0) {
            const QString amount = formatToman(min);
            return quorvia::tr(u"The minimum for bank payment is "_s + amount + u". Choose a bigger plan."_s,
                               u"حداقل مبلغ پرداخت با درگاه بانکی "_s + quorvia::isolated(amount) + u" است؛ پلن بزرگ\u200cتری انتخاب کنید."_s);
        }
    }
    return answer.message();
}

// ---- Actions ----

void PurchaseState::initState() {
    const QList<Plan> plans = _plans();
    _planId = plans.isEmpty() ? std::nullopt : std::optional<qint64>(plans.first().id);
    Q_EMIT changed();
}

// The currency is not rechecked here, although it may not suit the new plan; _toMethod() does that
// before the currencies are shown.
void PurchaseState::selectPlan(qint64 id) {
    if (_planId == id) {
        return;
    }
    _planId = id;
    Q_EMIT changed();
}

// A code that is unknown or too small for the plan is ignored without a signal, so the previous
// choice stands.
void PurchaseState::selectCurrency(const QString& code) {
    const std::optional<Plan> plan = _plan();
    if (!plan) {
        return;
    }
    for (const PayOption& option : pay().options) {
        if (option.code == code && eligible(option, *plan)) {
            _currency = code;
            Q_EMIT changed();
            return;
        }
    }
}

void PurchaseState::_toMethod() {
    const std::optional<Plan> plan = _plan();
    if (!plan) {
        return;
    }
    const auto& options = pay().options;
    // Keeps the earlier choice if it still suits the plan. After moving from a 12 USD plan to a 5
    // USD one, a currency with a minimum of 10 is replaced by the first eligible option, or by
    // none if nothing fits.
    const bool keep = std::any_of(options.cbegin(), options.cend(), [&](const PayOption& o) {
        return o.code == _currency && eligible(o, *plan);
    });
    if (!keep) {
        _currency.clear();
        for (const PayOption& o : options) {
            if (eligible(o, *plan)) {
                _currency = o.code;
                break;
            }
        }
    }
    _message.clear();
    _step = PurchaseStep::method;
    Q_EMIT changed();
}

void PurchaseState::back() {
    if (_busy || _step != PurchaseStep::method) {
        return;
    }
    _step = PurchaseStep::plan;
    Q_EMIT changed();
}

QCoro::Task<void> PurchaseState::_create() {
    if (!_planId || _busy) {
        co_return;
    }
    // Settled before the wait: the config may change while the server answers, and the reply must
    // be judged by the kind of payment that was requested.
    const bool bank = _bankOn();
    const qint64 planId = *_planId;
    // A currency is sent only for gateway crypto. Bank and manual invoices send an empty one, even
    // if _currency still holds an earlier choice.
    const QString currency = bank || !_plisio() ? QString() : _currency;
    _busy = true;
    _message.clear();
    Q_EMIT changed();

    // The QPointer becomes null if this object is destroyed during the wait. It must be tested
    // before any member is touched, _aliveAfterWait() included.
    QPointer self(this);
    const BackendResult answer = co_await _account.createInvoice(planId, currency, bank ? u"bank"_s : QString());
    // The dialog may have closed while the server answered.
    if (!self || !_aliveAfterWait()) {
        co_return;
    }
    std::optional<Invoice> invoice;
    if (answer.ok()) {
        invoice = Invoice::fromJson(answer.map("invoice").value_or(Json::object()));
    }
    std::optional<QString> bankLink;
    if (bank && invoice) {
        bankLink = _safeBankUrl(invoice->invoiceUrl);
    }
    _busy = false;
    if (!invoice) {
        _message = _createError(answer);
    } else if (bank && (!invoice->isBank() || !bankLink)) {
        _message = quorvia::tr(u"The bank payment page could not be prepared. Please try again."_s,
                               u"صفحهٔ درگاه بانکی آماده نشد. دوباره تلاش کنید."_s);
    } else if (invoice->orderId.isEmpty()) {
        // Without an order id the invoice could never be checked: a dead end, not an invoice.
        _message = BackendResult::badResponse(answer.statusCode(), true).message();
    } else {
        // Stored before paymentLink() is called, because that reads _invoice.
        _invoice = invoice;
        _step = PurchaseStep::invoice;
        _startTimers();
        if (const std::optional<QString> link = paymentLink()) {
            openPaymentPage(*link);
        }
    }
    Q_EMIT changed();
}

// Asks the server about the current invoice. Silent checks come from the timer and from resuming:
// they skip their turn if another is running and leave the message alone. A check made by the user
// may overlap one, hence a counter and not a flag.
QCoro::Task<void> PurchaseState::_check(bool silent) {
    if (!_invoice || _done || (silent && _checking())) {
        co_return;
    }
    // A copy, since _invoice may be reset or replaced during the wait.
    const Invoice asked = *_invoice;
    QPointer self(this);
    ++_checksRunning;
    BackendResult answer;
    try {
        answer = co_await _account.invoiceStatus(asked.orderId);
    } catch (...) {
        // The count has to drop on failure too, or this request would be counted as running for
        // good.
        if (self) {
            --_checksRunning;
        }
        throw;
    }
    if (!self) {
        co_return;
    }
    --_checksRunning;
    // Closed or confirmed meanwhile: the answer is no longer wanted.
    if (!_aliveAfterWait() || _done) {
        co_return;
    }
    if (!answer.ok()) {
        if (!silent) {
            _message = answer.message();
            Q_EMIT changed();
        }
        co_return;
    }
    // Completed from the invoice this request asked about: an answer without an order id then
    // keeps that one's, and can never pass for a newer invoice.
    const Invoice fresh =
        Invoice::fromJson(answer.map("invoice").value_or(Json::object())).fillMissingFrom(asked);
    // Handled before the comparison with the shown invoice, so a payment confirmed after the user
    // started over still closes the dialog. _done is set first, so an overlapping check that
    // returns later stops instead of closing it twice.
    if (fresh.completed() && fresh.orderId == asked.orderId) {
        _done = true;
        _closeWithNotice(quorvia::tr(u"Payment confirmed — Premium is active."_s,
                                     u"پرداخت تأیید شد و اشتراک ویژه فعال شد."_s));
        co_return;
    }
    // The user may have started over (or made a new invoice) meanwhile.
    if (!_invoice || _invoice->orderId != fresh.orderId) {
        co_return;
    }
    _invoice = fresh;
    if (!silent) {
        if (fresh.status == u"review"_s) {
            _message = quorvia::tr(u"Your payment was recorded and is waiting for approval."_s,
                                   u"پرداخت شما ثبت شده و منتظر تأیید مدیر است."_s);
        } else if (fresh.closed()) {
            // lapsed() is true for a closed invoice and lapsedNote() has the text for it, so a
            // leftover "not confirmed yet" must not remain.
            _message.clear();
        } else if (fresh.isBank()) {
            _message = quorvia::tr(
                u"Not confirmed yet. If you have just paid, wait a few seconds and check again."_s,
                u"هنوز تأیید نشده است. اگر همین الان پرداخت کرده\u200cاید، چند ثانیه صبر کنید و دوباره بررسی کنید."_s);
        } else {
            _message = quorvia::tr(
                u"Not confirmed yet. Payments usually confirm within a few minutes after you send them."_s,
                u"هنوز تأیید نشده است. معمولاً چند دقیقه بعد از ارسال، پرداخت تأیید می\u200cشود."_s);
        }
    }
    Q_EMIT changed();
}

QCoro::Task<void> PurchaseState::_submitTx() {
    if (!_invoice || _busy) {
        co_return;
    }
    // The order this transaction ID belongs to. The answer is compared with it below, so it cannot
    // overwrite an invoice made during the wait.
    const Invoice held = *_invoice;
    _busy = true;
    Q_EMIT changed();
    QPointer self(this);
    const BackendResult answer = co_await _account.submitPayment(held.orderId, _txId.trimmed());
    if (!self || !_aliveAfterWait()) {
        co_return;
    }
    // Cleared ahead of the checks below, so the dialog becomes usable again even when the answer
    // is not applied.
    _busy = false;
    if (answer.ok()) {
        Invoice fresh = Invoice::fromJson(answer.map("invoice").value_or(Json::object()));
        if (fresh.orderId.isEmpty()) {
            fresh = fresh.fillMissingFrom(held); // never lose the order that is being watched
        }
        // Only for the invoice still shown: the user may have started over meanwhile.
        if (_invoice && _invoice->orderId == held.orderId && fresh.orderId == held.orderId) {
            _invoice = fresh;
            _message = quorvia::tr(u"Transaction ID saved. Premium turns on once it is approved."_s,
                                   u"شناسهٔ تراکنش ثبت شد؛ پس از تأیید مدیر اشتراک فعال می\u200cشود."_s);
        }
    } else {
        _message = answer.message();
    }
    Q_EMIT changed();
}

// Drops the invoice but keeps the plan and currency, so the user resumes from the previous choice.
// A check still on its way finds no matching invoice and leaves the state as it is, unless it
// reports completion.
void PurchaseState::_startOver() {
    _stopTimers();
    _invoice.reset();
    _message.clear();
    _step = PurchaseStep::plan;
    Q_EMIT changed();
}

QCoro::Task<void> PurchaseState::_redeem() {
    if (_busy) {
        co_return;
    }
    _busy = true;
    _message.clear();
    Q_EMIT changed();
    QPointer self(this);
    const BackendResult answer = co_await _account.redeemCoupon(_coupon.trimmed());
    if (!self || !_aliveAfterWait()) {
        co_return;
    }
    if (answer.ok()) {
        const QString serverText = json_read::_str(json_read::_at(answer.data(), "message"));
        // The server's message is Persian; in English the days it granted, when it names them.
        const std::optional<qint64> days = json_read::_optInt(json_read::_at(answer.data(), "days"));
        const QString english = days && *days > 0 ? u"Premium is now active for %1."_s.arg(trCount(*days))
                                                  : u"Premium is now active."_s;
        const QString text = quorvia::tr(english, serverText.isEmpty() ? u"اشتراک ویژه فعال شد."_s : serverText);
        // _busy stays set because the dialog is closing. Nothing may touch this object afterwards,
        // as the callback may have scheduled its deletion.
        _closeWithNotice(text);
        co_return;
    }
    _busy = false;
    _message = answer.message();
    Q_EMIT changed();
}

// Stops polling and the countdown while the app is hidden and starts them again on return.
void PurchaseState::didChangeAppLifecycleState(AppLifecycle state) {
    if (!_open || !_invoice || _done) {
        return;
    }
    switch (state) {
    case AppLifecycle::resumed:
        // Timers still running mean the app was merely inactive, not hidden, so no restart or
        // extra check is needed. After a restart the first poll is a full interval away, hence the
        // immediate check.
        if (!_pollTimer) {
            _startTimers();
            fireAndForget(_check(true));
            Q_EMIT changed(); // the countdown moved on while hidden
        }
        break;
    case AppLifecycle::inactive:
        break;
    case AppLifecycle::hidden:
    case AppLifecycle::paused:
    case AppLifecycle::detached:
        _stopTimers();
        break;
    }
}

// Stops the work while the object may live on. With _open false, a later resume does not start the
// timers again.
void PurchaseState::dispose() {
    _open = false;
    _stopTimers();
}

// ---- Internals ----

void PurchaseState::_startTimers() {
    // Removing the old pair first means that repeated calls cannot leave two polls running. The
    // timers also serve as the sign of polling: didChangeAppLifecycleState() tests _pollTimer for
    // null.
    _stopTimers();
    _pollTimer = std::make_unique<QTimer>();
    _pollTimer->setInterval(pollInterval);
    connect(_pollTimer.get(), &QTimer::timeout, this, [this] { fireAndForget(_check(true)); });
    _pollTimer->start();
    _tickTimer = std::make_unique<QTimer>();
    _tickTimer->setInterval(tickInterval);
    connect(_tickTimer.get(), &QTimer::timeout, this, [this] {
        if (_open) {
            // Nothing is stored per tick; the signal makes listeners read remaining() and lapsed()
            // again, which work from the clock.
            Q_EMIT changed();
        }
    });
    _tickTimer->start();
}

void PurchaseState::_stopTimers() {
    _pollTimer.reset();
    _tickTimer.reset();
}

void PurchaseState::openPaymentPage(const QString& url) {
    fireAndForget(_openLink(url));
}

// Takes the link by value: the coroutine can outlive the caller's string, which in _create() is a
// local variable.
QCoro::Task<void> PurchaseState::_openLink(QString url) {
    QPointer<PurchaseState> self(this);
    bool failed = false;
    try {
        co_await _bridge.openUrl(url); // ignores anything but web links
    } catch (const std::exception& error) {
        qWarning("Could not open the payment page: %s", error.what());
        failed = true;
    }
    if (!failed || !self) {
        co_return;
    }
    // Reached only when opening failed and the object still exists. The link goes to the clipboard
    // so that the user can still pay.
    QGuiApplication::clipboard()->setText(url);
    if (onToast) {
        onToast(quorvia::tr(u"The browser could not be opened. The payment link was copied; paste it into your browser."_s,
                            u"مرورگر باز نشد. پیوند پرداخت کپی شد؛ آن را در مرورگر بچسبانید."_s));
    }
}

// The common ending for a confirmed payment and a redeemed coupon. The dialog closes first, then
// the notice is shown, through callbacks copied beforehand.
void PurchaseState::_closeWithNotice(const QString& text) {
    _open = false;
    _stopTimers();
    // Copies: closing may schedule the dialog, and this object with it, for deletion.
    const auto close = onClose;
    const auto toast = onToast;
    if (close) {
        close(true);
    }
    if (toast) {
        toast(text);
    }
}

} // namespace quorvia
