// Device identity: the installation id, the hardware-signal parsers and both signal readers.
#include "quorvia/core/account/account_controller.h"
#include "quorvia/platform/signal_reader.h"
#include "tests/support/fake_command_runner.h"
#include "tests/support/test_env.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {
// Recorded shapes of the two Windows outputs (CRLF line ends, blank lines around the value).
const QByteArray kPowershellUuid = "\r\n4C4C4544-0044-4810-8052-B4C04F564433\r\n\r\n\r\n";
const QByteArray kRegGuid = "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\r\n"
                            "    MachineGuid    REG_SZ    6f1c3f0e-9a7b-4d2b-8e3c-2b1e7d9c4a55\r\n\r\n";
} // namespace

// QtTest runs these private slots in the order they are declared and feeds a slot from the one
// with the same name plus _data. The reader tests build their own runner and reader, so no cached
// read passes from one test to the next.
class DeviceIdentityTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void deviceIdShape();
    void placeholderIds_data();
    void placeholderIds();
    void parseSignals_data();
    void parseSignals();
    void readerRunsBothCommandsAtOnce();
    void readerCachesAFoundRead();
    void readerBacksOffAfterEmptyRead();
    void readerSharesOneReadInFlight();
    void posixReaderReadsMachineId();
};

// With 200 ids of 20 digits the sample holds 4,000 digits, so a digit that never turns up means a
// skewed generator and not bad luck. A repeated id would leave the set below 200.
void DeviceIdentityTest::deviceIdShape() {
    QSet<QString> ids;
    QSet<QChar> digitsSeen;
    static const QRegularExpression shape(u"^WIN-[0-9A-F]{20}$"_s);
    for (int i = 0; i < 200; ++i) {
        const QString id = generateDeviceId(u"WIN-"_s);
        QCOMPARE(id.size(), 24);
        QVERIFY2(shape.match(id).hasMatch(), qPrintable(id));
        ids.insert(id);
        // mid(4) skips the prefix; its W, I, N and hyphen would otherwise enter the set and push
        // the count past 16.
        for (const QChar c : id.mid(4)) {
            digitsSeen.insert(c);
        }
    }
    QCOMPARE(ids.size(), 200);
    QCOMPARE(digitsSeen.size(), 16); // every digit 0-F turns up
}

void DeviceIdentityTest::placeholderIds_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("placeholder");
    // This id has nine different digits, so counting symbols cannot expose it; it has to be
    // matched as a known value.
    QTest::newRow("known firmware default") << u"03000200-0400-0500-0006-000700080009"_s << true;
    QTest::newRow("known default, upper case, spaces")
        << u"  00020003-0004-0005-0006-000700080009 "_s << true;
    QTest::newRow("known vm default") << u"12345678-1234-5678-90AB-CDDEEFAABBCC"_s << true;
    QTest::newRow("all zeros") << u"00000000-0000-0000-0000-000000000000"_s << true;
    QTest::newRow("only F") << u"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"_s << true;
    // This row and the next mark the boundary: three different digits are too few for a real id,
    // four are enough.
    QTest::newRow("three symbols") << u"01200120-0120-0120-0120-012001200120"_s << true;
    QTest::newRow("four symbols") << u"01230123-0123-0123-0123-012301230123"_s << false;
    QTest::newRow("ten distinct digits") << u"01234567-8901-2345-6789-012345678901"_s << false;
    QTest::newRow("real uuid") << u"4C4C4544-0044-4810-8052-B4C04F564433"_s << false;
}

void DeviceIdentityTest::placeholderIds() {
    QFETCH(QString, id);
    QFETCH(bool, placeholder);
    QCOMPARE(isConstantHardwareId(id), placeholder);
}

