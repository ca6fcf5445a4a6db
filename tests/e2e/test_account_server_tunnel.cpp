// The local account server's permits: authorisation, heartbeats, usage reports, the end of the
// free time, refusals, and the telemetry and report uploads.
#include "tests/e2e/test_account_server_client.h"

using namespace servertest;
using namespace Qt::StringLiterals;

namespace {
// The payload is a string that itself holds JSON text, so it takes a second parse. Text that does
// not parse gives a null value, but a payload that is not a string makes get throw, so callers
// check first that the answer is a success.
Json payloadOf(Answer& a) {
    return quorvia::parseJson(QByteArray::fromStdString(a.json["runtime"]["payload"].get<std::string>()))
        .value_or(Json());
}
// Entries in extra replace defaults of the same name and add the rest: {"resume": true, "mode":
// ""} empties the mode and adds resume, leaving the other fields as they are.
Json authorizeBody(Json extra = Json::object()) {
    Json b = {{"app_version", "5.6.10"},
              {"proxy", "auto_am"},
              {"mode", "all"},
              {"lang", "fa"},
              {"client_time", 1.8e9}};
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        b[it.key()] = it.value();
    }
    return b;
}
// Asks the server afresh, so a test sees the stored balance and not a figure from the call it has
// just made.
qint64 remaining(Fixture& f, const QString& token) {
    Answer s = f.get(u"/api/user/state"_s, token);
    return s.json["user"]["remaining_seconds"].get<qint64>();
}
} // namespace

// Each test builds its own Fixture, so accounts, settings and the hand-moved clock do not carry
// over between tests.
class AccountServerTunnelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void authorizeHeartbeatStop();
    void reportsCountOnce();
    void freeTimeRunsOut();
    void refusals_data();
    void refusals();
    void reportsAndTelemetry();
};

// The allowance is traced through one connection: 1800 at the start, 1770 after the first
// heartbeat, 1725 after the inflated one and 1718 after the stop.
void AccountServerTunnelTest::authorizeHeartbeatStop() {
    Fixture f;
    const QString token = f.tokenFor(u"ivan"_s);
    Answer a = f.post(u"/api/tunnel/authorize"_s, authorizeBody(), token);
    QVERIFY2(a.ok(), a.raw.constData());
    const qint64 id = a.json["connection_id"].get<qint64>();
    QVERIFY(id > 0);
    QVERIFY(a.json["heartbeat_interval"] == 30);
    QVERIFY(a.json["runtime"]["payload"].is_string());
    const Json p = payloadOf(a);
    const double t0 = a.json["user"]["server_time"].get<double>();
    // The permit runs 90 s from the server's time and its hard expiry comes 60 s later, at t0 +
    // 150. The interval of 30 s leaves room for more than one heartbeat before the permit expires.
    QVERIFY(qAbs(p["expires_at"].get<double>() - (t0 + 90)) < 1);
    QVERIFY(qAbs(p["hard_expires_at"].get<double>() - p["expires_at"].get<double>() - 60) < 0.01);
    QVERIFY(p["heartbeat_interval"] == 30);
    QVERIFY(a.json["user"]["remaining_seconds"] == 1800);

    // A heartbeat 30 s later renews the permit and counts the seconds.
    f.clock.advanceSecs(30);
    Answer hb =
        f.post(u"/api/tunnel/heartbeat"_s,
               {{"connection_id", id}, {"bytes_up", 100}, {"bytes_down", 900}, {"counted", 30}}, token);
    QVERIFY2(hb.ok(), hb.raw.constData());
    QVERIFY(payloadOf(hb)["expires_at"].get<double>() > p["expires_at"].get<double>());
    QVERIFY(hb.json["user"]["remaining_seconds"] == 1770);

    // A count larger than the time that passed is cut to that time (plus a little slack).
    f.clock.advanceSecs(30);
    Answer inflated = f.post(u"/api/tunnel/heartbeat"_s, {{"connection_id", id}, {"counted", 5000}}, token);
    // Of the 5000 claimed seconds, 45 are charged: the 30 that passed plus a slack of 15.
    QVERIFY(inflated.json["user"]["remaining_seconds"] == 1770 - 45);

    // The stop charges the 7 seconds that no heartbeat has carried yet.
    Answer stop = f.post(u"/api/tunnel/stop"_s,
                         {{"connection_id", id},
                          {"bytes_up", 1},
                          {"bytes_down", 2},
                          {"unreported_seconds", 7},
                          {"report_id", "lx1-abc"}},
                         token);
    QVERIFY2(stop.ok(), stop.raw.constData());
    QVERIFY(stop.json["user"]["remaining_seconds"] == 1770 - 45 - 7);
    QVERIFY(f.post(u"/api/tunnel/stop"_s, {{"connection_id", id}}, token).ok()); // again: no harm

    Answer closed = f.post(u"/api/tunnel/heartbeat"_s, {{"connection_id", id}}, token);
    // A repeated stop succeeds, but a heartbeat on the closed connection is refused, so a client
    // cannot keep a stopped connection going.
    QCOMPARE(closed.code(), u"connection_closed"_s);
    // An id that was never issued gets the same code as a closed one, for heartbeat and stop
    // alike.
    QCOMPARE(f.post(u"/api/tunnel/heartbeat"_s, {{"connection_id", 999999}}, token).code(),
             u"connection_closed"_s);
    QCOMPARE(f.post(u"/api/tunnel/stop"_s, {{"connection_id", 424242}}, token).code(),
             u"connection_closed"_s);
    // Another account cannot touch this connection.
    const QString other = f.tokenFor(u"ivan.two"_s, u"WIN-OTHER"_s);
    // The answer is the same as for an unknown id, so it does not reveal that the connection
    // belongs to someone else.
    QCOMPARE(f.post(u"/api/tunnel/heartbeat"_s, {{"connection_id", id}}, other).code(),
             u"connection_closed"_s);

    // Resuming gives a new connection; a second permit for the device replaces the first.
    Answer r1 = f.post(u"/api/tunnel/authorize"_s, authorizeBody({{"resume", true}, {"mode", ""}}), token);
    Answer r2 = f.post(u"/api/tunnel/authorize"_s, authorizeBody(), token);
    // Both must have succeeded before their connection ids are read below.
    QVERIFY(r1.ok() && r2.ok());
    // r1 was open until r2 was granted to the same device. The old id now fails and the new one
    // works.
    QCOMPARE(f.post(u"/api/tunnel/heartbeat"_s, {{"connection_id", r1.json["connection_id"]}}, token).code(),
             u"connection_closed"_s);
    QVERIFY(f.post(u"/api/tunnel/heartbeat"_s, {{"connection_id", r2.json["connection_id"]}}, token).ok());
}

