// The ping controller: passes and their progress, interception and the TLS re-measure, ranking,
// list changes while a run is in progress, reports, and disposal. Probes are scripted per host.
#include "quorvia/core/servers/proxy_ping_controller.h"
#include "tests/support/test_env.h"

#include <QTest>
#include <qcorotimer.h>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

// Per-host probe answers: a fixed TCP time (none = never answers) and a TLS timing, each after
// `delay`. Records the order probes start and how many run at once.
struct FakeNet {
    // A host missing from this map reads back as an empty optional, so a test makes a server
    // silent simply by leaving it out.
    QHash<QString, std::optional<int>> tcp;
    QHash<QString, ProbeTiming> tls;
    // Anything above zero makes a probe suspend. At zero a probe starts and ends in one go, so
    // probes cannot overlap and maxInFlight stays at 1.
    std::chrono::milliseconds delay{0};
    QStringList tcpStarts;
    QStringList tlsStarts;
    // Only TCP probes are counted; fakeHandshake leaves both counters alone.
    int inFlight = 0;
    int maxInFlight = 0;
};

// The parameters are taken by value because the coroutine frame has to own them across the sleep.
// Its shared pointer also keeps the FakeNet alive when the controller that started the probe is
// destroyed in the middle of a run.
QCoro::Task<std::optional<int>> fakeConnect(std::shared_ptr<FakeNet> net, QString host) {
    net->tcpStarts.append(host);
    // The peak is taken before the sleep, while the other probes are still waiting and counted.
    net->maxInFlight = std::max(net->maxInFlight, ++net->inFlight);
    if (net->delay > 0ms)
        co_await QCoro::sleepFor(net->delay);
    --net->inFlight;
    // The lookup comes after the sleep, so the answer is whatever the map holds once the delay is
    // over.
    co_return net->tcp.value(host);
}

QCoro::Task<std::optional<ProbeTiming>> fakeHandshake(std::shared_ptr<FakeNet> net, QString host) {
    net->tlsStarts.append(host);
    if (net->delay > 0ms)
        co_await QCoro::sleepFor(net->delay);
    const auto it = net->tls.constFind(host);
    // No entry means a failed handshake, not a timing of zero.
    co_return it == net->tls.cend() ? std::nullopt : std::optional<ProbeTiming>(*it);
}

// The lambdas only forward to the coroutines above and are not coroutines themselves. Their
// capture is copied into the coroutine's parameters, so a suspended probe does not depend on the
// lambda object staying alive. Port and timeout are ignored.
ProxyPinger fakePinger(std::shared_ptr<FakeNet> net) {
    return ProxyPinger(
        [net](QString host, int, std::chrono::milliseconds) { return fakeConnect(net, host); },
        [net](QString host, int, std::chrono::milliseconds) { return fakeHandshake(net, host); });
}

// The id is built as ip plus ":443", and the tests use that same text as the key for resultFor and
// setRanks. An empty label falls back to the address.
ProxyOption server(const QString& ip, ProxyKind kind = ProxyKind::opera, const QString& region = u"EU"_s,
                   const QString& label = {}) {
    ProxyOption o;
    o.ip = ip;
    o.port = 443;
    o.id = ip + u":443"_s;
    o.kind = kind;
    o.region = region;
    o.label = label.isEmpty() ? ip : label;
    return o;
}

ProxyOption automatic(const QString& region) {
    ProxyOption o;
    o.id = u"auto_"_s + region.toLower();
    o.region = region;
    return o;
}

// (done, total, running) at every change notification.
struct Progress {
    QList<std::tuple<int, int, bool>> steps;
    void attach(ProxyPingController& c) {
        // The lambda writes through this, so the Progress has to stay alive and in place for as
        // long as the controller can still emit.
        QObject::connect(&c, &ProxyPingController::changed, &c, [this, &c] {
            steps.append({c.done(), c.total(), c.running()});
        });
    }
};

