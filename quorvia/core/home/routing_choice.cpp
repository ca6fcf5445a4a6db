// The routing mode and server choice: what is selected, what a vanished server is replaced by,
// and which server the route check tries next.
#include "quorvia/core/home/routing_choice.h"
#include "quorvia/base/fire_and_forget.h"

#include "quorvia/core/home/opera_mode.h"
#include "quorvia/core/servers/proxy_ping_controller.h"
#include "quorvia/core/state/app_store.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorvia {

void RoutingChoice::restore() {
    // Only the mode is checked here. The server id is taken as stored, even if the catalogue lacks
    // it; settleManual() deals with that.
    _mode = operaModeOrDefault(_store.string(u"opera_mode"_s, u"all"_s));
    _proxyAuto = _store.boolean(u"proxy_auto"_s, true);
    _proxyManual = _store.string(u"proxy_manual"_s, u"auto_am"_s);
}

void RoutingChoice::setManual(QString id) {
    _proxyManual = std::move(id);
    _proxyAuto = false;
}

std::optional<ProxyOption> RoutingChoice::find(const QString& id) {
    for (const ProxyOption& option : kProxyOptions()) {
        if (option.id == id) {
            return option;
        }
    }
    return std::nullopt;
}

QString RoutingChoice::selected(const ProxyPingController* ping) const {
    // A replacement is ignored while the choice is manual but not forgotten: it counts again once
    // the automatic choice returns, unless clearReplacement() was called.
    if (!_proxyAuto) {
        return _proxyManual;
    }
    if (_replacement) {
        return *_replacement;
    }
    if (ping) {
        if (const std::optional<ProxyOption> best = ping->best()) {
            return best->id;
        }
    }
    return find(u"auto_eu"_s) ? u"auto_eu"_s : u"auto_am"_s;
}

void RoutingChoice::switchedTo(const QString& id) {
    _replacement = id;
    // Recording the server as applied makes a following takeConfiguration() for the same id return
    // false. The applied mode is left alone, so a mode changed meanwhile still counts as a
    // difference.
    _appliedProxy = id;
    _appliedAuto = _proxyAuto;
}

void RoutingChoice::noteManualRegion() {
    // An id no longer in the catalogue leaves the remembered region as it was; an automatic option
    // or one of another kind clears it.
    if (const std::optional<ProxyOption> manual = find(_proxyManual)) {
        _manualRegion = manual->kind == ProxyKind::opera && !manual->isAuto()
                            ? std::optional<QString>(manual->region)
                            : std::nullopt;
    }
}

bool RoutingChoice::settleManual(bool connected) {
    // While connected, a missing server is kept, so a later call made when disconnected has to
    // settle it.
    if (find(_proxyManual) || connected) {
        return false;
    }
    QString choice = u"auto_am"_s;
    // The first match in catalogue order wins; measurements play no part.
    for (const ProxyOption& option : kProxyOptions()) {
        if (!option.isAuto() && option.kind == ProxyKind::opera && _manualRegion &&
            option.region == *_manualRegion) {
            choice = option.id;
            break;
        }
    }
    const bool changed = choice != _proxyManual;
    _proxyManual = choice;
    fireAndForget(_store.put(u"proxy_manual"_s, Json(toStd(choice))));
    return changed;
}

bool RoutingChoice::takeConfiguration(const QString& proxy, bool force) {
    // _appliedAuto starts empty and equals neither true nor false, so the first call returns true.
    // Later, switching between automatic and manual counts as a change even for the same server.
    if (!force && _mode == _appliedMode && proxy == _appliedProxy && _appliedAuto == _proxyAuto) {
        return false;
    }
    _appliedMode = _mode;
    _appliedProxy = proxy;
    _appliedAuto = _proxyAuto;
    return true;
}

std::optional<ProxyOption> RoutingChoice::nextToTry(const QSet<QString>& tried,
                                                    const ProxyPingController* ping) {
    QList<std::pair<ProxyOption, PingResult>> candidates;
    const QList<ProxyOption> options = kProxyOptions();
    for (const ProxyOption& option : options) {
        if (option.isAuto() || tried.contains(option.id)) {
            continue;
        }
        // Without a ping controller nothing becomes a candidate, which is why the sort below can
        // use the pointer unchecked.
        const std::optional<PingResult> result = ping ? ping->resultFor(option.id) : std::nullopt;
        if (result && result->hasSamples()) {
            candidates.append({option, *result});
        }
    }
    if (!candidates.isEmpty()) {
        std::stable_sort(candidates.begin(), candidates.end(), [ping](const auto& a, const auto& b) {
            const int ra = ping->rankOf(a.first);
            const int rb = ping->rankOf(b.first);
            // Rank decides before speed: rank 1 with score 90 goes ahead of rank 2 with score 40.
            // Full ties keep catalogue order because the sort is stable.
            return ra != rb ? ra < rb : a.second.score() < b.second.score();
        });
        return candidates.first().first;
    }
    // Servers without samples are passed over, so once the measured ones are tried only automatic
    // options remain, and after those nothing.
    for (const ProxyOption& option : options) {
        if (option.isAuto() && !tried.contains(option.id)) {
            return option;
        }
    }
    return std::nullopt;
}

} // namespace quorvia
