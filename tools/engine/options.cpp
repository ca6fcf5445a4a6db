#include "tools/engine/engine.h"

#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace tolva {

namespace {

std::optional<quint16> portValue(const QString& text, bool allowZero) {
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    if (!ok || value > 65535 || (value == 0 && !allowZero) || text.startsWith(u'+')) {
        return std::nullopt;
    }
    return static_cast<quint16>(value);
}

int envInt(const char* name, int fallback) {
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok ? v : fallback;
}

} // namespace

std::optional<Options> parseOptions(const QStringList& args, QString* error) {
    Options o;
    o.relayLoops = std::clamp(QThread::idealThreadCount(), 1, 4);
    for (const QString& arg : args) {
        const qsizetype eq = arg.indexOf(u'=');
        const QString name = eq < 0 ? arg : arg.left(eq);
        const QString value = eq < 0 ? QString() : arg.mid(eq + 1);
        if (name == u"--port"_s || name == u"--dns-port"_s) {
            const auto port = eq < 0 ? std::nullopt : portValue(value, name == u"--dns-port"_s);
            if (!port) {
                *error = u"invalid %1 value \"%2\": expected a number from 1 to 65535"_s.arg(name, value);
                return std::nullopt;
            }
            (name == u"--port"_s ? o.port : o.dnsPort) = *port;
        } else if (name == u"--telemetry-interval"_s) {
            bool ok = false;
            const double seconds = value.toDouble(&ok);
            if (!ok || !std::isfinite(seconds) || seconds < 0.05 || seconds > 86400) {
                *error = u"invalid --telemetry-interval value \"%1\": expected seconds"_s.arg(value);
                return std::nullopt;
            }
            o.telemetryIntervalMs = static_cast<int>(seconds * 1000);
        } else if (name == u"--relay-idle-minutes"_s) {
            bool ok = false;
            const double minutes = value.toDouble(&ok);
            if (!ok || !std::isfinite(minutes) || minutes < 0.001 || minutes > 7 * 24 * 60) {
                *error = u"invalid --relay-idle-minutes value \"%1\": expected minutes"_s.arg(value);
                return std::nullopt;
            }
            o.relayIdleMs = static_cast<qint64>(minutes * 60'000);
        } else if (name == u"--relay-loops"_s) {
            bool ok = false;
            const int loops = value.toInt(&ok);
            if (!ok || loops < 1 || loops > 64) {
                *error = u"invalid --relay-loops value \"%1\": expected a number from 1 to 64"_s.arg(value);
                return std::nullopt;
            }
            o.relayLoops = loops;
        } else if (arg == u"--backend-only"_s) {
            o.backendOnly = true;
        } else if (name == u"--opera-mode"_s) {
            o.operaMode = value;
        } else if (name == u"--opera-proxy"_s) {
            o.operaProxy = value;
        } else if (arg == u"--opera-auto"_s) {
            o.operaAuto = true;
        } else if (name == u"--runtime-config"_s) {
            o.runtimeConfig = value;
        } else if (name == u"--device-file"_s) {
            o.deviceFile = value;
        } else if (name == u"--telemetry-dir"_s) {
            o.telemetryDir = value;
        } else if (name == u"--app-version"_s) {
            o.appVersion = value;
        } else if (arg == u"--require-lease"_s) {
            o.requireLease = true;
        } else if (arg == u"--report-domains"_s) {
            o.reportDomains = true;
        } else if (arg == u"--help"_s || arg == u"-h"_s) {
            o.help = true;
        } else if (arg != u"--engine"_s) { // the default mode, named by the client
            *error = u"unknown option \"%1\""_s.arg(arg);
            return std::nullopt;
        }
    }
    return o;
}

QString usage() {
    return u"usage: tolva_engine [--engine] [--port=P] [--dns-port=P] [options]\n"
           "       tolva_engine --backend-only [--port=P]\n"
           "  --engine                  SOCKS5 and HTTP proxy on 127.0.0.1:--port (default 8899),\n"
           "                            DNS on udp 127.0.0.1:--dns-port (default 18053, 0 for none)\n"
           "  --backend-only            the local account server on 127.0.0.1:--port\n"
           "  --relay-idle-minutes=M    a relay that moves nothing for this long ends (default 15)\n"
           "  --relay-loops=N           event loops relaying, at most; the others take clients\n"
           "                            only while the first has many (default: the number of\n"
           "                            cores, at most 4)\n"
           "  --telemetry-dir=DIR       where telemetry files go\n"
           "  --telemetry-interval=S    seconds between telemetry files (default 5)\n"
           "  --report-domains          name the hosts connected to in telemetry\n"
           "  --app-version=V           the client's version, for telemetry\n"
           "  --require-lease           relay only under a valid tunnel permit\n"
           "  --runtime-config=FILE     the permit; --device-file=FILE the device it is for\n"
           "  --opera-mode=M --opera-proxy=P --opera-auto   recorded for the log\n"
           "  --help                    this text"_s;
}

TestControls TestControls::fromEnvironment() {
    TestControls c;
    c.neverReady = qEnvironmentVariable("TOLVA_ENGINE_TEST_NEVER_READY") == u"1"_s;
    c.readyDelayMs = std::max(0, envInt("TOLVA_ENGINE_TEST_READY_DELAY_MS", 0));
    c.startFailure = qEnvironmentVariable("TOLVA_ENGINE_TEST_START_FAILURE");
    c.lateFailure = qEnvironmentVariable("TOLVA_ENGINE_TEST_LATE_FAILURE");
    c.lateFailureMs = std::max(0, envInt("TOLVA_ENGINE_TEST_LATE_FAILURE_MS", 1500));
    c.exitAfterMs = envInt("TOLVA_ENGINE_TEST_EXIT_AFTER_MS", -1);
    c.exitCode = envInt("TOLVA_ENGINE_TEST_EXIT_CODE", 1);
    return c;
}

void say(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void complain(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

void Stats::domainResult(const QString& host, bool ok) {
    if (!reportDomains || host.isEmpty() || !QHostAddress(host).isNull()) {
        return; // only host names are reported, never literal addresses
    }
    const std::string name = host.toLower().toStdString();
    const std::lock_guard<std::mutex> hold(_lock);
    addDomain(name, ok ? 1 : 0, ok ? 0 : 1);
}

void Stats::addDomain(const std::string& name, qint64 ok, qint64 fail) {
    auto it = _domainIndex.find(name);
    if (it == _domainIndex.end()) {
        if (_domains.size() >= 1000) {
            return; // bounded until the next telemetry file
        }
        it = _domainIndex.emplace(name, _domains.size()).first;
        _domains.push_back({name, 0, 0});
    }
    _domains[it->second].ok += ok;
    _domains[it->second].fail += fail;
}

Stats::Taken Stats::take() {
    Taken t;
    t.connections = connections.exchange(0);
    t.bytesUp = bytesUp.exchange(0);
    t.bytesDown = bytesDown.exchange(0);
    const std::lock_guard<std::mutex> hold(_lock);
    t.domains = std::move(_domains);
    _domains.clear();
    _domainIndex.clear();
    return t;
}

void Stats::putBack(const Taken& taken) {
    connections += taken.connections;
    bytesUp += taken.bytesUp;
    bytesDown += taken.bytesDown;
    const std::lock_guard<std::mutex> hold(_lock);
    for (const Domain& d : taken.domains) {
        addDomain(d.name, d.ok, d.fail);
    }
}

} // namespace tolva
