/*
 * Small painted building blocks for the home screen, with the helpers that feed them. The setters
 * compare new input with what is already shown, so repeating a redraw costs neither a relayout nor
 * a paint. The two text widgets report a height for each width and cache it; a change of text or
 * font must empty those caches before the parent layout asks again. Banners and tiles are composed
 * from the text block, the icon square and the ping widgets, and draw only their own frame beneath
 * these children. Colours and fades run on a progress value from 0 to 1 that an animation writes
 * and paintEvent reads.
 */
#include "quorvia/ui/home/home_widgets.h"

#include "quorvia/core/state/l10n.h"
#include "quorvia/ui/theme/components.h"
#include "quorvia/ui/theme/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStyle>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

using namespace Qt::StringLiterals;

namespace quorvia {

// The comparison keeps a periodic redraw from touching the label when its text is the same.
void setLabelText(QLabel* label, const QString& text) {
    if (label->text() != text) {
        label->setText(text);
    }
}

// Makes the content as wide as the viewport, with vertical scrolling only, and lets whatever lies
// behind the scroll area show through.
void styleScrollArea(QScrollArea* scroll) {
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Not a Tab stop of its own: Tab goes to its controls, and the paging keys pressed on them
    // reach it and scroll.
    scroll->setFocusPolicy(Qt::NoFocus);
    // Both this and the transparent rules below are needed: QScrollArea turns on background
    // filling for the widget it is given, so the third selector clears the content widget as well.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(
        u"QScrollArea, QScrollArea > QWidget#qt_scrollarea_viewport, QScrollArea > QWidget > QWidget"
        u" { background: transparent; }"
        u"QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }"
        u"QScrollBar::handle:vertical { background: rgba(21, 32, 28, 64); border-radius: 2px; min-height: 40px; }"
        u"QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        u"QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"_s);
}

// The returned string is one invisible character longer than the input, so compare it only with
// strings built the same way.
QString startingInDirection(const QString& text, Qt::LayoutDirection direction) {
    // A mark of the direction first: the paragraph then reads in it even when it begins with a
    // word of the other script (a Latin server name in a Persian sentence).
    return (direction == Qt::RightToLeft ? QChar(0x200F) : QChar(0x200E)) + text;
}

// Either pointer may be null. The badge and the bars carry separate keys, so each is brought up to
// date on its own. Code that sets a result on them directly leaves the key behind, and a later
// call with the old key would then change nothing.
void setMeasurement(PingBadge* badge, SignalBars* bars, const std::optional<PingResult>& result, bool measuring) {
    // The badge and bars keep their inputs in properties so that unchanged ones are left alone.
    const QVariant key = QVariant::fromValue(
        (result ? QString::number(result->attempts) + u'|' +
                      [&] {
                          QStringList parts;
                          for (int s : result->samples) {
                              parts << QString::number(s);
                          }
                          return parts.join(u',');
                      }()
                : u"none"_s) +
        (measuring ? u"|m"_s : u"|-"_s));
    // A widget that has no such property yet returns an invalid QVariant, which differs from any
    // key, so the first call takes effect.
    if (badge && badge->property("measurement") != key) {
        badge->setProperty("measurement", key);
        badge->setResult(result);
        badge->setMeasuring(measuring);
    }
    if (bars && bars->property("measurement") != key) {
        bars->setProperty("measurement", key);
        bars->setQuality(result ? std::optional(result->quality()) : std::nullopt);
        bars->setMeasuring(measuring);
    }
}

// True as soon as one character lies in U+0600 to U+06FF. Persian digits and the Arabic comma are
// in that range too, so text without a single letter can match; characters of other blocks do not.
bool hasArabicScript(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() >= 0x0600 && c.unicode() <= 0x06FF) {
            return true;
        }
    }
    return false;
}

