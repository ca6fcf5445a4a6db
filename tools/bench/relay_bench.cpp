// Relay benchmark: small proxied requests and one bulk transfer through the engine, against a
// direct connection to the same local origin in the same run, and against the Debian SOCKS
// proxies microsocks and dante when they are installed (neither is needed).
//
//   zentrel-relay-bench [--seconds 3] [--inflight 8] [--rounds 3] [--bulk-mib 256] [--syscalls]
//                       [--engine PATH] [--compare PATH]
//
// --compare runs a second engine binary (an older build, say) in the same run.
//
// Each small request is a new connection: SOCKS5 (or HTTP CONNECT) handshake, a GET, a 1 KiB
// answer, close. The CPU figure is the user + system time of the proxy's whole process tree per
// request, finished worker processes included; --syscalls counts the engine's system calls per
// request with strace over 1000 requests in a row. `scripts/bootstrap bench` installs the
// proxies compared with.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <algorithm>
#include <dirent.h>

#ifndef ZENTREL_ENGINE_DIR
// Fallback when the build sets no folder: main() then looks for the engine in the working
// directory, unless --engine gives a path.
#define ZENTREL_ENGINE_DIR "."
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Listens on loopback only. With port 0 the kernel picks a free one, and getsockname reads the
// real number back into *chosen. On failure it returns -1 and leaves *chosen untouched; otherwise
// the caller owns the descriptor.
int listenOn(uint16_t port, uint16_t* chosen) {
    // Close-on-exec keeps the origin's listening socket out of the proxies that spawn() starts
    // later.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4096) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *chosen = ntohs(a.sin_port);
    return fd;
}

// Lets the kernel pick a port, then gives it up at once so that its number can go on a proxy's
// command line. Nothing holds the port after the close, so callers start the proxy straight away.
uint16_t freePort() {
    uint16_t port = 0;
    const int fd = listenOn(0, &port);
    ::close(fd);
    return port;
}

// Gives a connected loopback socket that the caller must close, or -1 when nobody listens.
// waitForPort() uses that -1 as its sign to try again.
int connectTo(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Without TCP_NODELAY a small handshake write could be held back until earlier data is
    // acknowledged, and that wait would be measured as proxy time.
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

// send() may take only part of the data, so the loop moves on by what was accepted. MSG_NOSIGNAL
// turns a closed peer into an error return instead of SIGPIPE.
bool sendAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) {
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Takes exactly n bytes and leaves the rest in the socket, so a handshake reply can be read
// without swallowing the start of the origin's answer. A close before n bytes counts as failure.
bool readExactly(int fd, char* p, size_t n) {
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) {
            return false;
        }
        p += r;
        n -= size_t(r);
    }
    return true;
}

// Reads until the peer closes; gives the byte count, or -1 on an error.
long long drain(int fd) {
    // Static and per thread: 256 KiB stays off the stack, and clients draining at the same time do
    // not share a buffer.
    static thread_local char buf[256 * 1024];
    long long total = 0;
    for (;;) {
        const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r == 0) {
            return total;
        }
        if (r < 0) {
            return -1;
        }
        total += r;
    }
}

// ------------------------------------------------------------------ the origin

constexpr size_t kSmall = 1024;

