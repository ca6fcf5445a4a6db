// The tunnel log: one stamped line per output line, ANSI escapes removed, bounded size; and the
// controller's behaviour that needs no child process.
#include "quorvia/core/state/app_store.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/core/tunnel/tunnel_controller.h"
#include "quorvia/platform/tunnel_os.h"
#include "tests/support/fake_platform.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

// An OS side that names the executables as on Windows.
std::shared_ptr<FakeTunnelOs> windowsNamedOs() {
    auto os = std::make_shared<FakeTunnelOs>();
    // With a fixed suffix the expected executable names are the same on whatever system runs the
    // tests.
    os->executableSuffix = u".exe"_s;
    return os;
}

// Loads the language through a small settings file; anything but English writes an empty object
// and so gets the default language. AppLocale is one instance for the whole process, so the choice
// lasts until the next call.
void useLanguage(AppLang lang) {
    TempFolder dir;
    dir.write(u"s.json"_s, lang == AppLang::en ? R"({"lang":"en"})" : "{}");
    AppLocale::instance().load(*AppStore::openNow(dir.file(u"s.json"_s)));
}

// Gives the error message of a task, or an empty string when it ends normally. The exception is
// turned into a value because a test cannot wait on a task that throws.
QCoro::Task<QString> failureOf(QCoro::Task<void> task) {
    try {
        co_await task;
    } catch (const TunnelError& e) {
        co_return e.message();
    }
    co_return QString();
}

} // namespace

// The tests call the controller directly and read its log text, its argument list and the fake
// system's kill counter; no engine is started. Expected log texts are in English, so the language
// is set once before all tests, and a test that changes it has to set it back.
class TunnelLogTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { useLanguage(AppLang::en); }
    void lines_data();
    void lines();
    void boundKeepsExactlyTheLastPart();
    void missingExecutableFailsBeforeAnything();
    void configureOperaWhileStopped();
    void engineArgumentsInOrder();
};

void TunnelLogTest::lines_data() {
    QTest::addColumn<QString>("chunk");
    QTest::addColumn<QString>("logged");
    QTest::newRow("plain line is stamped") << u"hello"_s << u"[13:05:09] hello\n"_s;
    QTest::newRow("own tag is kept unstamped") << u"[warn] x"_s << u"[warn] x\n"_s;
    // Escapes are removed before the tag is looked for; otherwise the line would begin with an
    // escape character and be stamped.
    QTest::newRow("colour then tag") << u"\x1B[31m[ERROR]\x1B[0m failed"_s << u"[ERROR] failed\n"_s;
    // WARN without brackets is ordinary text and gets a stamp. The two spaces inside the line are
    // kept.
    QTest::newRow("colour then text") << u"\x1B[1;33mWARN\x1B[0m  a"_s << u"[13:05:09] WARN  a\n"_s;
    // A lone CR ends a line, and CRLF does not produce an extra empty one. A line holding just a
    // colour reset is blank once the escape is gone, so it is dropped.
    QTest::newRow("CR, LF, CRLF and blanks") << u"a\rb\nc\r\n   \n\t\r\n\x1B[0m\nd"_s
                                             << u"[13:05:09] a\n[13:05:09] b\n[13:05:09] c\n[13:05:09] d\n"_s;
    QTest::newRow("white space trimmed") << u"   padded   "_s << u"[13:05:09] padded\n"_s;
    QTest::newRow("empty chunk") << QString() << QString();
    QTest::newRow("persian text") << u"خطا در شروع تونل: x"_s << u"[13:05:09] خطا در شروع تونل: x\n"_s;
}

void TunnelLogTest::lines() {
    QFETCH(QString, chunk);
    QFETCH(QString, logged);
    ManualClock clock(QDateTime(QDate(2026, 3, 1), QTime(13, 5, 9)));
    WindowsTunnelController controller(windowsNamedOs());
    // The clock is replaced before the first line is logged, which makes every expected stamp
    // 13:05:09.
    controller.clock = clock.clock();
    QSignalSpy lines(&controller, &WindowsTunnelController::logged);
    controller._log(chunk);
    QCOMPARE(controller.logs(), logged);
    // The signal carries each stored line once, as stored.
    QString signalled;
    for (const QList<QVariant>& line : lines) {
        // The signal carries a line without its line end, so one is added to compare with the
        // stored text. This also catches signals sent for dropped blank lines.
        signalled += line.at(0).toString() + u"\n"_s;
    }
    QCOMPARE(signalled, logged);
}

