// The local account server under heavy and hostile local clients: slow heads and bodies, password key
// derivations off the event loop and bounded overall, every loopback address as one source for
// the rate limits, signed-in reads that write nothing, and telemetry kept within bounds.
#include "tests/e2e/test_account_server_client.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>

using namespace servertest;
using namespace Qt::StringLiterals;

namespace {

// One value read straight from the server's database (a second connection; WAL lets it read).
QVariant sqlValue(Fixture& f, const QString& query, const QVariantList& args = {}, int column = 0) {
    QVariant value;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"peek"_s);
        db.setDatabaseName(f.dir.file(u"backend/account.sqlite"_s));
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(query);
            for (const QVariant& a : args) {
                q.addBindValue(a);
            }
            if (q.exec() && q.next()) {
                value = q.value(column);
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(u"peek"_s);
    return value;
}

} // namespace

class AccountServerLoadTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void hostileClientsCannotDenyHealthz_data();
    void hostileClientsCannotDenyHealthz();
    void headDeadlineIgnoresTrickledBytes();
    void slowBodyEndsAtTheRateFloor();
    void keyDerivationsLeaveTheLoopFree();
    void keyDerivationsAreBoundedOverall();
    void loopbackIsOneSource();
    void oneLocalProgramLocksNobodyOut();
    void signedInReadsWriteNothing();
    void telemetryIsCappedAndPruned();
};

void AccountServerLoadTest::hostileClientsCannotDenyHealthz_data() {
    QTest::addColumn<QByteArray>("opening"); // sent at once on connecting
    QTest::addColumn<QByteArray>("trickle"); // then one of these per tick
    QTest::addColumn<int>("addresses");      // loopback addresses the holders spread over
    const QByteArray head = "GET /healthz HTTP/1.1\r\nX-Slow: ";
    const QByteArray bodyHead = "POST /api/telemetry HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Type: application/json\r\nContent-Length: 200000\r\n\r\n{";
    for (const int addresses : {1, 40}) {
        const QByteArray from = addresses == 1 ? " from one address" : " from many addresses";
        QTest::newRow("trickled head" + from) << head << QByteArray("a") << addresses;
        QTest::newRow("head, then a trickled body" + from) << bodyHead << QByteArray(" ") << addresses;
        QTest::newRow("head, then nothing" + from) << bodyHead << QByteArray() << addresses;
        QTest::newRow("nothing at all" + from) << QByteArray() << QByteArray() << addresses;
    }
}

// Holders that outnumber every connection slot, reconnecting as soon as they are dropped, never
// keep a normal client out: it is served every time, and quickly.
void AccountServerLoadTest::hostileClientsCannotDenyHealthz() {
    QFETCH(QByteArray, opening);
    QFETCH(QByteArray, trickle);
    QFETCH(int, addresses);
    Fixture f(false, [](accountserver::ListenerLimits& l) {
        l.headTimeoutMs = 1500;
        l.maxConnections = 24;
        l.maxConnectionsPerPeer = 12;
    });
    opening.replace("Host: 127.0.0.1", "Host: 127.0.0.1:" + QByteArray::number(f.server->port()));
    std::vector<std::unique_ptr<QTcpSocket>> holders(60);
    const auto open = [&](std::size_t i) {
        holders[i] = std::make_unique<QTcpSocket>();
        QTcpSocket* s = holders[i].get();
        s->bind(QHostAddress(0x7f000001 + quint32(i % addresses)), 0);
        QObject::connect(s, &QTcpSocket::connected, s, [s, opening] { s->write(opening); });
        s->connectToHost(u"127.0.0.1"_s, f.server->port());
    };
    for (std::size_t i = 0; i < holders.size(); ++i) {
        open(i);
    }
    QTimer tick;
    connect(&tick, &QTimer::timeout, &tick, [&] {
        for (std::size_t i = 0; i < holders.size(); ++i) {
            QTcpSocket* s = holders[i].get();
            if (s->state() == QAbstractSocket::ConnectedState) {
                s->readAll();
                s->write(trickle);
            } else if (s->state() == QAbstractSocket::UnconnectedState) {
                holders[i].release()->deleteLater();
                open(i);
            }
        }
    });
    tick.start(100);
    // Every slot the holders may take is taken (the loopback addresses are one source of 12).
    QTRY_COMPARE(f.server->openConnections(), 12);
    QElapsedTimer t;
    t.start();
    int served = 0;
    while (t.elapsed() < 2000) {
        QElapsedTimer one;
        one.start();
        const Answer a = f.get(u"/healthz"_s);
        QVERIFY2(a.ok(), qPrintable(u"answer %1: status %2, error %3"_s.arg(served).arg(a.status).arg(a.error)));
        QVERIFY2(one.elapsed() < 1000, QByteArray::number(one.elapsed()).constData());
        ++served;
        QTest::qWait(50); // a request every 50 ms or so, for 2 s: the pace is part of the load
    }
    QVERIFY(served >= 10);
    QVERIFY(f.server->openConnections() <= 24);
}

