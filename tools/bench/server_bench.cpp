// Account server benchmark: request rates of /healthz and of a signed-in /api/user/state in the
// same run (the second should reach at least half of the first), and how /healthz answers while
// registrations derive password keys.
//
//   zentrel-server-bench [--seconds 3] [--clients 32] [--rounds 3] [--iterations 210000] [--state-only]
//
// The server runs on this process's event loop, as in the engine's backend-only mode; the
// clients are threads with blocking sockets, one new connection per request (the server closes
// each after its answer).
#include "tools/account_server/account_server.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A new TCP_NODELAY connection to the server on 127.0.0.1, or -1 with the descriptor closed.
int connectLoopback(uint16_t port) {
    // If socket() fails, the -1 makes connect() fail as well, so both errors leave through the
    // single failure path below.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One request on a new connection; the whole answer, or empty on a failure.
std::string roundTrip(uint16_t port, const std::string& request) {
    const int fd = connectLoopback(port);
    if (fd < 0) {
        return {};
    }
    std::string answer;
    // MSG_NOSIGNAL matters because the server shares this process: writing to a connection that
    // the other end has closed would otherwise raise SIGPIPE and end both. A short send counts as
    // a failure and leaves the answer empty.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        char buf[16384];
        // Reads until the server closes the connection. No length is parsed from the answer, so a
        // connection kept open would block the calling thread here.
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
            answer.append(buf, size_t(n));
        }
    }
    ::close(fd);
    return answer;
}

// Only builds the request text, which roundTrip() sends. This lets hammer() send one prepared
// string again and again, without the cost of building it showing up in the measured rate.
std::string get(uint16_t port, const std::string& path, const std::string& token = {}) {
    std::string r = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nAccept: application/json\r\n";
    // Without a token the header is left out altogether, as for /healthz.
    if (!token.empty()) {
        r += "Authorization: Bearer " + token + "\r\n";
    }
    return r + "\r\n";
}

// Content-Length is the byte count of `json`, which must already be valid JSON because nothing is
// escaped here.
std::string post(uint16_t port, const std::string& path, const std::string& json) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) + "\r\n\r\n" +
           json;
}

// Needs both the 200 status at the very start (rfind with position 0 is a prefix test) and the
// exact text "ok":true with no space after the colon. The empty string from a failed roundTrip()
// is therefore a failure.
bool ok(const std::string& answer) {
    return answer.rfind("HTTP/1.1 200", 0) == 0 && answer.find("\"ok\":true") != std::string::npos;
}

// Gives each user a device id of its own, with dots turned into dashes: "bench.user" gets
// "WIN-BENCH-bench-user". The name goes into the JSON unescaped, so it must not hold quotes or
// backslashes.
std::string registerBody(const std::string& user) {
    std::string device = "WIN-BENCH-" + user;
    std::replace(device.begin(), device.end(), '.', '-');
    return R"({"username":")" + user + R"(","password":"bench-pass-1","device_id":")" + device +
           R"(","platform":"windows","app_version":"5.6.10"})";
}

struct Rate {
    // Counts only the requests that ok() accepted; the others go to `failures`.
    double perSecond = 0;
    long long failures = 0;
    double serverMicros = 0; // the server thread's CPU time per request
};

// Kernel thread id of the thread that runs the event loop. main() sets it before the load thread
// starts, and it is only read after that.
pid_t serverThread = 0;