void AccountServerTunnelTest::reportsCountOnce() {
    Fixture f;
    const QString token = f.tokenFor(u"judy"_s);
    // Connection id 0 sends a report that belongs to no open connection, so these calls test the
    // accounting by report id alone.
    auto report = [&](qint64 seconds, const char* id) {
        return f.post(u"/api/tunnel/stop"_s,
                      {{"connection_id", 0}, {"unreported_seconds", seconds}, {"report_id", id}}, token);
    };
    // For each report id the server charges just what exceeds the seconds already charged under
    // it. With r1 at 40, a repeat costs 0 and a growth to 43 costs 3: 1800, 1760, 1760, 1757. The
    // new id r2 then costs its full 10.
    QVERIFY(report(40, "r1").ok());
    QCOMPARE(remaining(f, token), 1760);
    QVERIFY(report(40, "r1").ok()); // the same report again (its answer was lost)
    QCOMPARE(remaining(f, token), 1760);
    QVERIFY(report(43, "r1").ok()); // the same batch grew by 3 seconds
    QCOMPARE(remaining(f, token), 1757);
    QVERIFY(report(10, "r2").ok());
    QCOMPARE(remaining(f, token), 1747);
    // Reports also ride on authorisation, before the allowance is checked.
    Answer a = f.post(u"/api/tunnel/authorize"_s,
                      authorizeBody({{"unreported_seconds", 47}, {"report_id", "r3"}}), token);
    // The 47 seconds are taken from 1747 before the answer is built, so the user state in it
    // already shows 1700.
    QVERIFY(a.json["user"]["remaining_seconds"] == 1700);
    // Heartbeats carry the same batches: whichever call brings a batch, and however often, it is
    // charged once, and a heartbeat's new seconds may not run ahead of the time that passed.
    const qint64 id = a.json["connection_id"].get<qint64>();
    // The same seconds go into both counted and unreported_seconds. They describe one stretch of
    // time and must not be added: a beat of 20 costs 20, not 40.
    auto beat = [&](qint64 seconds, const char* reportId) {
        return f.post(u"/api/tunnel/heartbeat"_s,
                      {{"connection_id", id}, {"counted", seconds}, {"unreported_seconds", seconds},
                       {"report_id", reportId}},
                      token);
    };
    f.clock.advanceSecs(20);
    QVERIFY(beat(20, "r4").ok());
    QCOMPARE(remaining(f, token), 1680);
    QVERIFY(beat(20, "r4").ok()); // sent again: its answer was lost
    QCOMPARE(remaining(f, token), 1680);
    f.clock.advanceSecs(10);
    // The batch r4 grew from 20 to 30 while 10 seconds passed, so 10 are charged.
    QVERIFY(beat(30, "r4").ok());
    QCOMPARE(remaining(f, token), 1670);
    // This stop names connection 0, so it repeats the batch without closing the connection that
    // the next heartbeat uses.
    QVERIFY(report(30, "r4").ok()); // the stop brings the batch once more
    QCOMPARE(remaining(f, token), 1670);
    f.clock.advanceSecs(5);
    QVERIFY(beat(500, "r5").ok());
    // Of 500 claimed seconds 20 are charged, 5 that passed and 15 of slack, which leaves 1650.
    QCOMPARE(remaining(f, token), 1670 - (5 + 15));
    // A report id with a space and an exclamation mark is refused. So is text where the seconds
    // should be a number; it is not read as zero.
    QCOMPARE(report(5, "bad id!").code(), u"bad_request"_s);
    QCOMPARE(f.post(u"/api/tunnel/stop"_s, {{"unreported_seconds", "many"}}, token).code(), u"bad_request"_s);
}