namespace home_detail {

// --- TextBlock ---------------------------------------------------------------------------------

TextBlock::TextBlock(QWidget* parent) : QWidget(parent), _color(QColor::fromRgba(palette::ink)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a layout would not ask for heightForWidth and wrapped text would get the
    // height of the size hint.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void TextBlock::setText(const QString& text) {
    if (text != _text) {
        _text = text;
        changed();
    }
}

// Colour plays no part in measuring, so the cached heights and the shaped text stay valid and a
// repaint is enough.
void TextBlock::setColor(const QColor& color) {
    if (color != _color) {
        _color = color;
        update();
    }
}

void TextBlock::setTextFont(const QFont& font) {
    if (font != this->font()) {
        setFont(font); // a FontChange event relayouts
    }
}

void TextBlock::setMaxLines(int lines) {
    if (lines != _maxLines) {
        _maxLines = lines;
        changed();
    }
}

void TextBlock::setAlignment(Qt::Alignment alignment) {
    if (alignment != _alignment) {
        _alignment = alignment;
        // The kept layout holds a copy of the text option, alignment included, so it must be
        // rebuilt; the heights do not depend on alignment and stay.
        _shaped.reset();
        update();
    }
}

void TextBlock::setTextDirection(std::optional<Qt::LayoutDirection> direction, bool alignWithText) {
    if (direction != _direction || alignWithText != _alignWithText) {
        _direction = direction;
        _alignWithText = alignWithText;
        _heights.clear();
        _hint.reset();
        _shaped.reset();
        update();
    }
}

// Without a direction of its own the text follows the widget's, which is why changeEvent also
// watches for a change of layout direction.
Qt::LayoutDirection TextBlock::textDirection() const {
    return _direction.value_or(layoutDirection());
}

// Drops everything derived from the text, font, line limit and direction. The caches go before
// updateGeometry, so that the sizes the layout asks for next are computed from the new values.
void TextBlock::changed() {
    _heights.clear();
    _hint.reset();
    _shaped.reset();
    updateGeometry();
    update();
}

void TextBlock::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LayoutDirectionChange) {
        changed();
    }
    QWidget::changeEvent(event);
}

// With left alignment in a right-to-left screen, a Latin name set to read left to right sits at
// the right edge while _alignWithText is false, and at the left edge when it is true.
QTextOption TextBlock::option() const {
    // Aligned by the layout's direction (the start of the row), read in the text's own direction.
    QTextOption option(QStyle::visualAlignment(_alignWithText ? textDirection() : layoutDirection(), _alignment) |
                       Qt::AlignTop);
    option.setTextDirection(textDirection());
    // A word wider than the whole line is broken inside instead of running past the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// Lays the text out from scratch in the caller's layout, which the caller keeps so that it can
// draw the lines afterwards. It does not touch the layout heightForWidth holds on to.
TextBlock::Laid TextBlock::lay(QTextLayout& layout, int width) const {
    layout.setText(_text);
    layout.setFont(font());
    layout.setTextOption(option());
    layout.beginLayout();
    const Laid laid = layLines(layout, width);
    layout.endLayout();
    return laid;
}

// The layout must have been begun and have no lines yet. Lines are stacked from y = 0 until the
// text runs out or _maxLines is reached; a limit of 0 means no limit.
TextBlock::Laid TextBlock::layLines(QTextLayout& layout, int width) const {
    Laid laid;
    qreal y = 0;
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, y));
        laid.lastY = y;
        y += line.height();
        ++lines;
        if (_maxLines > 0 && lines == _maxLines) {
            // Text left over after the last permitted line means it must be elided. With a limit
            // of 2, 50 characters and a second line of 18 starting at 20, 38 is less than 50, so
            // lastStart becomes 20.
            if (line.textStart() + line.textLength() < _text.size()) {
                laid.elided = true;
                laid.lastStart = line.textStart();
            }
            break;
        }
    }
    // Rounded up, so a fractional line height does not cut the bottom of the last line.
    laid.height = int(std::ceil(y));
    return laid;
}

// Layouts ask for several widths in a row, so there are two levels of cache: finished heights by
// width, and one shaped layout that is only broken into lines again for a new width. Empty text
// takes no height at all.
int TextBlock::heightForWidth(int width) const {
    if (_text.isEmpty()) {
        return 0;
    }
    if (const std::optional<int> known = _heights.find(width)) {
        return *known;
    }
    // This reuse is right only as long as each change to the text, font or text option resets
    // _shaped.
    if (_shaped) {
        _shaped->clearLayout(); // keeps the shaping
    } else {
        _shaped = std::make_shared<QTextLayout>();
        _shaped->setText(_text);
        _shaped->setFont(font());
        _shaped->setTextOption(option());
        _shaped->beginLayout(); // left begun: a new beginning would shape the text again
    }
    const int height = layLines(*_shaped, width).height;
    _heights.put(width, height);
    return height;
}

