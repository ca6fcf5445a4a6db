/*
 * Provides the labels, text styles and small painted widgets of the account screens. The widgets
 * hold the state they are given and repaint or measure again when it changes; the avatar and the
 * bar skip calls that would draw the same picture. Widths and heights reported to layouts come
 * from the same measurements the painting uses, so wrapped or shortened text fits its place.
 * Styles and alignments that depend on the language are computed at the call, so callers ask for
 * them again after a language change.
 */
#include "quorvia/ui/account/account_widgets.h"

#include "quorvia/core/state/l10n.h"
#include "quorvia/ui/theme/components.h"
#include "quorvia/ui/theme/wrapping_label.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

using namespace Qt::StringLiterals;

namespace quorvia {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setWordWrap(false);
    // Ignoring the width hint lets a layout squeeze the label below its text, which is what makes
    // shortening possible.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

// The full text is kept apart because text() holds just the shortened form. The same text is
// skipped unless nothing is displayed at the moment, in which case the shortening is tried again.
void ElidedLabel::setFullText(const QString& text) {
    if (text == _full && !this->text().isEmpty()) {
        return;
    }
    _full = text;
    _fullWidth = -1;
    setToolTip({});
    updateElided();
}

QSize ElidedLabel::minimumSizeHint() const {
    return QSize(0, fontMetrics().height());
}

QSize ElidedLabel::sizeHint() const {
    // Based on the full text, so the hint does not shrink along with the shortened one.
    return QSize(fullWidth(), fontMetrics().height());
}

int ElidedLabel::fullWidth() const {
    // A negative value means not measured yet. An empty text measures 0 and counts as measured.
    if (_fullWidth < 0) {
        _fullWidth = fontMetrics().horizontalAdvance(_full);
    }
    return _fullWidth;
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    updateElided();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // The stored width belongs to the old font and has to go before the text is fitted again.
        _fullWidth = -1;
        updateElided();
    }
}

void ElidedLabel::updateElided() {
    // Most resizes leave room for the whole text: only a text that does not fit is measured again.
    const QString shown =
        fullWidth() <= width() ? _full : fontMetrics().elidedText(_full, Qt::ElideRight, std::max(0, width()));
    // Setting a label's text can start a new layout, and this also runs from resizeEvent(), so an
    // unchanged text is held back.
    if (shown != text()) {
        QLabel::setText(shown);
    }
}

QLabel* styledLabel(const QString& text, const TextStyle& style, QWidget* parent, bool wrap) {
    QLabel* label = wrap ? new WrappingLabel(text, parent) : new QLabel(text, parent);
    style.applyTo(label);
    return label;
}

TextStyle smallGrey() {
    return TextStyle{baseFont(12), QColor::fromRgba(palette::greyText), std::nullopt};
}

TextStyle boldColour(QRgb colour, int pixelSize) {
    return TextStyle{baseFont(pixelSize, QFont::Bold), QColor::fromRgba(colour), std::nullopt};
}

// Persian gets a heavy base font and the other case a serif one. The returned style does not
// follow later language changes.
TextStyle titleStyle() {
    return AppLocale::instance().isFa() ? TextStyle{baseFont(19, 800), QColor::fromRgba(palette::ink), std::nullopt}
                                        : serifStyle(21);
}

// The text runs left to right, yet the label sits at the side where reading starts: right in
// Persian, left otherwise. AlignAbsolute keeps Qt from mirroring that side. Call it again when the
// language changes.
void alignLeftToRight(QLabel* label) {
    label->setLayoutDirection(Qt::LeftToRight);
    const bool rtl = AppLocale::instance().direction() == Qt::RightToLeft;
    label->setAlignment(Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
}

void setTextIfChanged(QLabel* label, const QString& text) {
    if (label->text() != text) {
        label->setText(text);
    }
}

void setTextIfChanged(QAbstractButton* button, const QString& text) {
    if (button->text() != text) {
        button->setText(text);
    }
}

// --- LinkButton ---------------------------------------------------------------------------------

namespace {
// Icon and gap take 22 px beside the text; measuring and painting both subtract them, so the two
// have to stay in step.
constexpr int kLinkIcon = 16;
constexpr int kLinkGap = 6;
} // namespace

LinkButton::LinkButton(const QIcon& icon, const QString& text, QColor colour, QWidget* parent)
    : QAbstractButton(parent), _colour(std::move(colour)) {
    setIcon(icon);
    setText(text);
    QFont f = baseFont(13, QFont::DemiBold);
    f.setUnderline(true);
    setFont(f);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts call heightForWidth() only when the size policy says so; without this a wrapped link
    // would get the height of one line.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Wraps the text in what the icon leaves: a width of 200 gives 178 for text. The floor of 10 keeps
// the box valid in very narrow places, and the height of 10000 leaves room for the wrapped lines.
QRectF LinkButton::textRect(int width) const {
    const int textWidth = std::max(10, width - kLinkIcon - kLinkGap);
    const QRect bound = fontMetrics().boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, text());
    return QRectF(0, 0, textWidth, bound.height());
}

QSize LinkButton::sizeHint() const {
    const int textWidth = fontMetrics().horizontalAdvance(text()) + 2;
    // The size for a single unwrapped line. The 2 px added to the height match paintEvent(), which
    // starts the text 1 px down.
    return QSize(kLinkIcon + kLinkGap + textWidth, std::max(kLinkIcon, fontMetrics().height()) + 2);
}

QSize LinkButton::minimumSizeHint() const {
    return QSize(kLinkIcon + kLinkGap + 40, std::max(kLinkIcon, fontMetrics().height()) + 2);
}

int LinkButton::heightForWidth(int width) const {
    return std::max<int>(kLinkIcon, int(textRect(width).height())) + 2;
}

void LinkButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LayoutDirectionChange) {
        // A new font changes the hints, so the layout has to ask for them again.
        updateGeometry();
    }
}

void LinkButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QColor colour = isEnabled() ? _colour : QColor::fromRgba(palette::muted);
    const QPixmap glyph = tintedPixmap(icon(), kLinkIcon, colour, devicePixelRatioF());
    // Right to left, the parts swap ends: at a width of 200 the icon sits at 184 and the text
    // fills 0 to 178; otherwise the icon is at 0 and the text starts at 22.
    const int iconX = rtl ? width() - kLinkIcon : 0;
    // Centres the icon on the first line, not on the whole block: a line height of 20 gives 2 + 1
    // = 3. A font lower than the icon gives 1.
    const int lineTop = std::max(0, (fontMetrics().height() - kLinkIcon) / 2) + 1;
    p.drawPixmap(QPointF(iconX, lineTop), glyph);
    const QRectF box = textRect(width());
    const QRectF placed(rtl ? 0 : kLinkIcon + kLinkGap, 1, box.width(), box.height());
    p.setPen(colour);
    p.setFont(font());
    p.drawText(placed, Qt::TextWordWrap | (rtl ? Qt::AlignRight : Qt::AlignLeft), text());
    if (hasFocus()) {
        p.setPen(QPen(colour, 1, Qt::DotLine));
        // The half-pixel inset puts the 1 px line on pixel centres, inside the widget.
        p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

// --- Avatar -------------------------------------------------------------------------------------

Avatar::Avatar(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFixedSize(kSize, kSize);
    setText(u"?"_s);
}

// Surrounding spaces are ignored, and an empty account gives a question mark. The result can be
// longer than one letter, since upper case may expand: "ß" becomes "SS".
QString Avatar::letterFor(const QString& account) {
    const QString trimmed = account.trimmed();
    if (trimmed.isEmpty()) {
        return u"?"_s;
    }
    // A whole character, also when it is outside the basic plane.
    const qsizetype length = trimmed.at(0).isHighSurrogate() && trimmed.size() > 1 ? 2 : 1;
    return trimmed.left(length).toUpper();
}

void Avatar::setAccount(const QString& account, bool premium) {
    const QString letter = letterFor(account);
    // Two accounts with the same first letter and the same premium state look alike, so no repaint
    // is needed.
    if (letter != text() || premium != _premium) {
        setText(letter);
        _premium = premium;
        update();
    }
}

QColor Avatar::fill() const {
    return QColor::fromRgba(_premium ? account_colours::gold : account_colours::beige);
}

void Avatar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(palette::ink), 2));
    p.setBrush(fill());
    // The inset of 1 is half the pen width, so the ring's outer edge just reaches the widget's
    // edge.
    p.drawEllipse(QRectF(1, 1, kSize - 2, kSize - 2));
    p.setFont(baseFont(18, 800));
    p.setPen(QColor::fromRgba(palette::ink));
    p.drawText(rect(), Qt::AlignCenter, text());
}

// --- AllowanceBar -------------------------------------------------------------------------------

AllowanceBar::AllowanceBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The fraction is stored as given, with 0 to 1 as the useful range. The caller decides what counts
// as low; it changes the colour and not the length.
void AllowanceBar::setValue(double fraction, bool low) {
    if (fraction != _fraction || low != _low) {
        _fraction = fraction;
        _low = low;
        update();
    }
}

QColor AllowanceBar::color() const {
    return QColor::fromRgba(_low ? palette::red : account_colours::good);
}

void AllowanceBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = frame.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(palette::sand));
    p.drawRoundedRect(frame, radius, radius);
    if (_fraction > 0) {
        QPainterPath clip;
        clip.addRoundedRect(frame, radius, radius);
        // The fill is a plain rectangle cut by the rounded track, so even a very short one follows
        // the curve at its end.
        p.setClipPath(clip);
        const qreal w = frame.width() * _fraction;
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // Grows from the side where reading starts. A 201 px wide bar has a 200 px frame; at 0.25
        // the fill covers 0.5 to 50.5, or 150.5 to 200.5 right to left.
        const QRectF fill(rtl ? frame.right() - w : frame.left(), frame.top(), w, frame.height());
        p.setBrush(color());
        p.drawRect(fill);
        // Half of the outline lies outside the frame, so the clip has to be off before it is
        // drawn.
        p.setClipping(false);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor::fromRgba(palette::ink), 1));
    p.drawRoundedRect(frame, radius, radius);
}

QString settingsDescription() {
    return quorvia::tr(u"Opens the language, account and app settings"_s,
                       u"تنظیمات زبان، حساب و برنامه را باز می\u200cکند"_s);
}

} // namespace quorvia
