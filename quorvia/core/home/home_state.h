#pragma once

// core/home: the home page's read model and the waits it is tuned with.

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

namespace quorvia {

// What the home page looks like now: the read model one drawing of the home screen takes. The
// page builds it (HomePage::state()); the screenshot renderer and tests make chosen ones.
struct HomeState {
    bool connected = false;
    bool busy = false;          // a connect, disconnect or server switch is under way
    bool checkingRoute = false; // the route is being confirmed after a connect
    bool routeWarning = false;  // the route checks say traffic does not go through the tunnel
    std::optional<QDateTime> connectedSince;
    QString mode = QStringLiteral("all");
    bool proxyAuto = true;
    QString proxyManual = QStringLiteral("auto_am");
    QString selectedProxy; // the server the tunnel uses, or is to use
    bool banner = false;   // a house banner is to be shown
    QDateTime now;         // for the connection timer

    // Connected and not confirming the route: the screen's "connected" look.
    bool on() const { return connected && !checkingRoute; }
};

// The home page's stated waits, shortened by tests and benchmarks.
struct HomeTimings {
    std::chrono::milliseconds tick{1000};
    std::chrono::milliseconds tunnelUpWait{25000};
    std::chrono::milliseconds tunnelUpPoll{700};
    std::chrono::milliseconds settleAfterConnect{800};
    std::chrono::milliseconds settleAfterDisconnect{800};
    std::chrono::milliseconds failoverWindow{55000};
    std::chrono::milliseconds premiumAdLimit{2000};
    std::chrono::milliseconds adLimit{4000};
    std::chrono::milliseconds userRefreshLimit{4000};
    std::chrono::milliseconds firstFrameWait{500}; // background work starts without a frame after it
};

} // namespace quorvia