// Each m becomes three samples with median m and minimum m - 1. For 40 the samples are 40, 41 and
// 39, so a check that used the minimum instead of the median would see 39 and give a different
// verdict.
QList<PingResult> withMedians(const QList<int>& medians) {
    QList<PingResult> out;
    for (int m : medians)
        out.append(PingResult{3, {m, m + 1, m - 1}});
    out.append(PingResult{3, {}}); // no samples: ignored
    return out;
}

using Ranks = QHash<QString, int>;

} // namespace

// Qt Test runs the private slots as test functions; a slot ending in _data fills the table for the
// slot of the same name, which then runs once per row.
class ProxyPingControllerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void looksIntercepted_data();
    void looksIntercepted();
    void interceptedRunRemeasuresOperaWithTls();
    void plainRunSkipsTls();
    void builtInCatalogueRunsFourAtATime();
    void runIsRefusedWhileRunningOrDisposed();
    void disposeDuringRunDropsLateResults();
    void ranking_data();
    void ranking();
    void regionsAndAutomaticEntries();
    void setServersWhileRunning_data();
    void setServersWhileRunning();
    void takeReports();
};

void ProxyPingControllerTest::looksIntercepted_data() {
    QTest::addColumn<QList<int>>("medians");
    QTest::addColumn<bool>("intercepted");
    // The middle value, 15, is what decides; the slow 300 does not rescue the run.
    QTest::newRow("12 15 300") << QList<int>{12, 15, 300} << true;
    // One fast server is not enough, since the middle value 45 is above the limit.
    QTest::newRow("30 45 50: lower median 45") << QList<int>{30, 45, 50} << false;
    // withMedians adds a result without samples, so the list has three entries here but only two
    // that count.
    QTest::newRow("two at 5: too few") << QList<int>{5, 5} << false;
    // With an even count the lower of the two middle values is used: 20 means intercepted, where
    // the upper one, 50, would not.
    QTest::newRow("10 20 50 60: lower median 20") << QList<int>{10, 20, 50, 60} << true;
    // The slow server comes first to show that list order does not matter. Together with the next
    // row this fixes the limit: a median of 39 counts as intercepted and 40 does not.
    QTest::newRow("39 39 500") << QList<int>{500, 39, 39} << true;
    QTest::newRow("40 40 40") << QList<int>{40, 40, 40} << false;
}

void ProxyPingControllerTest::looksIntercepted() {
    QFETCH(QList<int>, medians);
    QFETCH(bool, intercepted);
    QCOMPARE(ProxyPingController::looksIntercepted(withMedians(medians)), intercepted);
}

