#pragma once

// The shared visual components: cards, the window background, section titles, chips, latency
// badges and bars, the switch and the animated power button. All are painted with QPainter and
// mirror with the layout direction unless stated otherwise.

#include "quorvia/core/servers/ping_result.h"
#include "quorvia/ui/theme/theme.h"

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QElapsedTimer>
#include <QFrame>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QHBoxLayout;
class QTimer;
class QVariantAnimation;

namespace quorvia {

// The icon recoloured: every painted pixel takes `color`, keeping its coverage. Meant for
// single-colour icons.
QPixmap tintedPixmap(const QIcon& icon, int size, const QColor& color, qreal devicePixelRatio = 1.0);

// Shows a text of the server's (a house creative's title or body) in its own script's direction,
// whatever the interface language: right to left and from the right when it holds Arabic-script
// letters, otherwise left to right from the left; a centred label stays centred. A direction mark
// leads the text, so that a Persian line beginning with a Latin word (the brand) still reads
// right to left.
void setTextInItsDirection(QLabel* label, const QString& text);

// Shows or hides a widget only when that changes it. A child that is not hidden and waits for its
// parent's first show is left alone: shown on its own it would be polished and laid out at once,
// before its final size and fonts are known.
void setShown(QWidget* widget, bool shown);

// One frame of the indeterminate spinner: an arc whose length breathes while it turns.
// `phase` runs from 0 to 1 and repeats.
void paintSpinner(QPainter& painter, const QRectF& box, const QColor& color, qreal stroke, qreal phase);

// A repeating animation value `t` from 0 to 1. It runs while it is wanted and its owner is on
// screen: wanted but off screen it pauses (no timer fires) and goes on from where it was;
// no longer wanted it stops and `t` returns to 0. It ticks at a modest frame rate: the motions
// it drives are slow, and every frame is a repaint.
class LoopClock : public QObject {
    Q_OBJECT
public:
    LoopClock(int periodMs, QObject* parent, int framesPerSecond = 30);

    void setWanted(bool wanted);
    void setOnScreen(bool onScreen);
    // 0 (the default): `t` moves on at the frame rate. n > 0: what the clock drives changes only
    // in n steps a period, so `t` takes only the values k / n and the clock ticks once at the
    // start of each step, however fast or slow that is, and never in between.
    void setSteps(int stepsPerPeriod);
    int steps() const { return _steps; }
    qreal t() const { return _t; }
    QAbstractAnimation::State state() const { return _state; }
    int periodMs() const { return _periodMs; }

Q_SIGNALS:
    void ticked();

private:
    void sync();
    void tick();
    void startTimer(qint64 elapsedMs);

    int _periodMs;
    int _frameMs;
    int _steps = 0;
    QTimer* _timer;
    QElapsedTimer _running; // since the last start or resume
    qint64 _elapsedMs = 0;  // run time before that
    QAbstractAnimation::State _state = QAbstractAnimation::Stopped;
    qreal _t = 0;
    bool _wanted = false;
    bool _onScreen = false;
};

// Shown, and not in a minimised window.
bool isOnScreen(const QWidget* widget);
// The same for a widget receiving `event`.
bool isOnScreen(const QWidget* widget, const QShowEvent* event);

// Enter on a focused button, chip or tile clicks it, as Space does (Qt does this only inside a
// QDialog). Check boxes, radio buttons and switches keep Enter for their dialog's default
// button. True when it clicked.
bool clickFocusedButton(QWidget* focus);
// The controls under `root` (not `root` itself) that Tab reaches now, in focus-chain order.
QList<QWidget*> tabStopsUnder(const QWidget* root);
// Moves the focus from the focused one of `stops` to the next (or previous) one, from the last
// round to the first, and scrolls it into view; with the focus elsewhere, to the first (or last).
// False when there are no stops.
bool focusRound(const QList<QWidget*>& stops, bool next);

// A widget that keeps a LoopClock on screen only while the widget is really shown: hidden,
// in a hidden or minimised window, it pauses.
class ClockedWidget : public QWidget {
    Q_OBJECT
public:
    ClockedWidget(int periodMs, QWidget* parent);
    const LoopClock& clock() const { return *_clock; }

protected:
    LoopClock& mutableClock() { return *_clock; }
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    LoopClock* _clock;
};

// A small indeterminate spinner; its animation runs only while it is shown.
class Spinner : public ClockedWidget {
    Q_OBJECT
public:
    explicit Spinner(int diameter = 14, QColor color = QColor::fromRgba(palette::greyText), qreal stroke = 2,
                     QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(_diameter, _diameter); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int _diameter;
    QColor _color;
    qreal _stroke;
};

// A surface with a 2 px ink border, corner radius 18 and a hard (4, 4) shadow. Content goes into
// its layout (contentLayout()) or through setContent().
class GlassCard : public QFrame {
    Q_OBJECT
public:
    explicit GlassCard(QWidget* parent = nullptr, QColor fill = QColor::fromRgba(palette::cream));

