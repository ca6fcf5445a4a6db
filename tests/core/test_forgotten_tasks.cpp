// Tasks nobody waits for: an exception one ends with is logged with the function, file and line
// that started it, and a shared operation that throws gives every waiter an empty result and
// says so once.
#include "quorvia/base/fire_and_forget.h"
#include "quorvia/base/shared_task.h"
#include "tests/support/test_env.h"

#include <QRegularExpression>
#include <QTest>
#include <qcorotimer.h>

#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace quorvia;

namespace {

struct NotAStdException {};

// Fails after a turn of the event loop, as a request or a process wait would; `throwing` is set
// as it throws.
QCoro::Task<int> failsLater(bool stdException, bool* throwing = nullptr) {
    co_await QCoro::sleepFor(1ms);
    if (throwing) {
        *throwing = true;
    }
    if (stdException) {
        throw std::runtime_error("disk full");
    }
    throw NotAStdException{};
}

QCoro::Task<void> joinInto(SharedTask<int>& shared, int& out, bool& done) {
    out = co_await shared.join([] { return failsLater(true); });
    done = true;
}

} // namespace

class ForgottenTasksTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void failureIsLoggedWithItsCallSite_data();
    void failureIsLoggedWithItsCallSite();
    void sharedFailureGivesEveryWaiterNothingAndIsLogged();
};

void ForgottenTasksTest::failureIsLoggedWithItsCallSite_data() {
    QTest::addColumn<bool>("stdException");
    QTest::addColumn<QString>("what");
    QTest::newRow("std::exception") << true << u"disk full"_s;
    QTest::newRow("anything else") << false << u"an exception that is not a std::exception"_s;
}

void ForgottenTasksTest::failureIsLoggedWithItsCallSite() {
    QFETCH(bool, stdException);
    QFETCH(QString, what);
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(u"^task started in .*failureIsLoggedWithItsCallSite.* "
                                            u"\\(.*test_forgotten_tasks\\.cpp:\\d+\\) failed: "_s +
                                            QRegularExpression::escape(what) + u"$"_s));
    bool throwing = false;
    fireAndForget(failsLater(stdException, &throwing));
    QVERIFY(!throwing); // it fails later, from the event loop
    QTRY_VERIFY(throwing); // and is logged as it fails (a missing warning fails the test)
}

void ForgottenTasksTest::sharedFailureGivesEveryWaiterNothingAndIsLogged() {
    SharedTask<int> shared;
    int first = -1, second = -1;
    bool firstDone = false, secondDone = false;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^task started in .*joinInto.* failed: disk full$"_s));
    fireAndForget(joinInto(shared, first, firstDone));
    fireAndForget(joinInto(shared, second, secondDone));
    QVERIFY(shared.running());
    QTRY_VERIFY(firstDone && secondDone);
    QCOMPARE(first, 0);
    QCOMPARE(second, 0);
    QVERIFY(!shared.running()); // the next call starts anew
}

QTEST_GUILESS_MAIN(ForgottenTasksTest)
#include "test_forgotten_tasks.moc"
