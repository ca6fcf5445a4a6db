#pragma once

// `HouseBanner`: the house creative shown on the home screen, below the community row. The whole
// card is tappable; its close button hides it. `onDrawn` runs the first time it is painted, so
// that an impression is reported only for a banner the user could see.

#include "quorvia/core/home/ad_link.h"

#include <QFrame>

#include <functional>

class QLabel;
class QToolButton;

namespace quorvia {

class AdImage;

class HouseBanner : public QFrame {
    Q_OBJECT
public:
    HouseBanner(HouseCreative creative, QString baseUrl, std::function<void()> onTap, std::function<void()> onClose,
                std::function<void()> onDrawn, QWidget* parent = nullptr);

    const HouseCreative& creative() const { return _creative; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _elideBody();

    HouseCreative _creative;
    std::function<void()> _onTap;
    std::function<void()> _onClose;
    std::function<void()> _onDrawn;
    QLabel* _body = nullptr;
    QToolButton* _close = nullptr;
};

// The body cut to at most `lines` lines of `width` pixels, the last one ending in an ellipsis.
QString elideToLines(const QString& text, const QFont& font, int width, int lines);

} // namespace quorvia
