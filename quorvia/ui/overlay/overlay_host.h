#pragma once

// Everything drawn above the home screen inside the one window: dialog cards, bottom sheets,
// full-window layers and the short notice bar.
//
// Writing an overlay: derive from Overlay (or use a plain Overlay), call exactly one of
// makeCard(), makeSheet() or makeLayer() in the constructor and fill the returned panel's layout
// (a QVBoxLayout). Give controls an objectName (the control identifiers, "login-submit") so that
// tests find them with window.findChild<…>(name). Close with finish(value) or dismiss().
//
// Opening it and waiting for its result, from a coroutine:
//     auto* dialog = new MyDialog(...);                  // no parent: the host takes it
//     std::optional<QVariant> result = co_await host.show(dialog);
//     // nothing: dismissed (outside click, Escape, dragged down, dismiss(), host gone)
// The overlay is deleted later after it closed; a coroutine that awaited inside it (a request
// started by one of its buttons) guards it with a QPointer and checks it after every co_await.
//
// While a modal overlay (the default) is up, the window's controls below it are out of reach:
// clicks land on its scrim and the host swallows keyboard, mouse and wheel input sent to any widget
// below it, so a control under a modal dialog can never act (for example switch the language and
// rebuild the screen under it). Overlays inherit the window's layout direction; on a language
// change the host mirrors them and calls their languageChanged() so they can redraw their texts in
// place.
//
// The keyboard inside an overlay: Tab and Shift+Tab go round its own controls in their focus-chain
// order (the order they were created in, unless set with QWidget::setTabOrder), which the mirrored
// layouts turn into reading order in either direction; focus never reaches the screen below a
// modal overlay. Enter activates the focused button; anywhere else it clicks the default button
// (setDefaultButton) when that is shown and enabled, except in a field with an Enter of its own
// (setEnterAction; Ctrl+Enter there still reaches the default button). Escape counts as a click outside: it dismisses a card or sheet, or is refused.

#include <QAbstractButton>
#include <QFrame>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QPropertyAnimation;
class QVBoxLayout;

namespace quorvia {

class OverlayHost;

// Where a bottom sheet may sit, as fractions of the window height.
struct SheetGeometry {
    qreal open = 0.88; // height when it has slid up
    qreal min = 0.5;   // dragged below this it is dismissed
    qreal max = 0.96;  // it cannot be dragged higher
};

class Overlay : public QWidget {
    Q_OBJECT
public:
    enum class Kind { plain, card, sheet, layer };

    using SheetGeometry = quorvia::SheetGeometry;

    explicit Overlay(QWidget* parent = nullptr);
    ~Overlay() override;

    // A click on the scrim (or Escape) dismisses the overlay when true (the default); when false
    // it is refused and the overlay stays.
    void setDismissOnOutsideClick(bool dismiss) { _dismissOnOutside = dismiss; }
    bool dismissOnOutsideClick() const { return _dismissOnOutside; }
    // Modal (the default): a scrim covers the window and nothing below can be reached. A
    // non-modal overlay has no scrim and lets clicks outside its panel through to the screen.
    void setModal(bool modal);
    bool modal() const { return _modal; }

    // The panels. Each returns a frame whose layout (a QVBoxLayout) takes the content.
    // A centred dialog card (cream, radius 18, 2 px ink border) at most `maxWidth` wide.
    QFrame* makeCard(int maxWidth = 420);
    // A bottom sheet that slides up to `geometry.open` of the window height and can be dragged
    // between `geometry.min` and `geometry.max` by any part of it that does not take the mouse
    // itself (its header, its handle); dragged below `min` it is dismissed.
    QFrame* makeSheet(SheetGeometry geometry = SheetGeometry(), int maxWidth = 560);
    // A layer over the whole window, without scrim (full-window ads).
    QFrame* makeLayer();
    QFrame* panel() const { return _panel; }
    Kind kind() const { return _kind; }
    SheetGeometry sheetGeometry() const { return _sheet; }
    // The sheet's current height as a fraction of the window height (0 for other kinds).
    qreal sheetFraction() const;
    // Moves the sheet to a height fraction at once (what a drag does); below `min` dismisses.
    void dragSheetTo(qreal fraction);

