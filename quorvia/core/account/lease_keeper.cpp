// LeaseKeeper: the permit's bookkeeping. The one-second tick's charge of free seconds, the
// heartbeat schedule and the overdue count, the two clocks the tick measures with, and the count
// of seconds not yet acknowledged with the report id it is sent under.
#include "quorvia/core/account/lease_keeper.h"

#include "quorvia/base/json_read.h"
#include "quorvia/core/account/account_state.h"
#include "quorvia/core/backend/lease_records.h"
#include "quorvia/core/state/app_store.h"
#include "quorvia/core/state/l10n.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace quorvia {

using namespace json_read;

namespace {

constexpr int kOverdueHeartbeatEvery = 5;
constexpr qint64 kSaveEveryCountedSeconds = 15;

} // namespace

LeaseKeeper::LeaseKeeper(AccountState& state, AppStore& store, const Clock& clock)
    : _state(state), _store(store), _clock(clock) {}

void LeaseKeeper::restoreUnreported() {
    const Json unreported = _store.map(u"unreported"_s);
    const Json& seconds = _at(unreported, "seconds");
    if (!_state.signedInAccount.isEmpty() && _str(_at(unreported, "gmail")) == _state.signedInAccount &&
        seconds.is_number()) {
        _state.unreportedSeconds = _int(seconds);
        _reportId = _str(_at(unreported, "id"));
    }
    _savedUnreportedSeconds = _state.unreportedSeconds;
}

void LeaseKeeper::beginConnection(std::optional<qint64> id) {
    _state.connectionId = id;
    ++_connectionEpoch;
}

void LeaseKeeper::startCounting() {
    _state.tunnelActive = true;
    _state.secondsSinceHeartbeat = 0;
    _state.overdueTicks = 0;
    _startClock();
}

void LeaseKeeper::endConnection() {
    stopped();
    ++_connectionEpoch;
}

void LeaseKeeper::stopped() {
    _state.tunnelActive = false;
    _state.connectionId.reset();
}

bool LeaseKeeper::overdue() const {
    if (!_state.runtime) {
        return false;
    }
    const double hard = _state.runtime->hardExpiresAt();
    return hard > 0 && _now() > hard;
}

std::optional<std::chrono::milliseconds> LeaseKeeper::overdueLimit(std::chrono::milliseconds limit) const {
    return overdue() ? std::optional(limit) : std::nullopt;
}

qint64 LeaseKeeper::_steadyNowMs() const {
    if (_steadyMs) {
        return _steadyMs();
    }
    static const QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return started.elapsed();
}

void LeaseKeeper::_startClock() {
    _lastTickWall = _now();
    _lastTickSteady = _steadyNowMs();
}

LeaseKeeper::Step LeaseKeeper::_advanceClock() {
    const double wall = _now();
    const qint64 steady = _steadyNowMs();
    const double wallElapsed = wall - _lastTickWall;
    const double steadyElapsed = double(steady - _lastTickSteady) / 1000.0;
    Step step;
    step.since = _lastTickWall;
    // A tick is one second at least (tests shorten its period and keep that model); after a stall
    // or a sleep it is the time that really passed. Connected time is what passed on both clocks:
    // the monotonic one stands still while the machine sleeps, the wall clock when it is set back.
    step.wall = std::max<qint64>(1, std::llround(wallElapsed));
    step.connected = std::max<qint64>(1, std::llround(std::min(wallElapsed, steadyElapsed)));
    _lastTickWall = wall;
    _lastTickSteady = steady;
    return step;
}

void LeaseKeeper::skipTick() {
    if (_state.tunnelActive) {
        _startClock();
    }
}

void LeaseKeeper::resumed() {
    if (!_state.tunnelActive) {
        return;
    }
    // Nothing was connected while the machine slept: only the monotonic clock starts again from
    // here, the wall clock keeps the sleep for the permit's expiry and the heartbeat's schedule.
    _lastTickSteady = _steadyNowMs();
}

LeaseKeeper::TickOutcome LeaseKeeper::tick(std::chrono::seconds overdueStop) {
    if (!_state.tunnelActive) {
        return {};
    }
    const Step step = _advanceClock();
    const bool isOverdue = overdue();
    const int stopAfter = static_cast<int>(overdueStop.count());
    // Past the hard expiry and its retries the tunnel counts as stopped: a stall that ran over
    // that point charges only the seconds before it.
    const double stopAt = isOverdue ? _state.runtime->hardExpiresAt() + stopAfter : 0;
    const bool pastStop = isOverdue && _now() > stopAt;
    if (auto stop = _charge(step, pastStop, stopAt)) {
        return {std::move(stop), false};
    }
    if (isOverdue) {
        return _overdueTick(step, pastStop, stopAfter);
    }
    _state.overdueTicks = 0;
    _state.secondsSinceHeartbeat =
        static_cast<int>(std::min<qint64>(_state.secondsSinceHeartbeat + step.wall, 1'000'000));
    if (_state.secondsSinceHeartbeat >= _state.heartbeatInterval) {
        _state.secondsSinceHeartbeat = 0;
        return {std::nullopt, true};
    }
    return {};
}