// The head deadline is not extended by bytes that trickle in.
void AccountServerLoadTest::headDeadlineIgnoresTrickledBytes() {
    Fixture f(false, [](accountserver::ListenerLimits& l) { l.headTimeoutMs = 800; });
    QTcpSocket s;
    s.connectToHost(u"127.0.0.1"_s, f.server->port());
    const QByteArray head = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(f.server->port()) +
                            "\r\nX-Padding: " + QByteArray(200, 'p');
    QElapsedTimer t;
    t.start();
    QByteArray got;
    qsizetype next = 0;
    while (s.state() != QAbstractSocket::UnconnectedState && t.elapsed() < 5000) {
        if (s.state() == QAbstractSocket::ConnectedState && next < head.size()) {
            s.write(head.mid(next++, 1));
        }
        QTest::qWait(50); // a byte every 50 ms: the trickle's pace is what is tested
        got += s.readAll();
    }
    QVERIFY2(got.startsWith("HTTP/1.1 408"), got.left(60).constData());
    QVERIFY2(t.elapsed() < 2500, QByteArray::number(t.elapsed()).constData());
}

// A body slower than the rate floor is dropped once its length at that rate has passed, long
// before the whole request's deadline.
void AccountServerLoadTest::slowBodyEndsAtTheRateFloor() {
    Fixture f(false, [](accountserver::ListenerLimits& l) {
        l.headTimeoutMs = 500;
        l.idleTimeoutMs = 15000;
        l.minBodyBytesPerSecond = 100000; // 200000 bytes: 2 s, plus the head's 0.5 s
    });
    QTcpSocket s;
    s.connectToHost(u"127.0.0.1"_s, f.server->port());
    QVERIFY(s.waitForConnected(2000));
    s.write("POST /api/telemetry HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(f.server->port()) +
            "\r\nContent-Type: application/json\r\nContent-Length: 200000\r\n\r\n{");
    QElapsedTimer t;
    t.start();
    while (s.state() == QAbstractSocket::ConnectedState && t.elapsed() < 10000) {
        s.write(" ");
        QTest::qWait(100); // a byte every 100 ms: the pace below the rate floor is what is tested
    }
    QCOMPARE(s.state(), QAbstractSocket::UnconnectedState);
    QVERIFY2(t.elapsed() >= 2000 && t.elapsed() < 4000, QByteArray::number(t.elapsed()).constData());
}

// While a registration derives its key (made slow here), the server goes on answering others.
void AccountServerLoadTest::keyDerivationsLeaveTheLoopFree() {
    Fixture f;
    f.server.reset();
    f.server = std::make_unique<accountserver::AccountServer>(f.dir.path());
    f.server->setKdfIterations(1'500'000);
    QVERIFY(f.server->start(0));
    QNetworkRequest req(f.url(u"/api/auth/register"_s));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    std::unique_ptr<QNetworkReply> registering(
        f.nam.post(req, quorvia::dumpJson(Fixture::signInBody(u"slow.key"_s, u"s3cret-pass"_s, u"WIN-SLOWKEY"_s))));
    bool sent = false;
    connect(registering.get(), &QNetworkReply::uploadProgress, registering.get(),
            [&sent](qint64 done, qint64 total) { sent = total > 0 && done == total; });
    // The whole request has gone out and the server holds its connection: the derivation is
    // under way.
    QTRY_VERIFY(sent && f.server->openConnections() == 1);
    int answered = 0;
    for (int i = 0; i < 3; ++i) {
        answered += f.get(u"/healthz"_s).ok() && !registering->isFinished() ? 1 : 0;
    }
    QVERIFY(!registering->isFinished()); // otherwise the check above proved nothing: slow it more
    QCOMPARE(answered, 3);
    QTRY_VERIFY_WITH_TIMEOUT(registering->isFinished(), 30000);
    QVERIFY(quorvia::parseJson(registering->readAll()).value_or(Json())["ok"] == true);
}

// All sources together start a bounded number of derivations a second; past it the answer is
// rate_limited at once, and the next second there is room again.
void AccountServerLoadTest::keyDerivationsAreBoundedOverall() {
    Fixture f;
    f.server->setKdfPerSecond(3);
    const auto attempt = [&](int i) {
        return f.post(u"/api/auth/password-login"_s,
                      Fixture::signInBody(u"nobody%1"_s.arg(i), u"guess-guess"_s, u"WIN-GUESSER"_s))
            .code();
    };
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(attempt(i), u"bad_credentials"_s);
    }
    QCOMPARE(attempt(3), u"rate_limited"_s);
    f.clock.advanceSecs(2);
    QCOMPARE(attempt(4), u"bad_credentials"_s);
}

