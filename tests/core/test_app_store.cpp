// The state store and the language holder: reading damaged files, typed getters, writes.
#include "quorvia/core/state/app_store.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/platform/file_io.h"
#include "tests/support/test_env.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

// lstat reads the mode of the path itself, so a symlink is not followed. The mask keeps the nine
// permission bits and drops the file type. When lstat fails, the zeroed struct gives mode 0, which
// equals none of the modes expected below.
mode_t modeOf(const QString& path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

} // namespace

// Tests that need a store open it on a path in their own TempFolder, so files do not carry over.
// The language does: AppLocale::instance() is one object for the whole process, and Qt Test runs
// the slots in declared order, which is why the language tests load or set the language before
// they compare texts. openNow() returns the store directly, while open() and the writes are
// awaited.
class AppStoreTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void unreadableFileGivesEmptyStore_data();
    void unreadableFileGivesEmptyStore();
    void typedGetters_data();
    void typedGetters();
    void mapIsACopy();
    void putKeepsUnknownKeysAndOrder();
    void putAllRemovesAndSetsInOneWrite();
    void firstPutCreatesFolder();
    void startTightensAnEarlierDataFolder();
    void backToBackPutsEndAtLatest();
    void writeFailureKeepsMemoryAndRetries();
    void languageLoadAndSet_data();
    void languageLoadAndSet();
    void setSameLanguageDoesNothing();
    void trCountTexts();
    void dateTimeTexts_data();
    void dateTimeTexts();
};

// Two kinds of damage: valid JSON whose top level is not an object (array, text, number), and
// bytes that are not valid JSON. In the truncated row "lang" is complete before the cut, yet
// nothing of it may be kept. The deep nesting row opens 100000 arrays, which would cost a
// recursive parser at least one stack frame per level.
void AppStoreTest::unreadableFileGivesEmptyStore_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("array") << QByteArray("[1,2]");
    QTest::newRow("text") << QByteArray("\"lang\"");
    QTest::newRow("number") << QByteArray("42");
    QTest::newRow("truncated") << QByteArray(R"({"lang":"en","gmail":"a)");
    QTest::newRow("not json") << QByteArray("<html></html>");
    QTest::newRow("invalid utf-8") << QByteArray("{\"lang\":\"\xff\xfe\"}");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("deep nesting") << QByteArray(100000, '[');
}

void AppStoreTest::unreadableFileGivesEmptyStore() {
    QFETCH(QByteArray, content);
    TempFolder dir;
    dir.write(u"app_state.json"_s, content);
    auto store = await(AppStore::open(dir.file(u"app_state.json"_s)));
    QVERIFY(store->values().is_object());
    QCOMPARE(store->values().size(), 0u);
    await(store->put(u"opera_mode"_s, Json("smart")));
    QCOMPARE(dir.read(u"app_state.json"_s), QByteArray(R"({"opera_mode":"smart"})"));
}

void AppStoreTest::typedGetters_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<bool>("proxyAuto");
    QTest::newRow("absent") << QByteArray("{}") << u"fa"_s << true;
    // Values are not converted: the number 5 is no text and the text "false" is no boolean, so
    // both getters return the fallbacks that the test passes, fa and true.
    QTest::newRow("wrong types") << QByteArray(R"({"lang":5,"proxy_auto":"false"})") << u"fa"_s << true;
    QTest::newRow("set") << QByteArray(R"({"lang":"en","proxy_auto":false})") << u"en"_s << false;
}

void AppStoreTest::typedGetters() {
    QFETCH(QByteArray, content);
    QFETCH(QString, lang);
    QFETCH(bool, proxyAuto);
    TempFolder dir;
    dir.write(u"s.json"_s, content);
    auto store = AppStore::openNow(dir.file(u"s.json"_s));
    QCOMPARE(store->string(u"lang"_s, u"fa"_s), lang);
    QCOMPARE(store->boolean(u"proxy_auto"_s, true), proxyAuto);
}

void AppStoreTest::mapIsACopy() {
    TempFolder dir;
    dir.write(u"s.json"_s, R"({"cache":"text","device_secrets":{"a":"x"}})");
    auto store = AppStore::openNow(dir.file(u"s.json"_s));
    QCOMPARE(dumpJson(store->map(u"cache"_s)), QByteArray("{}"));
    Json secrets = store->map(u"device_secrets"_s);
    secrets["b"] = "y";
    // The key added above went into the caller's copy; changing the store takes a put.
    QCOMPARE(store->map(u"device_secrets"_s).size(), 1u);
}

