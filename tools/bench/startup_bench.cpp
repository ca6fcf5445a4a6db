// Start-up benchmark: the time from starting a program to its first painted frame, and its peak
// memory, for the client and for a minimal Qt Widgets window with one Persian label, started
// alternately; prints both medians and their ratios, and when each step of the start was reached
// (the zentrel.startup lines). With --idle S it also watches the client signed out and idle for
// S seconds: wake-ups of its main thread per second and paint events.
//
//   zentrel-startup-bench [--runs 10] [--hold 1500] [--settle 250] [--idle 0] [--client PATH] [--minimal PATH]
//
// The client only ever runs in a private network namespace with nothing but loopback: the
// benchmark re-runs itself under `unshare --net` (as root in a user namespace when needed) and
// refuses to start the client when that is not possible. Without a display it starts Xvfb there.
// Each program gets the same fresh data folder for all its runs (the first, unmeasured run of
// each makes the files a returning user has). Each start waits --settle ms after the previous
// program has ended: started at once, its QApplication takes 15-25 ms longer while the system
// is still releasing the previous program (on another display too), for both programs alike,
// which hides most of the difference between them.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tools/bench/bench_stats.h"
#include "tools/bench/isolation.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Options {
    int runs = 10;
    int holdMs = 1500;
    int settleMs = 250;
    int idleSeconds = 0;
    std::string client;
    std::string minimal;
};

struct Run {
    std::vector<std::pair<std::string, double>> steps; // zentrel.startup lines, ms after the start
    double firstFrameMs = -1;
    double frameMiB = 0; // resident memory when the first frame was reported
    double peakMiB = 0;  // the most it was resident, to its end after the hold
    double wakeupsPerSecond = -1;
    int paints = -1;
};

std::string selfDir() {
    return fs::canonical("/proc/self/exe").parent_path().string();
}

using bench::median;

// The times of each zentrel.startup step over the runs, in the order of the first run.
struct Steps {
    std::vector<std::string> order;
    std::map<std::string, std::vector<double>> ms;
    void add(const Run& run) {
        for (const auto& [step, at] : run.steps) {
            if (!ms.count(step)) {
                order.push_back(step);
            }
            ms[step].push_back(at);
        }
    }
};

// The main thread's voluntary context switches: each is a sleep (waiting for an event or a
// timer) that a wake-up ends. Involuntary ones are preemptions of a running thread by a busy
// machine, not wake-ups, and are left out.
long long switchesOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            return std::stoll(line.substr(line.find(':') + 1));
        }
    }
    return 0;
}

// The resident memory of a process now, in MiB (0 when it cannot be read).
double residentMiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(line.find(':') + 1)) / 1024.0; // given in kB
        }
    }
    return 0;
}

int countLines(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

// Starts `program` with `env`, waits for its "first frame painted" line on standard error, keeps
// it running for `holdMs` (and `idleSeconds` of measuring), then ends it and reads its peak memory.
Run runOnce(const std::string& program, const std::vector<std::string>& env, int holdMs, int idleSeconds) {
    Run run;
    int err[2];
    if (pipe(err) != 0) {
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<char*> envp;
    for (const std::string& e : env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    const auto started = Clock::now();
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(err[1]);
    if (rc != 0) {
        std::fprintf(stderr, "startup-bench: cannot start %s: %s\n", program.c_str(), std::strerror(rc));
        close(err[0]);
        return run;
    }
    std::string output;
    size_t scanned = 0; // output up to here has been read for step lines
    const auto readFor = [&](int ms) {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < until) {
            const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
            pollfd p{err[0], POLLIN, 0};
            if (poll(&p, 1, std::max(left, 0)) <= 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = read(err[0], buffer, sizeof buffer);
            if (n <= 0) {
                return false;
            }
            output.append(buffer, size_t(n));
            const double now = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
            static const std::string prefix = "zentrel.startup: ";
            for (size_t end = output.find('\n', scanned); end != std::string::npos && run.firstFrameMs < 0;
                 scanned = end + 1, end = output.find('\n', scanned)) {
                if (output.compare(scanned, prefix.size(), prefix) != 0) {
                    continue;
                }
                const std::string step = output.substr(scanned + prefix.size(), end - scanned - prefix.size());
                run.steps.emplace_back(step, now);
                if (step == "first frame painted") {
                    run.firstFrameMs = now;
                    run.frameMiB = residentMiB(pid);
                }
            }
            if (run.firstFrameMs >= 0) {
                return true;
            }
        }
        return true;
    };
    while (run.firstFrameMs < 0 && readFor(20000) &&
           Clock::now() - started < std::chrono::seconds(20)) {
    }
    if (run.firstFrameMs >= 0) {
        const auto waitUntil = [&](int ms) {
            const auto until = Clock::now() + std::chrono::milliseconds(ms);
            while (Clock::now() < until && readFor(int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   until - Clock::now()).count()))) {
            }
        };
        waitUntil(holdMs);
        if (idleSeconds > 0) {
            const long long before = switchesOf(pid);
            const int paintsBefore = countLines(output, "zentrel.paint");
            waitUntil(idleSeconds * 1000);
            run.wakeupsPerSecond = double(switchesOf(pid) - before) / idleSeconds;
            run.paints = countLines(output, "zentrel.paint") - paintsBefore;
        }
    } else {
        std::fprintf(stderr, "startup-bench: %s painted no frame; it said:\n%s\n", program.c_str(), output.c_str());
    }
    kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) == pid) {
        run.peakMiB = double(usage.ru_maxrss) / 1024.0;
    }
    close(err[0]);
    return run;
}

