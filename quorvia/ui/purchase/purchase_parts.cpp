/*
 * Supplies the building blocks of the purchase screens: styled labels, a row of numbered steps, a
 * selectable tile, selectable monospaced text, a button whose caption wraps and a scroll area that
 * asks for its content's height. What links the larger widgets is height for width: a layout
 * proposes a width, the widget answers with the height its wrapped content needs, and a change of
 * content or width has to reach the layout again. The tile and the step badges paint themselves
 * from stored flags, so a change of flag must be followed by a repaint.
 */
#include "quorvia/ui/purchase/purchase_parts.h"

#include "quorvia/base/fire_and_forget.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/core/account/account_controller.h" // PlatformBridge

#include "quorvia/ui/theme/components_icons.h"
#include "quorvia/ui/theme/components.h"
#include "quorvia/ui/theme/theme.h"

#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextDocument>

#include <cmath>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorvia {

namespace {

// Fill of the badges already reached; the beige below is for the steps still ahead.
const QColor kGold = QColor(0xE8, 0xB9, 0x3A);
const QColor kBeige = QColor(0xF3, 0xEC, 0xDC);

// One round badge of the stepper.
class StepBadge : public QWidget {
public:
    // The flags are fixed for the badge's life. The stepper passes `done` only together with
    // `reached`, which leaves three looks: a check on gold, a number on gold and a number on
    // beige.
    StepBadge(int number, bool done, bool reached, QWidget* parent)
        : QWidget(parent), _number(number), _done(done), _reached(reached) {
        setFixedSize(26, 26);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The 1 px inset keeps the outline inside the widget: the circle spans 1 to 25 and the 1.5
        // px pen reaches from 0.25 to 25.75 of the 26 px.
        const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.setPen(QPen(_reached ? QColor::fromRgba(palette::ink) : QColor::fromRgba(palette::line), 1.5));
        p.setBrush(_reached ? kGold : kBeige);
        p.drawEllipse(circle);
        const QColor mark = _reached ? QColor::fromRgba(palette::ink) : QColor::fromRgba(palette::muted);
        if (_done) {
            // The 14 px check is centred by the offset (26 - 14) / 2 = 6. Returning here leaves
            // out the number.
            p.drawPixmap(QRect(6, 6, 14, 14), tintedPixmap(glyphIcon(Glyph::check), 14, mark, devicePixelRatioF()));
            return;
        }
        p.setPen(mark);
        p.setFont(baseFont(12, 800));
        p.drawText(rect(), Qt::AlignCenter, QString::number(_number));
    }

private:
    int _number;
    bool _done;
    bool _reached;
};

} // namespace

namespace purchase_widgets {

QLabel* note(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    TextStyle{baseFont(12, 500), QColor::fromRgba(palette::greyText), std::nullopt}.applyTo(label);
    return label;
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    TextStyle{baseFont(15, 800), QColor::fromRgba(palette::ink), std::nullopt}.applyTo(label);
    return label;
}

// The fixed size policy keeps the pill as large as its text and padding, where a layout would
// otherwise stretch it. The ink colour fills both `%2` places, text and border.
QLabel* pill(const QString& text, QWidget* parent, const QString& objectName) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setFont(baseFont(11, 800));
    label->setStyleSheet(u"QLabel { background: %1; color: %2; border: 1.5px solid %2; border-radius: 9px;"
                         " padding: 1px 8px; }"_s.arg(QColor::fromRgba(palette::yellow).name(),
                                                      QColor::fromRgba(palette::ink).name()));
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return label;
}

// For text that reads left to right in either interface language. The label's own direction is set
// as well as the alignment, because Qt mirrors `AlignLeft` to the right in a right-to-left widget.
QLabel* monoText(const QString& text, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    TextStyle style = monoStyle(color);
    style.font.setPixelSize(13);
    style.applyTo(label);
    label->setLayoutDirection(Qt::LeftToRight);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setWordWrap(true);
    return label;
}

// An empty input gives an empty string, so the caption never stands without a time. With "10:00"
// the English text is "Valid for 10:00"; in Persian the time is isolated so that its characters do
// not mix with the order of the sentence.
QString validityText(const QString& remaining) {
    return remaining.isEmpty() ? QString() : quorvia::tr(u"Valid for "_s + remaining,
                                                         u"اعتبار فاکتور: "_s + quorvia::isolated(remaining));
}

// Does not wait for the link to open and reports no outcome to the caller.
void openLink(PlatformBridge& bridge, const QString& url) {
    fireAndForget(bridge.openUrl(url));
}

} // namespace purchase_widgets

