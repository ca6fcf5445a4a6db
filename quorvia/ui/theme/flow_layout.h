#pragma once

#include <QLayout>
#include <QList>

namespace quorvia {

// Lays its items out in rows that wrap when the width runs out, in reading order (the first item
// rightmost in right-to-left layouts). Rows start at the leading edge, or are centred with their
// items centred in the row's height.
class FlowLayout : public QLayout {
public:
    enum class Rows { leading, centred };

    explicit FlowLayout(QWidget* parent = nullptr, int spacing = 8, Rows rows = Rows::leading);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the items in `rect` when `apply`; the height the rows take either way.
    int place(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> _items;
    int _gap;
    Rows _rows;
};

} // namespace quorvia
