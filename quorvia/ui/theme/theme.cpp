#include "quorvia/ui/theme/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolButton>
#include <QVariantAnimation>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#ifndef Q_OS_WIN
#include <fontconfig/fontconfig.h>
#endif

using namespace Qt::StringLiterals;

namespace quorvia {

// Scales the alpha the colour already has: at 0.08 an opaque colour ends at 0.08 and a
// half-transparent one at 0.04.
QColor withOpacity(QRgb rgb, qreal opacity) {
    QColor c = QColor::fromRgba(rgb);
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

QColor qualityColor(PingQuality quality) {
    switch (quality) {
    case PingQuality::excellent:
        return QColor::fromRgba(0xFF1E8A4C);
    case PingQuality::good:
        return QColor::fromRgba(0xFF4C8C2B);
    case PingQuality::fair:
        return QColor::fromRgba(0xFFC9871A);
    case PingQuality::poor:
        return QColor::fromRgba(0xFFD9601F);
    case PingQuality::failed:
        // A failed quality shares the final return with any value outside the enum.
        break;
    }
    return QColor::fromRgba(0xFFC62828);
}

// Runs from 0 for black to 1 for white, as the three weights add up to 1. Each channel is made
// linear before weighting, and alpha plays no part.
qreal relativeLuminance(const QColor& color) {
    const auto linear = [](float c) {
        return c <= 0.03928f ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = color.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

// --- Fonts -------------------------------------------------------------------------------------

namespace {

// The Persian interface face compiled into the client (theme/fonts/README.md), registered once,
// before the first family is matched: a face added later would make every text match again.
void registerBundledFonts() {
#ifndef Q_OS_WIN
    static const bool registered = [] {
        bool ok = true;
        for (const QString& file : {u":/fonts/Vazirmatn-UI-NL-Regular.ttf"_s, u":/fonts/Vazirmatn-UI-NL-Bold.ttf"_s}) {
            ok = QFontDatabase::addApplicationFont(file) >= 0 && ok;
        }
        return ok;
    }();
    Q_UNUSED(registered);
#endif
}

// `families` less the ones not installed: each family named but missing costs a font match, and
// for the first family a fallback search, for every text style that names it. All of them when
// none is installed, so that the platform's substitutes still apply.
QStringList installedFamilies(const QStringList& families) {
    registerBundledFonts();
    static const QStringList installed = QFontDatabase::families();
    QStringList kept;
    for (const QString& family : families) {
        if (installed.contains(family, Qt::CaseInsensitive)) {
            kept << family;
        }
    }
    return kept.isEmpty() ? families : kept;
}

#ifndef Q_OS_WIN
// The upright weights a family offers, in the font database's order.
QList<int> uprightWeights(const QString& family) {
    QList<int> weights;
    for (const QString& style : QFontDatabase::styles(family)) {
        if (!QFontDatabase::italic(family, style)) {
            weights << QFontDatabase::weight(family, style);
        }
    }
    return weights;
}
#endif

// The weight of the style Qt draws `weight` with: the nearest one (in tens), or none on a tie.
std::optional<int> drawnWeight(const QList<int>& offered, int weight) {
    // Stays empty when nothing is offered, so callers must handle a missing answer as well as a
    // tie.
    std::optional<int> best;
    int bestDistance = INT_MAX;
    bool tie = false;
    for (const int w : offered) {
        // Whole tens decide: with 400 and 700 offered, 600 gives distances 20 and 10 and picks
        // 700, 550 gives 15 and 15 and ties, and 545 gives 14 and 15 and picks 400.
        const int distance = std::abs(weight - w) / 10;
        if (distance < bestDistance) {
            best = w;
            bestDistance = distance;
            // A nearer weight settles any tie between farther ones.
            tie = false;
        } else if (distance == bestDistance && w != *best) {
            // Two styles with the same weight, such as a normal and a condensed cut, do not count
            // as a tie.
            tie = true;
        }
    }
    return tie ? std::nullopt : best;
}

// The family of a font that names none, as QFont::defaultFamily() finds it: the first of the
// installed fonts that fontconfig sorts for an empty pattern and that Qt's font database holds.
// The best match of that pattern is that first font; matching costs less than half of sorting
// all of them (and of Qt's comparing the sorted names with its own) before the first frame.
QString platformDefaultFamily() {
#ifdef Q_OS_WIN
    return QFont().defaultFamily();
#else
    QString family;
    if (FcPattern* pattern = FcPatternCreate()) {
        // The pattern Qt builds for it: an empty family, upright, no style hint.
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(""));
        FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
            FcChar8* name = nullptr;
            if (FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch) {
                family = QString::fromUtf8(reinterpret_cast<const char*>(name));
            }
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
    }
    return !family.isEmpty() && QFontDatabase::hasFamily(family) ? family : QFont().defaultFamily();
#endif
}

} // namespace

QStringList baseFontFamilies() {
    static const QStringList families = [] {
        QStringList list;
        const QString platformDefault = platformDefaultFamily();
        if (!platformDefault.isEmpty()) {
            list << platformDefault;
        }
#ifdef Q_OS_WIN
        list << u"Segoe UI"_s << u"Tahoma"_s;
#else
        // Persian in the bundled interface face; Noto Sans Arabic only if it failed to load.
        list << u"Vazirmatn UI NL"_s << u"Noto Sans Arabic"_s;
#endif
        list.removeDuplicates();
        return installedFamilies(list);
    }();
    return families;
}

// Looks for a weight the first family really has that draws the same as the asked one in every
// family, and otherwise returns the asked weight unchanged. If each family offers 400 and 700,
// then 800 becomes 700, so both requests end in the same font.
int weightDrawnAlike(const QList<QList<int>>& offered, int weight) {
    if (offered.isEmpty()) {
        return weight;
    }
    const std::optional<int> candidate = drawnWeight(offered.front(), weight);
    if (!candidate) {
        return weight;
    }
    // FreeType emboldens a file that is not bold when the asked weight is bold or more.
    const auto synthetic = [](int asked, int drawn) { return asked >= QFont::Bold && drawn < QFont::Bold; };
    for (const QList<int>& weights : offered) {
        const std::optional<int> now = drawnWeight(weights, weight);
        const std::optional<int> then = drawnWeight(weights, *candidate);
        // Once `now` is set and equals `then`, both can be dereferenced. The last test keeps
        // artificial bold: with only 400 offered, 800 would be emboldened but its candidate 400
        // would not, so 800 stays.
        if (!now || now != then || synthetic(weight, *now) != synthetic(*candidate, *then)) {
            return weight;
        }
    }
    return *candidate;
}

int baseFontWeight(int weight) {
#ifdef Q_OS_WIN
    // Windows matches the asked weight itself.
    return weight;
#else
    // A family without upright styles leaves an empty list here, which makes weightDrawnAlike()
    // keep the asked weight.
    static const QList<QList<int>> offered = [] {
        QList<QList<int>> lists;
        for (const QString& family : baseFontFamilies()) {
            lists << uprightWeights(family);
        }
        return lists;
    }();
    return weightDrawnAlike(offered, weight);
#endif
}

// Rewrites just the digits after each font-weight, so keyword weights pass through untouched.
// Where 800 is drawn as 700, "font-weight: 800;" becomes "font-weight: 700;".
QString withBaseWeights(QString sheet) {
    static const QRegularExpression weight(u"font-weight:\\s*(\\d+)"_s);
    QString out;
    qsizetype from = 0;
    for (const QRegularExpressionMatch& m : weight.globalMatch(sheet)) {
        // Copies everything since the previous number, including the property name in front of
        // this one.
        out += QStringView(sheet).mid(from, m.capturedStart(1) - from);
        out += QString::number(baseFontWeight(m.captured(1).toInt()));
        from = m.capturedEnd(1);
    }
    out += QStringView(sheet).mid(from);
    return out;
}

QFont baseFont(int pixelSize, int weight) {
    QFont font;
    font.setFamilies(baseFontFamilies());
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(baseFontWeight(weight)));
    return font;
}

void TextStyle::applyTo(QWidget* widget) const {
    widget->setFont(font);
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    // A label inside a button (a plan or currency tile) inherits the button's background role and
    // so draws in ButtonText: without it the style's colour was lost there.
    pal.setColor(QPalette::ButtonText, color);
    widget->setPalette(pal);
}

qreal TextStyle::lineSpacing() const {
    // A font holds either a pixel or a point size and reports the other as -1. Points are
    // converted at 96 dpi, so 12 pt counts as 16 px, and a height factor of 1.5 then gives 24.
    const qreal size = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 96.0 / 72.0;
    return height ? size * *height : QFontMetricsF(font).lineSpacing();
}

namespace {

const QStringList& serifFamilies() {
    static const QStringList families =
        installedFamilies({u"Georgia"_s, u"Palatino Linotype"_s, u"Times New Roman"_s, u"Segoe UI"_s, u"Tahoma"_s,
                           u"Noto Serif"_s, u"Vazirmatn UI NL"_s, u"Noto Naskh Arabic"_s, u"Noto Sans Arabic"_s});
    return families;
}

} // namespace

TextStyle serifStyle(int pixelSize, std::optional<qreal> height, std::optional<qreal> letterSpacing) {
    QFont font;
    font.setFamilies(serifFamilies());
    font.setStyleHint(QFont::Serif);
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Bold);
    if (letterSpacing) {
        font.setLetterSpacing(QFont::AbsoluteSpacing, *letterSpacing);
    }
    return TextStyle{font, QColor::fromRgba(palette::ink), height};
}

TextStyle latinSerifStyle(int pixelSize) {
    // Latin letters come from the first serif family alone when it has them: the families after
    // it would only be asked for letters it lacks, and naming them costs a fallback search for
    // the font all the same (a sort of every installed font by fontconfig on Linux).
    static const QStringList families = [] {
        const QStringList& all = serifFamilies();
        if (!all.isEmpty() && QFontDatabase::writingSystems(all.front()).contains(QFontDatabase::Latin)) {
            return QStringList{all.front()};
        }
        return all;
    }();
    TextStyle style = serifStyle(pixelSize);
    style.font.setFamilies(families);
    return style;
}

TextStyle monoStyle(const QColor& color) {
    QFont font;
    static const QStringList families =
        installedFamilies({u"Consolas"_s, u"Courier New"_s, u"DejaVu Sans Mono"_s, u"Vazirmatn UI NL"_s, u"Noto Sans Arabic"_s});
    font.setFamilies(families);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPixelSize(11);
    return TextStyle{font, color, std::nullopt};
}

// --- Shadows -----------------------------------------------------------------------------------

HardShadow hardShadow(int dx, int dy) {
    return HardShadow{QPoint(dx, dy), QColor::fromRgba(palette::ink)};
}

// Paints the offset copy alone, so callers must draw the shape itself afterwards, on top. Saving
// the painter keeps their pen and brush intact.
void paintHardShadow(QPainter& painter, const QPainterPath& shape, const HardShadow& shadow) {
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(shadow.color);
    painter.drawPath(shape.translated(shadow.offset));
    painter.restore();
}

// --- Buttons and surfaces ----------------------------------------------------------------------

namespace {

// Style sheet selectors on dynamic properties are matched when a widget is polished, so changing
// the property alone would leave the old look in place.
void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

QString css(QRgb rgb) {
    const QColor c = QColor::fromRgba(rgb);
    if (c.alpha() == 255) {
        return c.name(QColor::HexRgb);
    }
    // The alpha becomes a whole percentage: 0.08 is stored as 20 of 255, or 7.8 %, and is written
    // as 8%.
    return u"rgba(%1, %2, %3, %4%)"_s.arg(c.red()).arg(c.green()).arg(c.blue()).arg(qRound(c.alphaF() * 100));
}

QString css(const QColor& c) {
    return css(c.rgba());
}

} // namespace

void setButtonKind(QAbstractButton* button, ButtonKind kind) {
    // Indexed by the enum's value, so the order must match ButtonKind. The words are also matched
    // by the sheet's selectors, and Ripple compares against "text".
    static const char* const names[] = {"filled", "outlined", "text"};
    button->setProperty("kind", QString::fromLatin1(names[int(kind)]));
    repolish(button);
}

void setSurface(QFrame* frame, Surface surface) {
    // Follows the order of Surface in the same way; the sheet selects on these words.
    static const char* const names[] = {"dialog", "sheet", "message-bar"};
    frame->setProperty("surface", QString::fromLatin1(names[int(surface)]));
    frame->setAttribute(Qt::WA_StyledBackground, true);
    repolish(frame);
}

// --- The style ---------------------------------------------------------------------------------

namespace theme_detail {

// Draws what a style sheet cannot express: the check box and radio indicators.
class ThemeStyle : public QProxyStyle {
public:
    // Fusion gives the same base drawing on every platform, and the proxy takes ownership of it.
    ThemeStyle() : QProxyStyle(QStyleFactory::create(u"Fusion"_s)) {}

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        switch (metric) {
        case PM_IndicatorWidth:
        case PM_IndicatorHeight:
        case PM_ExclusiveIndicatorWidth:
        case PM_ExclusiveIndicatorHeight:
            // One value for width and height keeps the indicators square, with room for the box
            // that indicatorBox() insets.
            return 20;
        case PM_CheckBoxLabelSpacing:
        case PM_RadioButtonLabelSpacing:
            return 8;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == SH_ToolTip_WakeUpDelay) {
            return 500;
        }
        if (hint == SH_ToolTip_Mask && option) {
            // Tooltips are windows of their own: their round corners come from a mask.
            if (auto* mask = qstyleoption_cast<QStyleHintReturnMask*>(data)) {
                QPainterPath shape;
                shape.addRoundedRect(QRectF(option->rect), 8, 8);
                // The radius equals the border-radius of the QToolTip rule, so the window's edge
                // follows the painted corner. Returning 1 reports that the mask was filled in.
                mask->region = QRegion(shape.toFillPolygon().toPolygon());
                return 1;
            }
        }
        return QProxyStyle::styleHint(hint, option, widget, data);
    }

