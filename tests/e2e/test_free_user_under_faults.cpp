// A free user kept connected through a failing account server. The local account server runs as its
// own process (the engine's backend-only mode) behind a fault proxy with a fixed random sequence;
// the client is the real account controller and home page with the tunnel controller over the
// engine and sing-box stand-ins. The proxy's fault rate goes 0.3 (the tunnel stays up for three
// heartbeat rounds), then 1.0 (the permit runs out: the tunnel stops when the overdue limit has
// passed after its hard expiry, the notice at once), then 0 (it connects again), and the server is
// killed with SIGKILL in the middle of a heartbeat and started again while connected. Short lease
// settings (10 s leases, 10 s grace, 10 s heartbeats) and a 10 s overdue limit instead of 30 s (the
// lease tests pin the 30 s on a fake clock) keep the whole run near a minute. At the end: the seconds the server charged equal the seconds the client counted while
// connected, every request was one exchange, the tunnel log holds no secret, and the test's open
// descriptors and child processes are as they were before connecting.
#include "tests/e2e/home_rig.h"
#include "tests/support/fault_proxy.h"
#include "tools/account_server/account_server.h"

#include <QDateTime>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <csignal>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

using Fault = FaultProxy::Fault;

const QByteArray kHeartbeat = "/api/tunnel/heartbeat";
constexpr std::chrono::seconds kOverdueStop{10};

qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// Live child processes of this test.
int childProcesses() {
    int n = 0;
    const QByteArray self = QByteArray::number(::getpid());
    for (const QString& entry : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(u"/proc/"_s + entry + u"/stat"_s);
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray s = stat.readAll();
        const qsizetype close = s.lastIndexOf(')');
        const QList<QByteArray> fields = s.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[1] == self && fields[0] != "Z" && fields[0] != "X") {
            ++n;
        }
    }
    return n;
}

// The local account server as a process of its own, on a fixed port, with its data in `home`.
class ServerProcess {
public:
    ServerProcess(QString engineExe, QString home, quint16 port)
        : _exe(std::move(engineExe)), _home(std::move(home)), _port(port) {}
    ~ServerProcess() { stop(); }

    bool start() {
        _process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"APPDATA"_s, _home);
        _process->setProcessEnvironment(env);
        _process->setStandardOutputFile(_home + u"/server.log"_s, QIODevice::Append);
        _process->setStandardErrorFile(_home + u"/server.log"_s, QIODevice::Append);
        _process->start(_exe, {u"--backend-only"_s, u"--port=%1"_s.arg(_port)});
        if (!_process->waitForStarted(10000)) {
            return false;
        }
        HttpBackendApi api(u"http://127.0.0.1:%1"_s.arg(_port));
        return QTest::qWaitFor(
            [&] { return await(api.request(u"GET"_s, u"/healthz"_s, std::nullopt, 1s)).statusCode() == 200; },
            20000);
    }
    // The server dies at once, in the middle of whatever it was doing.
    void kill() {
        if (_process && _process->state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(_process->processId()), SIGKILL);
            _process->waitForFinished(10000);
        }
        _process.reset();
    }
    void stop() {
        if (_process && _process->state() != QProcess::NotRunning) {
            _process->terminate();
            if (!_process->waitForFinished(10000)) {
                _process->kill();
                _process->waitForFinished(5000);
            }
        }
        _process.reset();
    }

private:
    QString _exe;
    QString _home;
    quint16 _port;
    std::unique_ptr<QProcess> _process;
};

// Watches the page every 10 ms: connected time, the seconds the client counts, when the client
// decided to stop for an expired permit, when the tunnel went down (each with the permit's hard
// expiry at that moment), and when each notice appeared.
class Recorder : public QObject {
public:
    Recorder(HomePage& page, AccountController& account, FakeHomeView& view)
        : _page(page), _account(account), _view(view) {
        _lastTicks = page.ticks();
        connect(&_timer, &QTimer::timeout, this, &Recorder::sample);
        _timer.start(10);
    }

    struct Down {
        qint64 atMs;
        double hardExpiresAt;
    };
    struct Notice {
        qint64 atMs;
        QString text;
    };

    qint64 countedSeconds = 0; // ticks that counted a free second
    qint64 connectedMs = 0;    // time the page showed the tunnel up
    QList<Down> expiryStops;   // the tick that gave up on the expired permit
    QList<Down> downs;
    QList<Notice> notices;

    qint64 connectedNowMs() const { return connectedMs + (_upSince >= 0 ? nowMs() - _upSince : 0); }