void ProxyPingControllerTest::interceptedRunRemeasuresOperaWithTls() {
    auto net = std::make_shared<FakeNet>();
    // The Opera servers that answer have medians 12, 15 and 300, so the lower median is 15 and the
    // run counts as intercepted. The fifth server has no entry and stays silent.
    net->tcp = {{u"10.0.0.1"_s, 12}, {u"10.0.0.2"_s, 15}, {u"10.0.0.3"_s, 300}, {u"10.0.0.4"_s, 20}};
    // {5, 180} must end up as 180 and {60, 150} as 60, so neither always taking the first number
    // nor always taking the second would pass. The third has no second number and counts as a
    // failed handshake.
    net->tls = {{u"10.0.0.1"_s, {5, 180}}, {u"10.0.0.2"_s, {60, 150}}, {u"10.0.0.3"_s, {300, std::nullopt}}};
    ProxyPingController c(fakePinger(net));
    c.setServers({server(u"10.0.0.1"_s), server(u"10.0.0.2"_s), server(u"10.0.0.3"_s),
                  server(u"10.0.0.4"_s, ProxyKind::socks5), server(u"10.0.0.5"_s)});
    // Rank 0 is the best class, given to the SOCKS5 server on purpose so that the check of rankOf
    // below can show it being overridden.
    c.setRanks({{u"10.0.0.4:443"_s, 0}}, false);
    Progress progress;
    progress.attach(c);
    await(c.run());

    QVERIFY(c.intercepted());
    QVERIFY(!c.running());
    // The TLS pass covers the Opera proxies that answered the TCP pass; the one whose handshake
    // fails stops after two attempts.
    QCOMPARE(net->tlsStarts.size(), 8);
    QCOMPARE(QSet<QString>(net->tlsStarts.cbegin(), net->tlsStarts.cend()),
             (QSet<QString>{u"10.0.0.1"_s, u"10.0.0.2"_s, u"10.0.0.3"_s}));
    QCOMPARE(c.resultFor(u"10.0.0.1:443"_s)->samples, (QList<int>{180, 180, 180}));
    QCOMPARE(c.resultFor(u"10.0.0.2:443"_s)->samples, (QList<int>{60, 60, 60}));
    // The failed handshake replaces the earlier TCP result of 300 instead of leaving it in place.
    QVERIFY(!c.resultFor(u"10.0.0.3:443"_s)->hasSamples());
    // Servers outside the TLS pass keep their TCP samples.
    QCOMPARE(c.resultFor(u"10.0.0.4:443"_s)->samples, (QList<int>{20, 20, 20}));
    QVERIFY(!c.resultFor(u"10.0.0.5:443"_s)->hasSamples());
    // While intercepted, what is not Opera sinks to the bottom whatever the server says.
    QCOMPARE(c.rankOf(server(u"10.0.0.4"_s, ProxyKind::socks5)), 9);
    // The candidates are 180 and 60 after the TLS pass. The SOCKS5 server is faster at 20 but sits
    // in class 9, so 60 wins.
    QCOMPARE(c.best()->id, u"10.0.0.2:443"_s);

    using Step = std::tuple<int, int, bool>;
    // The second pass starts its own count, so done falls back to 0 and total shrinks from 5 to 3.
    // The last step changes only the running flag.
    const QList<Step> expected{{0, 5, true}, {1, 5, true}, {2, 5, true}, {3, 5, true},
                               {4, 5, true}, {5, 5, true}, {0, 3, true}, {1, 3, true},
                               {2, 3, true}, {3, 3, true}, {3, 3, false}};
    QCOMPARE(progress.steps, expected);
    // An intercepted run hands out no reports, even when they are asked for with true.
    QCOMPARE(c.takeReports(true).size(), 0u);
}

void ProxyPingControllerTest::plainRunSkipsTls() {
    auto net = std::make_shared<FakeNet>();
    // The Opera medians 30, 45 and 50 have the middle value 45, so there is no interception.
    // Counting the HTTP server's 5 as well would give 5, 30, 45, 50 with a lower median of 30, and
    // the run would wrongly look intercepted.
    net->tcp = {{u"10.0.0.1"_s, 30}, {u"10.0.0.2"_s, 45}, {u"10.0.0.3"_s, 50}, {u"10.0.0.4"_s, 5}};
    ProxyPingController c(fakePinger(net));
    c.setServers({server(u"10.0.0.1"_s), server(u"10.0.0.2"_s), server(u"10.0.0.3"_s),
                  server(u"10.0.0.4"_s, ProxyKind::http)});
    await(c.run());
    QVERIFY(!c.intercepted());
    QVERIFY(net->tlsStarts.isEmpty());
    // Without interception a server that is not Opera keeps its normal class, which is 0 when no
    // rank was set.
    QCOMPARE(c.rankOf(server(u"10.0.0.4"_s, ProxyKind::http)), 0);
    QCOMPARE(c.best()->id, u"10.0.0.4:443"_s);

    // Two fast Opera proxies are not enough to call it interception.
    auto two = std::make_shared<FakeNet>();
    two->tcp = {{u"10.0.1.1"_s, 5}, {u"10.0.1.2"_s, 5}};
    ProxyPingController c2(fakePinger(two));
    c2.setServers({server(u"10.0.1.1"_s), server(u"10.0.1.2"_s)});
    await(c2.run());
    QVERIFY(!c2.intercepted());
    QVERIFY(two->tlsStarts.isEmpty());
}

