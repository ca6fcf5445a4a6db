// The platform bridge (data folder, link opening, device signals) and the command runner.
#include "quorvia/platform/command_runner.h"
#include "quorvia/platform/platform_bridge.h"
#include "tests/support/fake_command_runner.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTest>

#include <stdexcept>
#include <sys/wait.h>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

// Checks the real platform bridge and command runner through what they hand on and answer. The
// bridge takes its signal reader, runner, opener and link service from outside, so each test
// passes a substitute for the part it watches and a null or do-nothing one where it needs none.
// The runner tests start real programs from /bin, and one looks in /proc, so they need a system
// that has both. await() finishes each task before its result is checked.
class ThrowingReader : public SignalReader {
public:
    QCoro::Task<DeviceSignals> read() override {
        throw std::runtime_error("no signals");
        // Never reached, but the co_return makes this a coroutine, so the exception travels in the
        // task to whoever awaits it instead of leaving the call itself.
        co_return DeviceSignals{};
    }
};

// The link is taken by value so that the coroutine keeps its own copy. The list is only pointed to
// and must outlive the task.
QCoro::Task<void> recordLink(QStringList* opened, QString url) {
    opened->append(url);
    co_return;
}

} // namespace

class PlatformTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void dataFolderFallsBack_data();
    void dataFolderFallsBack();
    void openUrlAcceptsOnlyWebLinks_data();
    void openUrlAcceptsOnlyWebLinks();
    void openLinkAnswersTheLinkService_data();
    void openLinkAnswersTheLinkService();
    void rundll32OpenerCommand();
    void deviceSignalsNeverThrow();
    void runnerGivesOutputAndExitCode();
    void runnerReportsMissingProgram();
    void runnerKillsAndReapsOnTimeout();
    void runnerUsesWorkingFolderAndNoShell();
};

void PlatformTest::dataFolderFallsBack_data() {
    QTest::addColumn<QString>("appData");
    QTest::addColumn<QString>("localAppData");
    QTest::addColumn<QString>("expected");
    QTest::newRow("APPDATA") << u"/r/roaming"_s << u"/r/local"_s << u"/r/roaming/Quorvia"_s;
    QTest::newRow("LOCALAPPDATA") << QString() << u"/r/local"_s << u"/r/local/Quorvia"_s;
    // The expected folder depends on the machine, so it is worked out from Qt's generic data
    // location.
    QTest::newRow("neither")
        << QString() << QString()
        << QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(u"Quorvia"_s);
}

void PlatformTest::dataFolderFallsBack() {
    QFETCH(QString, appData);
    QFETCH(QString, localAppData);
    QFETCH(QString, expected);
    // A null text becomes nullopt, which keeps a variable that is not set apart from one set to an
    // empty value.
    ScopedEnv a("APPDATA", appData.isNull() ? std::nullopt : std::optional(appData.toUtf8()));
    ScopedEnv l("LOCALAPPDATA", localAppData.isNull() ? std::nullopt : std::optional(localAppData.toUtf8()));
    ProcessCommandRunner runner;
    RealPlatformBridge bridge(nullptr, runner, [](QString) -> QCoro::Task<void> { co_return; });
    QCOMPARE(await(bridge.appDataDir()), expected);
    // Asking for the folder must not create it, so the made-up /r paths may not exist. A folder
    // under the home directory may already be there from normal use and is let through.
    QVERIFY(!QFileInfo::exists(expected) || expected.startsWith(QDir::homePath()));
}