// Answers "GET /small" with 1 KiB and "GET /bulk/<bytes>" with that many bytes, then closes.
class Origin {
public:
    // All threads accept from the one listening socket, and each serves a single connection from
    // start to end, so the thread count is the limit on connections served at once. The port is
    // known as soon as the constructor returns.
    explicit Origin(int threads) {
        _fd = listenOn(0, &_port);
        for (int i = 0; i < threads; ++i) {
            _threads.emplace_back([this] { serve(); });
        }
    }
    ~Origin() {
        // The order matters: _stop is set first, so that a thread whose accept4 is woken by the
        // shutdown sees it and returns. The descriptor is closed only after the joins, when no
        // thread can still be accepting on it.
        _stop = true;
        ::shutdown(_fd, SHUT_RDWR);
        for (auto& t : _threads) {
            t.join();
        }
        ::close(_fd);
    }
    uint16_t port() const { return _port; }

private:
    void serve() {
        static const std::string body(kSmall, 'o');
        static const std::string chunk(256 * 1024, 'b');
        while (!_stop) {
            const int c = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC);
            // An accept error ends the thread only during shutdown; at other times the loop simply
            // tries again.
            if (c < 0) {
                if (_stop) {
                    return;
                }
                continue;
            }
            const int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::string head;
            char buf[4096];
            // The head may arrive in several pieces, so it is collected until the blank line that
            // ends it.
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t r = ::recv(c, buf, sizeof buf, 0);
                if (r <= 0) {
                    break;
                }
                head.append(buf, size_t(r));
            }
            long long n = kSmall;
            // rfind with position 0 is a "starts with" test, and 10 is the length of "GET /bulk/".
            // For "GET /bulk/268435456 HTTP/1.1" atoll stops at the space and gives 268435456,
            // which is 256 MiB.
            if (head.rfind("GET /bulk/", 0) == 0) {
                n = std::atoll(head.c_str() + 10);
            }
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(n) +
                                       "\r\nConnection: close\r\n\r\n";
            bool ok = sendAll(c, answer.data(), answer.size());
            if (n == static_cast<long long>(kSmall)) {
                ok = ok && sendAll(c, body.data(), body.size());
            } else {
                // Sends whole chunks and then the remainder: 600000 bytes go out as 262144, 262144
                // and 75712. The first failed send ends the loop.
                for (long long left = n; ok && left > 0; left -= static_cast<long long>(chunk.size())) {
                    ok = sendAll(c, chunk.data(), size_t(std::min<long long>(left, chunk.size())));
                }
            }
            ::shutdown(c, SHUT_WR);
            drain(c); // the orderly end: wait for the client's close
            ::close(c);
        }
    }

    int _fd = -1;
    uint16_t _port = 0;
    // Written by the destructor's thread while the serving threads read it, hence atomic.
    std::atomic<bool> _stop{false};
    std::vector<std::thread> _threads;
};

// ------------------------------------------------------------------ proxies

enum class Way { direct, socks, connect };

// One way to reach the origin. For the direct way, port is the origin's own; otherwise it is the
// proxy's, and pid is the root of the process tree whose CPU time is counted.
struct Target {
    // Also the key that rateOf() and the strace step in main() compare with, so a changed name
    // must be changed there too.
    std::string name;
    Way way;
    uint16_t port;
    pid_t pid; // 0 for the direct connection
};

// One request through `t`; the bytes of the whole answer (head and body), or -1.
long long request(const Target& t, uint16_t origin, const std::string& path) {
    // Every request opens its own connection, so connection set-up is part of each measured time.
    const int fd = connectTo(t.port);
    if (fd < 0) {
        return -1;
    }
    bool ok = true;
    if (t.way == Way::socks) {
        // SOCKS5 greeting: version 5, one method offered, method 0 (no authentication). The second
        // byte of the reply must be 0, meaning that the proxy chose it.
        const char methods[3] = {5, 1, 0};
        char reply[10];
        const char req[10] = {5, 1, 0, 1, 127, 0, 0, 1, char(origin >> 8), char(origin & 0xff)};
        ok = sendAll(fd, methods, 3) && readExactly(fd, reply, 2) && reply[1] == 0 && sendAll(fd, req, 10) &&
             readExactly(fd, reply, 10) && reply[1] == 0;
    } else if (t.way == Way::connect) {
        const std::string req = "CONNECT 127.0.0.1:" + std::to_string(origin) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(origin) + "\r\n\r\n";
        // Exactly this many bytes are read and compared, so the origin's answer stays in the
        // socket. A proxy that words its reply differently, or adds a header, counts as failed.
        const std::string expected = "HTTP/1.1 200 Connection established\r\n\r\n";
        std::string got(expected.size(), '\0');
        ok = sendAll(fd, req.data(), req.size()) && readExactly(fd, got.data(), got.size()) && got == expected;
    }
    const std::string get = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ok = ok && sendAll(fd, get.data(), get.size());
    // The origin closes after its answer, so reading to the end of the stream gives the full size.
    // A failed handshake gives -1 without waiting for data.
    const long long n = ok ? drain(fd) : -1;
    ::close(fd);
    return n;
}