void ProxyPingControllerTest::builtInCatalogueRunsFourAtATime() {
    auto net = std::make_shared<FakeNet>();
    // The delay is what lets probes overlap; without it the peak checked below could not reach 4.
    net->delay = 20ms;
    ProxyPingController c(fakePinger(net));
    // No setServers call was made, so this is the list the controller starts with, and total
    // already reflects it before any run.
    QCOMPARE(c.servers().size(), 14);
    QCOMPARE(c.total(), 14);
    QStringList hosts;
    for (const ProxyOption& o : c.servers()) {
        QVERIFY(o.ip);
        hosts << *o.ip;
        // A flat 100 ms is above the interception limit, so no TLS pass adds further progress
        // steps.
        net->tcp.insert(*o.ip, 100);
    }
    Progress progress;
    progress.attach(c);
    await(c.run());
    QCOMPARE(net->maxInFlight, 4);
    // Each server's three probes; the first probes start in list order.
    QCOMPARE(net->tcpStarts.size(), 42);
    // Probes of different servers interleave in tcpStarts, so only the first appearance of each
    // host is kept for comparing with the list order.
    QStringList firstStarts;
    for (const QString& h : net->tcpStarts) {
        if (!firstStarts.contains(h))
            firstStarts << h;
    }
    QCOMPARE(firstStarts, hosts);
    // Fifteen steps count from 0 to 14 and one more reports the end of the run.
    QCOMPARE(progress.steps.size(), 16);
    for (int i = 0; i <= 14; ++i)
        QCOMPARE(progress.steps.at(i), std::make_tuple(i, 14, true));
    QCOMPARE(progress.steps.last(), std::make_tuple(14, 14, false));
    QVERIFY(c.hasResults());
    QVERIFY(c.lastRun().has_value());
}

void ProxyPingControllerTest::runIsRefusedWhileRunningOrDisposed() {
    auto net = std::make_shared<FakeNet>();
    net->tcp = {{u"10.0.0.1"_s, 10}};
    net->delay = 20ms;
    ProxyPingController c(fakePinger(net));
    c.setServers({server(u"10.0.0.1"_s)});
    // The task is not awaited yet, but run() has already gone as far as its first suspension, so
    // running() is true on the next line.
    auto first = c.run();
    QVERIFY(c.running());
    await(c.run()); // returns at once
    QVERIFY(c.running());
    await(std::move(first));
    // Three probes belong to the first run; the refused one added none.
    QCOMPARE(net->tcpStarts.size(), 3);

    int notified = 0;
    // Connected only after the run has ended, so any count here would come from dispose, run or
    // setRanks on a disposed controller.
    connect(&c, &ProxyPingController::changed, this, [&notified] { ++notified; });
    c.dispose();
    await(c.run());
    c.setRanks({}, true);
    QCOMPARE(net->tcpStarts.size(), 3);
    QCOMPARE(notified, 0);
    QVERIFY(!c.running());
}

