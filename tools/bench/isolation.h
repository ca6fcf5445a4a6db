#pragma once
// A private network namespace with nothing but loopback, for the benchmarks that start the
// client's own objects or the client itself: the benchmark re-runs itself under `unshare --net`
// (as root in a user namespace when needed) and refuses to go on when that is not possible.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace bench {

// True in the re-run copy of the benchmark.
inline bool isolated() {
    return std::getenv("ZENTREL_BENCH_ISOLATED") != nullptr;
}

// Re-runs this program in a network namespace of its own with only loopback up.
[[noreturn]] inline void isolateOrExit(const char* name, int argc, char** argv) {
    const std::vector<std::vector<std::string>> ways = {{"unshare", "--net"},
                                                        {"unshare", "--net", "--map-root-user"}};
    for (const auto& way : ways) {
        std::string probe;
        for (const auto& part : way) {
            probe += part + " ";
        }
        if (std::system((probe + "true 2>/dev/null").c_str()) != 0) {
            continue;
        }
        setenv("ZENTREL_BENCH_ISOLATED", "1", 1);
        std::vector<std::string> args = way;
        args.insert(args.end(), {"sh", "-c", "ip link set lo up 2>/dev/null; exec \"$0\" \"$@\""});
        args.push_back(std::filesystem::canonical("/proc/self/exe").string());
        for (int i = 1; i < argc; ++i) {
            args.push_back(argv[i]);
        }
        std::vector<char*> raw;
        for (auto& a : args) {
            raw.push_back(a.data());
        }
        raw.push_back(nullptr);
        execvp(raw[0], raw.data());
    }
    std::fprintf(
        stderr,
        "%s: no private network namespace (unshare --net) here; the client is not started outside one\n",
        name);
    std::exit(2);
}

// Nothing but loopback may exist in this namespace (/proc/net is the reader's own namespace).
inline bool onlyLoopback() {
    std::ifstream dev("/proc/net/dev");
    std::string line;
    int lines = 0;
    bool others = false;
    while (std::getline(dev, line)) {
        if (++lines <= 2) {
            continue; // the two header lines
        }
        const std::string name = line.substr(0, line.find(':'));
        others = others || name.find_first_not_of(' ') == std::string::npos ||
                 name.substr(name.find_first_not_of(' ')) != "lo";
    }
    return lines > 2 && !others;
}

} // namespace bench