// `position` counts from 0. With three labels and position 1, step 0 has a check, step 1 shows "2"
// on gold with a bold label, and step 2 shows "3" on beige. A position equal to the number of
// labels marks each step as done. Everything is decided here, so showing another position takes a
// new stepper.
PurchaseStepper::PurchaseStepper(const QStringList& labels, int position, QWidget* parent)
    : QWidget(parent), _position(position) {
    setObjectName(u"purchase-stepper"_s);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    for (int i = 0; i < labels.size(); ++i) {
        if (i > 0) {
            // Drawn before each step except the first, in green when it leads to a step already
            // reached. The joints carry the stretch and the labels do not, so spare width goes
            // into the lines.
            auto* joint = new QFrame(this);
            joint->setFixedHeight(2);
            joint->setMinimumWidth(14);
            // A plain child widget does not paint its palette's window colour by itself; without
            // this the joint would be invisible.
            joint->setAutoFillBackground(true);
            QPalette pal = joint->palette();
            pal.setColor(QPalette::Window,
                         i <= position ? QColor::fromRgba(palette::deepGreen) : QColor::fromRgba(palette::line));
            joint->setPalette(pal);
            row->addWidget(joint, 1, Qt::AlignVCenter);
        }
        row->addWidget(new StepBadge(i + 1, i < position, i <= position, this), 0, Qt::AlignVCenter);
        auto* label = new QLabel(labels[i], this);
        label->setObjectName(u"purchase-step-%1"_s.arg(i));
        TextStyle{baseFont(13, i == position ? 800 : 500),
                  i <= position ? QColor::fromRgba(palette::ink) : QColor::fromRgba(palette::muted), std::nullopt}
            .applyTo(label);
        row->addWidget(label, 0, Qt::AlignVCenter);
    }
}

// --- ChoiceTile --------------------------------------------------------------------------------

ChoiceTile::ChoiceTile(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    _row = new QHBoxLayout(this);
    // Needs `_row`, and is called again when the layout direction changes.
    placeContent();
    _row->setSpacing(10);
    _body = new QVBoxLayout;
    _body->setSpacing(3);
    _trailing = new QVBoxLayout;
    _trailing->setSpacing(2);
    _row->addLayout(_body, 1);
    _row->addLayout(_trailing, 0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

// Selection changes only the painting, so a repaint is enough and the layout is left alone.
// Nothing is emitted and no other tile is cleared: the owner of a group has to deselect the
// previous one.
void ChoiceTile::setSelected(bool selected) {
    if (_selected != selected) {
        _selected = selected;
        update();
    }
}

QSize ChoiceTile::sizeHint() const {
    return _row->sizeHint();
}

QSize ChoiceTile::minimumSizeHint() const {
    return _row->minimumSize();
}

// When nothing in the row wraps, the height does not depend on the width and the size hint's
// height serves.
int ChoiceTile::heightForWidth(int width) const {
    return _row->hasHeightForWidth() ? _row->heightForWidth(width) : sizeHint().height();
}

void ChoiceTile::placeContent() {
    // Room for the radio mark at the start; the shadow needs 3 px below and at the end.
    if (layoutDirection() == Qt::RightToLeft) {
        // Contents margins are physical, left, top, right, bottom, and Qt does not mirror them, so
        // the wide side is swapped by hand. The 44 px hold the 16 px inset, the 18 px mark and a
        // gap before the text.
        _row->setContentsMargins(16, 12, 44, 14);
    } else {
        _row->setContentsMargins(44, 12, 16, 14);
    }
}

void ChoiceTile::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange) {
        placeContent();
    }
    if (event->type() == QEvent::EnabledChange) {
        if (isEnabled()) {
            setCursor(Qt::PointingHandCursor);
        } else {
            // Gives up the hand, so a disabled tile shows its parent's cursor.
            unsetCursor();
        }
        update();
    }
}

void ChoiceTile::focusInEvent(QFocusEvent* event) {
    const Qt::FocusReason reason = event->reason();
    // The ring is for keyboard users: focus from a click leaves it off. It is set before the base
    // handler runs, because that is what requests the repaint. The flag is not cleared when focus
    // leaves, so painting also checks `hasFocus()`.
    _focusRing = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
    QAbstractButton::focusInEvent(event);
}

void ChoiceTile::keyPressEvent(QKeyEvent* event) {
    if (!_focusRing) {
        _focusRing = true; // a key pressed on a clicked tile: show where the keyboard is
        update();
    }
    QAbstractButton::keyPressEvent(event);
}

void ChoiceTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A disabled tile greys its frame and mark only: faded with them, its text fell to a contrast
    // of about 2.4:1, so the labels keep full opacity in the muted colours the caller gives them.
    if (!isEnabled()) {
        p.setOpacity(kDisabledOpacity);
    }
    // A selected tile that is disabled is painted as unselected, without shadow, thick frame or
    // dot; `_selected` itself keeps its value.
    const bool on = _selected && isEnabled();
    // The 1.5 px inset leaves room for half of the 2.5 px pen. When selected, the right and bottom
    // give up 3 px more, 4.5 in all, for the shadow, which would otherwise be cut off at the
    // widget's edge.
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, on ? -4.5 : -1.5, on ? -4.5 : -1.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 14, 14);
    if (on) {
        // Painted before the card so that the card covers all but the offset edge.
        paintHardShadow(p, shape, hardShadow(3, 3));
    }
    p.setPen(QPen(on ? QColor::fromRgba(palette::ink) : QColor::fromRgba(palette::line), on ? 2.5 : 1.5));
    p.setBrush(isEnabled() ? QColor::fromRgba(palette::cream) : QColor::fromRgba(palette::sand));
    p.drawPath(shape);
    if (hasFocus() && _focusRing) {
        p.setPen(QPen(QColor::fromRgba(palette::deepGreen), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        // Inset by 3 px with the radius reduced from 14 to 11, so the ring runs parallel to the
        // frame.
        p.drawRoundedRect(box.adjusted(3, 3, -3, -3), 11, 11);
    }

    // The radio mark, at the start side of the row.
    const qreal d = 18;
    // Mirrors the mark by hand, matching the wide margin chosen in `placeContent()`. Left to right
    // it starts at 1.5 + 16 = 17.5 and ends at 35.5, clear of the text at 44.
    const qreal x = layoutDirection() == Qt::RightToLeft ? box.right() - 16 - d : box.left() + 16;
    const QRectF mark(x, box.center().y() - d / 2, d, d);
    p.setPen(QPen(on ? QColor::fromRgba(palette::ink) : QColor::fromRgba(palette::muted), 2));
    p.setBrush(QColor::fromRgba(palette::cream));
    p.drawEllipse(mark);
    if (on) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(palette::deepGreen));
        p.drawEllipse(mark.adjusted(4.5, 4.5, -4.5, -4.5));
    }
}

// --- AddressText -------------------------------------------------------------------------------

AddressText::AddressText(const QString& text, QWidget* parent) : QTextEdit(parent) {
    // A text edit is used because it can break a long string without spaces at any character.
    // Scroll bars are off since the widget is meant to grow to the full height of its text.
    setReadOnly(true);
    setAcceptRichText(false);
    setPlainText(text);
    setFrameShape(QFrame::NoFrame);
    setLayoutDirection(Qt::LeftToRight);
    setWordWrapMode(QTextOption::WrapAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    TextStyle style = monoStyle(QColor::fromRgba(palette::ink));
    style.font.setPixelSize(13);
    setFont(style.font);
    // The document's font must equal the widget's: `heightForWidth` measures with `font()`, while
    // the visible text is laid out with the document's default.
    document()->setDefaultFont(style.font);
    document()->setDocumentMargin(0);
    setStyleSheet(u"QTextEdit { background: transparent; color: %1; border: none; padding: 0; }"_s.arg(
        QColor::fromRgba(palette::ink).name()));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Measures in a separate document, so asking for a height does not disturb the visible layout.
// Font, zero margin and wrap mode must stay the same as in the constructor, or the answer will not
// fit the text shown.
int AddressText::heightForWidth(int width) const {
    QTextDocument probe;
    probe.setDefaultFont(font());
    probe.setDocumentMargin(0);
    QTextOption option = probe.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAnywhere);
    probe.setDefaultTextOption(option);
    probe.setPlainText(toPlainText());
    // The lower bound matters: a width of 1 would give -1, which `QTextDocument` takes as no
    // wrapping at all, and the height would be that of unwrapped text.
    probe.setTextWidth(std::max(1, width - 2));
    // Rounded up so that the last line is not clipped: 33.2 becomes 34, and 36 with the 2 px to
    // spare.
    return int(std::ceil(probe.size().height())) + 2;
}

QSize AddressText::sizeHint() const {
    const QFontMetrics metrics(font());
    // Asks for the width of the text on one line, up to 360 px: 200 px of text asks for 206, while
    // 500 px asks for 360 and wraps.
    const int w = std::min(360, int(metrics.horizontalAdvance(toPlainText())) + 6);
    return QSize(w, heightForWidth(width() > 0 ? width() : w));
}

void AddressText::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    const int wanted = heightForWidth(width());
    // Fixing the height causes another resize. The height depends only on the width, so the second
    // pass finds it right and the chain ends.
    if (height() != wanted) {
        setFixedHeight(wanted);
    }
}

// --- WrapButton --------------------------------------------------------------------------------

