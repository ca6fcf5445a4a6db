/*
 * Spins Qt event loops for tests until a flag, an idle check or a time limit ends the wait, and
 * turns hung or throwing coroutine tasks into test failures. The templates in the header share
 * their done flag and loop pointer with spinUntil, so a finishing task can stop the loop that
 * waits for it. The folder and environment helpers stand apart from this.
 */
#include "tests/support/test_env.h"

#include "quorvia/core/backend/backend_client.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace quorvia::testing {

bool settleBackendRequests(std::chrono::milliseconds limit) {
    return QTest::qWaitFor([] { return HttpBackendApi::requestsInFlight() == 0; }, static_cast<int>(limit.count()));
}

bool detail::spinUntil(const bool& done, QEventLoop*& loop, std::chrono::milliseconds deadline) {
    // A task that finished without suspending set the flag while there was no loop to quit, so
    // spinning now would last until the deadline.
    if (done) {
        return true;
    }
    QEventLoop spin;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &spin, [&spin] { spin.exit(1); });
    timer.start(deadline);
    // Published only while `spin` lives: the task's runner quits through this pointer, which must
    // be null again before the local loop is destroyed.
    loop = &spin;
    spin.exec();
    loop = nullptr;
    // The flag decides, not the exit code, so a task that finished just as the timer fired still
    // counts as done.
    return done;
}

void detail::awaitHung(std::chrono::milliseconds deadline, const std::source_location& where) {
    const QByteArray message = QByteArray("await() still waiting after ") + QByteArray::number(deadline.count()) +
                               " ms in " + where.function_name();
    QTest::qFail(message.constData(), where.file_name(), int(where.line()));
    std::fprintf(stderr, "%s:%u: %s\n", where.file_name(), unsigned(where.line()), message.constData());
    std::fflush(stderr);
    // qFail returns to its caller, so the process must end here. _Exit runs no destructors and
    // need not flush streams, hence the explicit flush.
    std::_Exit(1);
}

void detail::launchedTaskFailed(std::exception_ptr failure, const std::source_location& where) {
    QByteArray what = "an exception that is not a std::exception";
    // An exception_ptr can only be examined by rethrowing it; the catch-all keeps the default
    // text.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        what = QByteArray("std::exception: ") + e.what();
    } catch (...) {
    }
    const QByteArray message = QByteArray("a task launched in ") + where.function_name() + " ended with " + what;
    if (QTest::runningTest()) {
        QTest::qFail(message.constData(), where.file_name(), int(where.line()));
        return;
    }
    std::fprintf(stderr, "%s:%u: %s (no test running)\n", where.file_name(), unsigned(where.line()),
                 message.constData());
    std::fflush(stderr);
    std::_Exit(1);
}

bool waitQuiet(const std::function<bool()>& idle, std::chrono::milliseconds quiet,
               std::chrono::milliseconds timeout) {
    QElapsedTimer total;
    total.start();
    QElapsedTimer calm;
    calm.start();
    // The idle check is polled about every 10 ms. With `quiet` at 50, a busy poll at 30 ms
    // restarts the calm clock, so success comes no earlier than 80 ms. Work that starts and ends
    // between two polls goes unnoticed.
    while (total.elapsed() < timeout.count()) {
        if (!idle()) {
            calm.restart();
        } else if (calm.elapsed() >= quiet.count()) {
            return true;
        }
        QTest::qWait(10);
    }
    return false;
}

TempFolder::TempFolder() : _dir(QDir::tempPath() + QStringLiteral("/zentrel-test-XXXXXX")) {}

QString TempFolder::file(const QString& name) const {
    return QDir(_dir.path()).filePath(name);
}

QByteArray TempFolder::read(const QString& name) const {
    QFile f(file(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void TempFolder::write(const QString& name, const QByteArray& bytes) const {
    const QString path = file(name);
    // Creates missing parent folders, so `name` may contain subfolders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f.write(bytes);
    }
}

ScopedEnv::ScopedEnv(const char* name, std::optional<QByteArray> value) : _name(name) {
    // An absent variable leaves _old unset, while an empty one is stored as an empty value, so the
    // destructor can tell unsetting from restoring. Nested scopes for one name must end in reverse
    // order.
    if (qEnvironmentVariableIsSet(name)) {
        _old = qgetenv(name);
    }
    if (value) {
        qputenv(name, *value);
    } else {
        qunsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (_old) {
        qputenv(_name.constData(), *_old);
    } else {
        qunsetenv(_name.constData());
    }
}

} // namespace quorvia::testing
