// Wall-clock lease time: after a stall of the event loop or a sleep of the machine, the next
// tick acts on the time that really passed (the injected wall and monotonic clocks): it stops at
// once past the hard expiry and its retries, sends the heartbeat that fell due (one), and charges
// only seconds the tunnel could relay.
#include "tests/core/lease_fixture.h"

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {
const QByteArray kHeartbeat = "/api/tunnel/heartbeat";
}

class AccountLeaseStallTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { useLanguage(AppLang::en); }

    void nextTickActsOnTheTimeThatPassed_data() {
        QTest::addColumn<int>("hardAfter");  // the permit's hard expiry, seconds after the connect
        QTest::addColumn<qint64>("remaining"); // free seconds left at the connect; 0: Premium
        QTest::addColumn<int>("wallSecs");   // the stall or sleep on the wall clock
        QTest::addColumn<int>("steadySecs"); // on the monotonic clock (0 for a sleep)
        QTest::addColumn<QString>("stop");   // the forced stop's reason, or empty
        QTest::addColumn<qint64>("charged"); // free seconds charged, the tick before the stall included
        QTest::addColumn<int>("heartbeats"); // heartbeats the tick after the stall started

        // One normal second first, then the stall; heartbeats every 30 s, no renewal comes.
        QTest::newRow("no stall") << 3600 << qint64(500) << 1 << 1 << QString() << qint64(2) << 0;
        QTest::newRow("12 s stall") << 3600 << qint64(500) << 12 << 12 << QString() << qint64(13) << 0;
        QTest::newRow("40 s stall: the heartbeat that fell due, once")
            << 3600 << qint64(500) << 40 << 40 << QString() << qint64(41) << 1;
        QTest::newRow("stall into the hard expiry: overdue, still retrying")
            << 10 << qint64(500) << 20 << 20 << QString() << qint64(21) << 1;
        QTest::newRow("stall past the expiry's 30 s: stop at once, charged up to then")
            << 10 << qint64(500) << 41 << 41 << u"lease_expired"_s << qint64(40) << 0;
        // The first tick is already 29 s past the hard expiry; a 12 s stall follows.
        QTest::newRow("12 s stall from +29 past the expiry: stop at once, one more second charged")
            << -28 << qint64(500) << 12 << 12 << u"lease_expired"_s << qint64(2) << 0;
        QTest::newRow("an hour asleep: nothing charged, the heartbeat due at once")
            << 7200 << qint64(500) << 3600 << 0 << QString() << qint64(2) << 1;
        QTest::newRow("asleep past the hard expiry: stop at once")
            << 600 << qint64(500) << 3600 << 0 << u"lease_expired"_s << qint64(2) << 0;
        QTest::newRow("free time runs out in the stall: only what was left")
            << 3600 << qint64(10) << 20 << 20 << u"quota_exceeded"_s << qint64(10) << 0;
        QTest::newRow("clock set back an hour: one second") << 3600 << qint64(500) << -3600 << 5 << QString()
                                                             << qint64(2) << 0;
        QTest::newRow("Premium: nothing counted") << 10 << qint64(0) << 41 << 41 << u"lease_expired"_s << qint64(0)
                                                  << 0;
    }
    void nextTickActsOnTheTimeThatPassed() {
        QFETCH(int, hardAfter);
        QFETCH(qint64, remaining);
        QFETCH(int, wallSecs);
        QFETCH(int, steadySecs);
        QFETCH(QString, stop);
        QFETCH(qint64, charged);
        QFETCH(int, heartbeats);

        LeaseFixture f;
        const Json user = remaining > 0 ? freeUser(remaining) : premiumUser();
        AccountController& c = f.signedIn(user);
        qint64 steady = 1'000'000;
        c.setSteadyClock([&steady] { return steady; });
        Json answer = f.grant(user);
        answer["runtime"] = permit(f.now() + hardAfter / 2.0, f.now() + hardAfter);
        answer["heartbeat_interval"] = 30;
        f.server.enqueue("POST", "/api/tunnel/authorize", Answer::json(200, answer));
        QVERIFY(await(c.authorize(QString(), u"all"_s, u"auto_am"_s)).ok);
        f.server.script("POST", kHeartbeat, Answer::closeMidAnswer()); // no renewal comes

        f.clock.advanceSecs(1);
        steady += 1000;
        QVERIFY(!f.tickAndSettle(c));

        f.clock.advanceSecs(wallSecs);
        steady += qint64(steadySecs) * 1000;
        const int before = f.server.count("POST", kHeartbeat);
        const std::optional<ForcedStop> got = f.tickAndSettle(c);
        QCOMPARE(got ? got->reason : QString(), stop);
        QCOMPARE(c.state().unreportedSeconds, charged);
        if (remaining > 0) {
            QCOMPARE(*c.state().user->remainingSeconds, std::max<qint64>(remaining - charged, 0));
        }
        QCOMPARE(f.server.count("POST", kHeartbeat) - before, heartbeats);
    }

    // Without a stall the stop still comes on the 31st second past the hard expiry, with
    // heartbeats 5 s apart, when the wall clock moves one second a tick.
    void overdueSecondsFollowTheWallClock() {
        LeaseFixture f;
        AccountController& c = f.signedIn(premiumUser());
        qint64 steady = 0;
        c.setSteadyClock([&steady] { return steady; });
        Json answer = f.grant();
        answer["runtime"] = permit(f.now() + 5, f.now() + 10);
        f.server.enqueue("POST", "/api/tunnel/authorize", Answer::json(200, answer));
        QVERIFY(await(c.authorize(QString(), u"all"_s, u"auto_am"_s)).ok);
        f.server.script("POST", kHeartbeat, Answer::closeMidAnswer());
        const double hard = f.now() + 10;
        QList<int> heartbeatsAt;
        std::optional<ForcedStop> stop;
        while (!stop && f.now() < hard + 60) {
            f.clock.advanceSecs(1);
            steady += 1000;
            const int before = f.server.count("POST", kHeartbeat);
            stop = f.tickAndSettle(c);
            if (f.server.count("POST", kHeartbeat) > before) {
                heartbeatsAt << int(std::lround(f.now() - hard));
            }
        }
        QVERIFY(stop);
        QCOMPARE(int(std::lround(f.now() - hard)), 31);
        QCOMPARE(heartbeatsAt, QList<int>({1, 6, 11, 16, 21, 26}));
    }
};

QTEST_GUILESS_MAIN(AccountLeaseStallTest)
#include "test_account_lease_stall.moc"
