// Latency probes of one proxy: TCP connects and TLS handshakes, timed with a monotonic stopwatch.
#include "quorvia/core/servers/proxy_ping.h"

#include "quorvia/core/servers/proxy_ping_wait.h"

#include <QElapsedTimer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>

#include <cmath>

using namespace std::chrono_literals;

namespace quorvia {

using namespace probe_wait;

ProxyPinger::ProxyPinger(ConnectProbe connect, HandshakeProbe handshake)
    : connectProbe(connect ? std::move(connect) : ConnectProbe(&ProxyPinger::_tcpProbe)),
      handshakeProbe(handshake ? std::move(handshake) : HandshakeProbe(&ProxyPinger::_tlsProbe)) {}

// This is a plain function, not a coroutine: it copies the routines and the address into the frame
// of the static _ping and returns its task. A co_await here would tie the task to the lifetime of
// this object.
QCoro::Task<PingResult> ProxyPinger::pingTcp(ProxyOption option) const {
    return _ping(connectProbe, handshakeProbe, option.ip, option.port, false);
}

QCoro::Task<PingResult> ProxyPinger::pingTls(ProxyOption option) const {
    // Kinds other than Opera fall back to the plain connect, so the caller may pass any option.
    return _ping(connectProbe, handshakeProbe, option.ip, option.port, option.kind == ProxyKind::opera);
}

std::optional<int> ProxyPinger::tlsSample(const std::optional<ProbeTiming>& timing) {
    // A connection whose handshake failed counts as a miss, although its connect time is known.
    if (!timing || !timing->tlsMs)
        return std::nullopt;
    // With a connect of 10 ms the limit is 3 * 10 + 20 = 50, so a handshake of 60 ms is taken.
    // With a connect of 100 ms the limit is 320, so a handshake of 250 ms gives 100. The fixed 20
    // keeps small jitter on very short connects from tipping the choice.
    return *timing->tlsMs > 3 * timing->tcpMs + 20 ? *timing->tlsMs : timing->tcpMs;
}

QCoro::Task<PingResult> ProxyPinger::_ping(ConnectProbe connect, HandshakeProbe handshake,
                                           std::optional<QString> ip, int port, bool tls) {
    PingResult result;
    result.attempts = PingResult::kAttempts;
    for (int attempt = 1; attempt <= PingResult::kAttempts; ++attempt) {
        // Automatic entries have no address: every attempt fails.
        if (ip) {
            std::optional<int> sample;
            if (tls)
                sample = tlsSample(co_await handshake(*ip, port, kConnectTimeout));
            else
                sample = co_await connect(*ip, port, kConnectTimeout);
            // A miss leaves no entry; it shows later as fewer samples than attempts, which score()
            // penalises.
            if (sample)
                result.samples.append(*sample);
        }
        // One hit in the first two attempts is enough to go on to the third. `attempts` stays at 3
        // after an early stop, which does not alter the score because a result without samples has
        // a fixed one.
        if (attempt == 2 && result.samples.isEmpty())
            break;
        if (attempt < PingResult::kAttempts)
            co_await preciseSleep(kPause);
    }
    co_return result;
}

namespace {

// Microseconds / 1000, to the nearest millisecond with halves away from zero.
int roundedMs(qint64 nsecs) {
    // The integer division drops the part below a microsecond first: 1,499,900 ns become 1499 µs
    // and round to 1 ms, while 1,500,000 ns round to 2 ms.
    return int(std::llround(double(nsecs / 1000) / 1000.0));
}

} // namespace

QCoro::Task<std::optional<int>> ProxyPinger::_tcpProbe(QString host, int port,
                                                       std::chrono::milliseconds timeout) {
    LaterPtr<QTcpSocket> socket(new QTcpSocket);
    QElapsedTimer watch;
    watch.start();
    const bool connected = co_await connectSocket(socket.get(), host, quint16(port), timeout);
    // Read before the abort, so closing the socket is not part of the measured time.
    const qint64 elapsed = watch.nsecsElapsed();
    socket->abort();
    if (!connected)
        co_return std::nullopt;
    co_return roundedMs(elapsed);
}

QCoro::Task<std::optional<ProbeTiming>> ProxyPinger::_tlsProbe(QString host, int port,
                                                               std::chrono::milliseconds timeout) {
    LaterPtr<QSslSocket> socket(new QSslSocket);
    QSslSocket* s = socket.get();
    QElapsedTimer watch;
    watch.start();
    const bool connected = co_await connectSocket(s, host, quint16(port), timeout);
    if (!connected) {
        s->abort();
        co_return std::nullopt;
    }
    ProbeTiming timing;
    timing.tcpMs = int(watch.elapsed());

    // Only the handshake's own time counts; the certificate is not judged, a reply is all we need.
    QSslConfiguration tls = s->sslConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    s->setSslConfiguration(tls);
    s->setPeerVerifyName(host);
    LaterPtr<Latch> latch(new Latch);
    Latch* l = latch.get();
    // All three signals open the same latch, so a refused or dropped handshake ends the wait at
    // once instead of using up the limit. They are connected before the handshake starts so that
    // none is missed.
    QObject::connect(s, &QSslSocket::encrypted, l, &Latch::fire);
    QObject::connect(s, &QAbstractSocket::errorOccurred, l, &Latch::fire);
    QObject::connect(s, &QAbstractSocket::disconnected, l, &Latch::fire);
    // Taken after the configuration work and subtracted below, because the stopwatch has been
    // running since the connect.
    const qint64 began = watch.elapsed();
    s->startClientEncryption();
    co_await waitLatch(l, kHandshakeLimit);
    // The socket's state decides, not the end of the wait: after an error, a disconnect or a
    // time-out `tlsMs` stays empty and the connect time is still returned.
    if (s->isEncrypted())
        timing.tlsMs = int(watch.elapsed() - began);
    s->abort();
    co_return timing;
}

} // namespace quorvia
