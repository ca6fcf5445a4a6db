// The purchase dialog's invoice step: live and lapsed crypto invoices (gateway page or manual
// wallet transfer) and bank invoices.
#include "quorvia/base/fire_and_forget.h"
#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/ui/purchase/purchase_parts.h"
#include "quorvia/ui/purchase/purchase_ui.h"
#include "quorvia/ui/theme/components.h"
#include "quorvia/ui/theme/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorvia {

using namespace purchase_widgets;

namespace {

// The widget comes back without a parent and its layout through `layout`. The widget owns that
// layout, and the caller owns the widget until something that has a parent takes it in.
QWidget* column(QVBoxLayout** layout) {
    auto* w = new QWidget;
    *layout = new QVBoxLayout(w);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(10);
    return w;
}

// `id` becomes the object name. The crypto and bank invoices share names such as "open-payment"
// and "check-invoice"; these don't clash, because _invoiceStep() builds just one of the two.
QPushButton* button(const QString& text, const QString& id, ButtonKind kind, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(id);
    setButtonKind(b, kind);
    return b;
}

// Two numbered lines of a note.
QLabel* steps(const QString& first, const QString& second, QWidget* parent) {
    // One label with a line break instead of two labels, so both lines share one note style and
    // one object name.
    QLabel* label = note(first + u'\n' + second, parent);
    label->setObjectName(u"invoice-steps"_s);
    return label;
}

} // namespace

// Picks the view for the invoice held in _state and returns it as a new widget without a parent.
// The order of the tests matters: the views dereference _state._invoice without checking it, so
// the empty case has to leave first, and a lapsed invoice must not reach the views that still
// offer a payment.
QWidget* PurchaseDialog::_invoiceStep() {
    if (!_state._invoice) {
        return new QWidget;
    }
    if (_state.lapsed()) {
        // The kind of invoice changes only the object name of the message here; both kinds share
        // the lapsed view, and the wording comes from _state.
        const bool bank = _state._invoice->isBank();
        return _lapsedView(_state.lapsedNote(), bank ? u"bank-closed"_s : u"invoice-expired"_s);
    }
    return _state._invoice->isBank() ? _bankInvoice() : _cryptoInvoice();
}

// Builds the box at the top of both live invoices. `bank` affects nothing but the reading
// direction of the amount. An empty plan name or amount leaves its label out, so the box can
// shrink to the validity line alone.
QWidget* PurchaseDialog::_amountBox(bool bank) {
    const Invoice& invoice = *_state._invoice;
    auto* box = new QFrame;
    box->setObjectName(u"invoice-box"_s);
    // The selector names the frame by its id. QLabel derives from QFrame and style sheets pass
    // down to children, so a plain QFrame rule would draw the same border around the labels
    // inside.
    box->setStyleSheet(u"QFrame#invoice-box { background: %1; border: 2px solid %2; border-radius: 14px; }"_s.arg(
        QColor(0xFB, 0xF4, 0xE2).name(), QColor::fromRgba(palette::ink).name()));
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(16, 12, 16, 12);
    v->setSpacing(4);
    if (!invoice.planName.isEmpty()) {
        auto* plan = new QLabel(invoice.planName, box);
        plan->setObjectName(u"invoice-plan"_s);
        TextStyle{baseFont(13, 700), QColor::fromRgba(palette::greyText), std::nullopt}.applyTo(plan);
        v->addWidget(plan);
    }
    const QString amountText = _state.amountText();
    if (!amountText.isEmpty()) {
        auto* amount = new QLabel(amountText, box);
        amount->setObjectName(u"invoice-amount"_s);
        TextStyle{baseFont(24, 800), QColor::fromRgba(palette::ink), std::nullopt}.applyTo(amount);
        amount->setWordWrap(true);
        amount->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Amounts read left to right; a Toman amount follows the language.
        const Qt::LayoutDirection direction =
            bank && AppLocale::instance().isFa() ? Qt::RightToLeft : Qt::LeftToRight;
        amount->setLayoutDirection(direction);
        // Keeps the amount at the edge where the dialog's own text starts, even when its direction
        // differs. Example: in a Persian dialog a crypto amount is left to right while the dialog
        // is right to left, so the two differ and AlignTrailing applies; for a left-to-right label
        // that is the right edge, where the Persian lines begin.
        amount->setAlignment((direction == layoutDirection() ? Qt::AlignLeading : Qt::AlignTrailing) |
                             Qt::AlignVCenter);
        v->addWidget(amount);
    }
    auto* validity = new QLabel(validityText(_state.remaining()), box);
    validity->setObjectName(u"invoice-validity"_s);
    TextStyle{baseFont(12, 600), QColor::fromRgba(palette::greyText), std::nullopt}.applyTo(validity);
    // With no text the label is hidden, not left out, so _validity points to a real label after
    // each build of the box.
    validity->setVisible(!validity->text().isEmpty());
    v->addWidget(validity);
    _validity = validity;
    return box;
}