    // Closes with a value / with nothing. Safe to call more than once; only the first counts.
    void finish(QVariant value = {});
    void dismiss();
    bool isClosed() const { return _closed; }
    OverlayHost* host() const { return _host; }
    // How many outside clicks were refused (for tests and for a "shake" if wanted).
    int refusedOutsideClicks() const { return _refused; }

    // The button that Enter clicks when the focus is not on another button (null: none).
    void setDefaultButton(QAbstractButton* button);
    QAbstractButton* defaultButton() const { return _defaultButton; }
    // Enter in `field` runs `action` (move to the next field, redeem a code) instead of the
    // default button.
    static void setEnterAction(QLineEdit* field, std::function<void()> action);
    // The controls Tab reaches, in the order it reaches them.
    QList<QWidget*> tabStops() const;

Q_SIGNALS:
    // Emitted once, when the overlay closes; nothing when dismissed.
    void closed(std::optional<QVariant> result);

protected:
    // Called by the host after the language (and with it the direction) changed.
    virtual void languageChanged() {}
    // Called by the host once the overlay is on screen.
    virtual void opened() {}

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    friend class OverlayHost;
    bool enterPressed();
    bool scrollKey(QKeyEvent* event);
    void outsideClick();
    void place(bool animate);
    QRect sheetRect(qreal fraction) const;
    void close(std::optional<QVariant> result);

    Kind _kind = Kind::plain;
    bool _dismissOnOutside = true;
    bool _modal = true;
    bool _closed = false;
    int _refused = 0;
    int _cardMaxWidth = 420;
    QFrame* _panel = nullptr;
    SheetGeometry _sheet;
    qreal _sheetFraction = 0;
    std::optional<int> _dragStartY;
    qreal _dragStartFraction = 0;
    // A card's top edge, kept while its content changes height once it has been painted.
    std::optional<int> _cardTop;
    bool _cardSeen = false;
    QPropertyAnimation* _slide = nullptr;
    QPointer<OverlayHost> _host;
    QPointer<QAbstractButton> _defaultButton;
};

// Stacks overlays over the window's content and owns the notice bar. It covers its parent (the
// window's central widget) and keeps itself the size of it; it is hidden while it shows nothing.
class OverlayHost : public QWidget {
    Q_OBJECT
public:
    explicit OverlayHost(QWidget* parent);
    ~OverlayHost() override;
    using QWidget::show;

    // Shows `overlay` on top (the host takes ownership) and completes when it closes: with its
    // value, or nothing when it was dismissed or the host went away. Completion is delivered
    // from the event loop, never from inside the call that closed the overlay.
    QCoro::Task<std::optional<QVariant>> show(Overlay* overlay);
    // Shows an overlay without waiting for it (its result is dropped).
    void open(Overlay* overlay);

    // The one notice bar: a new notice replaces the current one at once; it goes away after
    // `noticeDuration`. With an action, a yellow text button runs it and hides the bar.
    void showNotice(const QString& text, const QString& actionText = {}, std::function<void()> action = {});
    void hideNotice();
    QString noticeText() const;
    bool noticeVisible() const;
    QWidget* noticeBar() const { return _bar; }
    std::chrono::milliseconds noticeDuration{4000};

    // True when no overlay is open (the home screen is on top).
    bool isTopmost() const { return _stack.isEmpty(); }
    Overlay* top() const;
    QList<Overlay*> overlays() const;

    // Closes every overlay with nothing (for example before the window goes away).
    void dismissAll();
    // The window changed its language (and direction): overlays redraw their texts and the
    // notice showing (written in the other language) goes.
    void languageChanged();

    struct Waiter; // one awaited show()

Q_SIGNALS:
    // The stack changed (an overlay opened or closed).
    void stackChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class Overlay;
    void attach(Overlay* overlay, std::shared_ptr<Waiter> waiter);
    void closed(Overlay* overlay, std::optional<QVariant> result, bool destroying = false);
    void relayout();
    void updateVisibility();
    void updateInputBlock();
    bool reachable(const QWidget* widget) const;

    struct Entry {
        QPointer<Overlay> overlay;
        std::shared_ptr<Waiter> waiter;
        QPointer<QWidget> focusBefore;
    };
    QList<Entry> _stack;
    QFrame* _bar = nullptr;
    QLabel* _barText = nullptr;
    QPushButton* _barAction = nullptr;
    std::function<void()> _barCallback;
    QTimer _barTimer;
    bool _filtering = false;
};

} // namespace quorvia
