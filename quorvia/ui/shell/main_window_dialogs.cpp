// The window's dialogs and ad layers: simple stand-ins, each an overlay of the window, until the
// account, purchase and promotion screens replace them.
#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/ui/account/login_dialog.h"
#include "quorvia/ui/shell/main_window.h"
#include "quorvia/ui/shell/overlay_host.h"
#include "quorvia/ui/theme/theme.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorvia {

namespace {

QLabel* dialogTitle(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    (AppLocale::instance().isFa() ? TextStyle{baseFont(18, 800), QColor::fromRgba(palette::ink), std::nullopt}
                                  : serifStyle(20))
        .applyTo(label);
    return label;
}

// A card with a title, a text and a close button that is enabled after `countdown` seconds;
// it cannot be dismissed otherwise. Finishes with true through that button.
class AdCard : public Overlay {
public:
    AdCard(const QString& name, const QString& title, const QString& body, int countdown, QString closeText)
        : _left(std::max(0, countdown)), _closeText(std::move(closeText)) {
        setObjectName(name);
        setDismissOnOutsideClick(false);
        QFrame* card = makeCard(400);
        auto* layout = static_cast<QVBoxLayout*>(card->layout());
        layout->addWidget(dialogTitle(title, card));
        auto* text = new QLabel(body, card);
        text->setObjectName(name + u"-body"_s);
        text->setWordWrap(true);
        layout->addWidget(text);
        _close = new QPushButton(card);
        _close->setObjectName(name + u"-close"_s);
        setButtonKind(_close, ButtonKind::filled);
        layout->addWidget(_close);
        connect(_close, &QPushButton::clicked, this, [this] { finish(true); });
        _timer.setInterval(1000);
        connect(&_timer, &QTimer::timeout, this, [this] {
            --_left;
            update();
            showCountdown();
        });
        showCountdown();
    }

private:
    void showCountdown() {
        if (_left <= 0) {
            _timer.stop();
            _close->setEnabled(true);
            _close->setText(_closeText);
            return;
        }
        _close->setEnabled(false);
        _close->setText(quorvia::tr(u"Please wait ("_s + QString::number(_left) + u"s)…"_s,
                                    u"صبر کنید ("_s + QString::number(_left) + u" ثانیه)..."_s));
        if (!_timer.isActive()) {
            _timer.start();
        }
    }

    int _left;
    QString _closeText;
    QPushButton* _close;
    QTimer _timer;
};

} // namespace

QCoro::Task<bool> MainWindow::showLoginDialog() {
    co_return co_await quorvia::showLoginDialog(*_host, _account);
}

QCoro::Task<void> MainWindow::openUpsell() {
    showMessage(
        quorvia::tr(u"Today's free time is used up. It refills tomorrow, or get Premium for unlimited use."_s,
                    u"زمان رایگان امروز تمام شده است."_s));
    co_return;
}

QCoro::Task<void> MainWindow::openPurchase() {
    co_return;
}

QCoro::Task<bool> MainWindow::showHouseAd(HouseCreative creative, std::function<void(QString)> onEvent) {
    onEvent(u"shown"_s);
    const std::optional<QVariant> result =
        co_await _host->show(new AdCard(u"house-ad"_s, creative.title, creative.body, creative.countdown,
                                        quorvia::tr(u"Close and continue"_s, u"بستن و ادامه"_s)));
    const bool closed = result && result->toBool();
    if (closed) {
        onEvent(u"close"_s);
    }
    co_return closed;
}

QCoro::Task<bool> MainWindow::showAdDialog(std::optional<QUrl> link, int watchSeconds, QString title,
                                           std::function<void()>) {
    QPointer self(this);
    if (link) {
        (void)co_await adLinkOpener()(*link);
    }
    if (!self || _closing) {
        co_return false; // the window went away while the browser was being opened
    }
    const std::optional<QVariant> result =
        co_await _host->show(new AdCard(u"ad"_s, title, link ? link->toString() : QString(), watchSeconds,
                                        quorvia::tr(u"Close ad and continue"_s, u"بستن تبلیغ و ادامه"_s)));
    co_return result && result->toBool();
}

} // namespace quorvia