void AppStoreTest::putKeepsUnknownKeysAndOrder() {
    TempFolder dir;
    dir.write(u"s.json"_s, R"({"zz_future":{"k":[1,2]},"lang":"en","aa":1})");
    auto store = AppStore::openNow(dir.file(u"s.json"_s));
    // A null value removes the key. Here "lang" leaves the middle of the document, the getter goes
    // back to its fallback, and the later "gmail" is appended after "aa", while "zz_future" stays
    // first with its nested content untouched.
    await(store->put(u"lang"_s, Json()));
    QCOMPARE(store->string(u"lang"_s, u"fa"_s), u"fa"_s);
    await(store->put(u"gmail"_s, Json("someone")));
    QCOMPARE(dir.read(u"s.json"_s), QByteArray(R"({"zz_future":{"k":[1,2]},"aa":1,"gmail":"someone"})"));
    QVERIFY(!QFile::exists(dir.file(u"s.json.tmp"_s)));
}

void AppStoreTest::putAllRemovesAndSetsInOneWrite() {
    TempFolder dir;
    dir.write(u"s.json"_s, R"({"gmail":"a","cache":{"x":1}})");
    auto store = AppStore::openNow(dir.file(u"s.json"_s));
    await(store->putAll({{u"gmail"_s, Json()}, {u"last_account"_s, Json("a")}}));
    QCOMPARE(dir.read(u"s.json"_s), QByteArray(R"({"cache":{"x":1},"last_account":"a"})"));
}

void AppStoreTest::firstPutCreatesFolder() {
    TempFolder dir;
    const QString path = dir.file(u"Quorvia/deeper/app_state.json"_s);
    auto store = AppStore::openNow(path);
    // With umask 022 a plainly created folder would get 0755 and a file 0644, so the 0700 and 0600
    // expected below have to come from modes the store sets itself. The umask belongs to the
    // process and is therefore restored right after the writes.
    const mode_t umaskBefore = ::umask(022);
    await(store->put(u"lang"_s, Json("en")));
    await(store->put(u"gmail"_s, Json("a")));
    ::umask(umaskBefore);
    QCOMPARE(dir.read(u"Quorvia/deeper/app_state.json"_s), QByteArray(R"({"lang":"en","gmail":"a"})"));
    // The account and the cached permit are for the user's eyes only.
    QCOMPARE(modeOf(dir.file(u"Quorvia"_s)), mode_t(0700));
    QCOMPARE(modeOf(dir.file(u"Quorvia/deeper"_s)), mode_t(0700));
    QCOMPARE(modeOf(path), mode_t(0600));
}

void AppStoreTest::startTightensAnEarlierDataFolder() {
    TempFolder dir;
    const QString data = dir.file(u"Quorvia"_s);
    dir.write(u"Quorvia/app_state.json"_s, "{}");
    dir.write(u"Quorvia/runtime/device.json"_s, "{}");
    dir.write(u"Quorvia/backend/account.sqlite-wal"_s, "");
    dir.write(u"outside.txt"_s, "");
    const auto chmodTo = [&](const QString& name, mode_t mode) {
        ::chmod(QFile::encodeName(dir.file(name)).constData(), mode);
    };
    // Modes are set explicitly because those of freshly written files depend on the umask. The
    // expected result is the old mode with the group and other bits cleared: 0775 becomes 0700,
    // 0664 becomes 0600, and 0744 becomes 0700 because the owner's execute bit stays.
    chmodTo(u"Quorvia"_s, 0755);
    chmodTo(u"Quorvia/runtime"_s, 0775);
    chmodTo(u"Quorvia/app_state.json"_s, 0644);
    chmodTo(u"Quorvia/runtime/device.json"_s, 0664);
    chmodTo(u"Quorvia/backend/account.sqlite-wal"_s, 0744);
    chmodTo(u"outside.txt"_s, 0644);
    // A link inside the folder is left alone, and so is what it points at.
    QVERIFY(QFile::link(dir.file(u"outside.txt"_s), dir.file(u"Quorvia/link"_s)));

    QVERIFY(makePrivateDataFolder(data));
    QCOMPARE(modeOf(data), mode_t(0700));
    QCOMPARE(modeOf(dir.file(u"Quorvia/runtime"_s)), mode_t(0700));
    QCOMPARE(modeOf(dir.file(u"Quorvia/backend"_s)), mode_t(0700));
    QCOMPARE(modeOf(dir.file(u"Quorvia/app_state.json"_s)), mode_t(0600));
    QCOMPARE(modeOf(dir.file(u"Quorvia/runtime/device.json"_s)), mode_t(0600));
    QCOMPARE(modeOf(dir.file(u"Quorvia/backend/account.sqlite-wal"_s)), mode_t(0700));
    // chmod follows links, so tightening the link by its path would have turned this file's 0644
    // into 0600.
    QCOMPARE(modeOf(dir.file(u"outside.txt"_s)), mode_t(0644));

    // A first start creates it owner-only.
    QVERIFY(makePrivateDataFolder(dir.file(u"fresh/Quorvia"_s)));
    QCOMPARE(modeOf(dir.file(u"fresh/Quorvia"_s)), mode_t(0700));
}

