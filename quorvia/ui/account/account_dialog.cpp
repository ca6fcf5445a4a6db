/*
 * Builds the frame shared by the account dialogs and the fields and buttons that go into it. The
 * AccountDialog constructor lays out a title, a scrolling body and an action row; a subclass then
 * fills body() and actions() and ends with finishBuilding(), which sets the texts through its
 * retranslate(). A language change takes the same path, so the controls stay and their texts are
 * set again. The scroll area follows the height of its content, which lets the card grow when a
 * hidden line appears. The password toggle reports clicks and leaves the showing to its owner.
 */
#include "quorvia/ui/account/account_dialog.h"

#include "quorvia/core/state/l10n.h"
#include "quorvia/ui/account/account_icons.h"
#include "quorvia/ui/account/account_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorvia {

// --- AccountDialog ------------------------------------------------------------------------------

namespace {

// A scroll area as tall as its content laid out at the dialog's width, up to what the window
// leaves it; transparent over the card.
class FittingScrollArea : public QScrollArea {
public:
    FittingScrollArea(int contentWidth, QWidget* parent) : QScrollArea(parent), _contentWidth(contentWidth) {}
    // Asks for the height the content needs at the present width, since wrapped text grows taller
    // as it gets narrower. The reported width stays the content width, so the hint does not drift
    // with the current size.
    QSize sizeHint() const override {
        QWidget* content = widget();
        if (!content) {
            return QScrollArea::sizeHint();
        }
        const int w = width() > 0 ? width() : _contentWidth;
        const int h = content->hasHeightForWidth() ? content->heightForWidth(w)
                                                   : content->sizeHint().height();
        return QSize(_contentWidth, h);
    }
    QSize minimumSizeHint() const override { return QSize(100, 80); }
    // The content grew or shrank (a box shown or hidden): the card takes the new height.
    bool eventFilter(QObject* watched, QEvent* event) override {
        // QScrollArea::setWidget() installs the area as event filter on its content, which is why
        // the content's layout requests arrive here without further wiring. updateGeometry() makes
        // the card's layout ask for sizeHint() again.
        if (watched == widget() && event->type() == QEvent::LayoutRequest) {
            updateGeometry();
        }
        return QScrollArea::eventFilter(watched, event);
    }

private:
    int _contentWidth;
};

} // namespace

AccountDialog::AccountDialog(const QString& objectName, int width) {
    setObjectName(objectName);
    QFrame* card = makeCard(width + 44); // the card's own margins are 22 on each side
    // The cast is unchecked, so makeCard() has to keep giving the card a QVBoxLayout.
    auto* layout = static_cast<QVBoxLayout*>(card->layout());
    _title = new QLabel(card);
    _title->setObjectName(objectName + u"-title"_s);
    _title->setWordWrap(true);
    layout->addWidget(_title);

    _scroll = new FittingScrollArea(width, card);
    // The content takes the width of the viewport, so long texts wrap instead of running past an
    // edge that has no horizontal scroll bar.
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setFocusPolicy(Qt::NoFocus); // Tab goes to its controls; the keys scroll it from anywhere
    auto* content = new QWidget;
    content->setObjectName(objectName + u"-content"_s);
    _scroll->setStyleSheet(
        u"QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
        "QScrollBar:vertical { width: 10px; background: transparent; margin: 0; }"
        "QScrollBar::handle:vertical { background: #D8CFBA; border-radius: 3px; min-height: 28px; margin: 0 2px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"_s);
    _scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    _body = new QVBoxLayout(content);
    _body->setContentsMargins(0, 0, 0, 0);
    _body->setSpacing(8);
    // The area takes ownership of the content, which was created without a parent.
    _scroll->setWidget(content);
    // The stretch gives spare height to the body; when space is short the body scrolls, as its
    // minimum height is just 80.
    layout->addWidget(_scroll, 1);

    _actions = new QHBoxLayout;
    _actions->setSpacing(10);
    // The stretch comes first and pushes buttons added after it to the end of the row, which is
    // the left side in a right-to-left layout.
    _actions->addStretch(1);
    layout->addLayout(_actions);
}