std::optional<pid_t> startXvfb(std::string& display) {
    for (int n = 90; n < 140; ++n) {
        if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
            continue;
        }
        display = ":" + std::to_string(n);
        pid_t pid = 0;
        std::string screen = "1024x900x24";
        char* argv[] = {const_cast<char*>("Xvfb"), display.data(), const_cast<char*>("-screen"),
                        const_cast<char*>("0"), screen.data(), const_cast<char*>("-nolisten"),
                        const_cast<char*>("tcp"), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            return std::nullopt;
        }
        for (int i = 0; i < 100 && !fs::exists("/tmp/.X11-unix/X" + std::to_string(n)); ++i) {
            usleep(50'000);
        }
        usleep(200'000);
        return pid;
    }
    return std::nullopt;
}

std::vector<std::string> childEnvironment(const std::string& home, const std::string& display, bool paints) {
    std::vector<std::string> env;
    const std::vector<std::string> replaced = {"APPDATA=", "LOCALAPPDATA=", "XDG_RUNTIME_DIR=",
                                               "QT_LOGGING_RULES=", "DISPLAY=", "ZENTREL_BENCH_ISOLATED="};
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        if (std::none_of(replaced.begin(), replaced.end(),
                         [&entry](const std::string& name) { return entry.rfind(name, 0) == 0; })) {
            env.push_back(entry);
        }
    }
    env.push_back("APPDATA=" + home + "/appdata");
    env.push_back("XDG_RUNTIME_DIR=" + home + "/run");
    env.push_back(std::string("QT_LOGGING_RULES=zentrel.startup.info=true") + (paints ? ";zentrel.paint.info=true" : ""));
    if (!display.empty()) {
        env.push_back("DISPLAY=" + display);
    }
    return env;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    o.client = selfDir() + "/zentrel";
    o.minimal = selfDir() + "/zentrel-minimal-window";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--runs") {
            o.runs = std::max(1, std::atoi(value().c_str()));
        } else if (a == "--hold") {
            o.holdMs = std::max(0, std::atoi(value().c_str()));
        } else if (a == "--settle") {
            o.settleMs = std::max(0, std::atoi(value().c_str()));
        } else if (a == "--idle") {
            o.idleSeconds = std::max(0, std::atoi(value().c_str()));
        } else if (a == "--client") {
            o.client = value();
        } else if (a == "--minimal") {
            o.minimal = value();
        } else {
            std::fprintf(stderr, "usage: %s [--runs N] [--hold MS] [--settle MS] [--idle S] [--client PATH] [--minimal PATH]\n", argv[0]);
            return 2;
        }
    }
    if (!bench::isolated()) {
        bench::isolateOrExit("startup-bench", argc, argv);
    }
    if (!bench::onlyLoopback()) {
        std::fprintf(stderr, "startup-bench: a network other than loopback is up here; not starting the client\n");
        return 2;
    }
    std::string display;
    std::optional<pid_t> xvfb;
    if (const char* d = getenv("DISPLAY"); d && *d) {
        display = d;
    } else if (!(xvfb = startXvfb(display))) {
        std::fprintf(stderr, "startup-bench: no display and no Xvfb\n");
        return 2;
    }

    char pattern[] = "/tmp/zentrel-startup-bench-XXXXXX";
    const std::string base = mkdtemp(pattern);
    const std::string clientHome = base + "/client", minimalHome = base + "/minimal";
    for (const std::string& h : {clientHome, minimalHome}) {
        fs::create_directories(h + "/run");
        fs::permissions(h + "/run", fs::perms::owner_all);
    }
    const auto clientEnv = childEnvironment(clientHome, display, false);
    const auto minimalEnv = childEnvironment(minimalHome, display, false);

    // Unmeasured first runs: the client's first start makes its data files, both warm the caches.
    runOnce(o.minimal, minimalEnv, 300, 0);
    runOnce(o.client, clientEnv, 1500, 0);

    const auto settled = [&o](const std::string& program, const std::vector<std::string>& env) {
        usleep(useconds_t(o.settleMs) * 1000);
        return runOnce(program, env, o.holdMs, 0);
    };
    std::vector<double> clientMs, minimalMs, clientMiB, minimalMiB, clientFrameMiB, minimalFrameMiB, ratios;
    Steps clientSteps, minimalSteps;
    for (int i = 0; i < o.runs; ++i) {
        // Alternating, and each in first place every other time.
        const bool clientFirst = i % 2 == 1;
        Run c, m;
        if (clientFirst) {
            c = settled(o.client, clientEnv);
            m = settled(o.minimal, minimalEnv);
        } else {
            m = settled(o.minimal, minimalEnv);
            c = settled(o.client, clientEnv);
        }
        std::printf("run %2d: client %7.1f ms %6.1f MiB (peak %6.1f) | minimal %7.1f ms %6.1f MiB (peak %6.1f)\n",
                    i + 1, c.firstFrameMs, c.frameMiB, c.peakMiB, m.firstFrameMs, m.frameMiB, m.peakMiB);
        if (c.firstFrameMs >= 0 && m.firstFrameMs >= 0) {
            clientMs.push_back(c.firstFrameMs);
            minimalMs.push_back(m.firstFrameMs);
            clientMiB.push_back(c.peakMiB);
            minimalMiB.push_back(m.peakMiB);
            clientFrameMiB.push_back(c.frameMiB);
            minimalFrameMiB.push_back(m.frameMiB);
            ratios.push_back(c.firstFrameMs / m.firstFrameMs);
            clientSteps.add(c);
            minimalSteps.add(m);
        }
    }
    int status = 0;
    if (clientMs.empty()) {
        std::printf("no run painted a frame\n");
        status = 1;
    } else {
        const double cm = median(clientMs), mm = median(minimalMs), cr = median(clientMiB), mr = median(minimalMiB);
        std::printf("first frame (median of %zu): client %.1f ms, minimal window %.1f ms, ratio %.2f\n",
                    clientMs.size(), cm, mm, cm / mm);
        std::printf("  ratio of each pair of runs: median %.2f, quartiles %.2f-%.2f\n", median(ratios),
                    bench::percentile(ratios, 0.25), bench::percentile(ratios, 0.75));
        const double cf = median(clientFrameMiB), mf = median(minimalFrameMiB);
        std::printf("memory at the first frame (median): client %.1f MiB, minimal window %.1f MiB, ratio %.2f\n", cf,
                    mf, cf / mf);
        std::printf("peak memory to the end (median):    client %.1f MiB, minimal window %.1f MiB, ratio %.2f\n", cr,
                    mr, cr / mr);
        std::printf("each step reached, median ms after the start:   client  minimal\n");
        for (const std::string& step : clientSteps.order) {
            const auto ms = [&step](const Steps& steps) {
                const auto at = steps.ms.find(step);
                char text[16] = "       -";
                if (at != steps.ms.end()) {
                    std::snprintf(text, sizeof text, "%8.1f", median(at->second));
                }
                return std::string(text);
            };
            std::printf("  %-45s %s %s\n", step.c_str(), ms(clientSteps).c_str(), ms(minimalSteps).c_str());
        }
    }
    if (o.idleSeconds > 0) {
        const Run idle = runOnce(o.client, childEnvironment(clientHome, display, true), 5000, o.idleSeconds);
        std::printf("idle signed out for %d s (after 5 s of settling): %.2f main-thread wake-ups per second, "
                    "%d paint events\n",
                    o.idleSeconds, idle.wakeupsPerSecond, idle.paints);
    }
    if (xvfb) {
        kill(*xvfb, SIGTERM);
        waitpid(*xvfb, nullptr, 0);
    }
    fs::remove_all(base);
    return status;
}