void PlatformTest::openUrlAcceptsOnlyWebLinks_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opens");
    QTest::newRow("https") << u"https://example.org/a?b=c"_s << true;
    QTest::newRow("capital scheme") << u"HTTPS://example.org/"_s << true;
    // A bare IP address with a port is fine here; parseAdUrl's stricter rules for ad links are not
    // what openUrl follows.
    QTest::newRow("http") << u"http://127.0.0.1:8787/admin"_s << true;
    QTest::newRow("mail") << u"mailto:someone@example.org"_s << false;
    QTest::newRow("telegram app") << u"tg://resolve?domain=abc"_s << false;
    QTest::newRow("file") << u"file:///etc/passwd"_s << false;
    QTest::newRow("javascript") << u"javascript:alert(1)"_s << false;
    QTest::newRow("not a link") << u"just some words"_s << false;
    QTest::newRow("empty") << QString() << false;
    // A web scheme is not enough: the link also needs a host.
    QTest::newRow("no host") << u"https:///path"_s << false;
}

void PlatformTest::openUrlAcceptsOnlyWebLinks() {
    QFETCH(QString, url);
    QFETCH(bool, opens);
    QStringList opened;
    ProcessCommandRunner runner;
    // The lambda is no coroutine itself; it passes the list's address to recordLink as a
    // parameter, so the task does not rely on the lambda's captures.
    RealPlatformBridge bridge(nullptr, runner, [&opened](QString u) { return recordLink(&opened, u); });
    await(bridge.openUrl(url));
    QCOMPARE(opened.size(), opens ? 1 : 0);
    if (opens) {
        QCOMPARE(opened.first(), url);
    }
}

void PlatformTest::openLinkAnswersTheLinkService_data() {
    QTest::addColumn<QString>("service"); // none, takes, refuses, throws
    QTest::addColumn<bool>("taken");
    QTest::newRow("no service") << u"none"_s << false;
    QTest::newRow("taken") << u"takes"_s << true;
    QTest::newRow("refused") << u"refuses"_s << false;
    QTest::newRow("service throws") << u"throws"_s << false;
}

void PlatformTest::openLinkAnswersTheLinkService() {
    QFETCH(QString, service);
    QFETCH(bool, taken);
    QList<QUrl> handed;
    LinkService link;
    // For "none" the service stays default-constructed, which is the bridge without a link
    // service.
    if (service != u"none"_s) {
        link = [&handed, service](const QUrl& url) {
            // Recorded before the throw, so the "throws" row also shows that the service was asked
            // exactly once.
            handed << url;
            if (service == u"throws"_s) {
                throw std::runtime_error("no handler");
            }
            return service == u"takes"_s;
        };
    }
    ProcessCommandRunner runner;
    // The opener is left empty, so the openUrl calls below have to reach the link service.
    RealPlatformBridge bridge(nullptr, runner, {}, link);
    // Any scheme goes to the service, unchanged.
    const QUrl telegram(u"tg://resolve?domain=abc"_s);
    QCOMPARE(await(bridge.openLink(telegram)), taken);
    QCOMPARE(handed, service == u"none"_s ? QList<QUrl>() : QList<QUrl>{telegram});
    // Elsewhere than Windows, openUrl's web links go to the same service; other schemes do not.
    if (service == u"takes"_s) {
        await(bridge.openUrl(u"mailto:someone@example.org"_s));
        // The spaces around the link are gone by the time the service gets it, and the mailto link
        // before it adds nothing to the list.
        await(bridge.openUrl(u" https://example.org/a "_s));
        QCOMPARE(handed, (QList<QUrl>{telegram, QUrl(u"https://example.org/a"_s)}));
    }
}

void PlatformTest::rundll32OpenerCommand() {
    FakeCommandRunner runner;
    runner.script(u"rundll32"_s, FakeCommandRunner::output("ignored", 1));
    // The &, the quotes and the space would matter to a shell; the link must arrive as one
    // unchanged argument.
    const QString link = u"https://example.org/a?b=c&d='e f'"_s;
    await(rundll32Opener(runner)(link)); // a failing exit code is ignored
    QCOMPARE(runner.calls.size(), 1);
    QCOMPARE(runner.calls[0].program, u"rundll32"_s);
    QCOMPARE(runner.calls[0].args, (QStringList{u"url.dll,FileProtocolHandler"_s, link}));
    // Unlike a failing exit code, a program that did not start is an error the caller sees.
    runner.script(u"rundll32"_s, FakeCommandRunner::notStarted());
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(rundll32Opener(runner)(link)));
}

