/*
 * Reports start-up progress through two Qt logging categories. installStartupProbe puts an event
 * filter on the whole application, which picks out paint events of the window and its child
 * widgets, logs them and lets them pass on; the first one also schedules the line for the finished
 * frame.
 */
#include "quorvia/app/startup_probe.h"

#include <QApplication>
#include <QEvent>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace quorvia {

namespace {

// The QtWarningMsg threshold keeps info lines off until logging rules enable them.
Q_LOGGING_CATEGORY(startupLog, "zentrel.startup", QtWarningMsg)
Q_LOGGING_CATEGORY(paintLog, "zentrel.paint", QtWarningMsg)

class StartupProbe : public QObject {
public:
    explicit StartupProbe(QWidget& window) : QObject(&window), _window(&window) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !watched->isWidgetType() ||
            static_cast<QWidget*>(watched)->window() != _window) {
            return false;
        }
        if (paintLog().isInfoEnabled()) {
            qCInfo(paintLog, "paint %s", watched->metaObject()->className());
        }
        // The pending flag is set before the timer fires, so further paints of the same frame
        // start no second timer.
        if (!_framePending && !_frameReported && startupLog().isInfoEnabled()) {
            _framePending = true;
            qCInfo(startupLog, "first paint");
            // Paint events of one frame are delivered together; the frame is on screen once
            // control is back in the event loop.
            QTimer::singleShot(0, this, [this] {
                _frameReported = true;
                qCInfo(startupLog, "first frame painted");
                // With paint logging on the filter has to stay, as it still reports later paints.
                if (!paintLog().isInfoEnabled()) {
                    qApp->removeEventFilter(this);
                }
            });
        }
        return false;
    }

private:
    QPointer<QWidget> _window;
    bool _framePending = false;
    bool _frameReported = false;
};

} // namespace

void startupMark(const char* step) {
    qCInfo(startupLog, "%s", step);
}

void installStartupProbe(QWidget& window) {
    if (startupLog().isInfoEnabled() || paintLog().isInfoEnabled()) {
        qApp->installEventFilter(new StartupProbe(window));
    }
}

} // namespace quorvia