void AccountServerTunnelTest::freeTimeRunsOut() {
    Fixture f;
    // One minute gives an allowance of 60 seconds, less than the usual 90 s life of a permit, so
    // the limit shows in the first permit.
    QVERIFY(f.server->setSetting(u"daily_free_minutes"_s, u"1"_s));
    const QString token = f.tokenFor(u"kate"_s);
    Answer a = f.post(u"/api/tunnel/authorize"_s, authorizeBody(), token);
    QVERIFY(a.ok());
    const qint64 id = a.json["connection_id"].get<qint64>();
    // The permit does not outlast the free time.
    QVERIFY(payloadOf(a)["expires_at"].get<double>() <= a.json["user"]["server_time"].get<double>() + 60.5);

    f.clock.advanceSecs(50);
    QVERIFY(f.post(u"/api/tunnel/heartbeat"_s, {{"connection_id", id}, {"counted", 50}}, token).ok());
    f.clock.advanceSecs(12);
    // 50 of the 60 seconds are gone and 12 more arrive. The balance stops at 0 instead of going to
    // -2, and the heartbeat answers with an order to disconnect.
    Answer over = f.post(u"/api/tunnel/heartbeat"_s, {{"connection_id", id}, {"counted", 12}}, token);
    QVERIFY(over.json["ok"] == false);
    QVERIFY(over.json["must_disconnect"] == true);
    QVERIFY(over.json["reason"] == "quota_exceeded");
    QVERIFY(over.json["user"]["remaining_seconds"] == 0);
    QVERIFY(over.json["user"]["can_connect"] == false);

    Answer refused = f.post(u"/api/tunnel/authorize"_s, authorizeBody(), token);
    QCOMPARE(refused.status, 403);
    QCOMPARE(refused.code(), u"quota_exceeded"_s);
    QVERIFY(refused.json["user"]["remaining_seconds"] == 0);

    // Another account on the same device finds today's time used up by this device.
    Answer second = f.registerUser(u"kate.two"_s);
    QVERIFY(second.json["user"]["quota_state"] == "device_used");

    // The allowance refills at the reset time.
    const double resetAt = refused.json["user"]["reset_at"].get<double>();
    // reset_at is in seconds and the clock takes milliseconds. The extra 1000 puts the clock one
    // second past the reset.
    f.clock.set(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(resetAt * 1000) + 1000));
    QVERIFY(f.post(u"/api/tunnel/authorize"_s, authorizeBody(), token).ok());
}

// Each row changes one setting and sends one authorisation. The values are JSON text, which is why
// a version carries its own quotation marks. An empty code means that no error is expected.
void AccountServerTunnelTest::refusals_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("value");
    QTest::addColumn<Json>("extra");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::newRow("maintenance") << u"maintenance_mode"_s << u"true"_s << Json::object() << 503
                                 << u"maintenance"_s;
    // The client reports 5.6.10, which is lower than 5.7. The next row shows that a version equal
    // to the minimum passes.
    QTest::newRow("old version") << u"min_app_version"_s << u"\"5.7\""_s << Json::object() << 426
                                 << u"upgrade_required"_s;
    QTest::newRow("same version") << u"min_app_version"_s << u"\"5.6.10\""_s << Json::object() << 200
                                  << u""_s;
    QTest::newRow("ad missing") << u"ad_required_before_connect"_s << u"true"_s << Json::object() << 403
                                << u"ad_required"_s;
    QTest::newRow("ad forged") << u"ad_required_before_connect"_s << u"true"_s
                               << Json{{"ad_nonce", "made-up"}} << 403 << u"ad_required"_s;
    QTest::newRow("resume needs no ad")
        << u"ad_required_before_connect"_s << u"true"_s << Json{{"resume", true}} << 200 << u""_s;
    // The refusal comes from resume being a string. The setting merely fills the column: 90 s is
    // how long a permit lasts anyway.
    QTest::newRow("wrong types") << u"lease_seconds"_s << u"90"_s << Json{{"resume", "yes"}} << 400
                                 << u"bad_request"_s;
    // second_device is a marker for the test function, which removes it before the request is
    // sent.
    QTest::newRow("too many") << u"max_connections"_s << u"1"_s << Json{{"second_device", true}} << 409
                              << u"too_many_connections"_s;
}

