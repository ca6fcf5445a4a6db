#pragma once

#include "quorvia/ui/theme/height_cache.h"

#include <QFont>
#include <QLabel>
#include <QMargins>

namespace quorvia {

// A word-wrapping label that keeps the heights it has laid its text out for, per width, until its
// text, font or margins change: layouts ask a wrapping label for its height at several widths on
// every pass, and each answer of QLabel's lays the whole text out again.
class WrappingLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappingLabel(QWidget* parent = nullptr) : WrappingLabel(QString(), parent) {}
    explicit WrappingLabel(const QString& text, QWidget* parent = nullptr);

    int heightForWidth(int width) const override;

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
        bool operator==(const Key&) const = default;
    };
    Key key() const;

    mutable Key _key;
    mutable HeightCache _heights;
};

} // namespace quorvia