void PlatformTest::deviceSignalsNeverThrow() {
    ThrowingReader reader;
    ProcessCommandRunner runner;
    RealPlatformBridge bridge(&reader, runner, [](QString) -> QCoro::Task<void> { co_return; });
    // The reader's exception ends in the bridge, and the caller gets empty signals.
    QVERIFY(await(bridge.deviceSignals()).isEmpty());
}

void PlatformTest::runnerGivesOutputAndExitCode() {
    ProcessCommandRunner runner;
    // With no shell in between, $(c) is printed as it stands and "a b" stays one argument.
    CommandResult echo = await(runner.run(u"/bin/echo"_s, {u"a b"_s, u"$(c)"_s}, 5000));
    QVERIFY(echo.ok());
    QCOMPARE(echo.text(), u"a b $(c)\n"_s);
    // A program that ran and failed still counts as started, and its output is kept along with the
    // exit code 3.
    CommandResult failing = await(runner.run(u"/bin/sh"_s, {u"-c"_s, u"echo out; exit 3"_s}, 5000));
    QVERIFY(failing.started);
    QVERIFY(!failing.ok());
    QCOMPARE(failing.exitCode, 3);
    QCOMPARE(failing.output, QByteArray("out\n"));
}

void PlatformTest::runnerReportsMissingProgram() {
    ProcessCommandRunner runner;
    QElapsedTimer timer;
    timer.start();
    CommandResult missing = await(runner.run(u"/nonexistent/zentrel-no-such-program"_s, {}, 5000));
    QVERIFY(!missing.started);
    QVERIFY(!missing.ok());
    QVERIFY2(timer.elapsed() < 2000, "a missing program is reported at once, not after the limit");
}

void PlatformTest::runnerKillsAndReapsOnTimeout() {
    ProcessCommandRunner runner;
    QElapsedTimer timer;
    timer.start();
    // The child prints its pid so the test can check it is gone afterwards.
    CommandResult slow = await(runner.run(u"/bin/sh"_s, {u"-c"_s, u"echo $$; exec sleep 30"_s}, 300));
    QVERIFY(slow.started);
    QVERIFY(slow.timedOut);
    QVERIFY(!slow.ok());
    // Well under the 30 s sleep, so the runner did not wait for the child to end by itself.
    QVERIFY(timer.elapsed() < 5000);
    // Output written before the limit is still delivered. toInt gives 0 for text that is no
    // number, which the next check catches.
    const pid_t pid = slow.text().trimmed().toInt();
    QVERIFY(pid > 0);
    // A child that was killed but not waited for would keep its /proc entry as a zombie, so this
    // covers both steps.
    QVERIFY2(!QFileInfo::exists(u"/proc/%1"_s.arg(pid)), "the timed-out child was killed and reaped");
}

void PlatformTest::runnerUsesWorkingFolderAndNoShell() {
    TempFolder dir;
    ProcessCommandRunner runner;
    CommandResult pwd = await(runner.run(u"/bin/pwd"_s, {}, 5000, dir.path()));
    // Both paths are resolved first, since the temporary folder may be reached through a symbolic
    // link.
    QCOMPARE(QDir(pwd.text().trimmed()).canonicalPath(), QDir(dir.path()).canonicalPath());
    // Shell syntax in a program name is not interpreted.
    CommandResult injected = await(runner.run(u"/bin/echo; touch pwned"_s, {}, 5000, dir.path()));
    QVERIFY(!injected.started);
    QVERIFY(!QFile::exists(dir.file(u"pwned"_s)));
}

QTEST_GUILESS_MAIN(PlatformTest)
#include "test_platform.moc"
