#pragma once

// What the account dialogs share: a card overlay with a title, a scrolling body and a row of
// actions; the busy button with its progress circle; password fields with a show/hide toggle;
// field captions and notes.

#include "quorvia/ui/overlay/overlay_host.h"
#include "quorvia/ui/theme/components.h"

#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace quorvia {

// A card overlay: title, a body that scrolls when it does not fit, and the action row (its items
// end-aligned). Subclasses build their controls once and set every text in retranslate(), which
// runs at the start and after each language change, so a change of language redraws the dialog
// in place and keeps what was typed.
class AccountDialog : public Overlay {
    Q_OBJECT
public:
    // `width` is the width of the content.
    AccountDialog(const QString& objectName, int width);

protected:
    virtual void retranslate() = 0;
    void languageChanged() override;
    // Runs retranslate() for the first time; call at the end of the subclass constructor.
    void finishBuilding();

    void setTitle(const QString& text);
    // Scrolls the body so that `widget` is in view once the layout has settled (a message that
    // just appeared below the fold).
    void reveal(QWidget* widget);
    QLabel* title() const { return _title; }
    QVBoxLayout* body() const { return _body; }
    QHBoxLayout* actions() const { return _actions; }

private:
    QLabel* _title;
    QScrollArea* _scroll;
    QVBoxLayout* _body;
    QHBoxLayout* _actions;
};

// A push button that shows a small progress circle before its label while busy (and is then
// disabled). The circle turns only while it is shown.
class BusyButton : public QPushButton {
    Q_OBJECT
public:
    explicit BusyButton(QWidget* parent = nullptr);
    void setBusy(bool busy);
    bool busy() const { return _busy; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void drawFrame();
    bool _busy = false;
    LoopClock* _clock;
};

// A line edit for passwords: always left to right, no suggestions, masked with "•" unless shown;
// optionally with the show/hide toggle at its end.
class PasswordEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit PasswordEdit(QWidget* parent = nullptr);
    // Adds the toggle button (named `toggleName`); its clicks emit toggleClicked().
    QToolButton* addToggle(const QString& toggleName);
    QToolButton* toggle() const { return _toggle; }
    void setShown(bool shown);
    bool shown() const { return echoMode() == QLineEdit::Normal; }

Q_SIGNALS:
    void toggleClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeToggle();
    QToolButton* _toggle = nullptr;
};

// Sets the toggle's icon and tooltip for the masked or shown state.
void updatePasswordToggle(QToolButton* toggle, bool shown);

// A plain text field for names and codes: left to right, no suggestions.
void makePlainField(QLineEdit* edit);

// A caption above a field, and a small grey note under it.
QLabel* fieldCaption(QWidget* parent = nullptr);
QLabel* fieldNote(QWidget* parent = nullptr);
// A bold red line for errors.
QLabel* errorLine(const QString& objectName, QWidget* parent = nullptr);
// A choice chip: a checkable pill, deep green with cream text when chosen.
QPushButton* makeChip(const QString& objectName, QWidget* parent = nullptr);
// A horizontal divider.
QFrame* divider(QWidget* parent = nullptr);

} // namespace quorvia
