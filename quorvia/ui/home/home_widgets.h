#pragma once

// Small widgets of the home screen and the server picker. Every setter compares before it
// changes anything, so a redraw of unchanged state paints nothing.

#include "quorvia/core/servers/ping_result.h"
#include "quorvia/ui/theme/components.h"
#include "quorvia/ui/theme/components_icons.h"
#include "quorvia/ui/theme/height_cache.h"
#include "quorvia/ui/theme/shaped_text.h"

#include <QAbstractButton>
#include <QFrame>
#include <QIcon>
#include <QPushButton>
#include <QTextOption>

#include <memory>
#include <optional>

class QLabel;
class QScrollArea;
class QTextLayout;
class QVariantAnimation;

namespace quorvia {

class PingBadge;
class SignalBars;

// Sets a label's text only when it differs (a QLabel relayouts on every setText).
void setLabelText(QLabel* label, const QString& text);
// A scroll area over the window background: transparent, a thin scroll bar, no frame.
void styleScrollArea(QScrollArea* scroll);
// The text with an invisible direction mark in front, so that a button or label reads it in the
// interface's direction even when it starts with a word of the other script.
QString startingInDirection(const QString& text, Qt::LayoutDirection direction);
// Gives a latency badge and signal bars (either may be null) a measurement, only when it changed.
void setMeasurement(PingBadge* badge, SignalBars* bars, const std::optional<PingResult>& result, bool measuring);
// True when the text holds a character of the Arabic script (U+0600 to U+06FF).
bool hasArabicScript(const QString& text);

namespace home_detail {

// Wrapped text with a fixed paragraph direction, an optional line limit (the last line is cut
// with an ellipsis) and a colour. Its height follows its width.
class TextBlock : public QWidget {
    Q_OBJECT
public:
    explicit TextBlock(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return _text; }
    void setColor(const QColor& color);
    QColor color() const { return _color; }
    void setTextFont(const QFont& font);
    // 0: any number of lines.
    void setMaxLines(int lines);
    // Qt::AlignLeading (default), Qt::AlignHCenter or Qt::AlignTrailing.
    void setAlignment(Qt::Alignment alignment);
    // The paragraph direction; by default the widget's layout direction. The alignment follows
    // the layout's direction unless `alignWithText` (a paragraph of the other script then sits
    // at its own side, as an announcement does).
    void setTextDirection(std::optional<Qt::LayoutDirection> direction, bool alignWithText = false);
    Qt::LayoutDirection textDirection() const;
    // Whether the last drawn line was cut.
    bool elided() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Laid {
        int height = 0;
        bool elided = false;
        int lastStart = 0;
        qreal lastY = 0;
    };
    Laid lay(QTextLayout& layout, int width) const;
    Laid layLines(QTextLayout& layout, int width) const;
    QTextOption option() const;
    void changed();

    QString _text;
    QColor _color;
    mutable HeightCache _heights;
    // The text shaped for the heights of other widths: begun once, its lines laid again per width.
    mutable std::shared_ptr<QTextLayout> _shaped;
    mutable std::optional<QSize> _hint;
    int _maxLines = 0;
    Qt::Alignment _alignment = Qt::AlignLeading;
    std::optional<Qt::LayoutDirection> _direction;
    bool _alignWithText = false;
};

// Text that cross-fades to a new text over 300 ms (the old one fades out as the new one fades in).
class CrossFadeText : public QWidget {
    Q_OBJECT
public:
    explicit CrossFadeText(QWidget* parent = nullptr);
    void setText(const QString& text);
    // Shows `to` fading in over `from`, which a widget this one replaces was showing; it starts
    // even before this widget is shown.
    void crossFade(const QString& from, const QString& to);
    QString text() const { return _text; }
    bool fading() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return QSize(40, heightForWidth(200)); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int textHeight(ShapedText& shaped, const QString& text, int width) const;

    QString _text;
    QString _old;
    mutable HeightCache _heights;
    mutable ShapedText _shapedText; // each shaped once for all the widths asked
    mutable ShapedText _shapedOld;
    qreal _progress = 1;
    QVariantAnimation* _fade;
};

// A box tinted and bordered in a colour, with an icon and a text.
class InfoBanner : public QFrame {
    Q_OBJECT
public:
    InfoBanner(Glyph icon, const QColor& color, const QString& text, QWidget* parent = nullptr);
    void setContent(Glyph icon, const QColor& color, const QString& text);
    QString text() const;
    QColor color() const { return _color; }
    Glyph icon() const { return _icon; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Glyph _icon;
    QColor _color;
    QLabel* _glyph;
    TextBlock* _text;
};

// The accent square with a cream or ink icon (the section-title look, smaller).
class IconSquare : public QWidget {
    Q_OBJECT
public:
    IconSquare(Glyph icon, const QColor& color, int size, QWidget* parent = nullptr);
    void setContent(Glyph icon, const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Glyph _icon;
    QColor _color;
};

// A server: the icon in an accent square, a label above the server's name, a large latency badge
// and signal bars; with an action a down-arrow at the end, and the whole tile is tappable.
class ServerTile : public QAbstractButton {
    Q_OBJECT
public:
    explicit ServerTile(bool tappable, QWidget* parent = nullptr);
    void setContent(const QColor& accent, Glyph icon, const QString& label, const QString& name,
                    const std::optional<PingResult>& result, bool measuring);
    QString label() const;
    QString name() const;
    PingBadge* badge() const { return _badge; }
    SignalBars* bars() const { return _bars; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool _tappable;
    IconSquare* _square;
    TextBlock* _label;
    TextBlock* _name;
    PingBadge* _badge;
    SignalBars* _bars;
};

// A routing mode: its icon over its title and, for the recommended mode, a small pill. The
// selected tile is deep green with cream content and a hard shadow; the others are sand.
class ModeTile : public QAbstractButton {
    Q_OBJECT
public:
    ModeTile(Glyph icon, const QString& title, bool recommended, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool selected() const { return _selected; }
    QString title() const { return _title; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Glyph _icon;
    QString _title;
    bool _recommended;
    bool _selected = false;
    qreal _look = 0; // 0 sand … 1 selected
    QVariantAnimation* _animation;
};

// A small square icon button in the outlined style; the tooltip (and accessible name) tells it.
class HeaderAction : public QPushButton {
    Q_OBJECT
public:
    HeaderAction(const QString& tooltip, Glyph icon, const QColor& iconColor, const QColor& fill,
                 QWidget* parent = nullptr);
    QColor fill() const { return _fill; }

    QSize sizeHint() const override { return QSize(38, 38); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Glyph _icon;
    QColor _iconColor;
    QColor _fill;
};

} // namespace home_detail
} // namespace quorvia
