#pragma once

// core/home internals: the home page's connection flow.

#include "quorvia/core/home/ad_link.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <qcorotask.h>

#include <optional>

namespace quorvia {

class AccountController;
class HomeAds;
class HomeHost;
class HomeView;
class RoutingChoice;
class WindowsTunnelController;
struct ForcedStop;

// Connect (sign-in, allowance, ad, permit, engine and sing-box, the route confirmation with its
// failover), disconnect, forced stops, the end of a session, the checks after a wake-up or a
// network change and the periodic route check, and the page's picture of the tunnel.
//
// Every step checks that the flow (which lives as long as its page) still exists after each wait.
class ConnectFlow : public QObject {
    Q_OBJECT
public:
    enum class Change { resumed, network };

    ConnectFlow(WindowsTunnelController& tunnel, AccountController& account, HomeView& view,
                RoutingChoice& routing, HomeAds& ads, HomeHost& host);

    // The power button: a connect when disconnected, else a disconnect; nothing while busy.
    QCoro::Task<void> toggle();
    QCoro::Task<void> disconnectTunnel();
    QCoro::Task<void> handleForcedStop(ForcedStop stop);
    // The session ends (a sign-out): the tunnel stops and the user is told why.
    QCoro::Task<void> stopForSessionEnd();
    // The tunnel's state (and, `withLogs`, the engine's log) read again.
    QCoro::Task<void> refresh(bool withLogs = true);
    // The tunnel configured for the current choice when that changed (always with `force`); never
    // behind a running tunnel's back unless forced.
    QCoro::Task<void> applyConfig(bool force = false);
    // A new mode or server choice: configured when disconnected; a running tunnel restarts with it
    // (under the same permit).
    QCoro::Task<void> applySelection();
    // After a wake-up or a network change: the permit, the physical DNS and the route checked again.
    QCoro::Task<void> recheckAfterChange(Change change);
    // The periodic route check while connected: two failures in a row raise the warning.
    QCoro::Task<void> recheckRoute();

    bool connected() const { return _connected; }
    bool busy() const { return _busy; }
    bool checkingRoute() const { return _checkingRoute; }
    bool routeWarning() const { return _routeWarning; }
    int routeFailures() const { return _routeFailures; }
    const std::optional<QDateTime>& connectedSince() const { return _connectedSince; }
    const QString& logs() const { return _logs; }
    bool rechecking() const { return _wakeCheckRunning; }

    static int countStartErrors(const QString& log);
    // The engine's start-failure text that appeared after `countBefore` markers; "—" when empty.
    static std::optional<QString> newStartError(const QString& log, int countBefore);

private:
    bool _sessionLost() const;
    QCoro::Task<void> _connect();
    // A connect after its busy flag is set, in four steps; throws what the tunnel or the flow
    // raises. Each step shows its own message when the flow ends there.
    QCoro::Task<void> _connectSteps();
    // The gate: version block, sign-in, allowance and the connect ad; its outcome, or nothing.
    QCoro::Task<std::optional<AdOutcome>> _connectGate();
    // The permit, with the one retry when the server wants an ad; its offline flag, or nothing.
    QCoro::Task<std::optional<bool>> _obtainPermit(AdOutcome ad);
    // Permission, engine and sing-box, until the tunnel is up under a still valid permit.
    QCoro::Task<bool> _startTunnelUnderPermit();
    // The route confirmation (mode "all"), the connected message and the after-connect ad.
    QCoro::Task<void> _confirmAndFinishConnect(bool offline);
    QCoro::Task<bool> _stoppedAtCannotConnect();
    QCoro::Task<std::optional<QString>> _waitForTunnelUp(int countBefore);
    QCoro::Task<void> _abandonStartedTunnel();
    QCoro::Task<bool> _confirmRoute();

    WindowsTunnelController& _tunnel;
    AccountController& _account;
    HomeView& _view;
    RoutingChoice& _routing;
    HomeAds& _ads;
    HomeHost& _host;

    bool _connected = false;
    bool _busy = false;
    bool _checkingRoute = false;
    std::optional<QDateTime> _connectedSince;
    bool _routeWarning = false;
    int _routeFailures = 0;
    bool _handlingForcedStop = false;
    int _startErrorsBefore = -1; // markers in the log before the current start; -1 before it
    QString _logs;
    bool _wakeCheckRunning = false;
    std::optional<Change> _wakeCheckAgain;
    bool _recheckRunning = false;
};

} // namespace quorvia
