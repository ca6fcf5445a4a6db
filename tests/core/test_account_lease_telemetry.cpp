// Collecting the engine's telemetry for heartbeats and stops, and uploading the reports.
#include "tests/core/lease_fixture.h"
#include "tests/support/account_test_access.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

const QByteArray kTelemetry = "/api/telemetry";

Json proxyReports(int from, int count) {
    Json list = Json::array();
    for (int i = from; i < from + count; ++i) {
        list.push_back(Json{{"ip", "10.0.0." + std::to_string(i)}, {"port", 443}, {"ok", true}});
    }
    return list;
}

} // namespace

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
    LeaseFixture f;
    AccountController& c = f.signedIn();
    f.tunnel.telemetry.push_back(Json{{"traffic", {{"bytes_up", 1000}, {"bytes_down", 5000}}}});
    Json sent = await(AccountTestAccess::collectTelemetry(c));
    QCOMPARE(dumpJson(sent), QByteArray(R"({"bytes_up":1000,"bytes_down":5000})"));
    // Nothing new from the engine: 0 and 0 next time.
    sent = await(AccountTestAccess::collectTelemetry(c));
    QCOMPARE(dumpJson(sent), QByteArray(R"({"bytes_up":0,"bytes_down":0})"));
    QCOMPARE(AccountTestAccess::book(c).pendingTelemetry.size(), size_t(1));

    // Odd counters count as far as they can; a batch without traffic is still kept for upload.
    f.tunnel.telemetry.push_back(Json{{"traffic", {{"bytes_up", 10.9}, {"bytes_down", "x"}}}});
    f.tunnel.telemetry.push_back(Json{{"traffic", "lots"}, {"token_reports", Json::array()}});
    sent = await(AccountTestAccess::collectTelemetry(c));
    QCOMPARE(dumpJson(sent), QByteArray(R"({"bytes_up":10,"bytes_down":0})"));
    sent = await(AccountTestAccess::collectTelemetry(c));
    QCOMPARE(dumpJson(sent), QByteArray(R"({"bytes_up":0,"bytes_down":0})"));
    QCOMPARE(AccountTestAccess::book(c).pendingTelemetry.size(), size_t(3));
}

void AccountTelemetryTest::uploadKeepsOrderAndCap() {
    LeaseFixture f;
    AccountController& c = f.signedIn();
    int taken = 0;
    c.setProxyReportSource([&taken] {
        ++taken;
        return std::vector<Json>{Json{{"ip", "probe"}, {"ok", false}, {"kind", "tolva"}}};
    });
    // Two batches already pending, one more waiting in the engine's folder.
    AccountTestAccess::book(c).pendingTelemetry.push_back(
        Json{{"proxy_reports", proxyReports(0, 60)},
             {"token_reports", Json::array({{{"hash", "a"}, {"ok", 1}}})}});
    AccountTestAccess::book(c).pendingTelemetry.push_back(
        Json{{"proxy_reports", proxyReports(60, 30)},
             {"domain_reports", Json::array({{{"domain", "x.ir"}, {"ok", 2}}})}});
    f.tunnel.telemetry.push_back(Json{{"proxy_reports", proxyReports(90, 60)},
                                      {"token_reports", Json::array({{{"hash", "b"}, {"fail", 1}}})}});
    await(c.uploadTelemetry());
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
    QVERIFY(AccountTestAccess::book(c).pendingTelemetry.empty());

    // The probe reports come after the engine's, and are sent on their own.
    await(c.uploadTelemetry());
    QCOMPARE(f.server.count("POST", kTelemetry), 2);
    QCOMPARE(dumpJson(f.server.requestsTo("POST", kTelemetry).last().json()),
             QByteArray(R"({"proxy_reports":[{"ip":"probe","ok":false,"kind":"tolva"}],"token_reports":[],)"
                        R"("domain_reports":[],"client":{"app_version":"5.6.10"}})"));

    // A failed upload is not retried: the batch is gone.
    c.setProxyReportSource(nullptr);
    AccountTestAccess::book(c).pendingTelemetry.push_back(
        Json{{"token_reports", Json::array({{{"hash", "c"}}})}});
    f.server.script("POST", kTelemetry, Answer::closeMidAnswer());
    await(c.uploadTelemetry());
    QVERIFY(AccountTestAccess::book(c).pendingTelemetry.empty());
}

void AccountTelemetryTest::uploadSkipsWhatIsNotAList() {
    LeaseFixture f;
    AccountController& c = f.signedIn();
    AccountTestAccess::book(c).pendingTelemetry.push_back(
        Json{{"token_reports", {{"hash", "a"}}},
             {"proxy_reports", Json::array({1, "x", nullptr, {{"ip", "1.1.1.1"}}})},
             {"domain_reports", "x.ir"}});
    await(c.uploadTelemetry());
    const Json body = f.server.requestsTo("POST", kTelemetry).last().json();
    QCOMPARE(dumpJson(body["proxy_reports"]), QByteArray(R"([{"ip":"1.1.1.1"}])"));
    QVERIFY(body["token_reports"].empty());
    QVERIFY(body["domain_reports"].empty());
}

void AccountTelemetryTest::nothingToSendSendsNothing() {
    LeaseFixture f;
    AccountController& c = f.signedIn();
    c.setProxyReportSource([] { return std::vector<Json>{}; });
    AccountTestAccess::book(c).pendingTelemetry.push_back(
        Json{{"traffic", {{"bytes_up", 5}}}, {"client", {{"v", 1}}}});
    await(c.uploadTelemetry());
    QCOMPARE(f.server.count("POST", kTelemetry), 0);
    QVERIFY(AccountTestAccess::book(c).pendingTelemetry.empty());
    QCOMPARE(f.tunnel.drainCount, 1);
}

void AccountTelemetryTest::signedOutCollectsNothing() {
    LeaseFixture f;
    AccountController& c = f.signedIn();
    AccountTestAccess::staged(c).mode = AccountMode::signedOut;
    f.tunnel.telemetry.push_back(Json{{"proxy_reports", proxyReports(0, 3)}});
    await(c.uploadTelemetry());
    QCOMPARE(f.tunnel.drainCount, 0);
    QCOMPARE(f.tunnel.telemetry.size(), size_t(1)); // left in the engine's folder
    QVERIFY(f.server.requests().isEmpty());
}

QTEST_GUILESS_MAIN(AccountTelemetryTest)
#include "test_account_lease_telemetry.moc"
