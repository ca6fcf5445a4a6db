// Protected device secrets: AES-GCM sealing, the key file when no secret service answers, and the
// Secret Service itself inside a private session bus with a keyring.
#include "quorvia/platform/data_protector.h"
#include "tests/support/test_env.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {
// 32 bytes make a 256-bit key, the one size gcmSeal accepts. The two keys differ so that opening
// with the wrong one can be tried.
const QByteArray kKeyA(32, 'a');
const QByteArray kKeyB(32, 'b');

// The short wait keeps the tests quick when the keychain does not answer, and it must stay well
// below the 4000 ms bound checked in keyFileWithoutSecretService().
DataProtectorOptions fileOptions() {
    DataProtectorOptions options;
    options.keychainTimeoutMs = 1500;
    return options;
}
} // namespace

// The first slots test the sealing functions with fixed keys. The others go through a protector,
// which has a key only after prepare() has been awaited. A new protector on the same folder or
// keyring entry plays the part of the next program start.
class DataProtectorTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sealAndOpen();
    void openRefusesForeignValues_data();
    void openRefusesForeignValues();
    void keyFileWithoutSecretService();
    void unwritableFolderGivesNoProtection();
    void keyringHoldsTheKey();
};

void DataProtectorTest::sealAndOpen() {
    const QString secret = u"s3cr3t-ü-سلام"_s;
    const auto sealed = gcmSeal(kKeyA, secret);
    QVERIFY(sealed);
    QVERIFY(sealed->startsWith(u"gcm1:"_s));
    QVERIFY(isProtectedForm(*sealed));
    QVERIFY(!sealed->contains(u"s3cr3t"_s));
    QCOMPARE(gcmOpen(kKeyA, *sealed), std::optional<QString>(secret));
    // GCM loses its protection if a nonce is used twice with one key, so sealing the same text
    // again must give a different value.
    QVERIFY(gcmSeal(kKeyA, secret) != sealed); // a fresh nonce every time
    QCOMPARE(gcmOpen(kKeyA, *gcmSeal(kKeyA, QString())), std::optional<QString>(QString()));
    // 16 bytes would be a valid AES-128 key, yet it is refused, so every sealed value uses the
    // same key size.
    QVERIFY(!gcmSeal(QByteArray(16, 'k'), secret)); // only 256-bit keys
}

void DataProtectorTest::openRefusesForeignValues_data() {
    const QString sealed = *gcmSeal(kKeyA, u"secret"_s);
    // The prefix "gcm1:" is five characters long; what follows is the Base64 payload.
    QByteArray blob = QByteArray::fromBase64(sealed.mid(5).toLatin1());
    // One flipped bit must make authentication fail. With a 16-byte tag at the end, the six
    // ciphertext bytes of "secret" stand at size - 22 to size - 17, so size - 20 hits the third of
    // them.
    blob[blob.size() - 20] = char(blob[blob.size() - 20] ^ 1);
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("stored");
    QTest::newRow("another key") << kKeyB << sealed;
    QTest::newRow("altered ciphertext") << kKeyA << (u"gcm1:"_s + QString::fromLatin1(blob.toBase64()));
    QTest::newRow("plain text") << kKeyA << u"secret"_s;
    // The payload is intact and the key is right; only the scheme name differs. The prefix must be
    // checked, not just skipped.
    QTest::newRow("windows scheme") << kKeyA << (u"dp1:"_s + sealed.mid(5));
    QTest::newRow("not base64") << kKeyA << u"gcm1:@@@@"_s;
    // "AAAA" decodes to three bytes, less than a nonce and tag need, so the length has to be
    // checked before the payload is split.
    QTest::newRow("too short") << kKeyA << u"gcm1:AAAA"_s;
}

void DataProtectorTest::openRefusesForeignValues() {
    QFETCH(QByteArray, key);
    QFETCH(QString, stored);
    QVERIFY(!gcmOpen(key, stored));
}