void AppStoreTest::backToBackPutsEndAtLatest() {
    TempFolder dir;
    auto store = AppStore::openNow(dir.file(u"s.json"_s));
    // Started without waiting: both writes are in flight from the caller's point of view.
    auto first = store->put(u"opera_mode"_s, Json("smart"));
    // Both puts set the same key, so the order of the writes decides what is on disk. The later
    // call must win even though nobody waited for the first.
    auto second = store->put(u"opera_mode"_s, Json("direct"));
    await(std::move(first));
    await(std::move(second));
    QCOMPARE(dir.read(u"s.json"_s), QByteArray(R"({"opera_mode":"direct"})"));
    QCOMPARE(AppStore::openNow(dir.file(u"s.json"_s))->string(u"opera_mode"_s), u"direct"_s);
}

void AppStoreTest::writeFailureKeepsMemoryAndRetries() {
    if (::geteuid() == 0) {
        // root ignores folder permissions; make the target path a folder instead.
        TempFolder dir;
        // A folder at the target path cannot be replaced by a file, so the write fails for root as
        // well.
        QDir().mkpath(dir.file(u"s.json"_s));
        auto store = AppStore::openNow(dir.file(u"s.json"_s));
        await(store->put(u"lang"_s, Json("en")));
        QVERIFY(!store->lastFlushOk());
        QCOMPARE(store->string(u"lang"_s), u"en"_s);
        QDir(dir.file(u"s.json"_s)).removeRecursively();
        // This put names just "gmail", yet the file must also receive "lang" from the failed
        // attempt: a write covers the whole state in memory, not the changed key.
        await(store->put(u"gmail"_s, Json("b")));
        QVERIFY(store->lastFlushOk());
        QCOMPARE(dir.read(u"s.json"_s), QByteArray(R"({"lang":"en","gmail":"b"})"));
        return;
    }
    TempFolder dir;
    QDir().mkpath(dir.file(u"ro"_s));
    ::chmod(QFile::encodeName(dir.file(u"ro"_s)).constData(), 0500);
    // Mode 0500 on the folder allows entering and listing but not creating files, so opening finds
    // no file and the put after it cannot write.
    auto store = AppStore::openNow(dir.file(u"ro/s.json"_s));
    await(store->put(u"lang"_s, Json("en")));
    QVERIFY(!store->lastFlushOk());
    QCOMPARE(store->string(u"lang"_s), u"en"_s);
    ::chmod(QFile::encodeName(dir.file(u"ro"_s)).constData(), 0700);
    await(store->put(u"gmail"_s, Json("b")));
    QCOMPARE(dir.read(u"ro/s.json"_s), QByteArray(R"({"lang":"en","gmail":"b"})"));
}

void AppStoreTest::languageLoadAndSet_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("english");
    QTest::newRow("en") << QByteArray(R"({"lang":"en"})") << true;
    // The match is exact: "EN" and "english" do not count as English, and neither does a wrong
    // type or a missing key. These cases give Persian.
    QTest::newRow("EN") << QByteArray(R"({"lang":"EN"})") << false;
    QTest::newRow("english") << QByteArray(R"({"lang":"english"})") << false;
    QTest::newRow("number") << QByteArray(R"({"lang":1})") << false;
    QTest::newRow("absent") << QByteArray("{}") << false;
}

void AppStoreTest::languageLoadAndSet() {
    QFETCH(QByteArray, content);
    QFETCH(bool, english);
    TempFolder dir;
    dir.write(u"s.json"_s, content);
    auto store = AppStore::openNow(dir.file(u"s.json"_s));
    AppLocale::instance().load(*store);
    QCOMPARE(AppLocale::instance().lang() == AppLang::en, english);
    QCOMPARE(AppLocale::instance().direction(), english ? Qt::LeftToRight : Qt::RightToLeft);
    QCOMPARE(quorvia::tr(u"Connect"_s, u"اتصال"_s), english ? u"Connect"_s : u"اتصال"_s);
}

