// The files shared with the engine: device.json and runtime.json, and the telemetry drain.
#include "quorvia/core/tunnel/tunnel_controller.h"
#include "quorvia/platform/tunnel_os.h"
#include "tests/support/fake_platform.h"
#include "tests/support/file_writes.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {


mode_t modeOf(const QString& path) {
    // The result of stat is not checked, so the zeroed struct decides what a missing path gives:
    // mode 0, which matches neither 0600 nor 0700 and fails the comparison.
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    // The mask drops the file type bits, so folders and files can both be compared with plain
    // octal permissions.
    return st.st_mode & 0777;
}

// The error a task ends with, if any. (QCoro::waitFor never returns from a task that throws.)
QCoro::Task<std::optional<QString>> failureOf(QCoro::Task<void> task) {
    // The task's exception comes out at the co_await, so the await has to stand inside the try.
    // Exceptions other than TunnelError pass through to the caller.
    try {
        co_await task;
    } catch (const TunnelError& e) {
        co_return e.message();
    }
    // Success is nullopt and not an empty string, so an error with an empty message would still
    // count as a failure.
    co_return std::nullopt;
}

// Lists files only, sorted by name, with hidden ones included so that a leftover dot file would
// show. Subfolders are left out, so tests that make one check it separately, and a folder that
// does not exist gives an empty list.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

// Each test works in a temporary folder of its own. The runtime tests point APPDATA there before
// they build a controller, call applyRuntime or clearRuntime, and read the files back from disk.
// Most drain tests call the static drainTelemetryDir on a folder directly and need no controller;
// the hundred-report test goes through drainTelemetry and so covers the default telemetry folder
// too.
class TunnelFilesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void applyRuntimeWritesPrivateFiles();
    void applyRuntimeFailureIsReported();
    void applyRuntimeWritesOnlyWhatChanged();
    void clearRuntimeWhenStopped();
    void drainNothingToRead_data();
    void drainNothingToRead();
    void drainMerges_data();
    void drainMerges();
    void drainKeepsFirstHundredProxyReports();
    void drainDeletesOnlyListedFiles();
};