    void sample() {
        // A tick counts a second when, as it began, the page showed the tunnel up outside a route
        // check and the account had a free user's permit running.
        const int ticks = _page.ticks();
        if (ticks != _lastTicks) {
            countedSeconds += _counting ? ticks - _lastTicks : 0;
            _lastTicks = ticks;
        }
        _counting = _page.connected() && !_page.checkingRoute() && _account.state().tunnelActive &&
                    _account.state().user && !_account.state().user->isPremium &&
                    _account.state().user->remainingSeconds.has_value();
        const bool up = _page.connected();
        if (up && _account.state().runtime) {
            _hardExpiresAt = _account.state().runtime->hardExpiresAt();
        }
        if (_overdueTicks >= _account.timings().overdueStop.count() && _account.state().overdueTicks == 0) {
            expiryStops.append(Down{nowMs(), _hardExpiresAt});
        }
        _overdueTicks = _account.state().overdueTicks;
        if (up && _upSince < 0) {
            _upSince = nowMs();
        } else if (!up && _upSince >= 0) {
            connectedMs += nowMs() - _upSince;
            _upSince = -1;
            downs.append(Down{nowMs(), _hardExpiresAt});
        }
        while (_seenMessages < _view.messages.size()) {
            notices.append(Notice{nowMs(), _view.messages.at(_seenMessages++)});
        }
    }

private:
    HomePage& _page;
    AccountController& _account;
    FakeHomeView& _view;
    QTimer _timer;
    int _lastTicks = 0;
    bool _counting = false;
    int _overdueTicks = 0;
    qint64 _upSince = -1;
    double _hardExpiresAt = 0;
    qsizetype _seenMessages = 0;
};

// What each open descriptor of this process is, to say which ones are new.
QStringList openFds() {
    QStringList out;
    const QDir fds(u"/proc/self/fd"_s);
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries)) {
        out << fd + u" -> "_s + QFile::symLinkTarget(fds.filePath(fd));
    }
    return out;
}

// Free seconds the server charged this (only) account, over all days and gifts.
qint64 chargedSeconds(const QString& databasePath) {
    qint64 total = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"charged"_s);
        db.setDatabaseName(databasePath);
        db.setConnectOptions(u"QSQLITE_OPEN_READONLY"_s);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(u"SELECT (SELECT COALESCE(SUM(seconds), 0) FROM daily_usage) +"
                       " (SELECT COALESCE(SUM(used_seconds), 0) FROM gifts)"_s) &&
                q.next()) {
                total = q.value(0).toLongLong();
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(u"charged"_s);
    return total;
}

// The client: account controller and home page over the tunnel rig, talking to `base`. At the end
// it lets every request still on its way through the proxy end before the objects go.
struct Client {
    Client(TunnelRig& tunnel, const QString& base, FaultProxy& proxy) : _proxy(proxy) {
        bridge.folder = tunnel.dataDir();
        CompositionOptions options = clientOptions(tunnel, bridge, view, base);
        options.timings.tick = 1000ms; // the lease counts real seconds
        options.route = [](RouteSettings& route) { route.endpoints.clear(); };
        parts = await(Composition::create(std::move(options)));
        store = &parts->store();
        account = &parts->account();
        page = &parts->page();
        AccountController::Timings timings = account->timings();
        timings.overdueStop = kOverdueStop;
        account->setTimings(timings);
    }
    ~Client() {
        page->end();
        (void)QTest::qWaitFor([&] { return !page->ping() || !page->ping()->running(); }, 5000);
        (void)waitQuiet([&] { return _proxy.openConnections() == 0; }, 300ms, 30s);
        parts.reset();
    }

    FakeBridge bridge;
    FakeHomeView view;
    std::unique_ptr<Composition> parts;
    AppStore* store = nullptr;
    AccountController* account = nullptr;
    HomePage* page = nullptr;

private:
    FaultProxy& _proxy;
};

} // namespace

class FreeUserUnderFaultsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { useEnglish(); }
    void staysConnectedAndIsChargedOnce();
};