// The base constructor cannot do this itself: retranslate() is pure virtual there, and the
// subclass's controls do not exist yet.
void AccountDialog::finishBuilding() {
    retranslate();
}

void AccountDialog::languageChanged() {
    retranslate();
}

// The zero timer lets pending layout work run first, so the scroll position is computed from the
// new geometry. With the dialog as context the call is dropped if the dialog goes away; the
// QPointer covers a widget deleted in between, and one hidden again is skipped.
void AccountDialog::reveal(QWidget* widget) {
    QTimer::singleShot(0, this, [this, target = QPointer<QWidget>(widget)] {
        if (target && target->isVisible()) {
            _scroll->ensureWidgetVisible(target, 0, 8);
        }
    });
}

void AccountDialog::setTitle(const QString& text) {
    // Applied with each text because the title's font depends on the language, not just its
    // wording.
    titleStyle().applyTo(_title);
    setTextIfChanged(_title, text);
}

// --- BusyButton ---------------------------------------------------------------------------------

BusyButton::BusyButton(QWidget* parent) : QPushButton(parent), _clock(new LoopClock(900, this)) {
    connect(_clock, &LoopClock::ticked, this, &BusyButton::drawFrame);
}

void BusyButton::setBusy(bool busy) {
    // A repeated call changes nothing, so setBusy(false) on an idle button does not enable one
    // that was disabled for another reason. Leaving the busy state does enable it; a caller that
    // wants it disabled must do that afterwards.
    if (busy == _busy) {
        return;
    }
    _busy = busy;
    setEnabled(!busy);
    _clock->setWanted(busy);
    if (busy) {
        // The first frame is drawn at once, so the circle does not wait for the first tick.
        drawFrame();
    } else {
        setIcon(QIcon());
    }
}

void BusyButton::showEvent(QShowEvent* event) {
    QPushButton::showEvent(event);
    // Visibility is reported to the clock apart from setWanted(), so a button made busy while
    // hidden needs no extra step when it appears.
    _clock->setOnScreen(true);
}

void BusyButton::hideEvent(QHideEvent* event) {
    QPushButton::hideEvent(event);
    _clock->setOnScreen(false);
}

void BusyButton::drawFrame() {
    const int size = 16;
    const qreal ratio = devicePixelRatioF();
    // The image is sized in device pixels but painted in logical ones: at a ratio of 2 it holds 32
    // × 32 pixels and is still addressed as 16 × 16.
    QImage image(QSize(size, size) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // A new QImage has undefined content, so it is cleared before painting.
    image.fill(Qt::transparent);
    QPainter p(&image);
    paintSpinner(p, QRectF(1, 1, size - 2, size - 2), QColor::fromRgba(palette::muted), 2, _clock->t());
    p.end();
    setIconSize(QSize(size, size));
    setIcon(QIcon(QPixmap::fromImage(image)));
}

// --- PasswordEdit -------------------------------------------------------------------------------

void makePlainField(QLineEdit* edit) {
    // Set on the field itself, so names and codes keep their order and their left edge in the
    // Persian interface too. The hints below replace earlier ones; a caller with more hints adds
    // them after this call, as PasswordEdit does.
    edit->setLayoutDirection(Qt::LeftToRight);
    edit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    edit->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhPreferLatin);
}

PasswordEdit::PasswordEdit(QWidget* parent) : QLineEdit(parent) {
    makePlainField(this);
    setInputMethodHints(inputMethodHints() | Qt::ImhSensitiveData | Qt::ImhHiddenText);
    setEchoMode(QLineEdit::Password);
    // 8226 is the code point of the bullet U+2022, which fixes the mask character instead of
    // leaving it to the style.
    setStyleSheet(u"QLineEdit { lineedit-password-character: 8226; }"_s);
}