void DataProtectorTest::keyFileWithoutSecretService() {
    // A session bus address that leads nowhere: the keychain fails and the key file takes over.
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=/nonexistent/zentrel-bus"));
    TempFolder dir;
    auto protector = createDataProtector(dir.path(), fileOptions());
    // Until prepare() has run there is no key, and protect() returns nothing instead of passing
    // the plain text through.
    QVERIFY(!protector->ready());
    QVERIFY(!protector->protect(u"x"_s));
    QElapsedTimer timer;
    timer.start();
    await(protector->prepare());
    QVERIFY2(timer.elapsed() < 4000, "the keychain wait is bounded");
    QVERIFY(protector->ready());

    const QFileInfo keyFile(dir.file(u"secrets.key"_s));
    QVERIFY(keyFile.exists());
    // Owner read and write are masked out, and whatever remains, such as group, other or execute
    // rights, fails the test. Qt reports the current user's rights under the User flags as well as
    // Owner, so both pairs are removed.
    QCOMPARE(keyFile.permissions() &
                 ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
             QFile::Permissions());
    const auto sealed = protector->protect(u"device-secret-1"_s);
    QVERIFY(sealed && sealed->startsWith(u"gcm1:"_s));

    // The next start finds the same key; another data folder (another user) cannot open it.
    auto again = createDataProtector(dir.path(), fileOptions());
    await(again->prepare());
    QCOMPARE(again->unprotect(*sealed), std::optional<QString>(u"device-secret-1"_s));
    TempFolder otherUser;
    DataProtectorOptions fast = fileOptions();
    // Skips the keychain attempt, so these protectors do not each wait for the timeout.
    fast.keyFileOnly = true;
    auto other = createDataProtector(otherUser.path(), fast);
    await(other->prepare());
    QVERIFY(other->ready());
    QVERIFY(!other->unprotect(*sealed));

    // A damaged key file is replaced; values sealed under the old key no longer open.
    dir.write(u"secrets.key"_s, "garbage");
    auto damaged = createDataProtector(dir.path(), fast);
    await(damaged->prepare());
    QVERIFY(damaged->ready());
    // Replacing the key makes the protector usable again, but at a price: earlier values are lost,
    // and unprotect() has to report nothing for them.
    QVERIFY(!damaged->unprotect(*sealed));
}

void DataProtectorTest::unwritableFolderGivesNoProtection() {
    TempFolder dir;
    // A regular file stands where a parent folder is needed, so creating the data folder fails for
    // every user. Removing write permission would not stop root.
    dir.write(u"blocker"_s, "a file where the data folder should be");
    DataProtectorOptions options;
    options.keyFileOnly = true;
    auto protector = createDataProtector(dir.file(u"blocker/Quorvia"_s), options);
    await(protector->prepare());
    QVERIFY(!protector->ready());
    QVERIFY(!protector->protect(u"secret"_s));
    // The value is well formed, so the refusal comes from having no matching key, not from a bad
    // format.
    QVERIFY(!protector->unprotect(*gcmSeal(kKeyA, u"secret"_s)));
}

