#pragma once

#include <QDateTime>
#include <QString>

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

} // namespace quorvia