    QColor fill() const { return _fill; }
    void setFill(const QColor& fill);
    // The layout inside the card's padding.
    QLayout* contentLayout() const;
    // Replaces the content with one widget.
    void setContent(QWidget* content);
    void setPadding(int padding);

    static constexpr int kRadius = 18;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor _fill;
    int _padding = 16;
};

// The window background: paper with two large soft discs behind the content. The top-right disc
// is deep green at 10 % when active, otherwise yellow at 55 %; the bottom-left disc is orange at
// 10 %. Colour changes animate over 600 ms. Children are laid out over it as usual.
class AppBackground : public QWidget {
    Q_OBJECT
public:
    explicit AppBackground(bool active = false, QWidget* parent = nullptr);

    bool active() const { return _active; }
    void setActive(bool active);
    // The colour the top-right disc has right now (it moves towards the target while animating).
    QColor topDiscColor() const { return _topColor; }
    static QColor topDiscTarget(bool active);
    // Paints the background's pixels under `child`, a descendant with nothing painted between
    // the two, into `painter` (which paints on `child`). An animated child that draws them
    // itself can be opaque: its frames then repaint no widget beneath it.
    void paintUnder(QPainter& painter, const QWidget* child);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const QImage& painted();
    void paintDiscs(QPainter& p) const;

    bool _active;
    QColor _topColor;
    QVariantAnimation* _animation;
    // The painted background, reused by every repaint of the content above it.
    QImage _cache;
    QRgb _cacheColor = 0;
};

// A title row: a 34 px rounded square of `color` with the icon, the title, and an optional
// trailing widget at the end of the row.
class SectionTitle : public QWidget {
    Q_OBJECT
public:
    SectionTitle(const QIcon& icon, const QString& text, const QColor& color, QWidget* trailing = nullptr,
                 QWidget* parent = nullptr);

    // Ink on light colours (luminance above 0.45), cream on dark ones.
    static QColor iconColorFor(const QColor& color);
    QColor iconColor() const { return iconColorFor(_color); }
    QString text() const;
    QWidget* trailing() const { return _trailing; }

private:
    QColor _color;
    QLabel* _label;
    QPointer<QWidget> _trailing;
};

// A pill with an icon in a given colour followed by content (a text, or any widget such as a
// PingBadge): cream, 1.5 px ink border.
class StatChip : public QWidget {
    Q_OBJECT
public:
    StatChip(const QIcon& icon, const QString& text, const QColor& iconColor, QWidget* parent = nullptr);
    StatChip(const QIcon& icon, QWidget* content, const QColor& iconColor, QWidget* parent = nullptr);

    // The text label when the chip was made from a text; else null.
    QLabel* label() const { return _label; }
    void setText(const QString& text);
    // Adds a widget after the current content (for example a latency badge after a name).
    void addContent(QWidget* widget);
    // The chip's text style: ink, 12 px, weight 700.
    static QFont contentFont();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void build(const QIcon& icon, const QColor& iconColor);

    QHBoxLayout* _row = nullptr;
    QLabel* _label = nullptr;
};

// The latency of a proxy: a spinner, a dash, the median with its unit, or "Failed".
class PingBadge : public ClockedWidget {
    Q_OBJECT
public:
    enum class Kind { spinner, dash, value, failed };
    // What the badge shows, derived from its inputs.
    struct Look {
        Kind kind = Kind::dash;
        QString text; // "—", the number, or "Failed"
        QString unit; // "ms" with a value, else empty
        QColor color; // text colour (the unit has the same colour at 85 %)
        qreal opacity = 1.0;
        QFont textFont;
        QFont unitFont;
    };
    static Look lookFor(const std::optional<PingResult>& result, bool measuring, bool large);