QSize TextBlock::sizeHint() const {
    if (_hint) {
        return *_hint;
    }
    const QFontMetrics fm(font());
    int widest = 0;
    for (const QString& paragraph : _text.split(u'\n')) {
        widest = std::max(widest, fm.horizontalAdvance(paragraph));
    }
    // The widest paragraph plus 2 px, at most 520: text 300 px wide asks for 302, text 900 px wide
    // asks for 520 and the height it wraps to there.
    widest = std::min(widest + 2, 520);
    _hint = QSize(widest, heightForWidth(widest));
    return *_hint;
}

// Lets a layout squeeze the block to about four average characters and one line; shorter text
// keeps its own width as the minimum.
QSize TextBlock::minimumSizeHint() const {
    const QFontMetrics fm(font());
    return QSize(std::min(sizeHint().width(), fm.averageCharWidth() * 4), _text.isEmpty() ? 0 : fm.height());
}

// Answers for the current width, so the result can change with each resize.
bool TextBlock::elided() const {
    QTextLayout layout;
    return lay(layout, width()).elided;
}

void TextBlock::paintEvent(QPaintEvent*) {
    if (_text.isEmpty()) {
        return;
    }
    QPainter p(this);
    p.setPen(_color);
    QTextLayout layout;
    const Laid laid = lay(layout, width());
    // An elided last line is left out here and drawn separately below. With a limit of one line
    // nothing is drawn in this loop.
    const int drawn = layout.lineCount() - (laid.elided ? 1 : 0);
    for (int i = 0; i < drawn; ++i) {
        layout.lineAt(i).draw(&p, QPointF(0, 0));
    }
    if (laid.elided) {
        // Takes everything from the start of the last line to the end of the text, not just what
        // fitted, so that the elision fills the line. simplified() turns line breaks and runs of
        // spaces into single spaces, as this must stay one line.
        const QString rest = _text.mid(laid.lastStart).simplified();
        QTextLayout last(QFontMetrics(font()).elidedText(rest, Qt::ElideRight, width()), font());
        last.setTextOption(option());
        last.beginLayout();
        QTextLine line = last.createLine();
        line.setLineWidth(width());
        // lastY puts the replacement exactly where the line it stands for was laid.
        line.setPosition(QPointF(0, laid.lastY));
        last.endLayout();
        last.draw(&p, QPointF(0, 0));
    }
}

// --- CrossFadeText -----------------------------------------------------------------------------

CrossFadeText::CrossFadeText(QWidget* parent) : QWidget(parent), _fade(new QVariantAnimation(this)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    _fade->setDuration(300);
    _fade->setStartValue(0.0);
    _fade->setEndValue(1.0);
    connect(_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _progress = v.toReal();
        update();
    });
    // While both texts are shown the height is that of the taller one. Once the old text is gone
    // the cached heights are too large for the new one alone, so they are dropped and the layout
    // is asked again.
    connect(_fade, &QVariantAnimation::finished, this, [this] {
        _old.clear();
        _heights.clear();
        updateGeometry();
    });
}

void CrossFadeText::setText(const QString& text) {
    if (text == _text) {
        return;
    }
    _old = _text;
    _text = text;
    _heights.clear();
    updateGeometry();
    // With nothing to fade from, or nobody to see it, the new text is shown at full opacity at
    // once.
    if (_old.isEmpty() || !isVisible()) {
        _old.clear();
        _progress = 1;
        update();
        return;
    }
    // Stopping before the end does not emit finished, so the _old set above survives. A change in
    // mid-fade therefore starts over, fading out the text that was just coming in.
    _fade->stop();
    _progress = 0;
    _fade->start();
}

// Unlike setText, this takes the outgoing text from the caller and does not ask whether the widget
// is visible, so a newly built widget can fade from what its predecessor showed.
void CrossFadeText::crossFade(const QString& from, const QString& to) {
    if (from.isEmpty() || from == to) {
        setText(to);
        return;
    }
    _old = from;
    _text = to;
    _heights.clear();
    updateGeometry();
    _fade->stop();
    _progress = 0;
    _fade->start();
}

bool CrossFadeText::fading() const {
    return _fade->state() == QAbstractAnimation::Running;
}

// The 10000 px tall box leaves the height free, so only the width decides where the text wraps.
int CrossFadeText::textHeight(ShapedText& shaped, const QString& text, int width) const {
    if (text.isEmpty()) {
        return 0;
    }
    shaped.set(text, font());
    return shaped.bounds(QRect(0, 0, std::max(1, width), 10000), Qt::TextWordWrap).height();
}