void ProxyPingControllerTest::disposeDuringRunDropsLateResults() {
    auto net = std::make_shared<FakeNet>();
    net->delay = 60ms;
    QList<ProxyOption> list;
    for (int i = 1; i <= 8; ++i) {
        list << server(u"10.0.2.%1"_s.arg(i));
        net->tcp.insert(u"10.0.2.%1"_s.arg(i), 10);
    }
    auto c = std::make_unique<ProxyPingController>(fakePinger(net));
    c->setServers(list);
    auto task = c->run();
    // The first four probes are under way, none has answered yet.
    QTRY_VERIFY(net->inFlight == 4 && net->tcpStarts.size() == 4);
    c->dispose();
    await(std::move(task));
    // Only the four options already under way were probed to the end; none of them was stored.
    QCOMPARE(net->tcpStarts.size(), 12);
    QVERIFY(!c->hasResults());

    // Destroyed in the middle of a run: the passes notice and stop without touching it.
    auto d = std::make_unique<ProxyPingController>(fakePinger(net));
    d->setServers(list);
    auto orphan = d->run();
    // The counter carries on from the 12 probes of the first half, so four new starts make 16.
    QTRY_VERIFY(net->inFlight == 4 && net->tcpStarts.size() == 16);
    d.reset();
    await(std::move(orphan));
    // The four servers under way finish their three probes even though the controller is gone: 12
    // + 12 = 24.
    QCOMPARE(net->tcpStarts.size(), 24);
}

void ProxyPingControllerTest::ranking_data() {
    // Servers A, B, C in this order; a time of 0 means the server never answered.
    QTest::addColumn<QList<int>>("times");
    QTest::addColumn<Ranks>("ranks");
    QTest::addColumn<bool>("explore");
    QTest::addColumn<QString>("best");
    QTest::newRow("class beats speed")
        << QList<int>{100, 500, 0} << Ranks{{u"A"_s, 1}, {u"B"_s, 0}} << false << u"B"_s;
    // C has no rank and shares class 0 with B, so the time decides: 50 beats 500.
    QTest::newRow("no rank counts as 0")
        << QList<int>{100, 500, 50} << Ranks{{u"A"_s, 1}, {u"B"_s, 0}} << false << u"C"_s;
    QTest::newRow("rank 2 without explore")
        << QList<int>{50, 100, 0} << Ranks{{u"A"_s, 2}, {u"B"_s, 1}} << false << u"B"_s;
    // Exploring lifts A from class 2 to class 0, ahead of B in class 1.
    QTest::newRow("rank 2 explores as 0")
        << QList<int>{50, 100, 0} << Ranks{{u"A"_s, 2}, {u"B"_s, 1}} << true << u"A"_s;
    // B would win if exploring also lifted rank 3 to class 0. It does not, so A stays ahead with 1
    // against 3.
    QTest::newRow("explore leaves rank 1")
        << QList<int>{50, 100, 0} << Ranks{{u"A"_s, 1}, {u"B"_s, 3}} << true << u"A"_s;
    QTest::newRow("equal class and score: earlier") << QList<int>{70, 70, 70} << Ranks{} << false << u"A"_s;
    QTest::newRow("lower score wins") << QList<int>{70, 69, 70} << Ranks{} << false << u"B"_s;
    // A has the better class but no samples, so B is chosen in spite of rank 9.
    QTest::newRow("unmeasured never chosen")
        << QList<int>{0, 900, 0} << Ranks{{u"A"_s, 0}, {u"B"_s, 9}} << false << u"B"_s;
    QTest::newRow("nothing measured") << QList<int>{0, 0, 0} << Ranks{} << false << QString();
}

void ProxyPingControllerTest::ranking() {
    QFETCH(QList<int>, times);
    QFETCH(Ranks, ranks);
    QFETCH(bool, explore);
    QFETCH(QString, best);
    const QStringList names{u"A"_s, u"B"_s, u"C"_s};
    auto net = std::make_shared<FakeNet>();
    QList<ProxyOption> list;
    QHash<QString, int> byId;
    for (int i = 0; i < 3; ++i) {
        const QString ip = u"10.0.3.%1"_s.arg(i + 1);
        list << server(ip, ProxyKind::http, u"EU"_s, names.at(i));
        // A time of 0 is left out of the map, which makes fakeConnect return no answer.
        if (times.at(i) > 0)
            net->tcp.insert(ip, times.at(i));
        // The table names ranks by label, while setRanks expects option ids, so they are
        // translated here. A label without a rank stays absent instead of becoming an explicit 0.
        if (ranks.contains(names.at(i)))
            byId.insert(list.last().id, ranks.value(names.at(i)));
    }
    ProxyPingController c(fakePinger(net));
    c.setServers(list);
    c.setRanks(byId, explore);
    await(c.run());
    const auto chosen = c.best();
    QCOMPARE(chosen ? chosen->label : QString(), best);
}