// The CPU time of a process's whole tree so far: every live process under it (children of
// children included) with its own time and the time of the children it has reaped (the kernel adds
// a finished child's time, its reaped children's too, to the parent that waits for it). So a
// proxy that works in short-lived processes, as dante does, is charged for the finished ones.
double cpuSeconds(pid_t root) {
    // The direct connection has pid 0 and no process to charge.
    if (root <= 0) {
        return 0;
    }
    struct Proc {
        pid_t ppid = 0;
        unsigned long long ticks = 0; // utime + stime + cutime + cstime
    };
    std::vector<std::pair<pid_t, Proc>> procs;
    if (DIR* d = ::opendir("/proc")) {
        while (dirent* e = ::readdir(d)) {
            const pid_t p = static_cast<pid_t>(std::atoi(e->d_name));
            // atoi gives 0 for names that are not numbers, so entries such as "self" and "meminfo"
            // are passed over here.
            if (p <= 0) {
                continue;
            }
            std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
            std::string s((std::istreambuf_iterator<char>(stat)), {});
            // The process name stands in parentheses and may itself contain spaces or a ")", so
            // fields are counted from the last ")". A process that ended since readdir leaves an
            // empty string and is skipped.
            const size_t close = s.rfind(')');
            if (close == std::string::npos) {
                continue;
            }
            // Fields after the name: 3 state, 4 ppid, ... 14 utime, 15 stime, 16 cutime, 17 cstime.
            std::istringstream rest(s.substr(close + 2));
            std::string field;
            Proc proc;
            // The text starts at field 3 because close + 2 steps over the parenthesis and the
            // space after it.
            for (int i = 3; i <= 17 && rest >> field; ++i) {
                if (i == 4) {
                    proc.ppid = static_cast<pid_t>(std::atoi(field.c_str()));
                } else if (i >= 14) {
                    proc.ticks += std::stoull(field);
                }
            }
            procs.emplace_back(p, proc);
        }
        ::closedir(d);
    }
    std::vector<pid_t> tree = {root};
    // Loops by index because tree grows inside the loop. With root 100, child 101 and grandchild
    // 102, the passes add 101, then 102, then nothing.
    for (size_t i = 0; i < tree.size(); ++i) { // breadth first: each found process adds its children
        for (const auto& [p, proc] : procs) {
            if (proc.ppid == tree[i]) {
                tree.push_back(p);
            }
        }
    }
    unsigned long long ticks = 0;
    for (const auto& [p, proc] : procs) {
        if (std::find(tree.begin(), tree.end(), p) != tree.end()) {
            ticks += proc.ticks;
        }
    }
    // The kernel counts in clock ticks: at 100 per second, 250 ticks are 2.5 s, and differences
    // below 10 ms cannot be seen.
    return double(ticks) / double(::sysconf(_SC_CLK_TCK));
}