// Runs this executable again inside `dbus-run-session` with a freshly unlocked gnome-keyring, so
// that the Secret Service really answers; the child does the checks below.
void DataProtectorTest::keyringHoldsTheKey() {
    // The variable marks the inner run. This branch must return before the code that starts a
    // process, otherwise each child would start another one.
    if (qEnvironmentVariableIsSet("ZENTREL_KEYRING_CHILD")) {
        TempFolder dir;
        DataProtectorOptions options;
        // The process id keeps the entries of different runs apart in the keyring.
        options.keychainService = u"zentrel-test-"_s + QString::number(QCoreApplication::applicationPid());
        options.keychainTimeoutMs = 10000;
        auto protector = createDataProtector(dir.path(), options);
        await(protector->prepare());
        QVERIFY(protector->ready());
        QVERIFY2(!QFileInfo::exists(dir.file(u"secrets.key"_s)),
                 "the key lives in the keyring, not in a file");
        const auto sealed = protector->protect(u"kept-in-keyring"_s);
        QVERIFY(sealed);
        TempFolder otherFolder; // the same user on another start: the key comes from the keyring
        auto again = createDataProtector(otherFolder.path(), options);
        await(again->prepare());
        QCOMPARE(again->unprotect(*sealed), std::optional<QString>(u"kept-in-keyring"_s));

        // A key file of an earlier run without keyring moves into the keyring and stays usable.
        TempFolder earlier;
        DataProtectorOptions fileOnly = options;
        fileOnly.keyFileOnly = true;
        // The first service name already holds a key from the checks above. With a name of its
        // own, the keyring starts without one, so the key of the file has to be taken over.
        fileOnly.keychainService = options.keychainService + u"-moved"_s;
        auto old = createDataProtector(earlier.path(), fileOnly);
        await(old->prepare());
        const auto oldSealed = old->protect(u"from-file"_s);
        DataProtectorOptions moved = fileOnly;
        moved.keyFileOnly = false;
        auto now = createDataProtector(earlier.path(), moved);
        await(now->prepare());
        QCOMPARE(now->unprotect(*oldSealed), std::optional<QString>(u"from-file"_s));
        // The file goes away once its key is in the keyring, and the value sealed earlier still
        // opens, so the key was moved and not replaced.
        QVERIFY(!QFileInfo::exists(earlier.file(u"secrets.key"_s)));
        return;
    }
    const QString busRunner = QStandardPaths::findExecutable(u"dbus-run-session"_s);
    const QString keyring = QStandardPaths::findExecutable(u"gnome-keyring-daemon"_s);
    if (busRunner.isEmpty() || keyring.isEmpty()) {
        QSKIP("dbus-run-session or gnome-keyring-daemon is not installed");
    }
    TempFolder home;
    QVERIFY(QDir().mkpath(home.file(u"run"_s)));
    ::chmod(QFile::encodeName(home.file(u"run"_s)).constData(), 0700);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"ZENTREL_KEYRING_CHILD"_s, u"1"_s);
    // Home, data and runtime folders all point into the temporary folder, so the daemon builds a
    // new keyring there and leaves the user's own alone. The inherited bus address is removed as
    // well; dbus-run-session provides a new one.
    env.insert(u"HOME"_s, home.path());
    env.insert(u"XDG_DATA_HOME"_s, home.file(u"data"_s));
    env.insert(u"XDG_RUNTIME_DIR"_s, home.file(u"run"_s));
    env.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
    env.remove(u"XDG_CURRENT_DESKTOP"_s);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The first argument is the keyring daemon, the second this executable. The daemon reads the
    // unlock password from standard input. Exit code 3 is reserved for a daemon that does not
    // start, and exec makes the test's own exit code the one that is reported.
    const QString script = uR"(echo ZENTREL_BUS_UP
printf 'zentrel-test\n' | "$1" --unlock --components=secrets >/dev/null || exit 3
exec "$2" keyringHoldsTheKey)"_s;
    // The "sh" after the script fills $0, so the daemon's path becomes $1 and the executable $2.
    child.start(busRunner, {u"--"_s, u"sh"_s, u"-c"_s, script, u"sh"_s, keyring,
                            QCoreApplication::applicationFilePath()});
    QVERIFY(child.waitForStarted(5000));
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished(5000);
        QFAIL("the keyring child did not finish");
    }
    const QByteArray log = child.readAll();
    // The script prints this marker before anything else. If it is missing, the shell never ran,
    // which is a matter of the environment and leads to a skip, not a failure.
    if (!log.contains("ZENTREL_BUS_UP")) {
        QSKIP("no session bus could be started here");
    }
    if (child.exitCode() == 3) {
        QSKIP("gnome-keyring-daemon could not be started here");
    }
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, log.constData());
    // Exit code 0 alone is not enough, because a skipped test ends with it too. The PASS line
    // shows that the child really ran the checks.
    QVERIFY2(log.contains("PASS   : DataProtectorTest::keyringHoldsTheKey"), log.constData());
}

QTEST_GUILESS_MAIN(DataProtectorTest)
#include "test_data_protector.moc"