void AccountServerTunnelTest::refusals() {
    QFETCH(QString, setting);
    QFETCH(QString, value);
    QFETCH(Json, extra);
    QFETCH(int, status);
    QFETCH(QString, code);
    Fixture f;
    const QString token = f.tokenFor(u"liam"_s);
    if (extra.contains("second_device")) {
        extra.erase("second_device");
        // The same account signs in from a second device and opens a connection there, which uses
        // up the limit of one set below.
        const Answer other = f.post(u"/api/auth/password-login"_s,
                                    Fixture::signInBody(u"liam"_s, u"s3cret-pass"_s, u"WIN-SECOND"_s));
        QVERIFY(f.post(u"/api/tunnel/authorize"_s, authorizeBody(), other.str("session_token")).ok());
    }
    // The setting is applied after the sign-in and the other device's permit, so the preparation
    // cannot run into the refusal being tested.
    QVERIFY(f.server->setSetting(setting, value));
    Answer a = f.post(u"/api/tunnel/authorize"_s, authorizeBody(extra), token);
    QCOMPARE(a.status, status);
    QCOMPARE(a.code(), code);
    // A malformed request (400) is left out of this rule: its answer need not carry a user state.
    if (status != 200 && status != 400) {
        QVERIFY(a.json["user"].is_object()); // the client adopts the user state of a refusal
    }
}

void AccountServerTunnelTest::reportsAndTelemetry() {
    Fixture f;
    const QString token = f.tokenFor(u"mona"_s);
    // Spaces do not count as a message, and an empty log does not make up for it.
    Answer empty = f.post(u"/api/support/report"_s, {{"message", "   "}, {"log_tail", ""}}, token);
    QCOMPARE(empty.code(), u"invalid_message"_s);
    Answer sent = f.post(u"/api/support/report"_s,
                         {{"message", "cannot connect"},
                          {"log_tail", std::string(10000, 'x')},
                          {"platform", "windows"},
                          {"app_version", "5.6.10"}},
                         token);
    QVERIFY2(sent.ok(), sent.raw.constData());

    // 100 entries is the largest list shown to be accepted. The same list with one more entry is
    // refused below.
    Json proxies = Json::array();
    for (int i = 0; i < 100; ++i) {
        proxies.push_back(
            {{"ip", "10.0.0.1"}, {"port", 443}, {"ok", true}, {"rtt_ms", i}, {"kind", "opera"}});
    }
    Answer t = f.post(u"/api/telemetry"_s,
                      {{"proxy_reports", proxies},
                       {"token_reports", Json::array({1, Json::object()})},
                       {"domain_reports", Json::array()},
                       {"client", {{"app_version", "5.6.10"}}}},
                      token);
    QVERIFY2(t.ok(), t.raw.constData());
    // 100 proxy reports and the one object among the token reports make 101. A bad entry is
    // skipped without failing the upload.
    QVERIFY(t.json["stored"] == 101); // the number among the token reports is skipped
    // With 101 entries the whole upload is refused, not cut to the first 100.
    proxies.push_back(proxies[0]);
    QCOMPARE(f.post(u"/api/telemetry"_s, {{"proxy_reports", proxies}}, token).code(), u"bad_request"_s);
    QCOMPARE(f.post(u"/api/telemetry"_s, {{"domain_reports", "example.com"}}, token).code(),
             u"bad_request"_s);

    Answer m = f.get(u"/api/user/messages"_s, token);
    QVERIFY(m.ok());
    // The type is checked as well, because a null value also counts as empty.
    QVERIFY(m.json["messages"].is_array() && m.json["messages"].empty());
}

QTEST_GUILESS_MAIN(AccountServerTunnelTest)
#include "test_account_server_tunnel.moc"
