/*
 * Builds an ad banner from a creative and reports taps, the close button and every paint through
 * three callbacks. It neither hides itself nor opens a link; that is left to whoever supplies the
 * callbacks. The constructor lays out the optional parts once, and afterwards only the body text
 * and the close button's descriptions change. The body is cut again to two lines whenever the
 * banner or the body label is resized, always starting from the creative's full text.
 */
#include "quorvia/ui/promo/house_banner.h"

#include "quorvia/core/state/l10n.h"
#include "quorvia/ui/promo/ad_image.h"
#include "quorvia/ui/theme/components.h"
#include "quorvia/ui/theme/components_icons.h"
#include "quorvia/ui/theme/theme.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorvia {

// Wraps the text with QTextLayout and joins the lines with explicit newlines. With `lines` 2, the
// first pass stores the first wrapped line; the second finds one line stored, takes all the
// remaining text and elides it. With `lines` 1 the whole text is elided at once. A width or line
// count of zero or less returns the text uncut.
QString elideToLines(const QString& text, const QFont& font, int width, int lines) {
    if (width <= 0 || lines <= 0) {
        return text;
    }
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList out;
    int start = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        // Setting the width is what breaks the line, so textLength() below is meaningful only
        // after it.
        line.setLineWidth(width);
        if (out.size() == lines - 1) {
            // The last line takes the rest, cut with an ellipsis when it does not fit.
            const QString rest = text.mid(line.textStart()).simplified();
            out << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        out << text.mid(line.textStart(), line.textLength()).trimmed();
        start = line.textStart() + line.textLength();
    }
    layout.endLayout();
    Q_UNUSED(start);
    return out.join(u'\n');
}

HouseBanner::HouseBanner(HouseCreative creative, QString baseUrl, std::function<void()> onTap,
                         std::function<void()> onClose, std::function<void()> onDrawn, QWidget* parent)
    : QFrame(parent), _creative(std::move(creative)), _onTap(std::move(onTap)), _onClose(std::move(onClose)),
      _onDrawn(std::move(onDrawn)) {
    setObjectName(u"house-banner"_s);
    // The hand depends on ctaUrl parsing as a link, not on there being a ctaText.
    setCursor(parseCtaUrl(_creative.ctaUrl) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // The selector confines background and border to the banner; QLabel is a QFrame too and would
    // otherwise take them on.
    setStyleSheet(u"#house-banner { background: %1; border: 2px solid %2; border-radius: 16px; }"_s.arg(
        QColor::fromRgba(palette::cream).name(), QColor::fromRgba(palette::ink).name()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    const QString picture = _creative.imageUrl(baseUrl);
    if (!picture.isEmpty()) {
        layout->addWidget(new AdImage(QUrl(picture), 110, this));
    }
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(3);
    if (!_creative.title.isEmpty()) {
        auto* title = new QLabel(this);
        title->setObjectName(u"house-banner-title"_s);
        title->setWordWrap(true);
        TextStyle{baseFont(15, 700), QColor::fromRgba(palette::ink), std::nullopt}.applyTo(title);
        setTextInItsDirection(title, _creative.title);
        texts->addWidget(title);
    }
    if (!_creative.body.isEmpty()) {
        _body = new QLabel(this);
        _body->setObjectName(u"house-banner-body"_s);
        // The line breaks come from elideToLines(), so the label must not wrap again by itself.
        _body->setWordWrap(false);
        _body->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred); // its width never follows the text
        // The layout can resize the label after the banner's own resizeEvent() has run, so the
        // label's resizes are watched as well.
        _body->installEventFilter(this);
        TextStyle{baseFont(13), QColor::fromRgba(palette::greyText), 1.4}.applyTo(_body);
        texts->addWidget(_body);
    }
    if (!_creative.ctaText.isEmpty()) {
        // A plain label, not a button: it leaves mouse events to the banner, so a click on it
        // counts as a tap like one anywhere else.
        auto* cta = new QLabel(this);
        cta->setObjectName(u"house-banner-cta"_s);
        TextStyle{baseFont(13, 700), QColor::fromRgba(palette::brick), std::nullopt}.applyTo(cta);
        setTextInItsDirection(cta, _creative.ctaText);
        texts->addWidget(cta);
    }
    row->addLayout(texts, 1);
    // A real button takes the mouse itself, so closing does not also count as a tap on the banner.
    _close = new QToolButton(this);
    _close->setObjectName(u"house-banner-close"_s);
    _close->setIcon(QIcon(tintedPixmap(glyphIcon(Glyph::close), 18, QColor::fromRgba(palette::greyText))));
    _close->setAutoRaise(true);
    _close->setToolTip(quorvia::tr(u"Close"_s, u"بستن"_s));
    _close->setAccessibleName(_close->toolTip());
    _close->setAccessibleDescription(quorvia::tr(u"Hides the banner"_s, u"این بنر را پنهان می\u200cکند"_s));
    row->addWidget(_close, 0, Qt::AlignTop);
    layout->addLayout(row);
    connect(_close, &QToolButton::clicked, this, [this] {
        if (_onClose) {
            _onClose();
        }
    });
    _elideBody();
}

void HouseBanner::mouseReleaseEvent(QMouseEvent* event) {
    // The widget pressed keeps receiving the mouse until release, even outside its area. The
    // position test lets the user cancel a tap by dragging off the banner.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap) {
        _onTap();
    }
    QFrame::mouseReleaseEvent(event);
}

void HouseBanner::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    // Every paint tells: the page reports one impression per showing, also when a new showing of
    // the same creative keeps this banner on screen.
    if (_onDrawn) {
        // Runs inside painting and as often as Qt repaints, so the receiver has to filter repeats
        // and must not repaint the banner directly.
        _onDrawn();
    }
}

void HouseBanner::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    _elideBody();
}

bool HouseBanner::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _body && event->type() == QEvent::Resize) {
        _elideBody();
    }
    return QFrame::eventFilter(watched, event);
}

void HouseBanner::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange) {
        // The tooltip is set first because the accessible name is copied from it. The other texts
        // belong to the creative and have no second language here.
        _close->setToolTip(quorvia::tr(u"Close"_s, u"بستن"_s));
        _close->setAccessibleName(_close->toolTip());
        _close->setAccessibleDescription(quorvia::tr(u"Hides the banner"_s, u"این بنر را پنهان می\u200cکند"_s));
    }
}

void HouseBanner::_elideBody() {
    if (!_body) {
        return;
    }
    // Before layout the label may have no useful width; a width of 0 would make elideToLines()
    // return the whole body, so at least 80 is used.
    const int width = std::max(80, _body->width());
    // Cutting the original body, not the label's current text, brings words back when the banner
    // widens. The new text cannot alter the label's width, so a resize it causes gives the same
    // result and the cycle ends.
    setTextInItsDirection(_body, elideToLines(_creative.body, _body->font(), width, 2));
}

} // namespace quorvia
