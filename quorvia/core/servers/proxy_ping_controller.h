#pragma once

#include "quorvia/base/clock.h"
#include "quorvia/base/json.h"
#include "quorvia/core/servers/ping_result.h"
#include "quorvia/core/servers/proxy_catalog.h"
#include "quorvia/core/servers/proxy_ping.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <qcorotask.h>

#include <memory>
#include <optional>

namespace quorvia {

// Probes every proxy of the catalogue, four at a time, keeps the latest result per proxy, notices
// when another VPN answers the probes (then re-measures the Opera proxies with TLS handshakes), and
// ranks proxies by the server's preference class, then by measured score. Emits changed() after
// every stored result and every state change a screen shows.
class ProxyPingController : public QObject {
    Q_OBJECT
public:
    static constexpr int kParallel = 4;

    explicit ProxyPingController(ProxyPinger pinger = ProxyPinger(), Clock clock = systemClock(),
                                 QObject* parent = nullptr);
    ~ProxyPingController() override;

    // Replaces the probed list (options without an address are left out). A change of names only
    // keeps results and a running pass; a change of addresses or kinds cancels the running pass and
    // drops the results of removed options and of options whose kind changed. Never starts a run.
    void setServers(const QList<ProxyOption>& options);
    // One complete run: a TCP pass over every server, then a TLS pass over the Opera proxies when the
    // TCP results look intercepted. Does nothing while running or after dispose().
    QCoro::Task<void> run();

    void setRanks(QHash<QString, int> ranks, bool explore);
    int rankOf(const ProxyOption& option) const;
    std::optional<ProxyOption> best() const;
    std::optional<ProxyOption> bestInRegion(const QString& code) const;
    std::optional<PingResult> resultFor(const QString& id) const;
    // An automatic entry (no address) shows the result of the best server of its region.
    std::optional<PingResult> resultForOption(const ProxyOption& option) const;

    int total() const;
    int done() const;
    // Still waiting for its measurement in the current pass.
    bool isPending(const QString& id) const { return _pending.contains(id); }
    bool hasResults() const { return !_results.isEmpty(); }
    bool running() const { return _running; }
    bool intercepted() const { return _intercepted; }
    bool disposed() const { return _disposed; }
    const QList<ProxyOption>& servers() const { return _servers; }
    std::optional<QDateTime> lastRun() const { return _lastRun; }

    // One JSON object per measured server of the last finished run, handed out once per run; empty
    // while running, after an intercepted run, or when not `allowed` (which still uses up the run).
    Json takeReports(bool allowed);

    // True when the lower median of the per-proxy medians is below 40 ms over at least three
    // measured proxies: something local (another VPN) answers the connects.
    static bool looksIntercepted(const QList<PingResult>& results);

    // Ends the controller: running passes stop after their current probes, listeners are released.
    void dispose();

Q_SIGNALS:
    void changed();

private:
    struct Pass {
        QList<ProxyOption> items;
        qsizetype next = 0;
        quint64 generation = 0;
        bool tls = false;
    };

    static QCoro::Task<void> _run(QPointer<ProxyPingController> self);
    static QCoro::Task<void> _forEachLimited(QPointer<ProxyPingController> self, std::shared_ptr<Pass> pass);
    static QCoro::Task<void> _worker(QPointer<ProxyPingController> self, std::shared_ptr<Pass> pass);
    bool _stale(quint64 generation) const { return _disposed || _generation != generation; }
    void _startPass(const QList<ProxyOption>& items);
    std::optional<ProxyOption> _bestOf(const QList<ProxyOption>& options) const;
    void _notify();

    ProxyPinger _pinger;
    Clock _clock;
    QList<ProxyOption> _servers;
    QHash<QString, PingResult> _results;
    QSet<QString> _pending;
    int _pendingTotal = 0;
    quint64 _generation = 0;
    bool _running = false;
    bool _disposed = false;
    bool _intercepted = false;
    std::optional<QDateTime> _lastRun;
    // Runs are told apart by a counter: two runs may end within the same clock tick.
    quint64 _runsFinished = 0;
    quint64 _lastReported = 0;
    QHash<QString, int> _ranks;
    bool _explore = false;
};

} // namespace quorvia
