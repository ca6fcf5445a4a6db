#pragma once

// Small pieces shared by the account card and the account dialogs.

#include "quorvia/ui/theme/theme.h"

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

class QBoxLayout;
class QPushButton;

namespace quorvia {

// A one-line label that cuts its text with an ellipsis at the end of the line instead of
// growing. The full text stays readable through text().
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return _full; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateElided();
    // The full text's width in the current font, measured once: -1 until then.
    int fullWidth() const;
    QString _full;
    mutable int _fullWidth = -1;
};

// A label in one of the account screens' text styles.
QLabel* styledLabel(const QString& text, const TextStyle& style, QWidget* parent = nullptr, bool wrap = true);
TextStyle smallGrey();
TextStyle boldColour(QRgb colour, int pixelSize = 13);
// A dialog title: serif in English, the base font in heavy weight in Persian.
TextStyle titleStyle();

// A flat button made of an icon and an underlined text (the set-password reminder).
class LinkButton : public QAbstractButton {
    Q_OBJECT
public:
    LinkButton(const QIcon& icon, const QString& text, QColor colour, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QRectF textRect(int width) const;
    QColor _colour;
};

// A round avatar with one letter; filled gold or beige, with a dark border. Taps emit clicked().
class Avatar : public QAbstractButton {
    Q_OBJECT
public:
    explicit Avatar(QWidget* parent = nullptr);
    // The first character of `account` in upper case, "?" when it is empty.
    static QString letterFor(const QString& account);
    void setAccount(const QString& account, bool premium);
    QString letter() const { return text(); }
    bool premium() const { return _premium; }
    QColor fill() const;
    QSize sizeHint() const override { return QSize(kSize, kSize); }
    QSize minimumSizeHint() const override { return sizeHint(); }
    static constexpr int kSize = 42;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool _premium = false;
};

// The allowance bar: 7 px high in a thin dark frame, filled green, or red when little time is left.
class AllowanceBar : public QWidget {
    Q_OBJECT
public:
    explicit AllowanceBar(QWidget* parent = nullptr);
    void setValue(double fraction, bool low);
    double fraction() const { return _fraction; }
    QColor color() const;
    QSize sizeHint() const override { return QSize(120, kHeight); }
    QSize minimumSizeHint() const override { return QSize(20, kHeight); }
    static constexpr int kHeight = 7;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double _fraction = 0;
    bool _low = false;
};

// The colours of the account screens beyond the palette.
namespace account_colours {
inline constexpr QRgb warning = palette::brick;   // the orange-red of notices and reminders
inline constexpr QRgb good = 0xFF1E8A4C;          // the green of a well-filled allowance bar
inline constexpr QRgb premiumCard = 0xFFFFF3D1;   // the light gold of a Premium card
inline constexpr QRgb gold = palette::yellow;     // a Premium avatar
inline constexpr QRgb beige = palette::sand;      // other avatars
} // namespace account_colours

// A label whose text is always laid out left to right (account names, identifiers) but sits at
// the start of the current reading direction: the left in English, the right in Persian.
void alignLeftToRight(QLabel* label);

// Sets `text` on a label only when it differs (a repaint of the same text costs a relayout).
void setTextIfChanged(QLabel* label, const QString& text);
void setTextIfChanged(QAbstractButton* button, const QString& text);

// The accessible description of the controls that open the settings (the header's gear, the
// account card's avatar): what the dialog holds.
QString settingsDescription();

} // namespace quorvia