    explicit PingBadge(std::optional<PingResult> result = std::nullopt, bool measuring = false,
                       bool large = false, QWidget* parent = nullptr);

    void setResult(std::optional<PingResult> result);
    void setMeasuring(bool measuring);
    void setLarge(bool large);
    Look look() const { return lookFor(_result, _measuring, _large); }
    // Where the number and the unit are drawn; the number is always left of the unit.
    QRectF textRect() const;
    QRectF unitRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int kUnitGap = 3;
    static constexpr int kSpinnerSize = 14;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    std::optional<PingResult> _result;
    bool _measuring;
    bool _large;
};

// Four bottom-aligned bars in a 22 × 16 box; as many lit, in the quality colour, as the quality
// is good.
class SignalBars : public QWidget {
    Q_OBJECT
public:
    explicit SignalBars(std::optional<PingQuality> quality = std::nullopt, bool measuring = false,
                        QWidget* parent = nullptr);

    static int litBars(std::optional<PingQuality> quality);
    void setQuality(std::optional<PingQuality> quality);
    void setMeasuring(bool measuring);
    std::optional<PingQuality> quality() const { return _quality; }
    // The box of bar `index` (0 is the shortest), mirrored in right-to-left layouts.
    QRectF barRect(int index) const;

    QSize sizeHint() const override { return QSize(22, 16); }
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr qreal kHeights[4] = {5, 8.5, 12, 15.5};

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<PingQuality> _quality;
    bool _measuring;
};

// An on/off switch: track deep green when on and sand when off, outlined in ink; the thumb is
// cream when on and ink when off.
class Switch : public QAbstractButton {
    Q_OBJECT
public:
    explicit Switch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(48, 28); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void animateThumb(bool on);

    qreal _position = 0; // 0 off, 1 on
    QVariantAnimation* _animation;
};

// The connect button of the home screen (200 × 200). Its rings are painted from one 2.6 s clock
// that runs only while connected or busy (and the button is on screen). A tap emits tapped()
// only when not busy.
class PowerButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit PowerButton(QWidget* parent = nullptr);

    bool connected() const { return _connected; }
    bool busy() const { return _busy; }
    void setConnected(bool connected);
    void setBusy(bool busy);
    void setState(bool connected, bool busy);
    // The background the button sits on, with nothing painted between them (null: none). The
    // button then paints that background under its rings itself and is opaque, so an animation
    // frame repaints the button alone, not every widget beneath its translucent rings.
    void setBackdrop(AppBackground* backdrop);

    const LoopClock& clock() const { return *_clock; }
    // The fill colour and shadow offset right now (they animate over 250 ms).
    QColor fillColor() const;
    QPointF shadowOffset() const;

    QSize sizeHint() const override { return QSize(kSize, kSize); }
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int kSize = 200;
    static constexpr int kCircle = 132;
    static constexpr int kPeriodMs = 2600;
    static constexpr int kFillMs = 250;
    // The ripples' radii move in half pixels, 30 px a period: 60 steps. While only they move
    // (connected, not busy), the clock ticks once a step, about 23 times a second.
    static constexpr int kRippleSteps = 60;

Q_SIGNALS:
    void tapped();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void paintCircle(QPainter& p, QPointF centre) const;
    void paintPowerSymbol(QPainter& p, QPointF centre) const;
    // Pre-rendered layers, drawn as plain image copies on every frame: stroking large
    // antialiased rings anew 30 times a second would cost far more.
    const QImage& sprite(quint32 key, qreal radius, qreal stroke,
                         const std::function<void(QPainter&, QPointF)>& draw);
    void drawCentred(QPainter& p, const QImage& image) const;

    bool _connected = false;
    bool _busy = false;
    qreal _look = 0; // 0 disconnected look … 1 connected look
    LoopClock* _clock;
    QVariantAnimation* _lookAnimation;
    QPointer<AppBackground> _backdrop;
    QHash<quint32, QImage> _sprites;
    QImage _circleLayer;
    quint32 _circleKey = 0;
    qreal _spriteRatio = 0;
};

} // namespace quorvia
