// The lease keeper on its own: the count an earlier run left, the report id a count travels
// under, and what an acknowledgement takes off.
#include "quorvia/core/account/lease_keeper.h"
#include "quorvia/core/state/app_store.h"
#include "tests/core/unreported_cases.h"
#include "tests/support/file_writes.h"
#include "tests/support/test_env.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

struct KeeperFixture {
    TempFolder dir;
    std::unique_ptr<AppStore> store;
    ManualClock clock;
    Clock wall = clock.clock();
    AccountState state;
    std::unique_ptr<LeaseKeeper> keeper;

    explicit KeeperFixture(const Json& saved = Json::object(), const QString& account = u"sara"_s) {
        dir.write(u"app_state.json"_s, dumpJson(saved));
        store = AppStore::openNow(dir.file(u"app_state.json"_s));
        state.signedInAccount = account;
        keeper = std::make_unique<LeaseKeeper>(state, *store, wall);
        keeper->restoreUnreported();
    }
    Json saved() const { return parseJson(dir.read(u"app_state.json"_s)).value_or(Json::object()); }
};

} // namespace

class LeaseKeeperTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void restoresTheAccountsCount_data();
    void restoresTheAccountsCount();
    void reportIdIsMadeOnceAndSaved();
    void acknowledgementEndsTheBatch();
};

void LeaseKeeperTest::restoresTheAccountsCount_data() {
    addUnreportedRestoreRows();
}

void LeaseKeeperTest::restoresTheAccountsCount() {
    QFETCH(QByteArray, unreported);
    QFETCH(int, seconds);
    QFETCH(QString, id);
    KeeperFixture f(Json{{"unreported", *parseJson(unreported)}});
    QCOMPARE(f.state.unreportedSeconds, qint64(seconds));
    QCOMPARE(f.keeper->savedUnreportedSeconds(), qint64(seconds)); // what was read counts as saved
    QCOMPARE(f.keeper->reportId(), id);
}

void LeaseKeeperTest::reportIdIsMadeOnceAndSaved() {
    KeeperFixture f;
    QVERIFY(f.keeper->reportFields(0).empty()); // nothing to report: no id
    QVERIFY(f.keeper->reportId().isEmpty());
    f.state.unreportedSeconds = 12;
    FileWrites writes(f.dir.path());
    const Json first = f.keeper->reportFields(12);
    const QString id = fromStd(first["report_id"]);
    QVERIFY(!id.isEmpty());
    QCOMPARE(first["unreported_seconds"].get<qint64>(), qint64(12));
    // The new id is saved with the count before the report goes out, once.
    QCOMPARE(writes.count(u"app_state.json"_s), 1);
    QCOMPARE(fromStd(f.saved()["unreported"]["id"]), id);
    QCOMPARE(f.saved()["unreported"]["seconds"].get<qint64>(), qint64(12));
    QCOMPARE(f.keeper->savedUnreportedSeconds(), qint64(12));
    // The batch grows under the same id.
    QCOMPARE(fromStd(f.keeper->reportFields(15)["report_id"]), id);
    QCOMPARE(writes.count(u"app_state.json"_s), 1);
}

void LeaseKeeperTest::acknowledgementEndsTheBatch() {
    KeeperFixture f(Json{{"unreported", {{"gmail", "sara"}, {"seconds", 20}, {"id", "r-1"}}}});
    (void)f.keeper->reportFields(20);
    (void)f.keeper->reportFields(25); // sent again, grown, after a lost answer
    f.state.unreportedSeconds = 27;
    // The smaller batch's answer settles nothing while the larger one is unanswered, nor does an
    // answer under another id.
    QVERIFY(!f.keeper->accepted(20, u"r-1"_s));
    QVERIFY(!f.keeper->accepted(25, u"r-0"_s));
    QCOMPARE(f.state.unreportedSeconds, qint64(27));
    QVERIFY(f.keeper->accepted(25, u"r-1"_s));
    QCOMPARE(f.state.unreportedSeconds, qint64(2));
    QVERIFY(f.keeper->reportId().isEmpty());
    QCOMPARE(f.saved()["unreported"]["seconds"].get<qint64>(), qint64(2));
    QVERIFY(!f.keeper->accepted(25, u"r-1"_s)); // an id already ended
    QCOMPARE(f.state.unreportedSeconds, qint64(2));
    // The next count goes under a new id.
    const QString next = fromStd(f.keeper->reportFields(2)["report_id"]);
    QVERIFY(!next.isEmpty() && next != u"r-1"_s);
}

QTEST_GUILESS_MAIN(LeaseKeeperTest)
#include "test_lease_keeper.moc"
