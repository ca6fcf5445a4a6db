// Single instance: real processes of a small client built on the platform's SingleInstance.
#include "tests/support/test_env.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// One started client; its output read line by line.
class Driver {
public:
    Driver(const QString& dataDir, const QStringList& arguments) {
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(QStringLiteral(SINGLE_INSTANCE_DRIVER), QStringList{dataDir} + arguments);
    }
    ~Driver() {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }
    // The next line of output, or "" after `ms` without one.
    QString nextLine(int ms = 10000) {
        QElapsedTimer t;
        t.start();
        while (!_process.canReadLine() && t.elapsed() < ms) {
            if (!_process.waitForReadyRead(50) && _process.state() == QProcess::NotRunning) {
                break;
            }
        }
        return _process.canReadLine() ? QString::fromUtf8(_process.readLine()).trimmed() : QString();
    }
    bool finished(int ms = 10000) { return _process.waitForFinished(ms); }
    int exitCode() const { return _process.exitCode(); }
    bool running() const { return _process.state() == QProcess::Running; }
    void crash() {
        ::kill(static_cast<pid_t>(_process.processId()), SIGKILL);
        _process.waitForFinished(5000);
    }

private:
    QProcess _process;
};

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void secondStartHandsOverAndTheFirstRaisesItsWindow() {
        quorvia::testing::TempFolder data;
        Driver first(data.path(), {});
        QCOMPARE(first.nextLine(), u"primary"_s);

        QElapsedTimer t;
        t.start();
        Driver second(data.path(), {u"--connect"_s, u"وصل شو"_s});
        QCOMPARE(second.nextLine(), u"secondary"_s);
        QVERIFY(second.finished());
        QCOMPARE(second.exitCode(), 0);
        QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));

        // The first client was hidden (as in the tray): the hand-over shows it, with the arguments.
        QCOMPARE(first.nextLine(), u"activated --connect|وصل شو visible=1"_s);
        QVERIFY(first.running());

        // A third start, the same way.
        Driver third(data.path(), {});
        QCOMPARE(third.nextLine(), u"secondary"_s);
        QCOMPARE(first.nextLine(), u"activated  visible=1"_s);
    }

    void aCrashedClientDoesNotBlockTheNext() {
        quorvia::testing::TempFolder data;
        {
            Driver crashed(data.path(), {});
            QCOMPARE(crashed.nextLine(), u"primary"_s);
            crashed.crash();
        }
        QVERIFY(QFile::exists(data.file(u"zentrel.lock"_s))); // left behind by the crash

        Driver next(data.path(), {});
        QCOMPARE(next.nextLine(), u"primary"_s);
        Driver later(data.path(), {u"--x"_s});
        QCOMPARE(later.nextLine(), u"secondary"_s);
        QCOMPARE(next.nextLine(), u"activated --x visible=1"_s);
    }

    void eachDataFolderHasItsOwnClient() {
        quorvia::testing::TempFolder a;
        quorvia::testing::TempFolder b;
        Driver first(a.path(), {});
        Driver second(b.path(), {});
        QCOMPARE(first.nextLine(), u"primary"_s);
        QCOMPARE(second.nextLine(), u"primary"_s);
    }

    void aLockHeldByANonAnsweringProcessFailsInsteadOfStartingASecondClient() {
        // A live process holding the lock without ever listening (hung at start): the later
        // start gives up after its hand-over limit and reports failure.
        quorvia::testing::TempFolder data;
        QProcess holder;
        holder.start(u"sleep"_s, {u"30"_s});
        QVERIFY(holder.waitForStarted());
        QFile lock(data.file(u"zentrel.lock"_s));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        // QLockFile's format: pid, application name, host name.
        lock.write(QByteArray::number(holder.processId()) + "\nsleep\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        lock.close();
        Driver blocked(data.path(), {});
        QCOMPARE(blocked.nextLine(), u"failed"_s);
        QVERIFY(blocked.finished());
        QCOMPARE(blocked.exitCode(), 3);
        holder.kill();
        holder.waitForFinished();
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "test_single_instance.moc"
