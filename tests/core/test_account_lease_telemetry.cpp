// Collecting the engine's telemetry for heartbeats and stops, and uploading the reports: the
// telemetry queue on its own, under a client with a token, and the controller's sign-in guard.
#include "quorvia/core/account/telemetry_queue.h"
#include "tests/core/lease_fixture.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

// Both the request counts and the lookups of recorded requests match on this path, so a mismatch
// with the path the controller posts to would make them find nothing.
const QByteArray kTelemetry = "/api/telemetry";

Json proxyReports(int from, int count) {
    Json list = Json::array();
    for (int i = from; i < from + count; ++i) {
        list.push_back(Json{{"ip", "10.0.0." + std::to_string(i)}, {"port", 443}, {"ok", true}});
    }
    return list;
}

// A session that never signs in again: the queue's client keeps the token it was given.
struct FixedSession : AccountClient::Session {
    QCoro::Task<bool> signInAgain() override { co_return false; }
    QCoro::Task<void> signedOutRemotely(BackendResult) override { co_return; }
    void reached(bool) override {}
    bool offlineAtLastSignIn() const override { return false; }
};

// The queue under a client holding "tok-1", on the fixture's engine and scripted server.
struct QueueFixture {
    FakeTunnel tunnel;
    ScriptedServer server;
    FixedSession session;
    AccountClient client{server.url(), session};
    TelemetryQueue queue{tunnel, client, u"5.6.10"_s};

    QueueFixture() {
        client.open(u"tok-1"_s);
        server.script("POST", "/api/telemetry", 200, Json{{"ok", true}});
    }
    // Batches the queue already holds: collected from the engine before the upload.
    void pending(std::initializer_list<Json> batches) {
        for (const Json& batch : batches) {
            tunnel.telemetry.push_back(batch);
            await(queue.collect());
        }
    }
};

} // namespace

// Qt Test runs each private slot as a separate test. Each one builds its own LeaseFixture, so
// pending batches and recorded requests don't carry over between them.
class AccountTelemetryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void collectingSumsAndResets();
    void uploadKeepsOrderAndCap();
    void uploadSkipsWhatIsNotAList();
    void nothingToSendSendsNothing();
    void signedOutCollectsNothing();
};

void AccountTelemetryTest::collectingSumsAndResets() {
    QueueFixture f;
    f.tunnel.telemetry.push_back(Json{{"traffic", {{"bytes_up", 1000}, {"bytes_down", 5000}}}});
    Json sent = await(f.queue.collect());
    QCOMPARE(dumpJson(sent), QByteArray(R"({"bytes_up":1000,"bytes_down":5000})"));
    // Nothing new from the engine: 0 and 0 next time.
    sent = await(f.queue.collect());
    QCOMPARE(dumpJson(sent), QByteArray(R"({"bytes_up":0,"bytes_down":0})"));
    QCOMPARE(f.queue.pending(), size_t(1));

    // Odd counters count as far as they can; a batch without traffic is still kept for upload.
    f.tunnel.telemetry.push_back(Json{{"traffic", {{"bytes_up", 10.9}, {"bytes_down", "x"}}}});
    f.tunnel.telemetry.push_back(Json{{"traffic", "lots"}, {"token_reports", Json::array()}});
    sent = await(f.queue.collect());
    QCOMPARE(dumpJson(sent), QByteArray(R"({"bytes_up":10,"bytes_down":0})"));
    sent = await(f.queue.collect());
    QCOMPARE(dumpJson(sent), QByteArray(R"({"bytes_up":0,"bytes_down":0})"));
    QCOMPARE(f.queue.pending(), size_t(3));
}