QWidget* PurchaseDialog::_waitingLine() {
    auto* line = new QWidget;
    line->setObjectName(u"invoice-waiting"_s);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(2, 0, 2, 0);
    row->setSpacing(8);
    row->addWidget(new Spinner(14, QColor::fromRgba(palette::deepGreen), 2, line));
    QLabel* text = note(quorvia::tr(u"Waiting for payment…"_s, u"در انتظار پرداخت…"_s), line);
    // The stretch gives the text all the spare width, which keeps the spinner at its fixed size
    // beside it.
    row->addWidget(text, 1);
    return line;
}

// Builds a live crypto invoice from top to bottom. A manual transfer gets the wallet address, the
// network warning and the TxID form; a gateway payment gets the link button and the two steps.
// Both then share the waiting line, the check button and the way back.
QWidget* PurchaseDialog::_cryptoInvoice() {
    QVBoxLayout* v = nullptr;
    QWidget* step = column(&v);
    const Invoice& invoice = *_state._invoice;
    const bool manual = _state.manual();
    v->addWidget(_amountBox(false));

    if (manual && !invoice.walletHash.isEmpty()) {
        v->addWidget(heading(quorvia::tr(u"Send to this wallet address:"_s, u"به این آدرس کیف پول بفرستید:"_s), step));
        auto* wallet = new QFrame(step);
        wallet->setObjectName(u"wallet-box"_s);
        wallet->setStyleSheet(u"QFrame#wallet-box { background: %1; border: 1.5px solid %2; border-radius: 12px; }"_s.arg(
            QColor::fromRgba(palette::cream).name(), QColor::fromRgba(palette::line).name()));
        auto* row = new QHBoxLayout(wallet);
        row->setContentsMargins(12, 8, 8, 8);
        row->setSpacing(8);
        auto* address = new AddressText(invoice.walletHash, wallet);
        address->setObjectName(u"wallet-address"_s);
        address->setAccessibleName(quorvia::tr(u"Wallet address"_s, u"آدرس کیف پول"_s));
        QPushButton* copy = button(quorvia::tr(u"Copy"_s, u"کپی"_s), u"wallet-copy"_s, ButtonKind::outlined, wallet);
        // Copied out because `invoice` refers into _state, which can change while the button still
        // exists. The click then copies the same address that this box displays.
        const QString hash = invoice.walletHash;
        connect(copy, &QPushButton::clicked, this, [this, hash] {
            QGuiApplication::clipboard()->setText(hash);
            // The text is already on the clipboard at this point; without a host only the notice
            // is skipped.
            if (OverlayHost* h = host()) {
                h->showNotice(quorvia::tr(u"Copied."_s, u"کپی شد."_s));
            }
        });
        // The address always reads left to right, whatever the language.
        wallet->setLayoutDirection(Qt::LeftToRight);
        row->addWidget(address, 1);
        row->addWidget(copy, 0, Qt::AlignVCenter);
        v->addWidget(wallet);
        const QString network = _state.pay().network;
        // The warning is built around the network's name, so without a name there is no sentence
        // to show. It sits inside the wallet block and therefore never appears without an address.
        if (!network.isEmpty()) {
            auto* warning = new QLabel(quorvia::tr(u"Send only on the "_s + network +
                                                       u" network, otherwise the money is lost."_s,
                                                   u"فقط روی شبکهٔ "_s + quorvia::isolated(network) +
                                                       u" بفرستید؛ شبکهٔ دیگر یعنی از دست رفتن پول."_s),
                                       step);
            warning->setObjectName(u"network-warning"_s);
            warning->setWordWrap(true);
            TextStyle{baseFont(13, 800), QColor::fromRgba(palette::red), std::nullopt}.applyTo(warning);
            v->addWidget(warning);
        }
    }

    if (!manual) {
        // Without a link there is no open button, and _mainAction is left for the check button
        // further down.
        if (const std::optional<QString> link = _state.paymentLink()) {
            QPushButton* open = button(quorvia::tr(u"Open payment page"_s, u"باز کردن صفحهٔ پرداخت"_s),
                                       u"open-payment"_s, ButtonKind::filled, step);
            // `link` lives only until the end of this block, while the click comes later, so the
            // handler needs a copy of its own.
            const QString url = *link;
            connect(open, &QPushButton::clicked, this, [this, url] { _state.openPaymentPage(url); });
            v->addWidget(open);
            _mainAction = open;
        }
        v->addWidget(steps(
            quorvia::tr(u"1. Open the payment page and send the exact amount shown there."_s,
                        u"۱. صفحهٔ پرداخت را باز کنید و دقیقاً همان مبلغ را بفرستید."_s),
            quorvia::tr(u"2. Come back here — it confirms automatically, usually within a few minutes."_s,
                        u"۲. به همین\u200cجا برگردید؛ معمولاً چند دقیقه بعد خودکار تأیید می\u200cشود."_s),
            step));
    }

    // The form is offered until the invoice is in review; from then on the note below takes its
    // place. For a manual invoice exactly one of the two is shown.
    if (manual && invoice.status != u"review"_s) {
        v->addWidget(note(quorvia::tr(u"After sending, paste the transaction ID (TxID) below so it can be checked."_s,
                                      u"بعد از ارسال، شناسهٔ تراکنش (TxID) را اینجا بنویسید تا بررسی شود."_s),
                          step));
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        // The field starts from _state._txId and the handler below writes each edit back there, so
        // a half-typed ID survives when the step is built again.
        auto* field = new QLineEdit(_state._txId, step);
        field->setObjectName(u"tx-field"_s);
        field->setPlaceholderText(u"TxID"_s);
        field->setAccessibleName(quorvia::tr(u"Transaction ID (TxID)"_s, u"شناسهٔ تراکنش (TxID)"_s));
        field->setLayoutDirection(Qt::LeftToRight);
        // textEdited fires for the user's changes only, not for text set by code.
        connect(field, &QLineEdit::textEdited, this, [this](const QString& text) { _state._txId = text; });
        // Enter and the Submit button start the same call. It takes no argument: what was typed is
        // already in _state._txId.
        setEnterAction(field, [this] { fireAndForget(_state._submitTx()); });
        QPushButton* submit = button(quorvia::tr(u"Submit"_s, u"ثبت"_s), u"submit-tx"_s, ButtonKind::outlined, step);
        // Read once, while the row is being built; this line doesn't follow later changes of
        // _busy.
        submit->setEnabled(!_state._busy);
        connect(submit, &QPushButton::clicked, this, [this] { fireAndForget(_state._submitTx()); });
        field->setMinimumHeight(submit->sizeHint().height()); // one height for the row
        row->addWidget(field, 1);
        row->addWidget(submit);
        v->addLayout(row);
    }
    // Not tied to `manual`: a gateway invoice with this status shows the note as well, below its
    // two steps.
    if (invoice.status == u"review"_s) {
        QLabel* review = note(quorvia::tr(u"Waiting for approval; this window checks automatically every few seconds."_s,
                                          u"منتظر تأیید مدیر هستیم؛ همین\u200cجا هر چند ثانیه خودکار بررسی می\u200cشود."_s),
                              step);
        review->setObjectName(u"invoice-review"_s);
        v->addWidget(review);
    }

    v->addWidget(_waitingLine());
    QPushButton* check = button(quorvia::tr(u"I paid — check now"_s, u"پرداخت کردم؛ بررسی کن"_s),
                                u"check-invoice"_s, ButtonKind::outlined, step);
    connect(check, &QPushButton::clicked, this, [this] { fireAndForget(_state._check(false)); });
    v->addWidget(check);
    // Fills _mainAction only when it is empty, so an open button set above keeps the role. That
    // needs _mainAction to be empty when the build starts; a leftover value would be kept instead.
    if (!_mainAction) {
        _mainAction = check; // a transfer to the wallet: once sent, check it
    }
    QPushButton* back = button(_state.backText(), u"invoice-back"_s, ButtonKind::text, step);
    // Leaves the invoice through the same call as the lapsed view's "Start again" button.
    connect(back, &QPushButton::clicked, this, [this] { _state._startOver(); });
    v->addWidget(back);
    return step;
}