void AppStoreTest::setSameLanguageDoesNothing() {
    TempFolder dir;
    auto store = AppStore::openNow(dir.file(u"s.json"_s));
    // Loading from a store without a file gives Persian, so the set(fa) below asks for the
    // language already in use: no signal, no write.
    AppLocale::instance().load(*store);
    QSignalSpy spy(&AppLocale::instance(), &AppLocale::changed);
    await(AppLocale::instance().set(AppLang::fa, *store));
    QCOMPARE(spy.count(), 0);
    QVERIFY(!QFile::exists(dir.file(u"s.json"_s)));

    // The listeners run before the write starts: the file still lacks the new value then.
    QByteArray seenOnDisk = "unset";
    auto conn = connect(&AppLocale::instance(), &AppLocale::changed, this,
                        [&] { seenOnDisk = dir.read(u"s.json"_s); });
    await(AppLocale::instance().set(AppLang::en, *store));
    // The lambda holds references to locals, but its receiver is the test object, which outlives
    // this function. Left connected, it would run on dangling references when a later test changes
    // the language.
    disconnect(conn);
    QCOMPARE(spy.count(), 1);
    // An empty result, not "unset", shows that the listener ran and found nothing on disk.
    QCOMPARE(seenOnDisk, QByteArray());
    QCOMPARE(dir.read(u"s.json"_s), QByteArray(R"({"lang":"en"})"));
    // Puts the shared language back for the tests that follow.
    await(AppLocale::instance().set(AppLang::fa, *store));
}

void AppStoreTest::trCountTexts() {
    TempFolder dir;
    auto store = AppStore::openNow(dir.file(u"s.json"_s));
    await(AppLocale::instance().set(AppLang::en, *store));
    QCOMPARE(trCount(1), u"1 day"_s);
    QCOMPARE(trCount(0), u"0 days"_s);
    QCOMPARE(trCount(2), u"2 days"_s);
    QCOMPARE(trCount(-1), u"-1 days"_s);
    await(AppLocale::instance().set(AppLang::fa, *store));
    // Persian has one form for both counts. U+2068 and U+2069 isolate the number, so its digits
    // cannot disturb the order of the surrounding right-to-left text.
    QCOMPARE(trCount(2), u"\u20682\u2069 روز"_s);
    QCOMPARE(trCount(1), u"\u20681\u2069 روز"_s);
}

// Persian dates in the Solar Hijri calendar, across its year's start (Nowruz) and the Gregorian
// year's; English in the Gregorian one. The time is the one the value holds (no zone shift).
void AppStoreTest::dateTimeTexts_data() {
    QTest::addColumn<QDateTime>("at");
    QTest::addColumn<QString>("en");
    QTest::addColumn<QString>("fa");
    const auto at = [](int y, int m, int d, int h, int min) {
        return QDateTime(QDate(y, m, d), QTime(h, min), QTimeZone::utc());
    };
    // Day, year and time are isolated one by one, each being a left-to-right piece within a
    // right-to-left sentence. The digits stay Latin.
    const auto fa = [](const char* day, const QString& month, const char* year, const char* time) {
        return isolated(QString::fromLatin1(day)) + u" "_s + month + u" "_s + isolated(QString::fromLatin1(year)) +
               u"، ساعت "_s + isolated(QString::fromLatin1(time));
    };
    QTest::newRow("2 Jan 2027: 12 Dey 1405") << at(2027, 1, 2, 16, 18) << u"2 Jan 2027, 16:18"_s
                                             << fa("12", u"دی"_s, "1405", "16:18");
    QTest::newRow("Nowruz: 1 Farvardin 1405") << at(2026, 3, 21, 0, 0) << u"21 Mar 2026, 00:00"_s
                                              << fa("1", u"فروردین"_s, "1405", "00:00");
    QTest::newRow("the day before: 29 Esfand 1404") << at(2026, 3, 20, 23, 59) << u"20 Mar 2026, 23:59"_s
                                                    << fa("29", u"اسفند"_s, "1404", "23:59");
    // 20 March is 30 Esfand here but 29 Esfand in the row above, because 1403 is a leap year and
    // 1404 is not. A fixed offset between the calendars would fail one of the two.
    QTest::newRow("leap year's last day: 30 Esfand 1403") << at(2025, 3, 20, 9, 5) << u"20 Mar 2025, 09:05"_s
                                                          << fa("30", u"اسفند"_s, "1403", "09:05");
    // The first six Persian months have 31 days each: 186 days after 21 March is 23 September.
    QTest::newRow("1 Mehr 1405") << at(2026, 9, 23, 12, 0) << u"23 Sep 2026, 12:00"_s
                                 << fa("1", u"مهر"_s, "1405", "12:00");
}

void AppStoreTest::dateTimeTexts() {
    QFETCH(QDateTime, at);
    QFETCH(QString, en);
    QFETCH(QString, fa);
    TempFolder dir;
    auto store = AppStore::openNow(dir.file(u"s.json"_s));
    await(AppLocale::instance().set(AppLang::en, *store));
    QCOMPARE(formatDateTime(at), en);
    await(AppLocale::instance().set(AppLang::fa, *store));
    QCOMPARE(formatDateTime(at), fa);
}

QTEST_GUILESS_MAIN(AppStoreTest)
#include "test_app_store.moc"
