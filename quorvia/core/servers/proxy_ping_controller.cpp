// Probing runs over the catalogue, interception detection, ranking and the per-run reports.
#include "quorvia/core/servers/proxy_ping_controller.h"

#include <algorithm>

namespace quorvia {

namespace {

// Dropping the automatic entries means each server the controller holds has an address, which
// takeReports relies on when it dereferences `ip`.
QList<ProxyOption> withAddress(const QList<ProxyOption>& options) {
    QList<ProxyOption> out;
    for (const ProxyOption& o : options) {
        if (o.ip)
            out.append(o);
    }
    return out;
}

} // namespace

ProxyPingController::ProxyPingController(ProxyPinger pinger, Clock clock, QObject* parent)
    : QObject(parent), _pinger(std::move(pinger)), _clock(std::move(clock)),
      _servers(withAddress(kProxyOptions())) {}

// Passes still probing find the controller gone through their QPointer and stop.
ProxyPingController::~ProxyPingController() = default;

void ProxyPingController::_notify() {
    if (!_disposed)
        Q_EMIT changed();
}

// The work is done in a static coroutine that holds a QPointer, because `this` may be destroyed
// while a probe is suspended. After each co_await the pointer has to be tested before any member
// is used.
QCoro::Task<void> ProxyPingController::run() {
    return _run(QPointer<ProxyPingController>(this));
}

QCoro::Task<void> ProxyPingController::_run(QPointer<ProxyPingController> self) {
    // A call during a run returns at once and is not queued.
    if (!self || self->_running || self->_disposed)
        co_return;
    // The generation identifies this run. setServers and dispose raise it to cancel, and the
    // coroutine compares its own copy after each suspension.
    const quint64 generation = ++self->_generation;
    self->_running = true;
    self->_intercepted = false;
    // A copy, since setServers may replace the list while the probes are suspended.
    const QList<ProxyOption> list = self->_servers;
    self->_startPass(list);

    auto tcp = std::make_shared<Pass>(Pass{list, 0, generation, false});
    co_await _forEachLimited(self, tcp);
    // Cancelled (setServers, dispose) or destroyed while probing: whoever did it already cleared
    // `running`, and a newer run may own the state now.
    if (!self || self->_stale(generation))
        co_return;

    QList<ProxyOption> opera;
    QList<PingResult> operaResults;
    for (const ProxyOption& o : list) {
        if (o.kind != ProxyKind::opera)
            continue;
        // Opera servers that did not answer the first pass are left out of both the verdict and
        // the second pass.
        const auto it = self->_results.constFind(o.id);
        if (it != self->_results.cend() && it->hasSamples()) {
            opera.append(o);
            operaResults.append(*it);
        }
    }
    // Very short connect times suggest that something nearby answers in place of the servers. The
    // Opera servers are then measured again with handshakes, and each new result replaces the one
    // from the first pass under the same id.
    if (looksIntercepted(operaResults)) {
        self->_intercepted = true;
        self->_startPass(opera);
        auto tls = std::make_shared<Pass>(Pass{opera, 0, generation, true});
        co_await _forEachLimited(self, tls);
        if (!self || self->_stale(generation))
            co_return;
    }
    // The state is complete before the signal goes out: takeReports returns nothing while
    // `_running` is set or the run is not counted, so a listener calling it from `changed` would
    // otherwise get no reports.
    self->_running = false;
    self->_lastRun = self->_clock();
    ++self->_runsFinished;
    self->_notify();
}

void ProxyPingController::_startPass(const QList<ProxyOption>& items) {
    _pendingTotal = int(items.size());
    _pending.clear();
    for (const ProxyOption& o : items)
        _pending.insert(o.id);
    _notify();
}

QCoro::Task<void> ProxyPingController::_forEachLimited(QPointer<ProxyPingController> self,
                                                       std::shared_ptr<Pass> pass) {
    // Tasks start at once; the workers share the pass's position, so items start in list order.
    std::vector<QCoro::Task<void>> workers;
    // An empty list gives no workers, and the pass ends at once.
    const qsizetype n = std::min<qsizetype>(pass->items.size(), kParallel);
    workers.reserve(size_t(n));
    for (qsizetype i = 0; i < n; ++i)
        workers.push_back(_worker(self, pass));
    // Waiting for them one after another does not make them run in turn, as they have already
    // started; it ends when the slowest is done.
    for (auto& w : workers)
        co_await w;
}

QCoro::Task<void> ProxyPingController::_worker(QPointer<ProxyPingController> self,
                                               std::shared_ptr<Pass> pass) {
    if (!self)
        co_return;
    // A copy, so that the probe routines outlive a controller destroyed during a probe.
    const ProxyPinger pinger = self->_pinger;
    while (self && !self->_stale(pass->generation) && pass->next < pass->items.size()) {
        // The position is advanced before the worker suspends, so no two workers take the same
        // item.
        const ProxyOption option = pass->items.at(pass->next++);
        // (No co_await inside a conditional expression: g++ 12 destroys its result too early.)
        PingResult result;
        if (pass->tls)
            result = co_await pinger.pingTls(option);
        else
            result = co_await pinger.pingTcp(option);
        // The pass may have been superseded, or the controller disposed or destroyed, meanwhile.
        if (!self || self->_stale(pass->generation))
            co_return;
        self->_results.insert(option.id, result);
        self->_pending.remove(option.id);
        self->_notify();
    }
}

bool ProxyPingController::looksIntercepted(const QList<PingResult>& results) {
    QList<int> medians;
    for (const PingResult& r : results) {
        if (const auto ms = r.ms())
            medians.append(*ms);
    }
    // Fewer than three answering servers are too few for a verdict.
    if (medians.size() < 3)
        return false;
    std::sort(medians.begin(), medians.end());
    // The lower median must be below 40 ms: 12, 30, 38 and 200 pick 30 and count as intercepted,
    // while 20, 45 and 60 pick 45 and do not. A single very near server is thus not enough.
    return medians.at((medians.size() - 1) / 2) < 40;
}

void ProxyPingController::setServers(const QList<ProxyOption>& options) {
    const QList<ProxyOption> next = withAddress(options);
    // Ranks are not part of this key, so a list that differs in nothing else is ignored and the
    // old options stay.
    if (proxyLookKey(next) == proxyLookKey(_servers))
        return;
    // Both this comparison and the old kinds must be taken before `_servers` is replaced.
    const bool probeChanged = proxyProbeKey(next) != proxyProbeKey(_servers);
    QHash<QString, ProxyKind> oldKinds;
    for (const ProxyOption& o : _servers)
        oldKinds.insert(o.id, o.kind);
    _servers = next;
    // When names alone changed, results and a run in progress stay valid, because both are tied to
    // ids and kinds.
    if (!probeChanged) {
        _notify();
        return;
    }
    QSet<QString> keep;
    for (const ProxyOption& o : next) {
        const auto it = oldKinds.constFind(o.id);
        // A result survives if its server is still listed with the same kind. With a changed kind
        // the old figure may come from another sort of probe, so it is dropped.
        if (it == oldKinds.cend() || *it == o.kind)
            keep.insert(o.id);
    }
    for (auto it = _results.begin(); it != _results.end();) {
        if (keep.contains(it.key()))
            ++it;
        else
            it = _results.erase(it);
    }
    for (auto it = _pending.begin(); it != _pending.end();) {
        if (keep.contains(*it))
            ++it;
        else
            it = _pending.erase(it);
    }
    // Raising the generation makes suspended workers discard what they bring back. Clearing
    // `_running` lets the caller start a new run at once; none is started here.
    if (_running) {
        ++_generation;
        _running = false;
        _pendingTotal = 0;
        _pending.clear();
    }
    _notify();
}

void ProxyPingController::setRanks(QHash<QString, int> ranks, bool explore) {
    _ranks = std::move(ranks);
    _explore = explore;
    _notify();
}

int ProxyPingController::rankOf(const ProxyOption& option) const {
    // Under interception the second pass measures Opera servers alone, so the other kinds still
    // carry doubtful connect times and are placed behind with rank 9.
    if (_intercepted && option.kind != ProxyKind::opera)
        return 9;
    const auto it = _ranks.constFind(option.id);
    // A server without an entry gets the best rank. The option's own `rank` field is not consulted
    // here.
    if (it == _ranks.cend())
        return 0;
    // While exploring, rank 2 competes on equal terms with rank 0, so the measured score decides
    // between them.
    if (*it == 2 && _explore)
        return 0;
    return *it;
}

std::optional<ProxyOption> ProxyPingController::_bestOf(const QList<ProxyOption>& options) const {
    std::optional<ProxyOption> choice;
    int choiceRank = 0;
    int choiceCost = 0;
    for (const ProxyOption& o : options) {
        const auto it = _results.constFind(o.id);
        if (it == _results.cend() || !it->hasSamples())
            continue;
        const int rank = rankOf(o);
        const int cost = it->score();
        // Rank comes first and the score settles ties: rank 0 with score 900 beats rank 1 with
        // score 100. On a full tie the earlier server in the list stays.
        if (!choice || rank < choiceRank || (rank == choiceRank && cost < choiceCost)) {
            choice = o;
            choiceRank = rank;
            choiceCost = cost;
        }
    }
    return choice;
}

std::optional<ProxyOption> ProxyPingController::best() const {
    return _bestOf(_servers);
}

std::optional<ProxyOption> ProxyPingController::bestInRegion(const QString& code) const {
    QList<ProxyOption> inRegion;
    for (const ProxyOption& o : _servers) {
        // Compares the derived group, so servers placed by their country are found too; `code` has
        // to be in capitals.
        if (o.group() == code)
            inRegion.append(o);
    }
    return _bestOf(inRegion);
}

std::optional<PingResult> ProxyPingController::resultFor(const QString& id) const {
    const auto it = _results.constFind(id);
    if (it == _results.cend())
        return std::nullopt;
    return *it;
}

std::optional<PingResult> ProxyPingController::resultForOption(const ProxyOption& option) const {
    if (option.ip)
        return resultFor(option.id);
    // An automatic entry is not probed itself and shows the result of the server that would be
    // chosen in its region.
    const auto bestHere = bestInRegion(option.region);
    if (!bestHere)
        return std::nullopt;
    return resultFor(bestHere->id);
}

int ProxyPingController::total() const {
    // During the second pass the total is the number of Opera servers being repeated, so progress
    // starts again from zero. Before the first pass, or after a cancelled run, it is the size of
    // the server list.
    return _pendingTotal != 0 ? _pendingTotal : int(_servers.size());
}

int ProxyPingController::done() const {
    return total() - int(_pending.size());
}

Json ProxyPingController::takeReports(bool allowed) {
    Json reports = Json::array();
    if (_runsFinished == 0 || _runsFinished == _lastReported || _running)
        return reports;
    // Marked as reported before the checks below, so a run that was intercepted or not allowed is
    // not handed out by a later call either.
    _lastReported = _runsFinished;
    if (_intercepted || !allowed)
        return reports;
    for (const ProxyOption& o : _servers) {
        const auto it = _results.constFind(o.id);
        // Servers that were probed without an answer are still reported, with "ok" false and a
        // time of 0; those without a result are skipped.
        if (it == _results.cend())
            continue;
        Json entry = Json::object();
        entry["ip"] = toStd(*o.ip);
        entry["port"] = o.port;
        entry["ok"] = it->hasSamples();
        entry["rtt_ms"] = it->ms().value_or(0);
        // Intercepted runs have already returned above, so the times here come from the connect
        // pass.
        entry["kind"] = "tcp";
        reports.push_back(std::move(entry));
    }
    return reports;
}

void ProxyPingController::dispose() {
    _disposed = true;
    // Workers still waiting for a probe see a stale generation and drop their result, while the
    // flag set above blocks new runs and silences _notify.
    ++_generation;
    disconnect(this, &ProxyPingController::changed, nullptr, nullptr);
}

} // namespace quorvia