void ProxyPingControllerTest::regionsAndAutomaticEntries() {
    auto net = std::make_shared<FakeNet>();
    net->tcp = {{u"10.0.4.1"_s, 200}, {u"10.0.4.2"_s, 90}, {u"10.0.4.3"_s, 40}};
    ProxyPingController c(fakePinger(net));
    c.setServers({automatic(u"AM"_s), server(u"10.0.4.1"_s, ProxyKind::opera, u"AM"_s),
                  server(u"10.0.4.2"_s, ProxyKind::opera, u"am"_s),
                  server(u"10.0.4.3"_s, ProxyKind::opera, u"AS"_s), automatic(u"EU"_s)});
    // The two automatic entries are left out of the servers to probe, so 3 of the 5 options
    // remain.
    QCOMPARE(c.servers().size(), 3);
    QVERIFY(!c.hasResults());
    QVERIFY(!c.resultForOption(automatic(u"AM"_s)));
    await(c.run());
    QCOMPARE(c.bestInRegion(u"AM"_s)->id, u"10.0.4.2:443"_s);
    QCOMPARE(c.bestInRegion(u"AS"_s)->id, u"10.0.4.3:443"_s);
    // EU was named only by an automatic entry, so it has no server to choose from.
    QVERIFY(!c.bestInRegion(u"EU"_s));
    // An automatic entry shows the result of the best server in its region, here 90 rather than
    // 200.
    QCOMPARE(c.resultForOption(automatic(u"AM"_s))->samples, (QList<int>{90, 90, 90}));
    QVERIFY(!c.resultForOption(automatic(u"EU"_s)));
    // This option is built with region EU although the listed one is in AM; the result is still
    // found, because the id is the same.
    QCOMPARE(c.resultForOption(server(u"10.0.4.1"_s))->samples, (QList<int>{200, 200, 200}));
    // Plain lookup by id does not resolve automatic entries; only resultForOption does.
    QVERIFY(!c.resultFor(u"auto_am"_s));
}

void ProxyPingControllerTest::setServersWhileRunning_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("keepsRunning");
    QTest::addColumn<QStringList>("dropped");
    QTest::newRow("label only") << u"label"_s << true << QStringList{};
    QTest::newRow("same options reordered") << u"reorder"_s << false << QStringList{};
    // The id stays the same when the kind changes, yet the old result has to go.
    QTest::newRow("one kind changed") << u"kind"_s << false << QStringList{u"10.0.5.2:443"_s};
    QTest::newRow("one removed") << u"remove"_s << false << QStringList{u"10.0.5.3:443"_s};
}