// CPU seconds the server's thread has used.
double serverCpu() {
    FILE* f = std::fopen(("/proc/self/task/" + std::to_string(serverThread) + "/stat").c_str(), "r");
    if (!f) {
        return 0;
    }
    char buf[1024] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    const std::string s(buf, n);
    // The thread name stands in parentheses and may itself hold spaces or ')', so fields are
    // counted from the last ')'. Two characters further on is the state letter, the first field
    // skipped by the format below.
    const size_t close = s.rfind(')');
    unsigned long long utime = 0, stime = 0;
    // Skips the state and ten numbers to reach user and system time, both in clock ticks.
    std::sscanf(s.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime);
    // With 100 ticks a second, 250 ticks give 2.5 s, and differences smaller than 10 ms cannot be
    // seen. Work done on other threads is not included.
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// Keeps `clients` threads sending the same request one after another for about `seconds`, then
// returns the rate of good answers and the server thread's CPU time for each of them.
Rate hammer(uint16_t port, const std::string& request, int clients, double seconds) {
    std::atomic<long long> done{0}, failed{0};
    std::atomic<bool> stop{false};
    const double cpuBefore = serverCpu();
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&] {
            while (!stop) {
                ok(roundTrip(port, request)) ? ++done : ++failed;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // Each client finishes the request it is in before it sees the flag, so the run lasts a little
    // longer than `seconds`.
    stop = true;
    for (auto& t : threads) {
        t.join();
    }
    // The elapsed time is taken after the joins, so it covers those last requests, which are also
    // in `done`. CPU time is divided by good answers only; with none, 0 avoids a division by zero.
    return {double(done) / std::chrono::duration<double>(Clock::now() - start).count(), failed,
            done > 0 ? (serverCpu() - cpuBefore) * 1e6 / double(done) : 0};
}

// Takes a copy because it sorts. The index is p times the size, rounded down: 3 values at 0.5 give
// index 1, the middle one, and 128 values at 0.99 give index 126. The min keeps p = 1 inside the
// vector.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

double median(std::vector<double> v) {
    return percentile(std::move(v), 0.5);
}

int run(uint16_t port, double seconds, int clients, int rounds, bool stateOnly) {
    const std::string token = [&] {
        const std::string answer = roundTrip(port, post(port, "/api/auth/register", registerBody("bench.user")));
        const size_t at = answer.find("\"session_token\":\"");
        return at == std::string::npos ? std::string() : answer.substr(at + 17, answer.find('"', at + 17) - at - 17);
    }();
    if (token.empty()) {
        std::fprintf(stderr, "could not register the benchmark user\n");
        return 1;
    }
    const std::string health = get(port, "/healthz");
    const std::string state = get(port, "/api/user/state?platform=windows&version=5.6.10", token);
    if (stateOnly) { // for a profiler: the signed-in read alone
        const Rate r = hammer(port, state, clients, seconds);
        std::printf("  /api/user/state       %8.0f req/s, %.1f us server CPU (%lld failed)\n", r.perSecond,
                    r.serverMicros, r.failures);
        return 0;
    }
    std::vector<double> healthRates, stateRates, healthCpu, stateCpu;
    long long failures = 0;
    for (int r = 0; r < rounds; ++r) { // interleaved, so load changes hit both alike
        const Rate h = hammer(port, health, clients, seconds);
        const Rate s = hammer(port, state, clients, seconds);
        healthRates.push_back(h.perSecond);
        stateRates.push_back(s.perSecond);
        healthCpu.push_back(h.serverMicros);
        stateCpu.push_back(s.serverMicros);
        failures += h.failures + s.failures;
    }
    const double h = median(healthRates), s = median(stateRates);
    std::printf("requests on new connections, %d clients, %.1f s per run, median of %d\n", clients, seconds, rounds);
    std::printf("  /healthz              %8.0f req/s   server thread %5.1f us CPU a request\n", h, median(healthCpu));
    std::printf("  /api/user/state       %8.0f req/s   server thread %5.1f us CPU a request   %.2fx /healthz's rate"
                " (target at least 0.50x)\n",
                s, median(stateCpu), s / h);
    // The clients share this machine with the server, so the rates above can be the clients'
    // limit; the server thread's CPU per request gives the ratio of the rates it could serve.
    std::printf("  by the server thread's CPU alone: /api/user/state at %.2fx /healthz's rate\n",
                median(stateCpu) > 0 ? median(healthCpu) / median(stateCpu) : 0.0);
    if (failures > 0) {
        std::printf("  (%lld failed requests)\n", failures);
    }

    // A signed-in client's mix, 32 clients x 200 requests each: the state read (most often), the
    // public settings, the free offers and the messages (which marks them read: a write).
    {
        const std::vector<std::string> mix = {state, state, state, get(port, "/api/public/config"),
                                              get(port, "/api/free/offers", token),
                                              get(port, "/api/user/messages", token)};
        std::vector<std::vector<double>> each(static_cast<size_t>(clients));
        std::atomic<long long> bad{0};
        std::vector<std::thread> threads;
        const auto t0 = Clock::now();
        for (int i = 0; i < clients; ++i) {
            threads.emplace_back([&, i] {
                for (int n = 0; n < 200; ++n) {
                    const auto start = Clock::now();
                    if (!ok(roundTrip(port, mix[size_t(n + i) % mix.size()]))) {
                        ++bad;
                    }
                    each[size_t(i)].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        std::vector<double> all;
        for (const auto& v : each) {
            all.insert(all.end(), v.begin(), v.end());
        }
        std::printf("mixed signed-in load, %d clients x 200 requests: %.0f req/s, p50 %.2f ms, p99 %.2f ms (%lld not ok)\n",
                    clients, double(all.size()) / wall, percentile(all, 0.5), percentile(all, 0.99), bad.load());
    }

    // A body trickled one byte per write costs the server about what it costs sent at once.
    {
        const std::string body = "{\"message\":\"" + std::string(60 * 1024, 'x') + "\"}";
        const std::string head = "POST /api/auth/captcha HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                 "\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n";
        const auto cost = [&](size_t piece) {
            const double before = serverCpu();
            const int fd = connectLoopback(port);
            if (fd < 0) {
                return 0.0;
            }
            const std::string all = head + body;
            for (size_t at = 0; at < all.size(); at += piece) {
                ::send(fd, all.data() + at, std::min(piece, all.size() - at), MSG_NOSIGNAL);
                if (piece == 1 && at % 64 == 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(50)); // let it arrive in pieces
                }
            }
            char buf[4096];
            while (::recv(fd, buf, sizeof buf, 0) > 0) {
            }
            ::close(fd);
            return (serverCpu() - before) * 1000.0;
        };
        const double whole = cost(1 << 20);
        const double trickled = cost(1);
        std::printf("a 60 KiB body trickled a byte per write: %.1f ms of server CPU (at once: %.1f ms)\n", trickled,
                    whole);
    }

    // /healthz while registrations derive password keys.
    std::atomic<bool> stop{false};
    std::vector<double> healthMs, registerMs;
    std::atomic<int> refused{0};
    std::thread prober([&] {
        while (!stop) {
            const auto t0 = Clock::now();
            const bool good = ok(roundTrip(port, health));
            healthMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            if (!good) {
                ++refused;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::vector<std::thread> registrants;
    std::mutex lock;
    for (int i = 0; i < clients; ++i) {
        registrants.emplace_back([&, i] {
            for (int n = 0; n < 4; ++n) {
                const auto t0 = Clock::now();
                roundTrip(port, post(port, "/api/auth/register", registerBody("burst" + std::to_string(i * 10 + n))));
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                std::lock_guard<std::mutex> g(lock);
                registerMs.push_back(ms);
            }
        });
    }
    for (auto& t : registrants) {
        t.join();
    }
    stop = true;
    prober.join();
    std::printf("during %d registrations from %d clients at once:\n", clients * 4, clients);
    std::printf("  /healthz   p50 %6.1f ms   p99 %6.1f ms   (%zu probes, %d not ok)\n", percentile(healthMs, 0.5),
                percentile(healthMs, 0.99), healthMs.size(), refused.load());
    std::printf("  register   p50 %6.1f ms   p99 %6.1f ms   (the rest past the derivation bound answer 429)\n",
                percentile(registerMs, 0.5), percentile(registerMs, 0.99));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    double seconds = 3;
    int clients = 32;
    int rounds = 3;
    int iterations = 210000;
    const QStringList args = app.arguments();
    const bool stateOnly = args.contains(QStringLiteral("--state-only"));
    // Stops one short of the end, so an option given last without a value is ignored and its
    // default stays.
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QStringLiteral("--seconds")) {
            seconds = args[++i].toDouble();
        } else if (args[i] == QStringLiteral("--clients")) {
            clients = args[++i].toInt();
        } else if (args[i] == QStringLiteral("--rounds")) {
            rounds = args[++i].toInt();
        } else if (args[i] == QStringLiteral("--iterations")) {
            iterations = args[++i].toInt();
        }
    }
    // Must be taken on this thread, the one that runs app.exec() and with it the server.
    serverThread = static_cast<pid_t>(::gettid());
    // Declared before the server, so it is destroyed after it and the folder outlives its user.
    QTemporaryDir dir;
    accountserver::AccountServer server(dir.path());
    server.setKdfIterations(iterations);
    accountserver::ListenerLimits limits;
    limits.maxConnectionsPerPeer = limits.maxConnections; // every client is 127.0.0.1 here
    server.setListenerLimits(limits);
    if (!server.start(0)) {
        std::fprintf(stderr, "the server did not start: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    // Registrations for the burst: the hourly limit per source would stop them before any key
    // derivation does.
    server.setSetting(QStringLiteral("register_per_hour"), QStringLiteral("1000000"));
    const uint16_t port = server.port();
    int code = 0;
    // The blocking client code needs a thread of its own: on the main thread it would wait for
    // answers that the stalled event loop could not give.
    std::thread load([&] {
        code = run(port, seconds, clients, rounds, stateOnly);
        // Queued, so that quit() runs inside the main thread's event loop; called before exec() it
        // would have no effect.
        QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    // The join also makes the write to `code` visible here before it is returned.
    load.join();
    return code;
}