// Any 127.x.y.z address is this machine: a second loopback address does not get a fresh limit.
void AccountServerLoadTest::loopbackIsOneSource() {
    Fixture f;
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(f.server->port()) + "\r\n\r\n";
    const QByteArray guess = "GET /admin/local-login?key=wrong-key-guess HTTP/1.1\r\n" + host;
    for (int i = 0; i < 10; ++i) {
        const QByteArray a = f.rawExchange(guess, i % 2 ? QHostAddress(u"127.0.0.3"_s) : QHostAddress());
        QVERIFY2(a.startsWith("HTTP/1.1 401"), a.left(40).constData());
    }
    QVERIFY(f.rawExchange(guess, QHostAddress(u"127.0.0.2"_s)).startsWith("HTTP/1.1 429"));
    QVERIFY(f.rawExchange(guess).startsWith("HTTP/1.1 429"));
}

// Guesses from one local address neither lock the owner out of the admin panel nor bring
// captchas to other addresses, right answers never count, and sign-ins still being checked are
// not failures.
void AccountServerLoadTest::oneLocalProgramLocksNobodyOut() {
    Fixture f;
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(f.server->port()) + "\r\n";
    const QHostAddress guesser(u"127.0.0.2"_s);
    const auto adminLogin = [&](const QByteArray& key, const QHostAddress& from = {}) {
        return f.rawExchange("GET /admin/local-login?key=" + key + " HTTP/1.1\r\n" + host + "\r\n", from).left(12);
    };
    for (int i = 0; i < 10; ++i) {
        QCOMPARE(adminLogin("wrong-key-guess", guesser), QByteArray("HTTP/1.1 401"));
    }
    QCOMPARE(adminLogin("wrong-key-guess", guesser), QByteArray("HTTP/1.1 429"));
    QFile keyFile(f.dir.file(u"backend/admin_local_key.txt"_s));
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    const QByteArray key = keyFile.readAll().trimmed();
    for (int i = 0; i < 11; ++i) {
        QCOMPARE(adminLogin(key), QByteArray("HTTP/1.1 303"));
    }

    const auto signIn = [&](const QString& user, const QString& password) {
        const QByteArray body = quorvia::dumpJson(Fixture::signInBody(user, password, u"WIN-LOCALPEER"_s));
        return "POST /api/auth/password-login HTTP/1.1\r\n" + host +
               "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
               "\r\n\r\n" + body;
    };
    const auto code = [](const QByteArray& answer) {
        const qsizetype start = answer.indexOf("\r\n\r\n");
        const Json j = quorvia::parseJson(answer.mid(start + 4)).value_or(Json());
        return j.contains("code") ? quorvia::fromStd(j["code"].get<std::string>())
                                  : (j.value("ok", false) ? u"ok"_s : u"?"_s);
    };
    const Answer owner = f.registerUser(u"deskuser"_s);
    QVERIFY2(owner.ok(), owner.raw.constData());
    for (int i = 0; i < 6; ++i) { // six names, so that no account asks for a captcha
        QCOMPARE(code(f.rawExchange(signIn(u"nobody%1"_s.arg(i), u"guess-guess"_s), guesser)), u"bad_credentials"_s);
    }
    QCOMPARE(code(f.rawExchange(signIn(u"nobody9"_s, u"guess-guess"_s), guesser)), u"captcha_required"_s);
    QCOMPARE(code(f.rawExchange(signIn(u"deskuser"_s, u"s3cret-pass"_s))), u"ok"_s);

    // Eight accounts signing in side by side, each key slow to derive (its hash is brought up
    // to a higher cost): none is asked for a captcha.
    for (int i = 0; i < 8; ++i) {
        QVERIFY(f.registerUser(u"parallel%1"_s.arg(i), u"s3cret-pass"_s, u"WIN-PARALLEL-%1"_s.arg(i)).ok());
    }
    f.server.reset();
    f.server = std::make_unique<accountserver::AccountServer>(f.dir.path());
    f.server->setKdfIterations(300'000);
    QVERIFY(f.server->start(0));
    const QByteArray newHost = "Host: 127.0.0.1:" + QByteArray::number(f.server->port()) + "\r\n";
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    std::vector<QByteArray> answers(8);
    for (int i = 0; i < 8; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        QTcpSocket* raw = s.get();
        const QByteArray request = signIn(u"parallel%1"_s.arg(i), u"s3cret-pass"_s).replace(host, newHost);
        QObject::connect(raw, &QTcpSocket::connected, raw, [raw, request] { raw->write(request); });
        QObject::connect(raw, &QTcpSocket::readyRead, raw, [raw, &answers, i] { answers[i] += raw->readAll(); });
        raw->connectToHost(u"127.0.0.1"_s, f.server->port());
        clients.push_back(std::move(s));
    }
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(clients.begin(), clients.end(),
                                         [](const auto& c) { return c->state() == QAbstractSocket::UnconnectedState; }),
                             30000);
    for (int i = 0; i < 8; ++i) {
        QCOMPARE(code(answers[i]), u"ok"_s);
    }
}

