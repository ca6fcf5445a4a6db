#pragma once

// core/account internal part: the permit's and the heartbeats' bookkeeping behind
// AccountController. It owns the lease fields of the account's read model (the permit, the
// connection and its epoch, the heartbeat schedule, the free seconds not yet acknowledged and the
// report id they travel under) and the lease's two clocks. It sends nothing: the controller's
// lease operations ask it what to send and tell it what the server answered.

#include "quorvia/base/clock.h"
#include "quorvia/core/account/account_state.h"
#include "quorvia/base/json.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace quorvia {

class AppStore;

class LeaseKeeper {
public:
    // `state` is the controller's read model; the keeper writes only its lease fields.
    LeaseKeeper(AccountState& state, AppStore& store, const Clock& clock);

    // The count and id an earlier run left for the signed-in account (read from the store).
    void restoreUnreported();
    // The monotonic clock in milliseconds (it stands still while the machine sleeps); empty: the
    // process's own.
    void setSteadyClock(std::function<qint64()> steadyMs) { _steadyMs = std::move(steadyMs); }

    // A permit was granted for a new connection (`id` empty: offline, or a reopening to come);
    // answers still under way about an earlier one are dropped from now on.
    void beginConnection(std::optional<qint64> id);
    // The tunnel runs under the permit: the tick counts from now, the heartbeat schedule too.
    void startCounting();
    // The connection ended (stopped or signed out): answers about it are dropped.
    void endConnection();
    // The server or the permit stopped the tunnel: nothing runs, no connection is held.
    void stopped();
    int connectionEpoch() const { return _connectionEpoch; }

    // The permit is past its hard expiry on the wall clock.
    bool overdue() const;
    // The whole-request limit of a heartbeat or reopening: `limit` while overdue, none otherwise.
    std::optional<std::chrono::milliseconds> overdueLimit(std::chrono::milliseconds limit) const;

    // What one second's tick decided.
    struct TickOutcome {
        std::optional<ForcedStop> stop;
        bool heartbeat = false; // a heartbeat is due now
    };
    // Charges the time since the last tick, moves the heartbeat schedule and the overdue count;
    // the stop once the count reaches `overdueStop`. Nothing while no tunnel is active.
    TickOutcome tick(std::chrono::seconds overdueStop);
    // The time since the last tick is neither charged nor counted towards a heartbeat.
    void skipTick();
    // The machine woke up: the time it slept is not charged as connected.
    void resumed();
    // Saves the count once 15 seconds are unsaved. Called after a heartbeat the tick started, which
    // may have saved it already with a new report id: one write either way.
    void saveCountIfDue();

    // "unreported_seconds" and "report_id" when `counted` is at least 1 (the id made, and the
    // count saved with it, when there is none).
    Json reportFields(qint64 counted);
    const QString& reportId() const { return _reportId; }
    // Takes seconds acknowledged under `sentUnder` off the count and ends that id; true when it
    // did. Nothing changes while a larger count sent under the same id is unanswered (the server
    // may hold it: it settles the batch, or the next report under the id does), nor for an id
    // already ended. Saves the count unless the caller writes it with more of the same answer.
    bool accepted(qint64 counted, const QString& sentUnder, bool save = true);
    // The "unreported" entry saveUnreported writes; it counts as saved from now on.
    std::pair<QString, Json> unreportedEntry();
    void saveUnreported();
    // Forgets the count and its id (a sign-out, or a sign-in into another account); the caller
    // clears the stored entry.
    void forgetUnreported();
    qint64 savedUnreportedSeconds() const { return _savedUnreportedSeconds; }

private:
    struct Step {
        qint64 wall = 1;      // whole seconds on the wall clock, at least 1
        qint64 connected = 1; // whole seconds the tunnel could relay, at least 1
        double since = 0;     // the wall clock at the previous tick
    };
    void _startClock();
    Step _advanceClock();
    qint64 _steadyNowMs() const;
    double _now() const { return epochSeconds(_clock); }
    std::optional<ForcedStop> _charge(const Step& step, bool pastStop, double stopAt);
    TickOutcome _overdueTick(const Step& step, bool pastStop, int stopAfter);

    AccountState& _state;
    AppStore& _store;
    const Clock& _clock;
    std::function<qint64()> _steadyMs;
    int _connectionEpoch = 0;
    qint64 _savedUnreportedSeconds = 0;
    QString _reportId;
    qint64 _reportSentMost = 0; // the largest count sent under _reportId
    double _lastTickWall = 0;
    qint64 _lastTickSteady = 0;
};

} // namespace quorvia