namespace {
// Used both as the layout's margins and in the size calculations below, which must agree or the
// caption is clipped.
constexpr int kWrapPadX = 14;
constexpr int kWrapPadY = 9;
} // namespace

// A push button does not wrap its caption, so a child label shows it and the button's own text
// stays empty. That is why the accessible name is set separately: screen readers would otherwise
// find no caption.
WrapButton::WrapButton(const QString& text, QWidget* parent) : QPushButton(parent) {
    setAccessibleName(text);
    _label = new QLabel(text, this);
    _label->setWordWrap(true);
    _label->setAlignment(Qt::AlignCenter);
    // Lets clicks on the caption reach the button underneath.
    _label->setAttribute(Qt::WA_TransparentForMouseEvents);
    _label->setFont(baseFont(13, 800));
    _label->setStyleSheet(u"QLabel { background: transparent; color: %1; }"_s.arg(
        QColor::fromRgba(palette::ink).name()));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kWrapPadX, kWrapPadY, kWrapPadX, kWrapPadY);
    layout->addWidget(_label);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Read the caption from here, as the inherited `text()` is empty.
QString WrapButton::label() const {
    return _label->text();
}

QSize WrapButton::sizeHint() const {
    const QSize text = _label->sizeHint();
    // At least 40 px high: text of 100 by 17 gives 128 by 40, since 17 + 18 = 35 is below the
    // minimum.
    return QSize(text.width() + 2 * kWrapPadX, std::max(40, text.height() + 2 * kWrapPadY));
}

QSize WrapButton::minimumSizeHint() const {
    // Far narrower than a long caption, so a layout may squeeze the button and make the text wrap.
    return QSize(120, 40);
}

int WrapButton::heightForWidth(int width) const {
    // The label gets the width less both paddings: at 200 px it wraps within 172, and a text
    // height of 51 gives 69. This needs word wrap on the label, as `QLabel` returns -1 without it.
    return std::max(40, _label->heightForWidth(std::max(1, width - 2 * kWrapPadX)) + 2 * kWrapPadY);
}

// --- FitScrollArea -----------------------------------------------------------------------------

FitScrollArea::FitScrollArea(QWidget* parent) : QScrollArea(parent) {
    // The content takes the viewport's width, so its text wraps; with the horizontal bar off there
    // is no sideways scrolling.
    setWidgetResizable(true);
    setFocusPolicy(Qt::NoFocus); // Tab goes to its controls; the keys scroll it from anywhere
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The card shows through behind the content.
    // A slim bar in the theme's colours when the content scrolls.
    setStyleSheet(u"QScrollArea { background: transparent; }"
                  u" QWidget#qt_scrollarea_viewport { background: transparent; }"
                  u" QScrollBar:vertical { background: transparent; width: 14px; margin: 0; }"
                  u" QScrollBar::handle:vertical { background: %1; border-radius: 4px; min-height: 28px;"
                  u" margin: 0 3px; }"
                  u" QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                  u" QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"_s.arg(
                      QColor::fromRgba(palette::line).name()));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag layouts would not ask a scroll area for its height at a given width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize FitScrollArea::sizeHint() const {
    QWidget* content = widget();
    if (!content) {
        return QScrollArea::sizeHint();
    }
    // Before the viewport has a width, the content's preferred one stands in. The scroll bar's
    // width is added to the hint below, so that a bar has room beside the content.
    const int w = viewport()->width() > 0 ? viewport()->width() : content->sizeHint().width();
    const int h = content->hasHeightForWidth() ? content->heightForWidth(w) : content->sizeHint().height();
    return QSize(content->sizeHint().width() + verticalScrollBar()->sizeHint().width(), h + 2);
}

int FitScrollArea::heightForWidth(int width) const {
    QWidget* content = widget();
    if (!content) {
        return QScrollArea::sizeHint().height();
    }
    // Never below 1, so a width smaller than the frame does not pass zero or a negative value to
    // the content.
    const int inner = std::max(1, width - frameWidth() * 2);
    // A little room to spare, so that rounding never brings up a scroll bar for nothing.
    return (content->hasHeightForWidth() ? content->heightForWidth(inner) : content->sizeHint().height()) +
           frameWidth() * 2 + 4;
}

QSize FitScrollArea::minimumSizeHint() const {
    // Small on purpose of the layout's freedom: when the window is short, the area can shrink
    // below its content and scroll.
    return QSize(120, 120);
}

// `QScrollArea::setWidget` installs the area as a filter on its content, which is how these events
// arrive. The event must still go on to the base class, which resizes the content itself.
bool FitScrollArea::eventFilter(QObject* watched, QEvent* event) {
    // The content's height changed: the card around asks for a new size.
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        updateGeometry();
    }
    return QScrollArea::eventFilter(watched, event);
}

} // namespace quorvia
