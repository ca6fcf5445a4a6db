// Probing benchmark: a full ProxyPingController run over N local TCP listeners (served by a child
// process, so that accepting costs the client nothing), reported against the schedule's lower
// bound of ceil(N / 4) rounds of three connects and two 80 ms pauses, with the client's CPU time.
//
//   zentrel-probe-bench [--servers 14,200] [--runs 3]
#include "quorvia/core/servers/proxy_catalog.h"
#include "quorvia/core/servers/proxy_ping.h"
#include "quorvia/core/servers/proxy_ping_controller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <qcoroprocess.h>
#include <qcorotask.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace quorvia;

namespace {

// Times complete runs of the ping controller against listeners on loopback and compares them with
// the shortest time its pauses allow. main() either becomes the listener process, through serve(),
// or starts the bench() coroutine inside the event loop. For each size, bench() starts that
// listener process, reads the ports from its output, turns them into server options and calls
// oneRun() repeatedly. Each run uses a new controller and takes wall time and CPU time around it,
// then counts the results. The exit code tells whether all listeners answered in full.
double toMs(const timeval& t) {
    return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0;
}
// The client's own CPU time (user, system), without the listener process.
std::pair<double, double> cpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return {toMs(u.ru_utime), toMs(u.ru_stime)};
}

