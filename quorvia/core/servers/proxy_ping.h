#pragma once

#include "quorvia/core/servers/ping_result.h"
#include "quorvia/core/servers/proxy_catalog.h"

#include <QString>
#include <qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace quorvia {

// The outcome of one TLS probe: the TCP connect, then the handshake over that connection (none
// when the handshake failed or took too long).
struct ProbeTiming {
    int tcpMs = 0;
    std::optional<int> tlsMs;

    friend bool operator==(const ProbeTiming&, const ProbeTiming&) = default;
};

// Milliseconds until a TCP connection stood; none when it could not be made in time.
using ConnectProbe =
    std::function<QCoro::Task<std::optional<int>>(QString host, int port, std::chrono::milliseconds timeout)>;
// A TLS probe; none only when the TCP connection could not be made in time.
using HandshakeProbe = std::function<QCoro::Task<std::optional<ProbeTiming>>(
    QString host, int port, std::chrono::milliseconds timeout)>;

// Measures how quickly one proxy answers without sending proxy traffic: three TCP connects, or
// for Opera proxies TLS handshakes, 80 ms apart. When the first two attempts both miss, the third
// is not made.
class ProxyPinger {
public:
    // Empty routines mean the real probes _tcpProbe and _tlsProbe.
    explicit ProxyPinger(ConnectProbe connectProbe = {}, HandshakeProbe handshakeProbe = {});

    // Never fail; a result without samples when nothing answered. The probe routines are copied
    // when the call starts, so the pinger may go away while the task runs.
    QCoro::Task<PingResult> pingTcp(ProxyOption option) const;
    QCoro::Task<PingResult> pingTls(ProxyOption option) const;

    // Connect with the given time-out; the elapsed time rounded to whole milliseconds. The
    // connection is closed at once and nothing is sent.
    static QCoro::Task<std::optional<int>> _tcpProbe(QString host, int port,
                                                     std::chrono::milliseconds timeout);
    // Connect, then a TLS client handshake for `host` that accepts any certificate, limited to 3 s.
    static QCoro::Task<std::optional<ProbeTiming>> _tlsProbe(QString host, int port,
                                                             std::chrono::milliseconds timeout);

    // The sample a TLS probe contributes: the handshake time when it is far above the connect time
    // (the connect was answered by something close, such as another VPN), else the connect time.
    static std::optional<int> tlsSample(const std::optional<ProbeTiming>& timing);

    static constexpr std::chrono::milliseconds kConnectTimeout{2500};
    static constexpr std::chrono::milliseconds kHandshakeLimit{3000};
    static constexpr std::chrono::milliseconds kPause{80};

    ConnectProbe connectProbe;
    HandshakeProbe handshakeProbe;

private:
    static QCoro::Task<PingResult> _ping(ConnectProbe connect, HandshakeProbe handshake,
                                         std::optional<QString> ip, int port, bool tls);
};

} // namespace quorvia