QToolButton* PasswordEdit::addToggle(const QString& toggleName) {
    _toggle = new QToolButton(this);
    _toggle->setObjectName(toggleName);
    _toggle->setCursor(Qt::PointingHandCursor);
    _toggle->setFocusPolicy(Qt::TabFocus);
    _toggle->setAutoRaise(true);
    _toggle->setIconSize(QSize(18, 18));
    _toggle->setStyleSheet(u"QToolButton { border: none; background: transparent; padding: 2px; }"_s);
    // A click does not change the echo mode here; whoever handles toggleClicked() calls
    // setShown().
    connect(_toggle, &QToolButton::clicked, this, &PasswordEdit::toggleClicked);
    // Holds the typed text back from the end where the button sits.
    setTextMargins(0, 0, 26, 0);
    // The icon starts in the masked state, so the toggle is to be added before the password is
    // shown.
    updatePasswordToggle(_toggle, false);
    placeToggle();
    return _toggle;
}

void PasswordEdit::setShown(bool shown) {
    setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    if (_toggle) {
        updatePasswordToggle(_toggle, shown);
    }
}

void PasswordEdit::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    placeToggle();
}

// Keeps the button 8 px from the right edge and centred vertically: in a field of 300 × 44 it
// lands at x = 268, y = 10. The right side suits both languages because the field itself is left
// to right.
void PasswordEdit::placeToggle() {
    if (_toggle) {
        const int side = 24;
        _toggle->setGeometry(width() - side - 8, (height() - side) / 2, side, side);
    }
}

// Icon and texts describe what the next click does, not the present state. The texts are fixed in
// the language of the moment, so this has to run again after a language change; setShown(shown())
// does that.
void updatePasswordToggle(QToolButton* toggle, bool shown) {
    toggle->setIcon(QIcon(tintedPixmap(accountIcon(shown ? AccountGlyph::eyeOff : AccountGlyph::eye), 18,
                                       QColor::fromRgba(palette::greyText), toggle->devicePixelRatioF())));
    toggle->setToolTip(shown ? quorvia::tr(u"Hide password"_s, u"پنهان کردن رمز"_s) : quorvia::tr(u"Show password"_s, u"نمایش رمز"_s));
    toggle->setAccessibleName(toggle->toolTip());
    toggle->setAccessibleDescription(shown ? quorvia::tr(u"Masks the password again"_s, u"رمز را دوباره پنهان می\u200cکند"_s)
                                           : quorvia::tr(u"Shows the password in plain text"_s,
                                                         u"رمز را آشکارا نشان می\u200cدهد"_s));
}

// --- Small pieces -------------------------------------------------------------------------------

QLabel* fieldCaption(QWidget* parent) {
    return styledLabel({}, TextStyle{baseFont(13, 700), QColor::fromRgba(palette::ink), std::nullopt}, parent);
}

QLabel* fieldNote(QWidget* parent) {
    return styledLabel({}, smallGrey(), parent);
}

QLabel* errorLine(const QString& objectName, QWidget* parent) {
    QLabel* label = styledLabel({}, boldColour(palette::red), parent);
    label->setObjectName(objectName);
    // Hidden until there is an error, so it takes no room in the layout.
    label->hide();
    return label;
}

QPushButton* makeChip(const QString& objectName, QWidget* parent) {
    auto* chip = new QPushButton(parent);
    chip->setObjectName(objectName);
    chip->setCheckable(true);
    // Chips do not uncheck one another, so a single choice among several has to be kept by the
    // code that owns them.
    chip->setAutoExclusive(false);
    chip->setCursor(Qt::PointingHandCursor);
    chip->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    chip->setFixedHeight(32); // Persian and English labels have different font heights
    // The radius of 15 stays below half of the fixed height of 32, which keeps the ends round. The
    // last rule is needed because a chosen chip that is disabled would otherwise show grey text on
    // green.
    chip->setStyleSheet(withBaseWeights(u"QPushButton { background: #FFFDF8; color: #15201C; font-weight: 700; border: 1.5px solid #15201C;"
                        " border-radius: 15px; padding: 5px 14px; min-width: 0; }"
                        "QPushButton:checked { background: #1F4D3A; color: #FFFDF8; border-color: #15201C; }"
                        "QPushButton:disabled { color: #6F7B74; border-color: #6F7B74; }"
                        "QPushButton:checked:disabled { background: #6F7B74; color: #FFFDF8; }"_s));
    return chip;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    return line;
}

} // namespace quorvia
