// A termination signal becomes a request on the event loop instead of ending the process.
#include "quorvia/platform/termination.h"

#include <QCoreApplication>
#include <QTest>

#include <csignal>

using namespace quorvia;

class TerminationRequestsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void signalsBecomeRequestsOnTheLoop() {
        int requests = 0;
        QObject context;
        watchTerminationRequests(&context, [&requests] { ++requests; });
        // Installed once per process: a second watcher is not added.
        int second = 0;
        watchTerminationRequests(&context, [&second] { ++second; });
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            const int before = requests;
            ::raise(signal);
            QCOMPARE(requests, before); // not run inside the signal handler
            QTRY_COMPARE(requests, before + 1);
        }
        QCOMPARE(second, 0);
    }
};

QTEST_GUILESS_MAIN(TerminationRequestsTest)
#include "test_termination_requests.moc"