void ProxyPingControllerTest::setServersWhileRunning() {
    QFETCH(QString, change);
    QFETCH(bool, keepsRunning);
    QFETCH(QStringList, dropped);
    auto net = std::make_shared<FakeNet>();
    QList<ProxyOption> list;
    for (int i = 1; i <= 6; ++i) {
        list << server(u"10.0.5.%1"_s.arg(i), ProxyKind::opera, u"EU"_s);
        // The first run stores 101 to 106 and the second would store 501 to 506, so a stored value
        // shows which run it came from.
        net->tcp.insert(u"10.0.5.%1"_s.arg(i), 100 + i);
    }
    ProxyPingController c(fakePinger(net));
    c.setServers(list);
    await(c.run()); // every option has a result from a finished run
    QCOMPARE(c.done(), 6);

    // Second run: slow probes, so the change arrives while the first four are measured.
    net->delay = 40ms;
    for (int i = 1; i <= 6; ++i)
        net->tcp.insert(u"10.0.5.%1"_s.arg(i), 500 + i);
    const qsizetype started = net->tcpStarts.size();
    auto task = c.run();
    QTRY_VERIFY(net->inFlight == 4 && net->tcpStarts.size() == started + 4);
    QVERIFY(c.running());

    QList<ProxyOption> next = list;
    if (change == u"label"_s)
        next[0].label = u"renamed"_s;
    else if (change == u"reorder"_s)
        std::swap(next[0], next[5]);
    else if (change == u"kind"_s)
        next[1].kind = ProxyKind::socks5;
    else
        next.removeAt(2);
    int notified = 0;
    connect(&c, &ProxyPingController::changed, this, [&notified] { ++notified; });
    c.setServers(next);
    QCOMPARE(notified, 1);
    QCOMPARE(c.servers(), next);
    QCOMPARE(c.running(), keepsRunning);
    // A cancelled run is shown as complete for the new list, not as stopped halfway.
    if (!keepsRunning) {
        QCOMPARE(c.total(), int(next.size()));
        QCOMPARE(c.done(), int(next.size()));
    }
    // The task is awaited even when the run was cancelled, so its late answers have had their
    // chance to be stored before the results are checked.
    await(std::move(task));

    for (const ProxyOption& o : list) {
        const auto r = c.resultFor(o.id);
        if (dropped.contains(o.id)) {
            QVERIFY(!r);
            continue;
        }
        QVERIFY2(r.has_value(), qPrintable(o.id));
        // A kept run overwrites every result; a cancelled one stores nothing more.
        const int expected =
            (keepsRunning ? 500 : 100) + o.id.section(u'.', 3, 3).section(u':', 0, 0).toInt();
        QCOMPARE(r->samples.first(), expected);
    }
    QCOMPARE(c.lastRun().has_value(), true);
    // Setting the same list again changes nothing and says nothing.
    notified = 0;
    c.setServers(next);
    QCOMPARE(notified, 0);
}

void ProxyPingControllerTest::takeReports() {
    auto net = std::make_shared<FakeNet>();
    // Only two Opera servers answer, too few for the interception verdict that would hold the
    // reports back.
    net->tcp = {{u"10.0.6.1"_s, 120}, {u"10.0.6.3"_s, 80}};
    ProxyPingController c(fakePinger(net));
    QCOMPARE(c.takeReports(true).size(), 0u); // no run yet
    c.setServers({server(u"10.0.6.1"_s), server(u"10.0.6.2"_s, ProxyKind::socks5), server(u"10.0.6.3"_s)});
    auto task = c.run();
    QCOMPARE(c.takeReports(true).size(), 0u); // running
    await(std::move(task));
    // Reports follow the list order. A silent server is included with ok false and a time of 0,
    // and kind is "tcp" even for the SOCKS5 server, so it does not name the proxy type.
    QCOMPARE(dumpJson(c.takeReports(true)),
             QByteArray(R"([{"ip":"10.0.6.1","port":443,"ok":true,"rtt_ms":120,"kind":"tcp"},)"
                        R"({"ip":"10.0.6.2","port":443,"ok":false,"rtt_ms":0,"kind":"tcp"},)"
                        R"({"ip":"10.0.6.3","port":443,"ok":true,"rtt_ms":80,"kind":"tcp"}])"));
    QCOMPARE(c.takeReports(true).size(), 0u); // once per run

    // A refused run is used up all the same.
    await(c.run());
    // Passing false returns nothing but still consumes the run, so the true on the next line finds
    // nothing left.
    QCOMPARE(c.takeReports(false).size(), 0u);
    QCOMPARE(c.takeReports(true).size(), 0u);
    await(c.run());
    QCOMPARE(c.takeReports(true).size(), 3u);
}

// The probes need an event loop for their timers but no GUI, so a core application is enough.
QTEST_GUILESS_MAIN(ProxyPingControllerTest)
#include "test_proxy_ping_controller.moc"