void AccountTelemetryTest::uploadKeepsOrderAndCap() {
    QueueFixture f;
    int taken = 0;
    f.queue.setProxyReportSource([&taken] {
        ++taken;
        return std::vector<Json>{Json{{"ip", "probe"}, {"ok", false}, {"kind", "tolva"}}};
    });
    // Two batches already pending, one more waiting in the engine's folder.
    f.pending({Json{{"proxy_reports", proxyReports(0, 60)},
                    {"token_reports", Json::array({{{"hash", "a"}, {"ok", 1}}})}},
               Json{{"proxy_reports", proxyReports(60, 30)},
                    {"domain_reports", Json::array({{{"domain", "x.ir"}, {"ok", 2}}})}}});
    f.tunnel.telemetry.push_back(Json{{"proxy_reports", proxyReports(90, 60)},
                                      {"token_reports", Json::array({{{"hash", "b"}, {"fail", 1}}})}});
    await(f.queue.upload());
    QCOMPARE(f.server.count("POST", kTelemetry), 1);
    const RecordedRequest upload = f.server.requestsTo("POST", kTelemetry).last();
    QCOMPARE(upload.header("authorization"), QByteArray("Bearer tok-1"));
    const Json body = upload.json();
    QCOMPARE(body["proxy_reports"].size(), size_t(100)); // 150 from the engine and 1 probe: the first 100
    QCOMPARE(fromStd(body["proxy_reports"][0]["ip"]), u"10.0.0.0"_s);
    QCOMPARE(fromStd(body["proxy_reports"][99]["ip"]), u"10.0.0.99"_s);
    QCOMPARE(dumpJson(body["token_reports"]), QByteArray(R"([{"hash":"a","ok":1},{"hash":"b","fail":1}])"));
    QCOMPARE(dumpJson(body["domain_reports"]), QByteArray(R"([{"domain":"x.ir","ok":2}])"));
    QCOMPARE(dumpJson(body["client"]), QByteArray(R"({"app_version":"5.6.10"})"));
    QCOMPARE(taken, 1);
    QCOMPARE(f.queue.pending(), size_t(0));

    // The probe reports come after the engine's, and are sent on their own.
    await(f.queue.upload());
    QCOMPARE(f.server.count("POST", kTelemetry), 2);
    QCOMPARE(dumpJson(f.server.requestsTo("POST", kTelemetry).last().json()),
             QByteArray(R"({"proxy_reports":[{"ip":"probe","ok":false,"kind":"tolva"}],"token_reports":[],)"
                        R"("domain_reports":[],"client":{"app_version":"5.6.10"}})"));

    // A failed upload is not retried: the batch is gone.
    f.queue.setProxyReportSource(nullptr);
    f.pending({Json{{"token_reports", Json::array({{{"hash", "c"}}})}}});
    f.server.script("POST", kTelemetry, Answer::closeMidAnswer());
    await(f.queue.upload());
    QCOMPARE(f.queue.pending(), size_t(0));
}

void AccountTelemetryTest::uploadSkipsWhatIsNotAList() {
    QueueFixture f;
    f.pending({Json{{"token_reports", {{"hash", "a"}}},
                    {"proxy_reports", Json::array({1, "x", nullptr, {{"ip", "1.1.1.1"}}})},
                    {"domain_reports", "x.ir"}}});
    await(f.queue.upload());
    const Json body = f.server.requestsTo("POST", kTelemetry).last().json();
    QCOMPARE(dumpJson(body["proxy_reports"]), QByteArray(R"([{"ip":"1.1.1.1"}])"));
    QVERIFY(body["token_reports"].empty());
    QVERIFY(body["domain_reports"].empty());
}

void AccountTelemetryTest::nothingToSendSendsNothing() {
    QueueFixture f;
    f.queue.setProxyReportSource([] { return std::vector<Json>{}; });
    f.pending({Json{{"traffic", {{"bytes_up", 5}}}, {"client", {{"v", 1}}}}});
    await(f.queue.upload());
    QCOMPARE(f.server.count("POST", kTelemetry), 0);
    QCOMPARE(f.queue.pending(), size_t(0));
    QCOMPARE(f.tunnel.drainCount, 2); // the batch's own collection and the upload's
}

void AccountTelemetryTest::signedOutCollectsNothing() {
    // A controller that was never signed in.
    AccountFixture f;
    AccountController& c = f.make();
    f.tunnel.telemetry.push_back(Json{{"proxy_reports", proxyReports(0, 3)}});
    await(c.uploadTelemetry());
    QCOMPARE(f.tunnel.drainCount, 0);
    QCOMPARE(f.tunnel.telemetry.size(), size_t(1)); // left in the engine's folder
    QVERIFY(f.server.requests().isEmpty());
}

// Runs the tests with a QCoreApplication, without the GUI. The .moc include below is needed
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(AccountTelemetryTest)
#include "test_account_lease_telemetry.moc"