void DeviceIdentityTest::parseSignals_data() {
    QTest::addColumn<QByteArray>("powershell");
    QTest::addColumn<QByteArray>("reg");
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<QString>("guid");
    QTest::newRow("both recorded outputs")
        << kPowershellUuid << kRegGuid << u"4C4C4544-0044-4810-8052-B4C04F564433"_s
        << u"6f1c3f0e-9a7b-4d2b-8e3c-2b1e7d9c4a55"_s;
    QTest::newRow("nothing") << QByteArray() << QByteArray() << QString() << QString();
    // A dropped signal must not take the other with it: the zero UUID goes, the GUID stays.
    QTest::newRow("zero uuid, placeholder-free guid")
        << QByteArray("00000000-0000-0000-0000-000000000000\r\n") << kRegGuid << QString()
        << u"6f1c3f0e-9a7b-4d2b-8e3c-2b1e7d9c4a55"_s;
    // Blank lines before the value are skipped, as in the recorded output, but the first line with
    // text decides. The well-formed UUID on the second line is not searched for, so this row finds
    // nothing.
    QTest::newRow("first line is an error text")
        << QByteArray("Get-CimInstance : Access denied\r\n4C4C4544-0044-4810-8052-B4C04F564433\r\n")
        << QByteArray() << QString() << QString();
    QTest::newRow("uuid too short") << QByteArray("4C4C-4544\n") << QByteArray() << QString() << QString();
    QTest::newRow("uuid with other letters")
        << QByteArray("4C4C4544-0044-4810-8052-B4C04F56443Z\n") << QByteArray() << QString() << QString();
    QTest::newRow("reg value missing")
        << QByteArray()
        << QByteArray("ERROR: The system was unable to find the specified registry key or value.\r\n")
        << QString() << QString();
    // The value has the right shape, so it is the placeholder rule that drops it: that rule holds
    // for the registry GUID too.
    QTest::newRow("reg guid of one symbol")
        << QByteArray() << QByteArray("    MachineGuid    REG_SZ    ffffffff-ffff-ffff-ffff-ffffffffffff\r\n")
        << QString() << QString();
}

void DeviceIdentityTest::parseSignals() {
    QFETCH(QByteArray, powershell);
    QFETCH(QByteArray, reg);
    QFETCH(QString, uuid);
    QFETCH(QString, guid);
    const DeviceSignals found = parseWindowsSignals(QString::fromUtf8(powershell), QString::fromUtf8(reg));
    QCOMPARE(found.value(u"bios_uuid"_s), uuid);
    QCOMPARE(found.value(u"machine_guid"_s), guid);
    // value() gives an empty string for a missing key, so the two checks above cannot tell a
    // missing signal from an empty one. The size can: a signal that was not found must have no
    // entry at all.
    QCOMPARE(found.size(), int(!uuid.isEmpty()) + int(!guid.isEmpty()));
}

void DeviceIdentityTest::readerRunsBothCommandsAtOnce() {
    FakeCommandRunner runner;
    runner.script(u"powershell"_s, FakeCommandRunner::output(kPowershellUuid), 50);
    runner.script(u"reg"_s, FakeCommandRunner::output(kRegGuid), 50);
    WindowsSignalReader reader(runner);
    const DeviceSignals found = await(reader.read());
    QCOMPARE(found.size(), 2);
    // The peak reaches 2 only when the second command starts while the first is still running; one
    // after the other would leave it at 1.
    QCOMPARE(runner.maxInFlight, 2);
    QCOMPARE(runner.calls.size(), 2);
    QCOMPARE(runner.calls[0].program, u"powershell"_s);
    QCOMPARE(runner.calls[0].args, (QStringList{u"-NoProfile"_s, u"-NonInteractive"_s, u"-Command"_s,
                                                u"(Get-CimInstance Win32_ComputerSystemProduct).UUID"_s}));
    // As the commands overlap, the longer limit of 12 s bounds the wait, not the 20 s that both
    // limits add up to.
    QCOMPARE(runner.calls[0].timeoutMs, 12000);
    QCOMPARE(runner.calls[1].program, u"reg"_s);
    QCOMPARE(runner.calls[1].args, (QStringList{u"query"_s, u"HKLM\\SOFTWARE\\Microsoft\\Cryptography"_s,
                                                u"/v"_s, u"MachineGuid"_s}));
    QCOMPARE(runner.calls[1].timeoutMs, 8000);
    QVERIFY(runner.calls[0].workingDir.isEmpty());
}

void DeviceIdentityTest::readerCachesAFoundRead() {
    FakeCommandRunner runner;
    // PowerShell hangs past its limit, reg fails: the read goes on with what it has.
    runner.script(u"powershell"_s, FakeCommandRunner::timedOut());
    runner.script(u"reg"_s, FakeCommandRunner::output(kRegGuid));
    WindowsSignalReader reader(runner);
    DeviceSignals found = await(reader.read());
    QCOMPARE(found.keys(), QStringList{u"machine_guid"_s});
    // From here reg would fail, so a second read that still returns the GUID must come from the
    // cache. One signal out of two is enough for a read to be kept, and the UUID that timed out is
    // not asked for again.
    runner.script(u"reg"_s, FakeCommandRunner::notStarted());
    found = await(reader.read());
    QCOMPARE(found.keys(), QStringList{u"machine_guid"_s});
    QCOMPARE(runner.calls.size(), 2);

    // A failing exit code counts as empty output, even when the program printed something.
    FakeCommandRunner failing;
    // This is the same text that gave a GUID above; the exit code of 1 is the one difference for
    // reg. PowerShell is not scripted here and adds nothing.
    failing.script(u"reg"_s, FakeCommandRunner::output(kRegGuid, 1));
    WindowsSignalReader other(failing);
    QVERIFY(await(other.read()).isEmpty());
}