// Child mode: N listeners that accept and drop connections; prints their ports on one line.
int serve(int n) {
    // Owns the listeners; they stay open because this vector outlives the event loop below.
    std::vector<std::unique_ptr<QTcpServer>> servers;
    QStringList ports;
    for (int i = 0; i < n; ++i) {
        auto s = std::make_unique<QTcpServer>();
        if (!s->listen(QHostAddress::LocalHost, 0)) {
            std::fprintf(stderr, "cannot listen\n");
            return 1;
        }
        QTcpServer* raw = s.get();
        QObject::connect(raw, &QTcpServer::newConnection, raw, [raw] {
            // One newConnection signal can stand for several waiting connections, so the queue is
            // emptied until it gives null. Sockets delete themselves on disconnect; otherwise they
            // would pile up as children of the server over the runs.
            while (QTcpSocket* c = raw->nextPendingConnection()) {
                QObject::connect(c, &QTcpSocket::disconnected, c, &QObject::deleteLater);
            }
        });
        ports << QString::number(s->serverPort());
        servers.push_back(std::move(s));
    }
    // The newline marks the end of the list for the parent, and the flush is needed because exec()
    // keeps this process running with the pipe buffered.
    std::printf("PORTS %s\n", qPrintable(ports.join(u' ')));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

struct Figures {
    qint64 wallMs = 0;
    double userMs = 0;
    double systemMs = 0;
    // Servers with any result at all; `answered` is the stricter count of those with all three
    // samples.
    int measured = 0;
    int answered = 0;
    int maxMedian = 0;
};

// The options are taken by value, so the coroutine holds its own copy while it is suspended. A new
// controller per run keeps earlier results out of the counts.
QCoro::Task<Figures> oneRun(QList<ProxyOption> options) {
    ProxyPingController controller;
    controller.setServers(options);
    Figures f;
    const auto cpu0 = cpuMs();
    QElapsedTimer wall;
    wall.start();
    co_await controller.run();
    // The clocks are read before the results are walked, so the counting is not part of the
    // measurement.
    f.wallMs = wall.elapsed();
    const auto cpu1 = cpuMs();
    f.userMs = cpu1.first - cpu0.first;
    f.systemMs = cpu1.second - cpu0.second;
    for (const ProxyOption& o : options) {
        if (const auto r = controller.resultFor(o.id)) {
            ++f.measured;
            if (r->hasSamples() && r->samples.size() == 3) {
                ++f.answered;
                f.maxMedian = std::max(f.maxMedian, r->ms().value_or(0));
            }
        }
    }
    co_return f;
}

QCoro::Task<int> bench(QList<int> sizes, int runs) {
    int failures = 0;
    const QString self = QCoreApplication::applicationFilePath();
    for (int n : sizes) {
        QProcess child;
        child.start(self, {u"--serve"_s, QString::number(n)});
        QByteArray line;
        // A pipe may deliver the line in pieces, above all with 200 ports, so the text is gathered
        // until the newline arrives.
        while (!line.contains('\n')) {
            if (!co_await qCoro(child).waitForReadyRead(10s)) {
                std::fprintf(stderr, "listener process did not start\n");
                co_return 1;
            }
            line += child.readAllStandardOutput();
        }
        const QList<QByteArray> words = line.trimmed().split(' ');
        QList<ProxyOption> options;
        // Word 0 is the "PORTS" tag, so the ports begin at index 1.
        for (qsizetype i = 1; i < words.size(); ++i) {
            ProxyOption o;
            o.ip = u"127.0.0.1"_s;
            o.port = words.at(i).toInt();
            o.id = u"127.0.0.1:"_s + QString::number(o.port);
            // A TCP-only kind: loopback answers would otherwise look intercepted and add a TLS pass.
            o.kind = ProxyKind::http;
            o.region = u"EU"_s;
            o.label = u"bench "_s + QString::number(i);
            options << o;
        }
        // Rounds up: with four in parallel, 14 servers need (14 + 3) / 4 = 4 rounds and 200 need
        // 50. At two 80 ms pauses a round, the bounds are 640 ms and 8000 ms; the connects
        // themselves are left out.
        const qint64 rounds = (n + ProxyPingController::kParallel - 1) / ProxyPingController::kParallel;
        const qint64 boundMs = rounds * 2 * ProxyPinger::kPause.count();
        std::printf("N=%d listeners, lower bound %lld rounds x (3 connects + 2 x %lld ms) = %lld ms\n", n,
                    static_cast<long long>(rounds), static_cast<long long>(ProxyPinger::kPause.count()),
                    static_cast<long long>(boundMs));
        for (int r = 1; r <= runs; ++r) {
            const Figures f = co_await oneRun(options);
            // A run of 704 ms against a bound of 640 ms prints +10.0 %. Sizes are at least 1, so
            // the bound is not zero.
            const double over = 100.0 * double(f.wallMs - boundMs) / double(boundMs);
            std::printf("  run %d: wall %lld ms (+%.1f %% over the bound), client CPU %.1f ms (user %.1f, "
                        "system %.1f), %d/%d measured, %d answered all three, worst median %d ms\n",
                        r, static_cast<long long>(f.wallMs), over, f.userMs + f.systemMs, f.userMs,
                        f.systemMs, f.measured, n, f.answered, f.maxMedian);
            if (f.answered != n)
                ++failures;
        }
        std::fflush(stdout);
        // The listeners would run on by themselves. They are ended and waited for before the
        // QProcess is destroyed and the next size starts.
        child.kill();
        co_await qCoro(child).waitForFinished(5s);
    }
    co_return failures == 0 ? 0 : 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The listener mode needs exactly this form, "--serve" and a count, and returns before any
    // benchmark option is read.
    if (args.size() == 3 && args.at(1) == u"--serve"_s)
        return serve(args.at(2).toInt());

    QList<int> sizes{14, 200};
    int runs = 3;
    // Options are read in pairs, so a last flag without a value is ignored.
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == u"--servers"_s) {
            sizes.clear();
            // "14,200" gives 14 and 200; an entry that is not a number becomes 1.
            for (const QString& s : args.at(i + 1).split(u','))
                sizes << std::max(1, s.toInt());
        } else if (args.at(i) == u"--runs"_s) {
            runs = std::max(1, args.at(i + 1).toInt());
        }
    }
    int code = 0;
    // The lambda captures nothing and takes its data as parameters, since those are copied into
    // the coroutine frame while the closure ends with this statement. `code` outlives the
    // coroutine's work because exec() returns only after quit().
    auto task = [](QList<int> sizes, int runs, int* code) -> QCoro::Task<void> {
        *code = co_await bench(sizes, runs);
        QCoreApplication::quit();
    }(sizes, runs, &code);
    app.exec();
    return code;
}
