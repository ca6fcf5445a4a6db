// A minimal client for the single-instance test: the platform's SingleInstance and a window, the
// way the real client wires them. Usage: single_instance_driver <data folder> [arguments...].
// Prints one line with its role; as the primary it keeps running, starts hidden (as in the
// tray) and prints "activated <arguments> visible=<0|1>" each time a later start hands over.
#include "quorvia/platform/single_instance.h"
#include "quorvia/ui/shell/window_front.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>

using namespace quorvia;

namespace {

void say(const QString& line) {
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

QCoro::Task<void> run(QStringList arguments, QWidget* window, SingleInstance* instance) {
    const SingleInstance::Role role = co_await instance->claim(arguments);
    if (role == SingleInstance::Role::secondary) {
        say(QStringLiteral("secondary"));
        QCoreApplication::exit(0);
        co_return;
    }
    if (role == SingleInstance::Role::failed) {
        say(QStringLiteral("failed"));
        QCoreApplication::exit(3);
        co_return;
    }
    QObject::connect(instance, &SingleInstance::activated, window, [window](const QStringList& handed) {
        bringToFront(*window);
        say(QStringLiteral("activated %1 visible=%2").arg(handed.join(QLatin1Char('|'))).arg(window->isVisible()));
    });
    say(QStringLiteral("primary"));
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty()) {
        return 2;
    }
    const QString dataDir = arguments.takeFirst();
    QWidget window;
    window.resize(200, 100);
    SingleInstance instance(dataDir);
    run(arguments, &window, &instance);
    return app.exec();
}
