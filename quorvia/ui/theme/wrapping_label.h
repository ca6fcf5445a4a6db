#pragma once

#include "quorvia/ui/theme/height_cache.h"
#include "quorvia/ui/theme/shaped_text.h"

#include <QFont>
#include <QLabel>
#include <QMargins>

namespace quorvia {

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
    struct Key {
        QString text;
        QFont font;
        QMargins margins;
        int margin = 0;
        int indent = 0;
        Qt::Alignment alignment;
        bool wordWrap = true;
        QSize minimum;
        int maximumWidth = 0;
        bool operator==(const Key&) const = default;
    };
    Key key() const;
    void refreshKey() const;
    // Whether QLabel would size a plain text (no pixmap, rich text, buddy or frame).
    bool plainText() const;
    // QLabel's size for a width (-1: its own guess), from the shaped text.
    QSize sizeForWidth(int width) const;

    mutable Key _key;
    mutable HeightCache _heights;
    mutable ShapedText _shaped;
    mutable std::optional<std::pair<QSize, QSize>> _hints; // size hint, minimum size hint
};

} // namespace quorvia