int CrossFadeText::heightForWidth(int width) const {
    if (const std::optional<int> known = _heights.find(width)) {
        return *known;
    }
    // If the new text needs 20 px and the old one 40, the widget stays 40 high during the fade and
    // may shrink to 20 after it, so neither text is cut off.
    const int height = std::max(textHeight(_shapedText, _text, width), textHeight(_shapedOld, _old, width));
    _heights.put(width, height);
    return height;
}

void CrossFadeText::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        _heights.clear();
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

QSize CrossFadeText::sizeHint() const {
    return QSize(360, heightForWidth(360));
}

void CrossFadeText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(QColor::fromRgba(palette::greyText));
    const int flags = int(QStyle::visualAlignment(layoutDirection(), Qt::AlignHCenter)) | Qt::AlignTop |
                      Qt::TextWordWrap;
    // The two opacities add up to 1: at progress 0.25 the old text is drawn at 0.75 and the new
    // one at 0.25. Outside a fade _old is empty and only the second drawing happens.
    if (!_old.isEmpty()) {
        p.setOpacity(1 - _progress);
        p.drawText(rect(), flags, _old);
    }
    p.setOpacity(_progress);
    p.drawText(rect(), flags, _text);
}

// --- InfoBanner --------------------------------------------------------------------------------

InfoBanner::InfoBanner(Glyph icon, const QColor& color, const QString& text, QWidget* parent)
    : QFrame(parent), _icon(icon), _color(color), _glyph(new QLabel(this)), _text(new TextBlock(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    _glyph->setFixedSize(18, 18);
    row->addWidget(_glyph, 0, Qt::AlignTop);
    _text->setTextFont(baseFont(13, 600));
    row->addWidget(_text, 1);
    _glyph->setPixmap(tintedPixmap(glyphIcon(icon), 18, color, devicePixelRatioF()));
    _text->setText(text);
}

void InfoBanner::setContent(Glyph icon, const QColor& color, const QString& text) {
    // The tinted pixmap is made again only for a new icon or colour; the text block does its own
    // comparison.
    if (icon != _icon || color != _color) {
        _icon = icon;
        _color = color;
        _glyph->setPixmap(tintedPixmap(glyphIcon(icon), 18, color, devicePixelRatioF()));
        update();
    }
    _text->setText(text);
}

QString InfoBanner::text() const {
    return _text->text();
}

void InfoBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = _color;
    // The fill is the border colour at a tenth of its opacity, so one colour sets the whole look.
    fill.setAlphaF(0.10f);
    p.setPen(QPen(_color, 1.5));
    p.setBrush(fill);
    // Half of the 1.5 px pen lies outside the path, so an inset of 0.75 keeps the border within
    // the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 12, 12);
}

// --- IconSquare --------------------------------------------------------------------------------

IconSquare::IconSquare(Glyph icon, const QColor& color, int size, QWidget* parent)
    : QWidget(parent), _icon(icon), _color(color) {
    setFixedSize(size, size);
}

void IconSquare::setContent(Glyph icon, const QColor& color) {
    if (icon != _icon || color != _color) {
        _icon = icon;
        _color = color;
        update();
    }
}

void IconSquare::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(palette::ink), 1.5));
    p.setBrush(_color);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 9, 9);
    // A 36 px square gets a 20 px glyph, placed 8 px from each side.
    const int glyph = width() / 2 + 2;
    p.drawPixmap(QPointF((width() - glyph) / 2.0, (height() - glyph) / 2.0),
                 tintedPixmap(glyphIcon(_icon), glyph, SectionTitle::iconColorFor(_color), devicePixelRatioF()));
}

// --- ServerTile --------------------------------------------------------------------------------

