// The reference of the start-up benchmark: the least a Qt Widgets program with one Persian label
// does before its first frame. It reports that frame, and the steps of its start that it shares
// with the client, exactly as the client does (zentrel.startup).
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(startupLog, "zentrel.startup", QtWarningMsg)

class FirstFrame : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType() && !_pending) {
            _pending = true;
            qCInfo(startupLog, "first paint");
            QTimer::singleShot(0, this, [this] {
                qCInfo(startupLog, "first frame painted");
                qApp->removeEventFilter(this);
            });
        }
        return false;
    }

private:
    bool _pending = false;
};

} // namespace

int main(int argc, char** argv) {
    qCInfo(startupLog, "main");
    QApplication app(argc, argv);
    qCInfo(startupLog, "application made");
    QApplication::setLayoutDirection(Qt::RightToLeft);
    QLabel label(u"یک دکمه، اتصال کل رایانه."_s);
    label.setWindowTitle(u"minimal"_s);
    label.setAlignment(Qt::AlignCenter);
    label.resize(460, 820);
    FirstFrame probe;
    app.installEventFilter(&probe);
    label.show();
    qCInfo(startupLog, "shown");
    return app.exec();
}
