// Start at login: the system's entries (the XDG autostart file, the Windows Run key's command)
// and the stored choice kept in step with them.
#include "quorvia/core/state/app_store.h"
#include "quorvia/core/state/desktop_options.h"
#include "quorvia/platform/login_item.h"
#include "tests/support/fake_platform.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

class StartAtLoginTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void runKeyCommandQuotesTheWindowsPath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("command");
        QTest::newRow("spaces") << u"C:/Program Files/zentrel/zentrel.exe"_s
                                << u"\"C:\\Program Files\\zentrel\\zentrel.exe\" --minimized"_s;
        QTest::newRow("native already") << u"D:\\Apps\\zentrel.exe"_s << u"\"D:\\Apps\\zentrel.exe\" --minimized"_s;
        QTest::newRow("non-latin user") << u"C:/Users/سارا/AppData/Local/zentrel/zentrel.exe"_s
                                        << u"\"C:\\Users\\سارا\\AppData\\Local\\zentrel\\zentrel.exe\" --minimized"_s;
    }
    void runKeyCommandQuotesTheWindowsPath() {
        QFETCH(QString, path);
        QFETCH(QString, command);
        QCOMPARE(windowsRunCommand(path), command);
    }

    void autostartExecLineQuotesThePath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << u"/opt/zentrel/zentrel"_s << u"Exec=\"/opt/zentrel/zentrel\" --minimized"_s;
        QTest::newRow("space") << u"/home/u/my apps/zentrel"_s << u"Exec=\"/home/u/my apps/zentrel\" --minimized"_s;
        // Reserved characters escaped inside the quotes, and the backslashes doubled once more
        // for the file's own string escapes.
        QTest::newRow("reserved") << u"/home/u/$x`y\"z\\w/zentrel"_s
                                  << u"Exec=\"/home/u/\\\\$x\\\\`y\\\\\"z\\\\\\\\w/zentrel\" --minimized"_s;
    }
    void autostartExecLineQuotesThePath() {
        QFETCH(QString, path);
        QFETCH(QString, exec);
        const QStringList lines = xdgAutostartEntry(path).split(u'\n');
        QVERIFY(lines.contains(exec));
        QVERIFY(lines.contains(u"Type=Application"_s));
        QCOMPARE(lines.first(), u"[Desktop Entry]"_s);
    }

    void autostartFileIsWrittenAndRemoved() {
        TempFolder config;
        ScopedEnv env("XDG_CONFIG_HOME", config.path().toUtf8());
        const QString file = config.file(u"autostart/zentrel.desktop"_s);
        QCOMPARE(xdgAutostartPath(), file);
        auto item = createLoginItem(u"/opt/zentrel/zentrel"_s);
        QVERIFY(!item->enabled());
        QVERIFY(item->setEnabled(false)); // nothing to remove
        QVERIFY(item->setEnabled(true));  // the autostart folder is made
        QVERIFY(item->enabled());
        QCOMPARE(QString::fromUtf8(config.read(u"autostart/zentrel.desktop"_s)), xdgAutostartEntry(u"/opt/zentrel/zentrel"_s));
        // Another program path (the client moved): not this program's entry until written again.
        auto moved = createLoginItem(u"/usr/bin/zentrel"_s);
        QVERIFY(!moved->enabled());
        QVERIFY(item->setEnabled(false));
        QVERIFY(!QFile::exists(file));
    }

    void theChoiceIsStoredOnlyWhenTheEntryChanged() {
        TempFolder dir;
        auto store = AppStore::openNow(dir.file(u"app_state.json"_s));
        FakeLoginItem item;
        QVERIFY(!startAtLogin(*store)); // off by default
        QVERIFY(await(setStartAtLogin(*store, &item, true)));
        QVERIFY(item.on);
        QVERIFY(startAtLogin(*store));
        QVERIFY(AppStore::openNow(dir.file(u"app_state.json"_s))->boolean(u"start_at_login"_s));

        item.fails = true;
        QVERIFY(!await(setStartAtLogin(*store, &item, false)));
        QVERIFY(startAtLogin(*store)); // unchanged: the entry is still there
        QVERIFY(!await(setStartAtLogin(*store, nullptr, false)));
        QVERIFY(startAtLogin(*store));
    }

    void atStartTheEntryFollowsTheStoredChoice() {
        TempFolder dir;
        auto store = AppStore::openNow(dir.file(u"app_state.json"_s));
        FakeLoginItem item;
        item.on = true; // left by an earlier choice the store no longer has
        syncStartAtLogin(*store, &item);
        QVERIFY(!item.on);
        await(store->put(u"start_at_login"_s, true));
        syncStartAtLogin(*store, &item);
        QVERIFY(item.on);
        const int before = item.changes;
        syncStartAtLogin(*store, &item); // written again each start: the path may have changed
        QCOMPARE(item.changes, before + 1);
    }
};

QTEST_GUILESS_MAIN(StartAtLoginTest)
#include "test_start_at_login.moc"