    // A label decides its paragraph direction from its first letter, so a Persian sentence that
    // starts with a Latin word ("zentrel …") would be laid out left to right. Paragraphs follow
    // the label's layout direction instead; labels that must read left to right set it so.
    void drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& pal, bool enabled,
                      const QString& text, QPalette::ColorRole textRole) const override {
        // A push button with an icon places its label beside the icon and asks for the side that
        // faces the icon, already mirrored for the button's direction; the painter would mirror it
        // once more under a right-to-left application and push the label to the far padding.
        const auto* button = dynamic_cast<const QPushButton*>(painter->device());
        if (button && !button->icon().isNull() && (flags & (Qt::AlignLeft | Qt::AlignRight))) {
            flags |= Qt::AlignAbsolute;
        }
        const auto* label = dynamic_cast<const QLabel*>(painter->device());
        if (label && label->layoutDirection() == Qt::RightToLeft && (flags & Qt::TextForceLeftToRight)) {
            flags &= ~(Qt::TextForceLeftToRight | Qt::AlignHorizontal_Mask);
            flags |=
                Qt::TextForceRightToLeft |
                (QStyle::visualAlignment(Qt::RightToLeft, label->alignment()) & Qt::AlignHorizontal_Mask);
        }
        QProxyStyle::drawItemText(painter, rect, flags, pal, enabled, text, textRole);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element == PE_IndicatorCheckBox) {
            drawCheckBox(option, painter);
            return;
        }
        if (element == PE_IndicatorRadioButton) {
            drawRadio(option, painter);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

private:
    // A 20 px indicator yields an 18 px box. The outlines are drawn one pixel further in, on 16
    // px, so that half of the 2 px pen falls on each side and the stroke ends exactly at the box.
    static QRectF indicatorBox(const QStyleOption* option) {
        const qreal side = std::min(option->rect.width(), option->rect.height());
        QRectF box(0, 0, side, side);
        box.moveCenter(QRectF(option->rect).center());
        return box.adjusted(1, 1, -1, -1);
    }

    static void drawCheckBox(const QStyleOption* option, QPainter* painter) {
        // The partly checked state shares the green fill with the checked one; the mark on top, a
        // dash or a tick, tells them apart.
        const bool on = option->state & (State_On | State_NoChange);
        const bool enabled = option->state & State_Enabled;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setOpacity(enabled ? 1.0 : 0.45);
        const QRectF box = indicatorBox(option);
        painter->setPen(QPen(QColor::fromRgba(palette::ink), 2));
        painter->setBrush(QColor::fromRgba(on ? palette::deepGreen : palette::cream));
        painter->drawRoundedRect(box.adjusted(1, 1, -1, -1), 4, 4);
        if (option->state & State_On) {
            QPainterPath mark;
            // The mark is placed by fractions of the box, so it scales with it: at 18 px the tick
            // starts 4.7 px from the left and 9.4 px down.
            mark.moveTo(box.left() + box.width() * 0.26, box.top() + box.height() * 0.52);
            mark.lineTo(box.left() + box.width() * 0.43, box.top() + box.height() * 0.69);
            mark.lineTo(box.left() + box.width() * 0.75, box.top() + box.height() * 0.34);
            painter->setPen(
                QPen(QColor::fromRgba(palette::cream), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter->setBrush(Qt::NoBrush);
            painter->drawPath(mark);
        } else if (option->state & State_NoChange) {
            painter->setPen(QPen(QColor::fromRgba(palette::cream), 2.4, Qt::SolidLine, Qt::RoundCap));
            const qreal y = box.center().y();
            painter->drawLine(QPointF(box.left() + box.width() * 0.28, y),
                              QPointF(box.right() - box.width() * 0.28, y));
        }
        painter->restore();
    }

    static void drawRadio(const QStyleOption* option, QPainter* painter) {
        const bool on = option->state & State_On;
        const bool enabled = option->state & State_Enabled;
        const QColor colour = QColor::fromRgba(on ? palette::deepGreen : palette::ink);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setOpacity(enabled ? 1.0 : 0.45);
        const QRectF box = indicatorBox(option);
        painter->setPen(QPen(colour, 2));
        painter->setBrush(QColor::fromRgba(palette::cream));
        painter->drawEllipse(box.adjusted(1, 1, -1, -1));
        if (on) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(colour);
            // On an 18 px box the inset is about 5 px a side, which leaves a dot of roughly 8 px.
            const qreal inset = box.width() * 0.28;
            painter->drawEllipse(box.adjusted(inset, inset, -inset, -inset));
        }
        painter->restore();
    }
};

// Touch feedback: an ink ripple that grows from the pressed point and fades, clipped to the
// button's rounded shape. It exists only while it animates.
class Ripple : public QWidget {
public:
    // Starts its own animation and needs no further calls. As a child of the button it also goes
    // away if the button is destroyed midway.
    Ripple(QAbstractButton* button, QPoint origin) : QWidget(button), _origin(origin) {
        // Lets the release and later presses reach the button underneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setGeometry(button->rect());
        // These radii repeat the border-radius of the text and the other push button rules in
        // styleSheet(), and must change along with them.
        _radius = button->property("kind").toString() == u"text"_s ? 10 : 12;
        // Distances to the farther edges, so the full circle reaches the farthest corner: a press
        // at (20, 10) on a 100 by 40 button gives 80 and 30, a radius of about 85.4.
        const qreal dx = std::max(origin.x(), width() - origin.x());
        const qreal dy = std::max(origin.y(), height() - origin.y());
        _maxRadius = std::hypot(dx, dy);
        auto* animation = new QVariantAnimation(this);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        animation->setDuration(450);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            _progress = v.toReal();
            update();
        });
        // The finished signal removes the widget, while DeleteWhenStopped removes the animation
        // object.
        connect(animation, &QVariantAnimation::finished, this, &QObject::deleteLater);
        show();
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), _radius, _radius);
        p.setClipPath(clip);
        p.setPen(Qt::NoPen);
        // Grows during the first 60 % of the time, fades over the rest.
        const qreal fade = _progress < 0.6 ? 1.0 : 1.0 - (_progress - 0.6) / 0.4;
        // The progress is already eased by OutCubic, so its 0.6 mark comes after roughly 120 of
        // the 450 ms. At progress 0.8 the fade is 0.5 and the ink's opacity is scaled by 0.06.
        p.setBrush(withOpacity(palette::ink, 0.12 * fade));
        const qreal r = _maxRadius * std::min(1.0, _progress / 0.6);
        p.drawEllipse(QPointF(_origin), r, r);
    }