void TunnelFilesTest::applyRuntimeWritesPrivateFiles() {
    TempFolder home;
    ScopedEnv appdata("APPDATA", home.path().toUtf8());
    auto os = std::make_shared<FakeTunnelOs>();
    WindowsTunnelController controller(os);
    QCOMPARE(controller._dataDir(), home.file(u"Quorvia"_s));

    // Two calls in a row, so the second has to replace files that already exist. Its secret holds
    // a quote and its permit holds JSON inside a string, which tests escaping in both files.
    await(controller.applyRuntime(u"dev-1"_s, u"secret-1"_s, u"{\"payload\":\"old\"}"_s));
    await(controller.applyRuntime(u"dev-2"_s, u"sec\"ret"_s, uR"({"payload":"{\"hard_expires_at\":1}"})"_s));
    QVERIFY(controller.hasRuntime());
    QVERIFY(controller.requireLease());

    const QString runtime = home.file(u"Quorvia/runtime"_s);
    // The exact list also proves that the two rounds of writing leave no temporary file behind.
    QCOMPARE(entries(runtime), (QStringList{u"device.json"_s, u"runtime.json"_s}));
    // The device file is built as JSON, so the quote in the secret is escaped. The permit is
    // stored exactly as passed in, with its inner escapes untouched.
    QCOMPARE(home.read(u"Quorvia/runtime/device.json"_s),
             QByteArray(R"({"device_id":"dev-2","device_secret":"sec\"ret"})"));
    QCOMPARE(home.read(u"Quorvia/runtime/runtime.json"_s),
             QByteArray(R"({"payload":"{\"hard_expires_at\":1}"})"));
    // The device secret is for the engine only.
    QCOMPARE(modeOf(runtime), mode_t(0700));
    // The whole mode is compared, so a single read bit for group or others fails the test.
    QCOMPARE(modeOf(runtime + u"/device.json"_s), mode_t(0600));
    QCOMPARE(modeOf(runtime + u"/runtime.json"_s), mode_t(0600));

    // The permit and its files show in the engine's next command line.
    const QStringList args = controller.engineArguments();
    QVERIFY(args.contains(u"--runtime-config="_s + runtime + u"/runtime.json"_s));
    QVERIFY(args.contains(u"--device-file="_s + runtime + u"/device.json"_s));
    QVERIFY(args.contains(u"--telemetry-dir="_s + home.file(u"Quorvia/telemetry"_s)));
    QVERIFY(args.contains(u"--require-lease"_s));
    QVERIFY(!args.contains(u"--report-domains"_s));
    // The argument list is built from the controller's current state on each call, so the flag
    // shows up without another applyRuntime.
    controller.reportDomains = true;
    QCOMPARE(controller.engineArguments().last(), u"--report-domains"_s);
}

void TunnelFilesTest::applyRuntimeFailureIsReported() {
    TempFolder home;
    ScopedEnv appdata("APPDATA", home.path().toUtf8());
    WindowsTunnelController controller(std::make_shared<FakeTunnelOs>());
    await(controller.applyRuntime(u"dev"_s, u"s"_s, u"first"_s));
    // A folder in the place of runtime.json: the rename fails; the old device file stays.
    QFile::remove(home.file(u"Quorvia/runtime/runtime.json"_s));
    // The inner folder x keeps runtime.json from being empty, and a file cannot be renamed over a
    // folder that has content.
    QDir().mkpath(home.file(u"Quorvia/runtime/runtime.json/x"_s));
    const auto failure = await(failureOf(controller.applyRuntime(u"dev2"_s, u"s2"_s, u"second"_s)));
    QVERIFY(failure.has_value());
    QVERIFY(failure->contains(u"runtime.json"_s));
    // The two files are not replaced as one unit: after the failed call device.json holds the new
    // id and secret, with no rollback.
    QCOMPARE(home.read(u"Quorvia/runtime/device.json"_s),
             QByteArray(R"({"device_id":"dev2","device_secret":"s2"})"));
    // A failed rename must also clear away the temporary file it started from.
    QVERIFY(!QFileInfo::exists(home.file(u"Quorvia/runtime/runtime.json.tmp"_s)));
}

void TunnelFilesTest::applyRuntimeWritesOnlyWhatChanged() {
    TempFolder home;
    ScopedEnv appdata("APPDATA", home.path().toUtf8());
    WindowsTunnelController controller(std::make_shared<FakeTunnelOs>());
    await(controller.applyRuntime(u"dev"_s, u"s"_s, u"permit-1"_s));
    // Counting starts after the first applyRuntime, so the initial creation of both files is not
    // in the numbers.
    FileWrites writes(home.file(u"Quorvia/runtime"_s));
    // Returns the write counts as {device.json, runtime.json} and resets them, so each check
    // covers only what happened since the one before.
    const auto written = [&] {
        const QList<int> counts{writes.count(u"device.json"_s), writes.count(u"runtime.json"_s)};
        writes.reset();
        return counts;
    };
    // A heartbeat's renewal: only the permit is new.
    await(controller.applyRuntime(u"dev"_s, u"s"_s, u"permit-2"_s));
    QCOMPARE(written(), (QList<int>{0, 1}));
    await(controller.applyRuntime(u"dev"_s, u"s"_s, u"permit-2"_s));
    // The same three values again: neither file is touched.
    QCOMPARE(written(), (QList<int>{0, 0}));
    // Another device secret; a file that went missing or holds more is written again.
    await(controller.applyRuntime(u"dev"_s, u"s2"_s, u"permit-2"_s));
    QCOMPARE(written(), (QList<int>{1, 0}));
    QFile::remove(home.file(u"Quorvia/runtime/runtime.json"_s));
    // The right content plus one extra character. A check that only compared the beginning would
    // take this file as current.
    home.write(u"Quorvia/runtime/device.json"_s, R"({"device_id":"dev","device_secret":"s2"}x)");
    // The test's own write to device.json must not be counted as one by the controller.
    writes.reset();
    await(controller.applyRuntime(u"dev"_s, u"s2"_s, u"permit-2"_s));
    // The arguments equal those of the previous call, yet both files are written. The decision
    // therefore rests on what is on disk, not on remembered values.
    QCOMPARE(written(), (QList<int>{1, 1}));
    QCOMPARE(home.read(u"Quorvia/runtime/device.json"_s), QByteArray(R"({"device_id":"dev","device_secret":"s2"})"));
    QCOMPARE(home.read(u"Quorvia/runtime/runtime.json"_s), QByteArray("permit-2"));
}

void TunnelFilesTest::clearRuntimeWhenStopped() {
    TempFolder home;
    ScopedEnv appdata("APPDATA", home.path().toUtf8());
    auto os = std::make_shared<FakeTunnelOs>();
    WindowsTunnelController controller(os);
    // Nothing stored yet: only the flags change, nothing is stopped.
    await(controller.clearRuntime());
    QCOMPARE(os->kills, 0);
    await(controller.applyRuntime(u"d"_s, u"s"_s, u"{}"_s));
    await(controller.clearRuntime());
    QVERIFY(!controller.hasRuntime());
    QVERIFY(!controller.requireLease());
    // Both files are gone, so the secret does not stay on disk after the runtime is cleared.
    QCOMPARE(entries(home.file(u"Quorvia/runtime"_s)), QStringList());
    QCOMPARE(os->kills, 0);
    // The option carries its path after an equals sign, so the joined text is searched instead of
    // looking for a whole list element.
    QVERIFY(!controller.engineArguments().join(u' ').contains(u"--runtime-config"_s));
}

void TunnelFilesTest::drainNothingToRead_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("makeFolder");
    QTest::newRow("missing folder") << QStringList() << false;
    QTest::newRow("empty folder") << QStringList() << true;
    // Each name misses the pattern in one way: no t_ prefix, another extension, a capital T, a
    // capital extension. Matching is case-sensitive.
    QTest::newRow("other names") << QStringList{u"x.json"_s, u"t_1.txt"_s, u"T_2.json"_s, u"t_3.JSON"_s}
                                 << true;
}

void TunnelFilesTest::drainNothingToRead() {
    QFETCH(QStringList, names);
    QFETCH(bool, makeFolder);
    TempFolder dir;
    const QString folder = dir.file(u"telemetry"_s);
    if (makeFolder) {
        QDir().mkpath(folder);
    }
    for (const QString& name : names) {
        // The content is valid telemetry, so reading one of these files by mistake would produce a
        // merged result and fail the test.
        dir.write(u"telemetry/"_s + name, R"({"traffic":{"bytes_up":1}})");
    }
    QDir().mkpath(folder + u"/t_dir.json"_s); // a folder is not a telemetry file
    const auto merged = await(WindowsTunnelController::drainTelemetryDir(folder));
    QVERIFY(!merged.has_value());
    // Files that are not telemetry stay where they are. The t_dir.json folder is not in this
    // count, because entries lists files only.
    QCOMPARE(entries(folder).size(), names.size());
}

void TunnelFilesTest::drainMerges_data() {
    QTest::addColumn<QList<QByteArray>>("files"); // written as t_1.json, t_2.json, ...
    QTest::addColumn<QByteArray>("expected");

    const QByteArray empty = R"({"proxy_reports":[],"token_reports":[],"domain_reports":[],)"
                             R"("traffic":{"connections":0,"bytes_up":0,"bytes_down":0},"client":{}})";
    // For "h", ok is 2 + 3 = 5 and fail stays 1; the empty error in the second file does not erase
    // e1, but e3 replaces it. The number 7 and a missing hash are keys of their own, written back
    // as 7 and null, and a null count adds 0.
    QTest::newRow("token reports merged by hash, later non-empty error wins")
        << QList<QByteArray>{R"({"token_reports":[{"hash":"h","ok":2,"fail":1,"error":"e1"}]})",
                             R"({"token_reports":[{"hash":"h","ok":3,"error":""},{"hash":7,"ok":1}]})",
                             R"({"token_reports":[{"hash":"h","error":"e3"},{"ok":1,"fail":null}]})"}
        << QByteArray(
               R"({"proxy_reports":[],"token_reports":[{"hash":"h","ok":5,"fail":1,"error":"e3"},)"
               R"({"hash":7,"ok":1,"fail":0,"error":""},{"hash":null,"ok":1,"fail":0,"error":""}],)"
               R"("domain_reports":[],"traffic":{"connections":0,"bytes_up":0,"bytes_down":0},"client":{}})");
    // Counts missing from a report add 0, so the domain ends with ok 1 and fail 2. The later false
    // does not undo learned, and the string "x" adds no entry.
    QTest::newRow("learned stays true")
        << QList<QByteArray>{R"({"domain_reports":[{"domain":"a.com","ok":1,"learned":true}]})",
                             R"({"domain_reports":[{"domain":"a.com","fail":2,"learned":false},"x"]})"}
        << QByteArray(
               R"({"proxy_reports":[],"token_reports":[],"domain_reports":[{"domain":"a.com","ok":1,)"
               R"("fail":2,"learned":true}],"traffic":{"connections":0,"bytes_up":0,"bytes_down":0},"client":{}})");
    // With each value cut toward zero, bytes_up is 10 - 1 = 9, where rounding down would give 10 -
    // 2 = 8. The null adds 0, and the third file's wrongly typed traffic and client leave the
    // earlier values alone.
    QTest::newRow("traffic summed, decimals cut toward zero, last client wins")
        << QList<
               QByteArray>{R"({"traffic":{"connections":1,"bytes_up":10.9,"bytes_down":5},"client":{"v":1}})",
                           R"({"traffic":{"connections":2,"bytes_up":-1.5,"bytes_down":null},"client":{"v":2}})",
                           R"({"traffic":"big","client":[]})"}
        << QByteArray(R"({"proxy_reports":[],"token_reports":[],"domain_reports":[],)"
                      R"("traffic":{"connections":3,"bytes_up":9,"bytes_down":5},"client":{"v":2}})");
    // The first file is cut-off JSON, the second is valid JSON but not an object. Only the 4 from
    // the third is counted.
    QTest::newRow("broken file contributes nothing, later file still merged")
        << QList<QByteArray>{R"({"traffic":{"bytes_up":)", R"([1,2])", R"({"traffic":{"bytes_down":4}})"}
        << QByteArray(R"({"proxy_reports":[],"token_reports":[],"domain_reports":[],)"
                      R"("traffic":{"connections":0,"bytes_up":0,"bytes_down":4},"client":{}})");
    // In the first file report a is kept but the 50 is not counted. In the second, entry e exists
    // before its text "1" is rejected, so it stays with zeros and the traffic after it is lost. In
    // the third, connections 1 was already added when bytes_up fails.
    QTest::newRow("wrong type ends the file, earlier members stay")
        << QList<
               QByteArray>{R"({"proxy_reports":[{"ip":"a"},3],"token_reports":{"hash":"x"},"traffic":{"bytes_up":50}})",
                           R"({"domain_reports":[{"domain":"d","ok":1},{"domain":"e","ok":"1"}],"traffic":{"bytes_up":1}})",
                           R"({"traffic":{"connections":1,"bytes_up":"2"}})"}
        << QByteArray(
               R"({"proxy_reports":[{"ip":"a"}],"token_reports":[],"domain_reports":[{"domain":"d","ok":1,)"
               R"("fail":0,"learned":false},{"domain":"e","ok":0,"fail":0,"learned":false}],)"
               R"("traffic":{"connections":1,"bytes_up":0,"bytes_down":0},"client":{}})");
    // One readable file is enough for a result with every member present at its zero value, unlike
    // a folder with no telemetry files, which gives no value.
    QTest::newRow("only empty objects") << QList<QByteArray>{"{}"} << empty;
}

void TunnelFilesTest::drainMerges() {
    QFETCH(QList<QByteArray>, files);
    QFETCH(QByteArray, expected);
    TempFolder dir;
    for (int i = 0; i < files.size(); ++i) {
        dir.write(u"t_%1.json"_s.arg(i + 1), files[i]);
    }
    const auto merged = await(WindowsTunnelController::drainTelemetryDir(dir.path()));
    QVERIFY(merged.has_value());
    // The dumped text is compared, so the order of the members counts as well as their values.
    QCOMPARE(dumpJson(*merged), expected);
    // Files that were broken or only partly merged are deleted too, so they are not read again by
    // the next drain.
    QCOMPARE(entries(dir.path()), QStringList());
}

void TunnelFilesTest::drainKeepsFirstHundredProxyReports() {
    TempFolder home;
    ScopedEnv appdata("APPDATA", home.path().toUtf8());
    WindowsTunnelController controller(std::make_shared<FakeTunnelOs>());
    // Three files of 50 reports, named so that plain character order differs from number order.
    for (const QString& name : {u"t_9.json"_s, u"t_10.json"_s, u"t_100.json"_s}) {
        Json reports = Json::array();
        for (int i = 0; i < 50; ++i) {
            // Each report carries its file and position, which lets the checks below tell which
            // ones were kept.
            reports.push_back({{"file", toStd(name)}, {"i", i}});
        }
        home.write(u"Quorvia/telemetry/"_s + name, dumpJson(Json{{"proxy_reports", reports}}));
    }
    const auto merged = await(controller.drainTelemetry());
    QVERIFY(merged.has_value());
    const Json& proxies = (*merged)["proxy_reports"];
    QCOMPARE(proxies.size(), 100u);
    // In character order '1' comes before '9' and '.' before '0', giving t_10, t_100, t_9. The
    // first two fill the limit of 100, so t_9 adds no reports.
    QCOMPARE(proxies[0]["file"].get<std::string>(), std::string("t_10.json"));
    QCOMPARE(proxies[50]["file"].get<std::string>(), std::string("t_100.json"));
    QCOMPARE(proxies[99]["i"].get<int>(), 49);
    // t_9.json is deleted as well, although its 50 reports were over the limit and are dropped for
    // good.
    QCOMPARE(entries(home.file(u"Quorvia/telemetry"_s)), QStringList());
    QVERIFY(!await(controller.drainTelemetry()).has_value());
}

void TunnelFilesTest::drainDeletesOnlyListedFiles() {
    TempFolder dir;
    // The amounts 1, 100 and 1000 make the sum show which files were read: 1 means this one alone,
    // 1101 would mean all three.
    dir.write(u"t_1.json"_s, R"({"traffic":{"bytes_up":1}})");
    dir.write(u"t_1.json.tmp"_s, R"({"traffic":{"bytes_up":100}})"); // the engine is still writing it
    dir.write(u"sub/t_2.json"_s, R"({"traffic":{"bytes_up":1000}})");
    const auto merged = await(WindowsTunnelController::drainTelemetryDir(dir.path()));
    QVERIFY(merged.has_value());
    QCOMPARE((*merged)["traffic"]["bytes_up"].get<qint64>(), qint64(1));
    QCOMPARE(entries(dir.path()), QStringList{u"t_1.json.tmp"_s});
    // Subfolders are neither read nor emptied. This needs its own check, because entries does not
    // show them.
    QVERIFY(QFileInfo::exists(dir.file(u"sub/t_2.json"_s)));
}

QTEST_GUILESS_MAIN(TunnelFilesTest)
#include "test_tunnel_files.moc"