// A free account's remaining seconds go down by the connected time; the stop when none is left.
std::optional<ForcedStop> LeaseKeeper::_charge(const Step& step, bool pastStop, double stopAt) {
    qint64 charge = step.connected;
    if (pastStop) {
        charge = std::clamp<qint64>(static_cast<qint64>(std::floor(stopAt - step.since)), 0, charge);
    }
    auto& user = _state.user;
    if (!user || user->isPremium || !user->remainingSeconds || charge <= 0) {
        return std::nullopt;
    }
    const qint64 remaining = *user->remainingSeconds;
    const qint64 used = std::min(charge, std::max<qint64>(remaining, 1));
    const qint64 left = remaining - used;
    user = user->withRemainingSeconds(std::max<qint64>(left, 0));
    _state.unreportedSeconds += used; // saved once 15 seconds are unsaved (saveCountIfDue)
    if (left <= 0) {
        return ForcedStop{u"quota_exceeded"_s, lease::quotaOverText(user)};
    }
    return std::nullopt;
}

LeaseKeeper::TickOutcome LeaseKeeper::_overdueTick(const Step& step, bool pastStop, int stopAfter) {
    if (_state.overdueTicks >= stopAfter || pastStop) {
        _state.overdueTicks = 0;
        return {ForcedStop{u"lease_expired"_s,
                           quorvia::tr(u"Your permit expired and the server is unreachable. Check your internet "
                                       u"connection."_s,
                                       u"مجوز اتصال منقضی شد و سرور در دسترس نیست. اینترنت را بررسی کنید."_s)},
                false};
    }
    // A heartbeat at once, then one in every 5 overdue seconds (one only, after a stall). The
    // count moves by the tick's time, but never past the time since the hard expiry itself.
    const qint64 before = _state.overdueTicks;
    const qint64 sinceExpiry = std::llround(_now() - _state.runtime->hardExpiresAt());
    const qint64 passed = std::clamp<qint64>(sinceExpiry - before, 1, step.wall);
    _state.overdueTicks = static_cast<int>(std::min<qint64>(before + passed, stopAfter));
    const bool due = before == 0 || (_state.overdueTicks - 1) / kOverdueHeartbeatEvery !=
                                        (before - 1) / kOverdueHeartbeatEvery;
    return {std::nullopt, due};
}

void LeaseKeeper::saveCountIfDue() {
    if (_state.unreportedSeconds - _savedUnreportedSeconds >= kSaveEveryCountedSeconds) {
        saveUnreported();
    }
}

Json LeaseKeeper::reportFields(qint64 counted) {
    Json fields = Json::object();
    if (counted < 1) {
        return fields;
    }
    if (_reportId.isEmpty()) {
        _reportId = lease::makeReportId(_clock().toMSecsSinceEpoch(), QRandomGenerator::system()->generate());
        _reportSentMost = 0;
        saveUnreported();
    }
    _reportSentMost = std::max(_reportSentMost, counted);
    fields["unreported_seconds"] = counted;
    fields["report_id"] = toStd(_reportId);
    return fields;
}

bool LeaseKeeper::accepted(qint64 counted, const QString& sentUnder, bool save) {
    if (counted <= 0 || sentUnder != _reportId || counted < _reportSentMost) {
        return false;
    }
    _state.unreportedSeconds = std::max<qint64>(0, _state.unreportedSeconds - counted);
    _reportId.clear();
    if (save) {
        saveUnreported();
    }
    return true;
}

std::pair<QString, Json> LeaseKeeper::unreportedEntry() {
    _savedUnreportedSeconds = _state.unreportedSeconds;
    if (_state.unreportedSeconds < 1) {
        return {u"unreported"_s, Json()};
    }
    return {u"unreported"_s, Json{{"gmail", toStd(_state.signedInAccount)},
                                  {"seconds", _state.unreportedSeconds},
                                  {"id", toStd(_reportId)}}};
}

void LeaseKeeper::saveUnreported() {
    auto [key, value] = unreportedEntry();
    _store.put(key, std::move(value)); // the memory copy changes at once
}

void LeaseKeeper::forgetUnreported() {
    _state.unreportedSeconds = 0;
    _savedUnreportedSeconds = 0;
    _reportId.clear();
}

} // namespace quorvia