private:
    QPoint _origin;
    qreal _radius = 12;
    qreal _maxRadius = 0;
    qreal _progress = 0;
};

// Installed on the application, it sees the events of all objects in the main thread, so the cheap
// type test comes first. Returning false lets the press go on to the button as usual.
class RippleFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* button = qobject_cast<QPushButton*>(watched);
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (button && button->isEnabled() && mouse->button() == Qt::LeftButton) {
                // No pointer is kept, as the ripple is owned by the button and deletes itself when
                // done.
                new Ripple(button, mouse->position().toPoint());
            }
        }
        return false;
    }
};

// The ring of a push or tool button that has the keyboard's focus: the buttons' style has no
// focus look of its own, since a ring left behind by every click reads as a stuck state. A ring
// shows while the user works with the keyboard (the last press was a key, as with Tab or after
// Enter closed a dialog and the focus came back) and goes with the next click.
class FocusRing : public QWidget {
public:
    explicit FocusRing(QWidget* button) : QWidget(button) {
        setObjectName(u"focus-ring"_s);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(button->rect());
        button->installEventFilter(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor::fromRgba(palette::deepGreen), 2));
        p.setBrush(Qt::NoBrush);
        const qreal radius = std::clamp(height() / 2.0 - 3, 4.0, 9.0);
        p.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), radius, radius);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parentWidget() && event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
        }
        return false;
    }
};

class FocusRingFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
            if (!_keyboard) {
                _keyboard = true;
                show(QApplication::focusWidget());
            }
            break;
        case QEvent::MouseButtonPress:
            if (_keyboard) {
                _keyboard = false;
                hide();
            }
            break;
        case QEvent::FocusIn:
            if (_keyboard && watched->isWidgetType()) {
                show(static_cast<QWidget*>(watched));
            }
            break;
        case QEvent::FocusOut:
            if (watched == _button) {
                hide();
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    void show(QWidget* focus) {
        const bool ringed = (qobject_cast<QPushButton*>(focus) || qobject_cast<QToolButton*>(focus)) &&
                            !focus->property("drawsFocus").toBool();
        if (!ringed || focus == _button) {
            return;
        }
        hide();
        _button = focus;
        _ring = new FocusRing(focus);
        _ring->show();
        _ring->raise();
    }
    void hide() {
        delete _ring.data();
        _button = nullptr;
    }

    bool _keyboard = false;
    QPointer<QWidget> _button;
    QPointer<FocusRing> _ring;
};

// Where two rules are equally specific the later one wins, so the order of the appended pieces
// matters, for instance :disabled after :hover. Colours are turned into CSS text once at the top.
QString styleSheet() {
    const QString ink = css(palette::ink), cream = css(palette::cream), sand = css(palette::sand),
                  line = css(palette::line), orange = css(palette::orange), green = css(palette::deepGreen),
                  yellow = css(palette::yellow), muted = css(palette::muted), red = css(palette::red);
    QString s;
    // Surfaces.
    s += u"QDialog { background: %1; }\n"_s.arg(cream);
    s += u"QFrame[surface=\"dialog\"] { background: %1; border: 2px solid %2; border-radius: 18px; }\n"_s.arg(
        cream, ink);
    s += u"QFrame[surface=\"sheet\"] { background: %1; border: 2px solid %2; border-bottom: none;"
         u" border-top-left-radius: 22px; border-top-right-radius: 22px; }\n"_s.arg(cream, ink);
    s += u"QFrame[surface=\"message-bar\"] { background: %1; border: none; border-radius: 12px; }\n"_s.arg(ink);
    s +=
        u"QFrame[surface=\"message-bar\"] QLabel { color: %1; font-size: 13px; background: transparent; border: none; }\n"_s
            .arg(cream);
    // Being more specific than the general QPushButton rule below, this one keeps its borderless
    // look although it comes earlier.
    s += u"QFrame[surface=\"message-bar\"] QPushButton { color: %1; background: transparent; border: none;"
         u" font-weight: 800; padding: 4px 8px; }\n"_s.arg(yellow);
    // Buttons: unmarked push buttons look outlined; filled and text buttons are marked by kind.
    s += u"QPushButton { background: %1; color: %2; font-weight: 700; border: 2px solid %2;"
         u" border-radius: 12px; padding: 8px 18px; }\n"_s.arg(cream, ink);
    s += u"QPushButton:hover { background: %1; }\n"_s.arg(css(QColor(0xFF, 0xF8, 0xEA)));
    s += u"QPushButton:disabled { color: %1; border-color: %1; }\n"_s.arg(muted);
    s +=
        u"QPushButton[kind=\"filled\"] { background: %1; color: %2; font-weight: 800; }\n"_s.arg(orange, ink);
    s += u"QPushButton[kind=\"filled\"]:hover { background: %1; }\n"_s.arg(css(QColor(0xF6, 0x7D, 0x53)));
    s += u"QPushButton[kind=\"filled\"]:disabled { background: %1; color: %2; }\n"_s.arg(sand, muted);
    s += u"QPushButton[kind=\"text\"] { background: transparent; color: %1; font-weight: 800; border: none;"
         u" border-radius: 10px; padding: 6px 10px; }\n"_s.arg(green);
    s += u"QPushButton[kind=\"text\"]:hover { background: %1; }\n"_s.arg(
        css(withOpacity(palette::deepGreen, 0.08)));
    s += u"QPushButton[kind=\"text\"]:disabled { color: %1; background: transparent; }\n"_s.arg(muted);
    s += u"QPushButton:focus { outline: none; }\n"_s;
    // Text inputs. The focused border is thicker; the padding shrinks by as much so text stays put.
    const QString inputs = u"QLineEdit, QTextEdit, QPlainTextEdit, QAbstractSpinBox, QComboBox"_s;
    s += u"%1 { background: %2; color: %3; border: 2px solid %3; border-radius: 12px; padding: 7px 10px;"
         u" selection-background-color: %4; selection-color: %2; }\n"_s.arg(inputs, cream, ink, green);
    QString focused;
    // A pseudo-state belongs to the single selector it is attached to, so each type in the list
    // needs its own ":focus".
    for (const QString& type : inputs.split(u", "_s)) {
        focused += (focused.isEmpty() ? u""_s : u", "_s) + type + u":focus"_s;
    }
    // Border and padding add up to the same as before: 3 + 6 = 2 + 7 vertically and 3 + 9 = 2 + 10
    // horizontally.
    s += u"%1 { border: 3px solid %2; padding: 6px 9px; }\n"_s.arg(focused, green);
    s +=
        u"QLineEdit:disabled, QTextEdit:disabled, QPlainTextEdit:disabled { color: %1; border-color: %1; }\n"_s
            .arg(muted);
    // Comes after the equally specific focus rule, so a focused field in error keeps the 3 px
    // border but in red. The widget must be polished again when the property changes.
    s += u"QLineEdit[error=\"true\"] { border-color: %1; }\n"_s.arg(red);
    // Tooltips, progress, dividers, check boxes and radio buttons.
    s += u"QToolTip { background: %1; color: %2; border: none; border-radius: 8px; padding: 2px 6px;"
         u" font-size: 12px; }\n"_s.arg(ink, cream);
    // Equal minimum and maximum heights fix the bar at 8 px, and the transparent text colour hides
    // the percentage.
    s += u"QProgressBar { background: %1; border: none; border-radius: 4px; min-height: 8px; max-height: 8px;"
         u" color: transparent; }\n"_s.arg(sand);
    s += u"QProgressBar::chunk { background: %1; border-radius: 4px; }\n"_s.arg(orange);
    // The numbers are QFrame's shape values: 4 is HLine and 5, below, is VLine.
    s += u"QFrame[frameShape=\"4\"] { background: %1; border: none; min-height: 1px; max-height: 1px; }\n"_s
             .arg(line);
    s +=
        u"QFrame[frameShape=\"5\"] { background: %1; border: none; min-width: 1px; max-width: 1px; }\n"_s.arg(
            line);
    s += u"QCheckBox, QRadioButton { color: %1; spacing: 8px; }\n"_s.arg(ink);
    s += u"QCheckBox:disabled, QRadioButton:disabled { color: %1; }\n"_s.arg(muted);
    s += u"QScrollArea { background: transparent; border: none; }\n"_s;
    // Done last, on the finished text, so every weight written above is covered.
    return withBaseWeights(s);
}