ServerTile::ServerTile(bool tappable, QWidget* parent)
    : QAbstractButton(parent), _tappable(tappable),
      _square(new IconSquare(Glyph::server, QColor::fromRgba(palette::deepGreen), 36, this)),
      _label(new TextBlock(this)), _name(new TextBlock(this)), _badge(new PingBadge(std::nullopt, false, true, this)),
      _bars(new SignalBars(std::nullopt, false, this)) {
    // A tile that is not tappable uses the same layout but has the plain cursor, takes no focus
    // and gets no arrow.
    setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Tab reaches it, a click does not leave it focused: its ring is for keyboard users.
    setFocusPolicy(tappable ? Qt::TabFocus : Qt::NoFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    row->addWidget(_square);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    _label->setTextFont(baseFont(12, 600));
    _label->setColor(QColor::fromRgba(palette::greyText));
    // Label and name are held to one line each, so a long server name is elided and does not make
    // the tile taller.
    _label->setMaxLines(1);
    _name->setTextFont(baseFont(15, 800));
    _name->setMaxLines(1);
    texts->addWidget(_label);
    texts->addWidget(_name);
    row->addLayout(texts, 1);
    auto* measures = new QVBoxLayout;
    measures->setSpacing(3);
    measures->addWidget(_badge, 0, Qt::AlignHCenter);
    measures->addWidget(_bars, 0, Qt::AlignHCenter);
    row->addLayout(measures);
    if (tappable) {
        auto* arrow = new QLabel(this);
        arrow->setPixmap(tintedPixmap(glyphIcon(Glyph::chevronDown), 18, QColor::fromRgba(palette::ink),
                                      devicePixelRatioF()));
        arrow->setFixedSize(18, 18);
        row->addWidget(arrow);
    }
}

void ServerTile::setContent(const QColor& accent, Glyph icon, const QString& label, const QString& name,
                            const std::optional<PingResult>& result, bool measuring) {
    _square->setContent(icon, accent);
    _label->setText(label);
    _name->setText(name);
    setMeasurement(_badge, _bars, result, measuring);
    // The texts are in child widgets and the button has none of its own, so a screen reader needs
    // them joined here.
    setAccessibleName(label + u' ' + name);
}

QString ServerTile::label() const {
    return _label->text();
}

QString ServerTile::name() const {
    return _name->text();
}

void ServerTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(palette::ink), 1.5));
    // Only a tappable tile darkens while it is pressed.
    p.setBrush(QColor::fromRgba(isDown() && _tappable ? palette::sand : palette::cream));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 14, 14);
    if (hasFocus()) {
        p.setPen(QPen(QColor::fromRgba(palette::orange), 1.5, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(4, 4, -4, -4), 11, 11);
    }
}

// --- ModeTile ----------------------------------------------------------------------------------

ModeTile::ModeTile(Glyph icon, const QString& title, bool recommended, QWidget* parent)
    : QAbstractButton(parent), _icon(icon), _title(title), _recommended(recommended),
      _animation(new QVariantAnimation(this)) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus); // its focus ring is for keyboard users: a click leaves none
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _animation->setDuration(200);
    _animation->setEasingCurve(QEasingCurve::OutCubic);
    // _look runs from 0, unselected, to 1, selected; paintEvent derives the shadow, fill and
    // content colours from it.
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _look = v.toReal();
        update();
    });
}

void ModeTile::setSelected(bool selected) {
    if (selected == _selected) {
        return;
    }
    _selected = selected;
    // Stopped before the visibility test, since a running animation would otherwise overwrite the
    // _look set for a hidden tile.
    _animation->stop();
    if (!isVisible()) {
        _look = selected ? 1 : 0;
        update();
        return;
    }
    // Starts from the look on screen, not from an end point: deselecting at 0.4 runs from 0.4 to 0
    // without a jump.
    _animation->setStartValue(_look);
    _animation->setEndValue(selected ? 1.0 : 0.0);
    _animation->start();
}

QSize ModeTile::sizeHint() const {
    return QSize(120, _recommended ? 96 : 96);
}

QSize ModeTile::minimumSizeHint() const {
    return QSize(72, 96);
}

namespace {

// Blends each channel in a straight line, giving a at t = 0 and b at t = 1. Alpha is not carried
// over; the result is opaque.
QColor mix(QRgb a, QRgb b, qreal t) {
    const QColor ca = QColor::fromRgba(a), cb = QColor::fromRgba(b);
    return QColor::fromRgbF(float(ca.redF() + (cb.redF() - ca.redF()) * t),
                            float(ca.greenF() + (cb.greenF() - ca.greenF()) * t),
                            float(ca.blueF() + (cb.blueF() - ca.blueF()) * t));
}

} // namespace

void ModeTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal shadow = 3 * _look;
    // The 3 px for the full shadow are reserved at right and bottom even when there is none, so
    // the body stays put while the shadow grows. A tile of 120 by 96 has a body of 115 by 91.
    const QRectF body = QRectF(rect()).adjusted(1, 1, -1 - 3, -1 - 3);
    QPainterPath shape;
    shape.addRoundedRect(body, 14, 14);
    if (shadow > 0) {
        paintHardShadow(p, shape, HardShadow{QPoint(qRound(shadow), qRound(shadow)), QColor::fromRgba(palette::ink)});
    }
    p.setPen(QPen(QColor::fromRgba(palette::ink), 2));
    p.setBrush(mix(palette::sand, palette::deepGreen, _look));
    p.drawPath(shape);
    const QColor content = mix(palette::ink, palette::cream, _look);
    // With the pill, the icon starts 12 px down, the title box spans 40 to 60 and the pill 63 to
    // 80, all inside the 91 px body. Without it, icon and title move down 6 px.
    const int top = _recommended ? 12 : 18;
    p.drawPixmap(QPointF(body.center().x() - 12, body.top() + top),
                 tintedPixmap(glyphIcon(_icon), 24, content, devicePixelRatioF()));
    QFont font = baseFont(13, 800);
    p.setFont(font);
    p.setPen(content);
    const QRectF titleBox(body.left() + 6, body.top() + top + 28, body.width() - 12, 20);
    p.drawText(titleBox, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetrics(font).elidedText(_title, Qt::ElideRight, int(titleBox.width())));
    if (_recommended) {
        const QString pill = quorvia::tr(u"Recommended"_s, u"پیشنهادی"_s);
        const QFont pillFont = baseFont(10, 700);
        const QFontMetrics fm(pillFont);
        // Capped so that it fits a narrow tile: at the minimum width of 72 the body is 67 wide,
        // the pill at most 59 and its text is elided at 53.
        const qreal w = std::min<qreal>(fm.horizontalAdvance(pill) + 14, body.width() - 8);
        const QRectF pillBox(body.center().x() - w / 2, titleBox.bottom() + 3, w, 17);
        p.setPen(Qt::NoPen);
        // The pill cannot blend with the rest as it has two fixed colours; it switches from cream
        // to yellow past the middle of the animation.
        p.setBrush(QColor::fromRgba(_look > 0.5 ? palette::yellow : palette::cream));
        p.drawRoundedRect(pillBox, 8.5, 8.5);
        p.setFont(pillFont);
        p.setPen(QColor::fromRgba(palette::ink));
        p.drawText(pillBox, Qt::AlignCenter, fm.elidedText(pill, Qt::ElideRight, int(pillBox.width()) - 6));
    }
    if (hasFocus()) {
        p.setPen(QPen(QColor::fromRgba(palette::orange), 1.5, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(body.adjusted(3, 3, -3, -3), 11, 11);
    }
}

// --- HeaderAction ------------------------------------------------------------------------------

HeaderAction::HeaderAction(const QString& tooltip, Glyph icon, const QColor& iconColor, const QColor& fill,
                           QWidget* parent)
    : QPushButton(parent), _icon(icon), _iconColor(iconColor), _fill(fill) {
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setCursor(Qt::PointingHandCursor);
    // The size is taken once, here. A virtual call in a constructor resolves to this class's
    // version, so a sizeHint in a derived class would not count.
    setFixedSize(sizeHint());
    // Painted here; the style sheet's button look would draw over it.
    setStyleSheet(u"QPushButton { background: transparent; border: none; padding: 0; }"_s);
}

void HeaderAction::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The margin at right and bottom holds the 2 px shadow, and also the body when a press moves
    // it.
    const QRectF body = QRectF(rect()).adjusted(1, 1, -3, -3);
    QPainterPath shape;
    shape.addRoundedRect(body, 10, 10);
    if (!isDown()) {
        paintHardShadow(p, shape, hardShadow(2, 2));
    }
    p.setPen(QPen(QColor::fromRgba(palette::ink), 2));
    p.setBrush(underMouse() ? _fill.darker(104) : _fill);
    // Pressed, the button loses its shadow and shifts by 1 px both ways, as if pushed down; the
    // icon's centre gets the same shift to stay in the middle.
    p.drawPath(shape.translated(isDown() ? QPointF(1, 1) : QPointF()));
    const QPointF centre = body.center() + (isDown() ? QPointF(1, 1) : QPointF());
    p.drawPixmap(centre - QPointF(9, 9), tintedPixmap(glyphIcon(_icon), 18, _iconColor, devicePixelRatioF()));
}

} // namespace home_detail
} // namespace quorvia