void TunnelLogTest::boundKeepsExactlyTheLastPart() {
    WindowsTunnelController controller(windowsNamedOs());
    // Lines of 100 characters; the 200th append passes 20000 characters.
    for (int i = 0; i < 199; ++i) {
        // The leading bracket tag keeps the controller from adding a stamp, so the length is
        // known: 7 for the tag and space, 92 for the text, 1 for the line end.
        controller._log(u"[%1] "_s.arg(i, 4, 10, QChar(u'0')) + QString(92, u'x'));
        QCOMPARE(controller.logs().size(), (i + 1) * 100);
    }
    // One chunk with two lines. The log stands at 19900, so they bring it to 20000 and then 20100,
    // past the bound, and the last 15000 characters are kept.
    controller._log(u"[0199] "_s + QString(92, u'y') + u"\n[0200] "_s + QString(92, u'z'));
    const QString all = controller.logs();
    QCOMPARE(all.size(), 15000);
    QVERIFY(all.endsWith(u"[0200] "_s + QString(92, u'z') + u"\n"_s));
    // A single long line: the kept part begins in the middle of an older line.
    controller._log(QString(5100, u'q'));
    // Stamp, text and line end make 11 + 5100 + 1 = 5112 characters, and 15000 + 5112 is over
    // 20000. The cut leaves 9888 characters of older text, which is 98 whole lines and 88
    // characters of another.
    QCOMPARE(controller.logs().size(), 15000);
    QVERIFY(controller.logs().endsWith(QString(5100, u'q') + u"\n"_s));
}

void TunnelLogTest::missingExecutableFailsBeforeAnything() {
    TempFolder base;
    QDir().mkpath(base.file(u"engine"_s));
    base.write(u"engine/tolva_engine.exe"_s, "x"); // sing-box.exe is missing
    auto os = windowsNamedOs();
    WindowsTunnelController controller(os);
    controller.baseDirOverride = base.path();
    useLanguage(AppLang::fa);
    const QString failure = await(failureOf(controller.start()));
    useLanguage(AppLang::en);
    QCOMPARE(failure, u"engine files missing"_s); // English in either language
    QCOMPARE(os->kills, 0);
    QVERIFY(controller.logs().contains(u"فایل\u200cهای موتور کنار برنامه پیدا نشد: "_s +
                                       QDir::toNativeSeparators(base.file(u"engine"_s))));
    QVERIFY(!controller.status());
}

void TunnelLogTest::configureOperaWhileStopped() {
    auto os = windowsNamedOs();
    WindowsTunnelController controller(os);
    await(controller.configureOpera(u"smart"_s, u"tolva_de_1"_s, true));
    QCOMPARE(controller.operaMode(), u"smart"_s);
    QCOMPARE(controller.operaProxy(), u"tolva_de_1"_s);
    QVERIFY(controller.operaAuto());
    // The text is compared from the closing bracket of the stamp on, since this test uses the real
    // clock.
    QVERIFY(controller.logs().endsWith(u"] Connection settings changed: mode=smart | server=tolva_de_1\n"_s));
    QCOMPARE(os->kills, 0);
    QVERIFY(!controller.status());
    QVERIFY(await(controller.prepare()));
    // stop() in any state, twice.
    await(controller.stop());
    await(controller.stop());
    // Nothing was ever started, yet the count goes from 0 to 2, so the kill does not depend on a
    // tunnel known to be running.
    QCOMPARE(os->kills, 2);
    QVERIFY(controller.logs().endsWith(u"] The tunnel and Windows proxy have been fully stopped\n"_s));
}

void TunnelLogTest::engineArgumentsInOrder() {
    TempFolder home;
    ScopedEnv appdata("APPDATA", home.path().toUtf8());
    WindowsTunnelController controller(windowsNamedOs());
    // The list before any setup: the defaults, with no permit, device or telemetry option.
    QCOMPARE(controller.engineArguments(), (QStringList{u"--engine"_s, u"--port=8899"_s,
                                                        u"--opera-mode=all"_s, u"--opera-proxy=auto_am"_s}));
    controller.reportDomains = true; // without a permit, domains are not asked for
    await(controller.configureOpera(u"direct"_s, u"p1"_s, true));
    await(controller.applyRuntime(u"d"_s, u"s"_s, u"{}"_s));
    const QString runtime = QDir::toNativeSeparators(home.file(u"Quorvia/runtime"_s));
    // The whole list is compared, so order counts too. An empty JSON object is enough as a permit
    // to bring in the file options and --require-lease, and the true passed to configureOpera adds
    // --opera-auto.
    QCOMPARE(controller.engineArguments(),
             (QStringList{u"--engine"_s, u"--port=8899"_s, u"--opera-mode=direct"_s, u"--opera-proxy=p1"_s,
                          u"--opera-auto"_s,
                          u"--runtime-config="_s + runtime + QDir::separator() + u"runtime.json"_s,
                          u"--device-file="_s + runtime + QDir::separator() + u"device.json"_s,
                          u"--telemetry-dir="_s + QDir::toNativeSeparators(home.file(u"Quorvia/telemetry"_s)),
                          u"--app-version=5.6.10"_s, u"--require-lease"_s, u"--report-domains"_s}));
    QCOMPARE(controller._engineExe(), QDir(controller.engineDir()).filePath(u"tolva_engine.exe"_s));
    QCOMPARE(controller._singBoxExe(), QDir(controller.engineDir()).filePath(u"sing-box.exe"_s));
}

QTEST_GUILESS_MAIN(TunnelLogTest)
#include "test_tunnel_log.moc"