// Follows the gateway branch of the crypto invoice, without wallet, TxID form or review note.
// Passing true to _amountBox() lets the amount run right to left in Persian.
QWidget* PurchaseDialog::_bankInvoice() {
    QVBoxLayout* v = nullptr;
    QWidget* step = column(&v);
    v->addWidget(_amountBox(true));
    if (const std::optional<QString> link = _state.paymentLink()) {
        QPushButton* open = button(quorvia::tr(u"Open bank payment page"_s, u"باز کردن درگاه بانکی"_s),
                                   u"open-payment"_s, ButtonKind::filled, step);
        // The handler outlives `link`, so it holds its own copy of the address.
        const QString url = *link;
        connect(open, &QPushButton::clicked, this, [this, url] { _state.openPaymentPage(url); });
        v->addWidget(open);
        _mainAction = open;
    }
    v->addWidget(steps(quorvia::tr(u"1. Open the bank page and pay with your bank card."_s,
                                   u"۱. صفحهٔ درگاه بانکی را باز کنید و با کارت بانکی پرداخت کنید."_s),
                       quorvia::tr(u"2. Come back here — it confirms automatically, usually within a few seconds."_s,
                                   u"۲. به همین\u200cجا برگردید؛ معمولاً چند ثانیه بعد خودکار تأیید می\u200cشود."_s),
                       step));
    v->addWidget(_waitingLine());
    QPushButton* check = button(quorvia::tr(u"I paid — check now"_s, u"پرداخت کردم؛ بررسی کن"_s),
                                u"check-invoice"_s, ButtonKind::outlined, step);
    connect(check, &QPushButton::clicked, this, [this] { fireAndForget(_state._check(false)); });
    v->addWidget(check);
    // As in the crypto invoice, checking becomes the main action only when no payment link gave an
    // open button.
    if (!_mainAction) {
        _mainAction = check;
    }
    QPushButton* back = button(_state.backText(), u"invoice-back"_s, ButtonKind::text, step);
    connect(back, &QPushButton::clicked, this, [this] { _state._startOver(); });
    v->addWidget(back);
    return step;
}

