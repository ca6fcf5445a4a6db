// The permit from the account controller to the real tunnel controller and the engine stand-in:
// authorising writes the engine's files, the engine starts under the permit and proxies, its
// telemetry rides on the next heartbeat, and the stop is reported.
#include "tests/core/account_fixture.h"
#include "tests/e2e/tunnel_controller_rig.h"

#include <QDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

QStringList commandLineOf(pid_t pid) {
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList args;
    for (const QByteArray& part : file.readAll().split('\0')) {
        if (!part.isEmpty()) {
            args.append(QString::fromUtf8(part));
        }
    }
    return args;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The telemetry files the engine has written so far, and their summed traffic.
struct EngineTelemetry {
    int files = 0;
    qint64 up = 0;
    qint64 down = 0;
};
EngineTelemetry readTelemetry(const QString& folder) {
    EngineTelemetry t;
    for (const QString& name : QDir(folder).entryList({u"t_*.json"_s}, QDir::Files)) {
        QFile file(QDir(folder).filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        const Json doc = parseJson(file.readAll()).value_or(Json::object());
        ++t.files;
        t.up += doc["traffic"].value("bytes_up", qint64(0));
        t.down += doc["traffic"].value("bytes_down", qint64(0));
    }
    return t;
}

} // namespace

class LeaseEngineTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void permitReachesTheEngineAndTelemetryTheHeartbeat();
};

void LeaseEngineTest::permitReachesTheEngineAndTelemetryTheHeartbeat() {
    TunnelRig rig; // sets APPDATA to a private folder: the engine files go there
    ScriptedServer server;
    TempFolder home;
    FakeBridge bridge;
    DataProtectorOptions options;
    options.keyFileOnly = true;
    auto protector = createDataProtector(home.path(), options);
    await(protector->prepare());
    home.write(u"app_state.json"_s,
               dumpJson(Json{{"gmail", "alice"},
                             {"device_secrets", {{"alice", toStd(*protector->protect(u"secret-1"_s))}}}}));
    auto store = AppStore::openNow(home.file(u"app_state.json"_s));

    // The engine checks the permit against the real clock, so the controller uses it too.
    AccountController c(bridge, *rig.controller, *store, *protector, systemClock(), server.url());
    const QString url = server.url();
    c.setClientFactory([url](QString) { return std::make_unique<HttpBackendApi>(url); });
    // A premium account that signs in silently at start.
    server.script("POST", "/api/auth/login", 200,
                  Json{{"ok", true}, {"session_token", "tok-1"}, {"user", {{"account", "alice"}, {"is_premium", true}}}});
    await(c.init());
    QVERIFY(settleBackendRequests());
    QCOMPARE(c.state().mode, AccountMode::online);

    const double now = epochSeconds(systemClock());
    const Json payload{
        {"expires_at", now + 1800}, {"hard_expires_at", now + 3600}, {"heartbeat_interval", 30}};
    const Json runtime{{"payload", dumpJson(payload).toStdString()}, {"sig", "c2ln"}};
    server.script("POST", "/api/tunnel/authorize", 200,
                  Json{{"ok", true}, {"connection_id", 9}, {"runtime", runtime}});
    server.script("POST", "/api/tunnel/heartbeat", 200, Json{{"ok", true}});
    server.script("POST", "/api/tunnel/stop", 200, Json{{"ok", true}});
    server.script("POST", "/api/telemetry", 200, Json{{"ok", true}});

    // Authorising writes device.json and runtime.json for the engine.
    const AuthorizeResult result = await(c.authorize(QString(), u"all"_s, u"auto_am"_s));
    QVERIFY2(result.ok, qPrintable(result.code + u' ' + result.message));
    const QString runtimeFolder = rig.dataDir() + u"/runtime"_s;
    QCOMPARE(readFile(runtimeFolder + u"/device.json"_s),
             dumpJson(Json{{"device_id", toStd(c.deviceId())}, {"device_secret", "secret-1"}}));
    QCOMPARE(readFile(runtimeFolder + u"/runtime.json"_s), dumpJson(runtime));

    // The engine starts with the permit and requires it.
    QCOMPARE(rig.start(), QString());
    const QList<pid_t> engines = rig.processesNamed(u"tolva_engine"_s);
    QCOMPARE(engines.size(), 1);
    const QStringList args = commandLineOf(engines.first());
    QVERIFY2(args.contains(u"--require-lease"_s), qPrintable(args.join(u' ')));
    QVERIFY(args.contains(u"--runtime-config="_s + runtimeFolder + u"/runtime.json"_s));
    QVERIFY(args.contains(u"--device-file="_s + runtimeFolder + u"/device.json"_s));
    QVERIFY(args.contains(u"--telemetry-dir="_s + rig.dataDir() + u"/telemetry"_s));

    // Traffic through the engine under the permit...
    const QByteArray body(30000, 'q');
    LocalHttpServer web(body);
    const QByteArray fetched =
        await(httpExchange(rig.port(), "GET http://127.0.0.1:" + QByteArray::number(web.port()) +
                                           "/x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    QVERIFY2(fetched.startsWith("HTTP/1.1 200 OK") && fetched.endsWith(body), fetched.left(200).constData());

    // ...is written to a telemetry file by the engine (every few seconds)...
    const QString telemetryFolder = rig.dataDir() + u"/telemetry"_s;
    EngineTelemetry written;
    (void)QTest::qWaitFor(
        [&] {
            written = readTelemetry(telemetryFolder);
            return written.down >= body.size();
        },
        15000);
    QVERIFY2(written.down >= body.size(), qPrintable(QString::number(written.down)));
    QVERIFY(written.up > 0);

    // ...and reported with the heartbeat of the 30th tick.
    for (int i = 0; i < 30; ++i) {
        QVERIFY(!c.tick());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!c.state().heartbeatBusy, 10000);
    QCOMPARE(server.count("POST", "/api/tunnel/heartbeat"), 1);
    const Json beat = server.requestsTo("POST", "/api/tunnel/heartbeat").last().json();
    QCOMPARE(beat["connection_id"].get<qint64>(), qint64(9));
    QCOMPARE(beat["bytes_up"].get<qint64>(), written.up);
    QCOMPARE(beat["bytes_down"].get<qint64>(), written.down);
    QCOMPARE(beat["lease_expires_at"].get<double>(), now + 1800);
    QCOMPARE(readTelemetry(telemetryFolder).files, 0); // drained

    // Disconnecting: the tunnel stops, then the permit's end is reported.
    await(rig.controller->stop());
    await(c.stopConnection());
    QVERIFY(!c.state().tunnelActive);
    QCOMPARE(server.count("POST", "/api/tunnel/stop"), 1);
    const RecordedRequest stop = server.requestsTo("POST", "/api/tunnel/stop").last();
    QCOMPARE(stop.json()["connection_id"].get<qint64>(), qint64(9));
    QCOMPARE(stop.header("authorization"), QByteArray("Bearer tok-1"));
    QVERIFY(rig.processesNamed(u"tolva_engine"_s).isEmpty());
    (void)waitQuiet([&] { return server.idle(); }, std::chrono::milliseconds(100)); // the last quiet work ends
}

QTEST_GUILESS_MAIN(LeaseEngineTest)
#include "test_lease_engine.moc"
