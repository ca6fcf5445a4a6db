// The connection's checks and restarts: a new mode or server while connected, the check after a
// wake-up or a network change, and the periodic route check.
#include "quorvia/base/fire_and_forget.h"
#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/home/connect_flow.h"
#include "quorvia/core/home/home_host.h"
#include "quorvia/core/home/routing_choice.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/core/tunnel/route_check.h"
#include "quorvia/core/tunnel/tunnel_controller.h"

using namespace Qt::StringLiterals;

namespace quorvia {

QCoro::Task<void> ConnectFlow::applySelection() {
    QPointer self(this);
    if (!_connected) {
        co_await applyConfig();
        co_return;
    }
    if (_busy) {
        co_return; // stored; it takes effect at the next connect
    }
    _busy = true;
    _host.repaint();
    try {
        co_await applyConfig(true);
        if (self && _sessionLost()) {
            co_await _abandonStartedTunnel();
        }
    } catch (const std::exception& e) {
        if (self) {
            _host.showMessage(quorvia::tr(u"Error: "_s + QString::fromUtf8(e.what()),
                                          u"خطا: "_s + isolated(QString::fromUtf8(e.what()))));
        }
    }
    if (self) {
        _busy = false;
        _host.repaint();
    }
}

QCoro::Task<void> ConnectFlow::recheckAfterChange(Change reason) {
    if (_wakeCheckRunning) {
        // A network change during the check of a wake-up (or another change) is checked after it.
        if (!_wakeCheckAgain || reason == Change::network) {
            _wakeCheckAgain = reason;
        }
        co_return;
    }
    if (!_connected || _busy || !_account.state().tunnelActive) {
        co_return;
    }
    QPointer self(this);
    _wakeCheckRunning = true;
    const bool network = reason == Change::network;
    // The permit first: a heartbeat now; a forced stop it brings ends the connection here.
    co_await _account.checkPermitNow();
    if (!self) {
        co_return;
    }
    bool restarted = false;
    bool failed = false;
    if (_connected && _account.state().tunnelActive && !_busy) {
        // The physical DNS server the engine was given: a new network may have another.
        const std::optional<QString> dns = co_await _tunnel.currentPhysicalDns();
        if (!self) {
            co_return;
        }
        // A look-up that finds nothing (the tunnel's own interface may hide the network's) is no
        // reason to restart.
        if (dns && dns != _tunnel.startedDns() && _connected && !_busy) {
            _busy = true;
            _host.repaint();
            try {
                co_await applyConfig(true);
                restarted = true;
                if (self && _sessionLost()) {
                    co_await _abandonStartedTunnel();
                }
            } catch (const std::exception& e) {
                failed = true;
                if (self) {
                    _host.showMessage(quorvia::tr(u"Error: "_s, u"خطا: "_s) + QString::fromUtf8(e.what()));
                }
            }
            if (!self) {
                co_return;
            }
            _busy = false;
            co_await refresh(false);
            if (!self) {
                co_return;
            }
        }
    }
    std::optional<RouteStatus> route;
    if (!failed && _connected && _account.state().tunnelActive && _routing.mode() == u"all"_s) {
        const RouteResult result = co_await _host.routeCheck().quick();
        if (!self) {
            co_return;
        }
        route = result.status;
        if (result.status == RouteStatus::ok) {
            _routeFailures = 0;
            _routeWarning = false;
        } else if (_connected) {
            _routeWarning = true; // one failed check after a change is enough to say so
        }
        _host.repaint();
    }
    _wakeCheckRunning = false;
    if (!failed && _connected && _account.state().tunnelActive) {
        const QString what = network ? quorvia::tr(u"The network changed"_s, u"شبکه عوض شد"_s)
                                     : quorvia::tr(u"Back from sleep"_s, u"پس از خواب"_s);
        if (route && *route != RouteStatus::ok) {
            _host.showMessage(
                what +
                quorvia::tr(
                    u": traffic is not going through the tunnel on this network. Disconnect and connect again, or choose another server."_s,
                    u"؛ ترافیک روی این شبکه از تونل نمی‌گذرد. قطع و دوباره وصل شوید یا سرور دیگری انتخاب کنید."_s));
        } else if (restarted) {
            _host.showMessage(what + quorvia::tr(u": zentrel reconnected with the new network's settings."_s,
                                                 u"؛ zentrel با تنظیمات شبکهٔ تازه دوباره وصل شد."_s));
        } else {
            _host.showMessage(what +
                              quorvia::tr(u": the connection was checked and works."_s,
                                          u"؛ اتصال بررسی شد و کار می‌کند."_s));
        }
    }
    if (_wakeCheckAgain) {
        const Change again = *_wakeCheckAgain;
        _wakeCheckAgain.reset();
        fireAndForget(recheckAfterChange(again));
    }
}

QCoro::Task<void> ConnectFlow::recheckRoute() {
    if (_recheckRunning) {
        co_return;
    }
    QPointer self(this);
    _recheckRunning = true;
    const RouteResult result = co_await _host.routeCheck().quick();
    if (!self) {
        co_return;
    }
    _recheckRunning = false;
    if (!_host.shown() || !_connected) {
        co_return;
    }
    if (result.status == RouteStatus::ok) {
        _routeFailures = 0;
        if (_routeWarning) {
            _routeWarning = false;
            _host.repaint();
        }
        co_return;
    }
    ++_routeFailures;
    if (_routeFailures >= 2 && !_routeWarning) {
        _routeWarning = true;
        _host.repaint();
    }
}

} // namespace quorvia