// Shows the message with the order ID and a single way on, starting again. It reads
// _state._invoice without a test and relies on _invoiceStep() having checked it. `noteId` tells
// the bank and crypto cases apart by object name.
QWidget* PurchaseDialog::_lapsedView(const QString& text, const QString& noteId) {
    QVBoxLayout* v = nullptr;
    QWidget* step = column(&v);
    auto* box = new QFrame(step);
    box->setObjectName(u"lapsed-box"_s);
    box->setStyleSheet(u"QFrame#lapsed-box { background: %1; border: 1.5px solid %2; border-radius: 14px; }"_s.arg(
        QColor(0xFB, 0xE9, 0xE1).name(), QColor::fromRgba(palette::brick).name()));
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(14, 12, 14, 12);
    inner->setSpacing(8);
    auto* message = new QLabel(text, box);
    message->setObjectName(noteId);
    message->setWordWrap(true);
    TextStyle{baseFont(13, 600), QColor::fromRgba(palette::ink), std::nullopt}.applyTo(message);
    inner->addWidget(message);
    QLabel* order = monoText(_state._invoice->orderId, QColor::fromRgba(palette::greyText), box);
    order->setObjectName(u"invoice-order"_s);
    inner->addWidget(order);
    v->addWidget(box);
    QPushButton* again = button(quorvia::tr(u"Start again"_s, u"شروع دوباره"_s), u"start-over"_s,
                                ButtonKind::filled, step);
    connect(again, &QPushButton::clicked, this, [this] { _state._startOver(); });
    v->addWidget(again);
    // Set without a test, unlike in the live invoices, because this view has just one button.
    _mainAction = again;
    return step;
}

} // namespace quorvia