// A signed-in read writes only when last_seen is a minute old, and not the unchanged version.
void AccountServerLoadTest::signedInReadsWriteNothing() {
    Fixture f;
    const QString token = f.tokenFor(u"reader"_s);
    const QString path = u"/api/user/state?platform=windows&version=5.6.10"_s;
    QVERIFY(f.get(path, token).ok());
    const double first = sqlValue(f, u"SELECT last_seen FROM users WHERE username = 'reader'"_s).toDouble();
    const QString wal = f.dir.file(u"backend/account.sqlite-wal"_s);
    const qint64 walBefore = QFileInfo(wal).size();
    f.clock.advanceSecs(30);
    for (int i = 0; i < 5; ++i) {
        QVERIFY(f.get(path, token).ok());
    }
    QCOMPARE(QFileInfo(wal).size(), walBefore); // nothing was committed
    QCOMPARE(sqlValue(f, u"SELECT last_seen FROM users WHERE username = 'reader'"_s).toDouble(), first);
    f.clock.advanceSecs(31);
    QVERIFY(f.get(path, token).ok());
    QCOMPARE(sqlValue(f, u"SELECT last_seen FROM users WHERE username = 'reader'"_s).toDouble(), first + 61);
}

// One account keeps its newest entries up to a cap; the timer's clean-up removes month-old ones.
void AccountServerLoadTest::telemetryIsCappedAndPruned() {
    Fixture f;
    const QString token = f.tokenFor(u"chatty"_s);
    const QString other = f.tokenFor(u"quiet"_s, u"WIN-QUIET-DEVICE"_s);
    QVERIFY(f.post(u"/api/telemetry"_s, {{"domain_reports", Json::array({{{"domain", "old.example"}}})}}, other).ok());
    for (int batch = 0; batch < 11; ++batch) {
        Json domains = Json::array();
        for (int i = 0; i < 500; ++i) {
            domains.push_back({{"domain", "d" + std::to_string(batch) + "-" + std::to_string(i) + ".example"}, {"ok", 1}});
        }
        QVERIFY(f.post(u"/api/telemetry"_s, {{"domain_reports", domains}}, token).ok());
        f.clock.advanceSecs(1);
    }
    const auto count = [&](const char* user) {
        return sqlValue(f,
                        u"SELECT COUNT(*) FROM telemetry t JOIN users u ON u.id = t.user_id WHERE u.username = ?"_s,
                        {QString::fromLatin1(user)})
            .toInt();
    };
    QCOMPARE(count("chatty"), 5000);
    QCOMPARE(sqlValue(f, u"SELECT COUNT(*) FROM telemetry WHERE data LIKE '%d0-%'"_s).toInt(), 0); // oldest went
    QCOMPARE(sqlValue(f, u"SELECT COUNT(*) FROM telemetry WHERE data LIKE '%d10-%'"_s).toInt(), 500);
    QCOMPARE(count("quiet"), 1); // another account's entries are its own

    f.clock.advanceSecs(31 * 86400);
    const QString fresh = f.tokenFor(u"fresh"_s, u"WIN-FRESH-DEVICE"_s);
    QVERIFY(f.post(u"/api/telemetry"_s, {{"domain_reports", Json::array({{{"domain", "new.example"}}})}}, fresh).ok());
    f.server->prune();
    QCOMPARE(count("chatty"), 0);
    QCOMPARE(count("quiet"), 0);
    QCOMPARE(count("fresh"), 1);
    // The clean-up finds old rows by index, not by reading the whole table.
    const QString plan = sqlValue(f, u"EXPLAIN QUERY PLAN SELECT id FROM telemetry WHERE at < 1"_s, {}, 3).toString();
    QVERIFY2(plan.contains(u"INDEX telemetry_at"_s), qPrintable(plan));
}

QTEST_GUILESS_MAIN(AccountServerLoadTest)
#include "test_account_server_load.moc"
