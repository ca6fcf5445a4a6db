#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolva {

// The command line.
struct Options {
    bool backendOnly = false;
    bool help = false; // --help: print the usage and exit
    quint16 port = 8899;
    quint16 dnsPort = 18053; // 0: no DNS forwarder
    QString operaMode = QStringLiteral("all");
    QString operaProxy;
    bool operaAuto = false;
    QString runtimeConfig;
    QString deviceFile;
    QString telemetryDir;
    QString appVersion;
    bool requireLease = false;
    bool reportDomains = false;
    int telemetryIntervalMs = 5000;
    qint64 relayIdleMs = 15 * 60 * 1000; // --relay-idle-minutes: a relay that moves nothing for this long ends
    int relayLoops = 4; // --relay-loops: threads relaying, each with its own event loop (default: the cores, at most 4)
};

// std::nullopt and `error` set for an unknown flag or a malformed value of a known one.
std::optional<Options> parseOptions(const QStringList& args, QString* error);
QString usage();

// Failure modes for tests, read from TOLVA_ENGINE_TEST_* environment variables.
struct TestControls {
    bool neverReady = false; // TOLVA_ENGINE_TEST_NEVER_READY=1: never listen
    int readyDelayMs = 0;    // TOLVA_ENGINE_TEST_READY_DELAY_MS: listen only after this
    QString startFailure;    // TOLVA_ENGINE_TEST_START_FAILURE: print the start-failure marker
    // TOLVA_ENGINE_TEST_LATE_FAILURE: listen as usual, then print the start-failure marker with this
    // message and exit 1 after TOLVA_ENGINE_TEST_LATE_FAILURE_MS (default 1500), as an engine does
    // that opened its port but could not bring the tunnel up.
    QString lateFailure;
    int lateFailureMs = 1500;
    int exitAfterMs = -1; // TOLVA_ENGINE_TEST_EXIT_AFTER_MS: exit after this long
    int exitCode = 1;     // TOLVA_ENGINE_TEST_EXIT_CODE: with this code
    static TestControls fromEnvironment();
};

// One line on standard output or error, flushed at once (the client reads it as it comes).
void say(const QString& line);
void complain(const QString& line);

// Counters since the last telemetry file, added to by every relay loop.
struct Stats {
    struct Domain {
        std::string name;
        qint64 ok = 0;
        qint64 fail = 0;
    };
    // What was counted, taken out for one file.
    struct Taken {
        qint64 connections = 0;
        qint64 bytesUp = 0;
        qint64 bytesDown = 0;
        std::vector<Domain> domains;
        bool empty() const { return connections == 0 && bytesUp == 0 && bytesDown == 0 && domains.empty(); }
    };
    std::atomic<qint64> connections{0};
    std::atomic<qint64> bytesUp{0};
    std::atomic<qint64> bytesDown{0};
    bool reportDomains = false;

    void domainResult(const QString& host, bool ok);
    // Takes the counts out (they start again from nothing); putBack() returns them when they
    // could not be written.
    Taken take();
    void putBack(const Taken& taken);

private:
    void addDomain(const std::string& name, qint64 ok, qint64 fail); // with _lock held
    std::mutex _lock; // for the domains
    std::vector<Domain> _domains;
    std::map<std::string, std::size_t> _domainIndex;
};

} // namespace tolva