void DeviceIdentityTest::readerBacksOffAfterEmptyRead() {
    FakeCommandRunner runner; // nothing scripted: neither program starts
    ManualClock clock;
    // The reader takes its time from the clock passed in, so the test can skip minutes without
    // waiting.
    WindowsSignalReader reader(runner, clock.clock());
    QVERIFY(await(reader.read()).isEmpty());
    QCOMPARE(runner.calls.size(), 2);
    // Five minutes after the empty read the reader still answers empty without starting a command,
    // so the count stays at 2.
    clock.advanceSecs(5 * 60);
    QVERIFY(await(reader.read()).isEmpty());
    QCOMPARE(runner.calls.size(), 2);
    // Now 11 minutes have passed since the empty read and both commands run again, 2 + 2 = 4
    // calls. The pause therefore ends somewhere after 5 and by 11 minutes.
    clock.advanceSecs(6 * 60);
    runner.script(u"powershell"_s, FakeCommandRunner::output(kPowershellUuid));
    QCOMPARE(await(reader.read()).value(u"bios_uuid"_s), u"4C4C4544-0044-4810-8052-B4C04F564433"_s);
    QCOMPARE(runner.calls.size(), 4);
}

namespace {
// The coroutine keeps copies of the two pointers, not of what they point to, so the reader and the
// result must outlive the task.
QCoro::Task<void> readInto(WindowsSignalReader* reader, DeviceSignals* out) {
    *out = co_await reader->read();
}
QCoro::Task<void> readTwice(WindowsSignalReader* reader, DeviceSignals* a, DeviceSignals* b) {
    // A QCoro task starts running when it is called, so both reads are under way before the first
    // co_await. Awaiting the first before calling the second would test the cache instead of the
    // sharing.
    QCoro::Task<void> first = readInto(reader, a);
    QCoro::Task<void> second = readInto(reader, b);
    co_await std::move(first);
    co_await std::move(second);
}
} // namespace

void DeviceIdentityTest::readerSharesOneReadInFlight() {
    FakeCommandRunner runner;
    runner.script(u"powershell"_s, FakeCommandRunner::output(kPowershellUuid), 30);
    runner.script(u"reg"_s, FakeCommandRunner::output(kRegGuid), 30);
    WindowsSignalReader reader(runner);
    DeviceSignals a;
    DeviceSignals b;
    await(readTwice(&reader, &a, &b));
    // Two separate reads would have made four calls.
    QCOMPARE(runner.calls.size(), 2);
    QCOMPARE(a.size(), 2);
    QVERIFY(a == b);
}

void DeviceIdentityTest::posixReaderReadsMachineId() {
    TempFolder root;
    root.write(u"etc/machine-id"_s, "0123456789abcdef0123456789abcdef\n");
    root.write(u"sys/class/dmi/id/product_uuid"_s, "00000000-0000-0000-0000-000000000000\n");
    // The root folder replaces "/", so the test reads the files written above and not those of the
    // machine it runs on.
    PosixSignalReader reader(root.path());
    const DeviceSignals found = await(reader.read());
    // The 32 digits are regrouped as 8-4-4-4-12 and the line end is dropped, which gives the id
    // the same form as a Windows GUID.
    QCOMPARE(found.value(u"machine_guid"_s), u"01234567-89ab-cdef-0123-456789abcdef"_s);
    QVERIFY(!found.contains(u"bios_uuid"_s)); // the placeholder UUID is dropped

    TempFolder empty;
    // Missing files give an empty result, not a failure. The temporary reader lives until the end
    // of the full expression, so it outlasts the awaited read.
    QVERIFY(await(PosixSignalReader(empty.path()).read()).isEmpty());
    QCOMPARE(machineIdAsGuid(u"not a machine id"_s), QString());
}

// The guiless main still creates a QCoreApplication, which the awaited reads and timers need. The
// moc include below belongs to it because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(DeviceIdentityTest)
#include "test_device_identity.moc"