QPalette buildPalette() {
    const auto c = [](QRgb rgb) { return QColor::fromRgba(rgb); };
    QPalette pal;
    pal.setColor(QPalette::Window, c(palette::paper));
    pal.setColor(QPalette::WindowText, c(palette::ink));
    pal.setColor(QPalette::Base, c(palette::cream));
    pal.setColor(QPalette::AlternateBase, c(palette::sand));
    pal.setColor(QPalette::Text, c(palette::ink));
    pal.setColor(QPalette::PlaceholderText, c(palette::muted));
    pal.setColor(QPalette::Button, c(palette::cream));
    pal.setColor(QPalette::ButtonText, c(palette::ink));
    pal.setColor(QPalette::BrightText, c(palette::cream));
    pal.setColor(QPalette::Highlight, c(palette::deepGreen));
    pal.setColor(QPalette::HighlightedText, c(palette::cream));
    pal.setColor(QPalette::ToolTipBase, c(palette::ink));
    pal.setColor(QPalette::ToolTipText, c(palette::cream));
    pal.setColor(QPalette::Link, c(palette::deepGreen));
    pal.setColor(QPalette::LinkVisited, c(palette::deepGreen));
    pal.setColor(QPalette::Light, c(palette::cream));
    pal.setColor(QPalette::Midlight, c(palette::sand));
    pal.setColor(QPalette::Mid, c(palette::line));
    pal.setColor(QPalette::Dark, c(palette::greyText));
    pal.setColor(QPalette::Shadow, c(palette::ink));
    // The calls above name no colour group and so fill the disabled one as well; these overrides
    // have to follow them.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        pal.setColor(QPalette::Disabled, role, c(palette::muted));
    }
    pal.setColor(QPalette::Disabled, QPalette::Button, c(palette::sand));
    return pal;
}

} // namespace theme_detail

AppTheme buildAppTheme() {
    return AppTheme{theme_detail::buildPalette(), baseFont(14), theme_detail::styleSheet()};
}

void AppTheme::apply() const {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) {
        return;
    }
    // The style and the ripple filter are installed once; palette, font and sheet on every call.
    if (!app->property("quorvia-themed").toBool()) {
        app->setProperty("quorvia-themed", true);
        QApplication::setStyle(new theme_detail::ThemeStyle);
        app->installEventFilter(new theme_detail::RippleFilter(app));
        app->installEventFilter(new theme_detail::FocusRingFilter(app));
    }
    QApplication::setPalette(palette);
    QApplication::setFont(font);
    app->setStyleSheet(styleSheet);
}

} // namespace quorvia
