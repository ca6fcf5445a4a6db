#pragma once

#include "quorvia/ui/theme/height_cache.h"
#include "quorvia/ui/theme/shaped_text.h"

#include <QFont>
#include <QLabel>
#include <QMargins>

#include <optional>
#include <utility>

namespace quorvia {

// What QLabel keeps its hints for: they are measured anew when any of it changes.
struct LabelKey {
    QString text;
    QFont font;
    QMargins margins;
    int margin = 0;
    int indent = 0;
    Qt::Alignment alignment;
    bool wordWrap = true;
    QSize minimum;
    int maximumWidth = 0;
    bool operator==(const LabelKey&) const = default;
    static LabelKey of(const QLabel& label);
};

// A label of one line (no wrapping) that measures its plain text once for both of its hints:
// QLabel lays the text out three times (at its guess of a width, at no width and at any width),
// and without wrapping all three give the same size.
class LineLabel : public QLabel {
    Q_OBJECT
public:
    explicit LineLabel(QWidget* parent = nullptr) : QLabel(parent) {}
    explicit LineLabel(const QString& text, QWidget* parent = nullptr) : QLabel(text, parent) {}

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    mutable LabelKey _key;
    mutable std::optional<QSize> _hint;
};

// A word-wrapping label that keeps the heights it has laid its text out for, per width, until its
// text, font or margins change: layouts ask a wrapping label for its height at several widths on
// every pass, and each answer of QLabel's lays the whole text out again. A plain text is also
// shaped only once for all of its sizes (QLabel shapes it again for each width it tries).
class WrappingLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappingLabel(QWidget* parent = nullptr) : WrappingLabel(QString(), parent) {}
    explicit WrappingLabel(const QString& text, QWidget* parent = nullptr);

    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void refreshKey() const;
    // QLabel's size for a width (-1: its own guess), from the shaped text.
    QSize sizeForWidth(int width) const;

    mutable LabelKey _key;
    mutable HeightCache _heights;
    mutable ShapedText _shaped;
    mutable std::optional<std::pair<QSize, QSize>> _hints; // size hint, minimum size hint
};

} // namespace quorvia
