// Kills a process that writes the store in a loop at random moments; the file must always be one
// complete state that was written, never a mixture or a torn file.
#include "quorvia/core/state/app_store.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

class StoreCrashTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void killedWriterLeavesWholeState();
};

void StoreCrashTest::killedWriterLeavesWholeState() {
    TempFolder dir;
    const QString path = dir.file(u"app_state.json"_s);
    dir.write(u"app_state.json"_s, R"({"keep":{"from":"older version"}})");
    const QString writer = QStringLiteral(ZENTREL_BIN_DIR "/../tests/store_crash_writer");
    QVERIFY2(QFile::exists(writer), qPrintable(writer));

    const int kills = 200;
    long long lastN = 0;
    int advanced = 0;
    for (int i = 0; i < kills; ++i) {
        QProcess child;
        child.start(writer, {path});
        QVERIFY(child.waitForStarted(5000));
        // The writer says when its first state is written; the kill then lands at a random point
        // of the loop that follows.
        QVERIFY(child.waitForReadyRead(20000));
        // A random time: where the kill lands is what is tested.
        QTest::qWait(static_cast<int>(QRandomGenerator::global()->bounded(0, 40)));
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(5000));

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const auto parsed = parseJson(bytes);
        QVERIFY2(parsed && parsed->is_object(), bytes.left(200).constData());
        const Json& state = *parsed;
        QCOMPARE(dumpJson(state.value("keep", Json())), QByteArray(R"({"from":"older version"})"));
        QVERIFY2(state.contains("n"), bytes.left(200).constData());
        const long long n = state["n"].get<long long>();
        QCOMPARE(state["pad"].get<std::string>().size(), static_cast<size_t>(n % 257));
        QCOMPARE(bytes, dumpJson(state)); // exactly one compact state, nothing appended
        QVERIFY(n >= lastN);
        advanced += n > lastN ? 1 : 0;
        lastN = n;
    }
    qInfo("store crash check: %d kills, %d advanced the state, %lld states written", kills, advanced, lastN);
    QCOMPARE(advanced, kills); // every writer had written at least once before it was killed
}

QTEST_GUILESS_MAIN(StoreCrashTest)
#include "test_store_crash.moc"