// Starts a program with its output discarded. execv does not search PATH, so argv[0] must be a
// path. A failed exec shows only as exit status 127, which callers notice when waitForPort() gives
// up. The caller must reap the child.
pid_t spawn(const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// Up to 200 tries 25 ms apart, so about 5 s before giving up. The successful try reaches the proxy
// as a connection that closes without sending anything.
bool waitForPort(uint16_t port) {
    for (int i = 0; i < 200; ++i) {
        const int fd = connectTo(port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// Looks in fixed folders rather than PATH, first match wins, and returns the full path that
// spawn() needs.
std::optional<std::string> findProgram(const std::string& name) {
    for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/usr/local/bin/", "/usr/local/sbin/"}) {
        const std::string path = dir + name;
        if (::access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return std::nullopt;
}

// ------------------------------------------------------------------ runs

struct Figures {
    double perSecond = 0;
    // Stays 0 for the direct connection, which has no proxy process.
    double cpuMicros = 0; // per request
    long long failures = 0;
};

// Keeps `inflight` requests going: each thread starts its next one as soon as the last has ended,
// so a slower target is sent fewer requests, not a longer queue.
Figures smallRequests(const Target& t, uint16_t origin, int inflight, double seconds) {
    std::atomic<long long> done{0}, failed{0};
    std::atomic<bool> stop{false};
    const double cpuBefore = cpuSeconds(t.pid);
    const auto start = Clock::now();
    std::vector<std::thread> clients;
    for (int i = 0; i < inflight; ++i) {
        clients.emplace_back([&] {
            while (!stop) {
                // The origin's head is 60 bytes here, so a full answer is 1084 bytes, while a
                // failed request gives -1.
                if (request(t, origin, "/small") > static_cast<long long>(kSmall)) { // head + body
                    ++done;
                } else {
                    ++failed;
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& c : clients) {
        c.join();
    }
    // Taken after the joins, so requests that were still running at the stop are counted together
    // with the time they took.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    Figures f;
    f.perSecond = double(done) / elapsed;
    f.failures = failed;
    if (t.pid > 0 && done > 0) {
        // For example, 1.5 s of CPU over 30000 finished requests is 50 us each. The check on done
        // avoids dividing by zero.
        f.cpuMicros = (cpuSeconds(t.pid) - cpuBefore) * 1e6 / double(done);
    }
    return f;
}

double bulkMiBps(const Target& t, uint16_t origin, long long bytes) {
    const auto start = Clock::now();
    const long long got = request(t, origin, "/bulk/" + std::to_string(bytes));
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // got includes the head, so a complete transfer is always above bytes. A failed or short one
    // scores 0 and cannot win the best-of in main().
    return got >= bytes ? double(bytes) / (1024.0 * 1024.0) / elapsed : 0;
}

// System calls of the process while it serves `count` requests in a row, per request.
double syscallsPerRequest(const Target& t, uint16_t origin, int count) {
    const auto strace = findProgram("strace");
    if (!strace || t.pid <= 0) {
        return -1;
    }
    const std::string out = "/tmp/zentrel-relay-bench-strace-" + std::to_string(::getpid());
    for (int i = 0; i < 50; ++i) {
        request(t, origin, "/small"); // warm, before the tracer looks
    }
    // Attaches to the running process; -f follows its threads and children, and -c writes one
    // summary table when tracing ends. The table goes to a file because spawn() discards the
    // output.
    const pid_t tracer = spawn({*strace, "-f", "-c", "-q", "-o", out, "-p", std::to_string(t.pid)});
    // Gives the tracer time to attach, so that the counted requests do not begin before it is
    // watching.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int i = 0; i < count; ++i) {
        request(t, origin, "/small");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(tracer, SIGINT);
    ::waitpid(tracer, nullptr, 0);
    // SIGINT makes strace detach and write its table, and the waitpid above ensures that the file
    // is complete before it is read.
    std::ifstream in(out);
    std::string line;
    double total = -1;
    while (std::getline(in, line)) {
        if (line.find("total") != std::string::npos) {
            std::istringstream fields(line);
            std::vector<std::string> parts;
            for (std::string p; fields >> p;) {
                parts.push_back(p);
            }
            // "100.00  seconds  usecs/call  calls  [errors]  total"
            if (parts.size() >= 5) {
                // The calls column comes before the optional errors column, so index 3 is right
                // with or without it. A total of 24000 calls over 1000 requests gives 24.0.
                total = std::atof(parts[3].c_str());
            }
        }
    }
    ::unlink(out.c_str());
    // total is still -1 when the file held no summary line, for example because the tracer could
    // not attach.
    return total < 0 ? -1 : total / count;
}

// Takes a copy because it sorts. An even count gives the upper of the two middle values: 1, 2, 3,
// 4 gives 3. An empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 3;
    int inflight = 8;
    int rounds = 3;
    long long bulkMib = 256;
    bool syscalls = false;
    std::string engine = std::string(ZENTREL_ENGINE_DIR) + "/tolva_engine";
    std::string compare;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i past the value it returns, so the loop does not read that value as an option. A
        // missing last value becomes an empty string, which the number options turn into 0.
        const auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--seconds") {
            seconds = std::atof(next().c_str());
        } else if (a == "--inflight") {
            inflight = std::atoi(next().c_str());
        } else if (a == "--rounds") {
            rounds = std::atoi(next().c_str());
        } else if (a == "--bulk-mib") {
            bulkMib = std::atoll(next().c_str());
        } else if (a == "--syscalls") {
            syscalls = true;
        } else if (a == "--engine") {
            engine = next();
        } else if (a == "--compare") {
            compare = next();
        } else {
            std::fprintf(stderr, "usage: %s [--seconds S] [--inflight N] [--rounds R] [--bulk-mib M] [--syscalls] [--engine PATH] [--compare PATH]\n", argv[0]);
            return 2;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    // Serving threads stay busy until the client closes, so there are twice as many as requests in
    // flight, and at least 16: 8 in flight gives 16, 20 gives 40.
    Origin origin(std::max(16, inflight * 2));

    // The direct connection must stay first: targets[0] is the base of the "x direct" figures.
    std::vector<Target> targets = {{"direct", Way::direct, origin.port(), 0}};
    // Holds every started proxy, including those that never opened their port, so that the end of
    // main() stops them too.
    std::vector<pid_t> children;
    const uint16_t enginePort = freePort();
    const pid_t enginePid = spawn({engine, "--port=" + std::to_string(enginePort), "--dns-port=0"});
    children.push_back(enginePid);
    // Only the engine is required. The other proxies are left out of the targets when they do not
    // answer.
    if (!waitForPort(enginePort)) {
        std::fprintf(stderr, "the engine at %s did not start\n", engine.c_str());
        return 1;
    }
    // Both entries share one process. Targets run one after another and CPU is a before-and-after
    // difference, so neither is charged for the other's requests.
    targets.push_back({"tolva_engine (SOCKS5)", Way::socks, enginePort, enginePid});
    targets.push_back({"tolva_engine (CONNECT)", Way::connect, enginePort, enginePid});
    if (!compare.empty()) {
        const uint16_t port = freePort();
        const pid_t pid = spawn({compare, "--port=" + std::to_string(port), "--dns-port=0"});
        children.push_back(pid);
        if (waitForPort(port)) {
            targets.push_back({"compared engine (SOCKS5)", Way::socks, port, pid});
        }
    }
    if (const auto microsocks = findProgram("microsocks")) {
        const uint16_t port = freePort();
        const pid_t pid = spawn({*microsocks, "-i", "127.0.0.1", "-p", std::to_string(port)});
        children.push_back(pid);
        if (waitForPort(port)) {
            targets.push_back({"microsocks", Way::socks, port, pid});
        }
    }
    // Stays empty when dante is not installed, which tells the clean-up that there is no file to
    // remove.
    std::string danteConf;
    if (const auto danted = findProgram("danted")) {
        const uint16_t port = freePort();
        danteConf = "/tmp/zentrel-relay-bench-dante-" + std::to_string(::getpid()) + ".conf";
        std::ofstream conf(danteConf);
        conf << "logoutput: /dev/null\ninternal: 127.0.0.1 port = " << port
             << "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\n"
                "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\nsocks pass { from: 0.0.0.0/0 to: 0.0.0.0/0 }\n";
        // Flushes the file to disk before dante is started and reads it.
        conf.close();
        const pid_t pid = spawn({*danted, "-f", danteConf});
        children.push_back(pid);
        if (waitForPort(port)) {
            targets.push_back({"dante", Way::socks, port, pid});
        }
    }

    std::printf("small requests: a new connection each, 1 KiB answer, %d in flight, %.1f s per run, median of %d\n",
                inflight, seconds, rounds);
    // rates[i] and cpu[i] belong to targets[i], so no target may be added or moved after this
    // point.
    std::vector<std::vector<double>> rates(targets.size()), cpu(targets.size());
    for (int r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < targets.size(); ++i) { // interleaved, so load changes hit all alike
            const Figures f = smallRequests(targets[i], origin.port(), inflight, seconds);
            rates[i].push_back(f.perSecond);
            cpu[i].push_back(f.cpuMicros);
            if (f.failures > 0) {
                std::printf("  (%s: %lld failed requests)\n", targets[i].name.c_str(), f.failures);
            }
        }
    }
    const double direct = median(rates[0]);
    // Gives 0 for a target that did not run, so the comparisons below are skipped instead of
    // dividing by zero.
    auto rateOf = [&](const std::string& name) {
        for (size_t i = 0; i < targets.size(); ++i) {
            if (targets[i].name == name) {
                return median(rates[i]);
            }
        }
        return 0.0;
    };
    for (size_t i = 0; i < targets.size(); ++i) {
        std::printf("  %-24s %9.0f req/s  %5.2fx direct", targets[i].name.c_str(), median(rates[i]),
                    median(rates[i]) / direct);
        if (targets[i].pid > 0) {
            std::printf("   proxy CPU %6.1f us/request", median(cpu[i]));
        }
        std::printf("\n");
    }
    const double engineRate = rateOf("tolva_engine (SOCKS5)");
    if (rateOf("microsocks") > 0) {
        std::printf("  engine / microsocks: %.2fx\n", engineRate / rateOf("microsocks"));
    }
    if (rateOf("dante") > 0) {
        std::printf("  engine / dante: %.2fx\n", engineRate / rateOf("dante"));
    }
    if (rateOf("compared engine (SOCKS5)") > 0) {
        std::printf("  engine / compared engine: %.2fx\n", engineRate / rateOf("compared engine (SOCKS5)"));
    }
    if (syscalls) {
        for (const Target& t : targets) {
            // The CONNECT entry is the same process as the SOCKS5 one, so the engine is traced
            // once.
            if (t.pid <= 0 || t.way == Way::connect || t.name == "dante") { // its workers predate the tracer
                continue;
            }
            const double n = syscallsPerRequest(t, origin.port(), 1000);
            if (n >= 0) {
                std::printf("  %-24s %5.1f system calls per request (strace, 1000 requests in a row)\n",
                            t.name.c_str(), n);
            } else {
                std::printf("  system calls: strace not available\n");
                break;
            }
        }
    }
    // --bulk-mib 0 leaves out the bulk part.
    if (bulkMib > 0) {
        std::printf("bulk: %lld MiB over one connection, best of %d\n", bulkMib, rounds);
        for (size_t i = 0; i < targets.size(); ++i) {
            if (targets[i].way == Way::connect) {
                continue;
            }
            // The best run is kept, unlike the median used for small requests, and it stays 0 if
            // every transfer failed.
            double best = 0;
            for (int r = 0; r < rounds; ++r) {
                best = std::max(best, bulkMiBps(targets[i], origin.port(), bulkMib * 1024 * 1024));
            }
            std::printf("  %-24s %9.0f MiB/s\n", targets[i].name.c_str(), best);
        }
    }
    // Each proxy is asked to end and then waited for, so dante has gone before its configuration
    // file is removed.
    for (pid_t pid : children) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    if (!danteConf.empty()) {
        ::unlink(danteConf.c_str());
    }
    return 0;
}
