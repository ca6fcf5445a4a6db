// tolva_engine: the connection engine used for development, tests and the demo.
//   tunnel mode (default, --engine): SOCKS5 + HTTP proxy on 127.0.0.1:--port, DNS on 127.0.0.1:18053
//   --backend-only --port=P: the local account server on 127.0.0.1:P
#include "tools/engine/backend_only.h"
#include "tools/engine/system_proxy.h"
#include "tools/engine/dns_forwarder.h"
#include "tools/engine/engine.h"
#include "tools/engine/exit_signals.h"
#include "tools/engine/lease_guard.h"
#include "tools/engine/relay_loops.h"
#include "tools/engine/telemetry_writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// The line the client shows as the reason a tunnel could not start.
const QString kStartFailureMarker = u"خطا در شروع تونل"_s;

} // namespace

int main(int argc, char** argv) {
    // Qt's own poll loop wakes itself with fewer system calls than the GLib one, and a relay
    // wakes for every few bytes.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) {
        qputenv("QT_NO_GLIB", "1");
    }
    QCoreApplication app(argc, argv);
    QString error;
    const std::optional<tolva::Options> parsed = tolva::parseOptions(app.arguments().mid(1), &error);
    if (!parsed) {
        tolva::complain(u"tolva_engine: "_s + error);
        tolva::complain(tolva::usage());
        return 2;
    }
    const tolva::Options options = *parsed;
    if (options.help) {
        tolva::say(tolva::usage());
        return 0;
    }
    tolva::onExitSignal([] { QCoreApplication::exit(0); });

    if (options.backendOnly) {
        if (const std::optional<int> code = tolva::startBackendOnly(options.port, &app)) {
            return *code;
        }
        return app.exec();
    }

    const tolva::TestControls controls = tolva::TestControls::fromEnvironment();
    if (!controls.lateFailure.isEmpty()) {
        QTimer::singleShot(controls.lateFailureMs, &app, [message = controls.lateFailure] {
            tolva::say(kStartFailureMarker + u": "_s + message);
            QCoreApplication::exit(1);
        });
    }
    if (controls.exitAfterMs >= 0) {
        QTimer::singleShot(controls.exitAfterMs, &app, [code = controls.exitCode] {
            tolva::say(u"test control: exiting with code %1"_s.arg(code));
            QCoreApplication::exit(code);
        });
    }

    tolva::say(u"tolva_engine %1: mode=%2 proxy=%3%4"_s.arg(
        options.appVersion.isEmpty() ? u"dev"_s : options.appVersion, options.operaMode, options.operaProxy,
        options.operaAuto ? u" (auto)"_s : QString()));
    tolva::Stats stats;
    stats.reportDomains = options.reportDomains;
    tolva::LeaseGuard lease(options.requireLease, options.runtimeConfig, options.deviceFile);
    tolva::TelemetryWriter telemetry(options, stats);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &telemetry,
                     [&telemetry] { telemetry.flush(true); });
    tolva::RelayLoops proxy(lease, stats, options.relayIdleMs, options.relayLoops);
    tolva::DnsForwarder dns;

    if (!controls.startFailure.isEmpty()) {
        tolva::say(kStartFailureMarker + u": "_s + controls.startFailure);
    } else if (controls.neverReady) {
        tolva::say(u"test control: the proxy port is never opened"_s);
    } else {
        const auto listen = [&proxy, &dns, &options] {
            QString why;
            if (!proxy.listen(options.port, &why)) {
                tolva::complain(u"could not listen on 127.0.0.1:%1: %2"_s.arg(options.port).arg(why));
                tolva::say(kStartFailureMarker +
                           u": port %1 is in use by another program"_s.arg(options.port));
                // Queued: this may run before the event loop has started.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
                return;
            }
            tolva::say(u"relay: at most %1 sessions at a time; idle ones end after %2 s; %3 event loop(s)"_s
                           .arg(proxy.sessionCap())
                           .arg(double(options.relayIdleMs) / 1000.0)
                           .arg(proxy.loops()));
            tolva::say(u"listening on 127.0.0.1:%1 (SOCKS5 and HTTP proxy)"_s.arg(options.port));
            tolva::pointSystemProxyAt(options.port);
            if (options.dnsPort == 0) {
                return;
            }
            if (dns.start(options.dnsPort, &why)) {
                tolva::say(u"DNS forwarder on udp 127.0.0.1:%1"_s.arg(options.dnsPort));
            } else {
                tolva::say(u"DNS forwarder unavailable on udp 127.0.0.1:%1 (%2); the proxy keeps running"_s
                               .arg(options.dnsPort)
                               .arg(why));
            }
        };
        if (controls.readyDelayMs > 0) {
            QTimer::singleShot(controls.readyDelayMs, &app, listen);
        } else {
            listen();
        }
    }
    const int code = app.exec();
    return code;
}
