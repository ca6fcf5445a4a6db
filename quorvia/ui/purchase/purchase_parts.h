#pragma once

// Small painted pieces of the purchase dialog: the stepper, the selectable tiles of plans and
// currencies, and a scroll area that asks for its whole content's height. All mirror with the
// layout direction.

#include <QAbstractButton>
#include <QTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStringList>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace quorvia {

class PlatformBridge;

namespace purchase_widgets {

// The dialog's plain note: small grey text that wraps.
QLabel* note(const QString& text, QWidget* parent = nullptr);
// A step's heading.
QLabel* heading(const QString& text, QWidget* parent = nullptr);
// A small yellow pill ("Best value").
QLabel* pill(const QString& text, QWidget* parent, const QString& objectName);
// Technical text (addresses, order ids): monospaced, left to right, selectable.
QLabel* monoText(const QString& text, const QColor& color, QWidget* parent = nullptr);
// "Valid for " and the time left, or nothing when no time is left.
QString validityText(const QString& remaining);
// Hands a link to the bridge without waiting; an opener that fails is ignored.
void openLink(PlatformBridge& bridge, const QString& url);

} // namespace purchase_widgets

// The steps of the purchase as badges joined by short lines: steps before the current one show a
// check mark, the others their number; badges up to the current one are gold, later ones pale;
// the current label is bold.
class PurchaseStepper : public QWidget {
    Q_OBJECT
public:
    PurchaseStepper(const QStringList& labels, int position, QWidget* parent = nullptr);
    int position() const { return _position; }

private:
    int _position;
};

// A selectable tile: a radio mark at the start, content in between, an optional trailing part.
// Selected: filled mark, thicker ink border and a hard shadow. Disabled: its frame and mark
// greyed at 75 %, and it ignores taps; its labels stay opaque, so the caller draws them in muted
// colours that still read at 4.5:1 on the greyed fill (grey text, a burnt-orange warning).
class ChoiceTile : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr qreal kDisabledOpacity = 0.75;
    explicit ChoiceTile(QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool selected() const { return _selected; }
    // The middle column (title, subtitle…) and the end column (prices).
    QVBoxLayout* body() const { return _body; }
    QVBoxLayout* trailing() const { return _trailing; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void placeContent();

    bool _selected = false;
    bool _focusRing = false; // focus came from the keyboard: a click shows no ring
    QHBoxLayout* _row;
    QVBoxLayout* _body;
    QVBoxLayout* _trailing;
};

// A long token without spaces (a wallet address) in monospaced type, read-only and selectable,
// broken anywhere to fit the width and as tall as its lines. Copying takes the text unchanged.
class AddressText : public QTextEdit {
    Q_OBJECT
public:
    explicit AddressText(const QString& text, QWidget* parent = nullptr);
    QString text() const { return toPlainText(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

// A push button whose text wraps onto more lines instead of widening the dialog.
class WrapButton : public QPushButton {
    Q_OBJECT
public:
    WrapButton(const QString& text, QWidget* parent = nullptr);
    QString label() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    QLabel* _label;
};

// Scrolls when the content is taller than the room it gets, but asks for the content's whole
// height, so a dialog card around it grows with its content up to the window's height.
class FitScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit FitScrollArea(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return widget() != nullptr; }
    int heightForWidth(int width) const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace quorvia