void FreeUserUnderFaultsTest::staysConnectedAndIsChargedOnce() {
    TunnelRig tunnel;
    EngineRig serverEngine; // its own engine folder: no tunnel clean-up ever reaches the server
    TempFolder serverHome;
    const quint16 serverPort = freeTcpPort();
    const QString quorviaHome = serverHome.path() + u"/Quorvia"_s;
    {
        // A first start in this process makes the database with short leases and no ads.
        accountserver::AccountServer setup(quorviaHome);
        QVERIFY2(setup.start(0), qPrintable(setup.errorString()));
        for (const auto& [key, value] :
             {std::pair{u"lease_seconds"_s, u"10"_s}, {u"lease_grace_seconds"_s, u"10"_s},
              {u"heartbeat_interval_seconds"_s, u"10"_s}, {u"daily_free_minutes"_s, u"60"_s},
              {u"free_gift_hours"_s, u"0"_s}, {u"ads_enabled"_s, u"false"_s}}) {
            QVERIFY2(setup.setSetting(key, value), qPrintable(key));
        }
    }
    ServerProcess server(serverEngine.engineExe(), serverHome.path(), serverPort);
    QVERIFY(server.start());
    FaultProxy proxy(serverPort, 20240611);
    QVERIFY(proxy.isListening());
    proxy.setDripPauseMs(250);

    Client client(tunnel, proxy.url(), proxy);
    HomePage* const page = client.page;
    AccountController* const account = client.account;
    FakeHomeView& view = client.view;
    page->start();
    page->firstFrameDrawn();

    const QString password = u"river-stone-42"_s;
    const LoginResult created = await(account->registerAccount(u"freeuser7"_s, password));
    QVERIFY2(created.ok, qPrintable(created.code + u" "_s + created.message));
    QVERIFY(account->state().user && !account->state().user->isPremium);
    await(page->selectMode(u"smart"_s));
    // What the sign-in and the mode change sent on their own has ended.
    QVERIFY(waitQuiet([&] { return proxy.openConnections() == 0 && (!page->ping() || !page->ping()->running()); },
                      500ms));
    const int fdsBefore = openFdCount();
    const QStringList fdsListBefore = openFds();
    const int childrenBefore = childProcesses();
    Recorder rec(*page, *account, view);

    // Connected at rate 0.
    await(page->toggle());
    QVERIFY2(QTest::qWaitFor([&] { return page->connected() && !page->busy(); }, 20000),
             qPrintable(view.messages.join(u" | "_s)));
    QCOMPARE(view.lastMessage(), kConnectedText);

    // Intermittent faults: the tunnel stays up through three heartbeat rounds, answered or not.
    proxy.setRate(0.3);
    const int heartbeatsBefore = proxy.count("POST", kHeartbeat);
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return proxy.count("POST", kHeartbeat) >= heartbeatsBefore + 3 &&
                            !account->state().heartbeatBusy;
                 },
                 90000),
             qPrintable(view.messages.join(u" | "_s)));
    QVERIFY2(rec.downs.isEmpty(), qPrintable(view.messages.join(u" | "_s)));
    QVERIFY(page->connected());

    // Every exchange fails (a dripped answer may still arrive in time, so none is dripped now): the
    // permit runs out, and the tunnel stops on the tick after the overdue limit.
    const QList<Fault> failing{Fault::cut,         Fault::hang,    Fault::reset,
                               Fault::serverError, Fault::garbage, Fault::wrongJson};
    proxy.setFaults(failing);
    proxy.setRate(1.0);
    auto web = std::make_unique<LocalHttpServer>("relayed");
    bool relayedWhileOverdue = false;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // While the client retries past the hard expiry, the engine still relays.
            if (!relayedWhileOverdue && page->connected() && account->state().runtime &&
                double(nowMs()) / 1000.0 > account->state().runtime->hardExpiresAt() + 5) {
                const QByteArray got = await(httpExchange(
                    tunnel.port(), "GET http://127.0.0.1:" + QByteArray::number(web->port()) +
                                       "/x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
                relayedWhileOverdue = got.endsWith("relayed");
                if (!relayedWhileOverdue) {
                    qWarning("not relayed while overdue: %s", got.left(100).constData());
                    return true;
                }
            }
            return !rec.downs.isEmpty();
        },
        70000));
    QVERIFY(relayedWhileOverdue);
    web.reset();
    QCOMPARE(rec.downs.size(), 1);
    QCOMPARE(rec.expiryStops.size(), 1);
    const Recorder::Down stop = rec.expiryStops.first();
    const Recorder::Down down = rec.downs.first();
    const double stopAfterExpiry = double(stop.atMs) / 1000.0 - stop.hardExpiresAt;
    const QString expired =
        u"Your permit expired and the server is unreachable. Check your internet connection."_s;
    QTRY_VERIFY_WITH_TIMEOUT(!rec.notices.isEmpty() && rec.notices.last().text == expired, 2000);
    const qint64 noticeDelayMs = rec.notices.last().atMs - down.atMs;
    qInfo("stop %.2f s after the hard expiry, tunnel down %lld ms later, notice %lld ms after that",
          stopAfterExpiry, down.atMs - stop.atMs, noticeDelayMs);
    const double limit = double(kOverdueStop.count());
    QVERIFY2(stopAfterExpiry >= limit && stopAfterExpiry <= limit + 2, qPrintable(QString::number(stopAfterExpiry)));
    QVERIFY2(noticeDelayMs <= 500, qPrintable(QString::number(noticeDelayMs)));
    QVERIFY2(down.atMs - stop.atMs < 10000, "the tunnel took long to stop");
    QVERIFY(tunnel.processesNamed(u"tolva_engine"_s).isEmpty());

    // The server answers again: the user connects again once the stop has ended.
    proxy.setRate(0);
    QVERIFY(QTest::qWaitFor([&] { return !page->busy() && !account->state().heartbeatBusy; }, 15000));
    await(page->toggle());
    QVERIFY2(QTest::qWaitFor([&] { return page->connected() && !page->busy(); }, 20000),
             qPrintable(view.messages.join(u" | "_s)));

    // The server dies as the connection's first heartbeat reaches it (it may have charged the
    // heartbeat, and its answer may or may not get back) and starts again once that heartbeat has
    // ended; the tunnel stays up and a heartbeat to the new server renews the permit.
    const int heartbeatsConnected = proxy.count("POST", kHeartbeat);
    QVERIFY(QTest::qWaitFor([&] { return proxy.count("POST", kHeartbeat) > heartbeatsConnected; }, 30000));
    server.kill();
    QVERIFY(QTest::qWaitFor([&] { return !account->state().heartbeatBusy; }, 15000));
    const double restartedAt = double(nowMs()) / 1000.0;
    const int renewalsBefore = account->state().heartbeatCount;
    QVERIFY(server.start());
    QVERIFY(QTest::qWaitFor(
        [&] {
            return account->state().heartbeatCount > renewalsBefore && account->state().runtime &&
                   account->state().runtime->hardExpiresAt() > restartedAt + 5;
        },
        30000));
    QCOMPARE(rec.downs.size(), 1);
    QVERIFY(page->connected());

    await(page->disconnectTunnel());
    QVERIFY(!page->connected());
    QCOMPARE(account->state().unreportedSeconds, qint64(0)); // everything counted was reported and taken
    rec.sample();

    // Charged once: what the server took equals what the client counted while connected.
    const qint64 charged = chargedSeconds(quorviaHome + u"/backend/account.sqlite"_s);
    qInfo("charged %lld s; counted %lld s; connected %.1f s", charged, rec.countedSeconds,
          double(rec.connectedMs) / 1000.0);
    QVERIFY2(qAbs(charged - rec.countedSeconds) <= 1,
             qPrintable(u"charged %1, counted %2"_s.arg(charged).arg(rec.countedSeconds)));
    QVERIFY(rec.countedSeconds <= rec.connectedMs / 1000 + 2);

    // One request, one exchange: nothing was sent again on its own, though the faults that make
    // an HTTP stack resend (resets, cuts, garbage) happened.
    const auto faults = proxy.faultCounts();
    QString summary;
    for (const auto& [fault, n] : faults) {
        summary += FaultProxy::faultName(fault) + u' ' + QString::number(n) + u"; "_s;
    }
    qInfo("%lld exchanges, %d repeated: %s", qint64(proxy.exchanges().size()), proxy.repeats(),
          qPrintable(summary));
    for (qsizetype i = 0; i < proxy.exchanges().size(); ++i) {
        const FaultProxy::Exchange& e = proxy.exchanges().at(i);
        if (e.repeat) {
            qWarning("repeated: %s %s at %lld ms (after %s)", e.method.constData(), e.path.constData(), e.startedMs,
                     qPrintable(FaultProxy::faultName(proxy.exchanges().at(i - 1).fault)));
        }
    }
    QCOMPARE(proxy.repeats(), 0);
    for (const Fault fault : failing) {
        QVERIFY2(faults.count(fault), qPrintable(FaultProxy::faultName(fault)));
    }

    // No secret in the tunnel log.
    const QString log = tunnel.controller->logs();
    QVERIFY(!log.isEmpty());
    QVERIFY(account->hasSession());
    const QList<QByteArray> tokens = proxy.bearers();
    QVERIFY(!tokens.isEmpty());
    for (const QByteArray& token : tokens) {
        QVERIFY(!log.contains(QString::fromLatin1(token)));
    }
    QVERIFY(!account->deviceSecret().isEmpty() && !log.contains(account->deviceSecret()));
    QVERIFY(!log.contains(password));

    // Descriptors and child processes as before connecting.
    QTRY_COMPARE_WITH_TIMEOUT(proxy.openConnections(), 0, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(childProcesses(), childrenBefore, 10000);
    if (!QTest::qWaitFor([&] { return openFdCount() == fdsBefore; }, 10000)) {
        const QStringList now = openFds();
        for (const QString& fd : now) {
            if (!fdsListBefore.contains(fd)) {
                qWarning("new: %s", qPrintable(fd));
            }
        }
        for (const QString& fd : fdsListBefore) {
            if (!now.contains(fd)) {
                qWarning("gone: %s", qPrintable(fd));
            }
        }
    }
    QCOMPARE(openFdCount(), fdsBefore);
}

QTEST_GUILESS_MAIN(FreeUserUnderFaultsTest)
#include "test_free_user_under_faults.moc"
