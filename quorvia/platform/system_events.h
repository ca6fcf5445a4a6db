#pragma once

#include <QObject>
#include <QTimer>

#include <memory>

namespace quorvia {

// What the operating system tells the client about the machine: it goes to sleep, it woke up,
// the physical network changed (another Wi-Fi, a cable pulled or plugged). Linux: logind's
// PrepareForSleep over D-Bus (when the build has Qt D-Bus) and Qt's network information;
// Windows: the power broadcasts and the network list (through Qt's network information).
// Tests emit the signals themselves.
class SystemEvents : public QObject {
    Q_OBJECT
public:
    explicit SystemEvents(QObject* parent = nullptr) : QObject(parent) {}

Q_SIGNALS:
    void sleeping();
    void resumed();
    // Emitted once a change of the network has settled (changes in a burst count as one).
    void networkChanged();
};

// The platform's events; starts watching at once. Never throws; where a source is missing (no
// D-Bus system bus, no network information backend) its events are simply never emitted.
std::unique_ptr<SystemEvents> createSystemEvents();

// Qt's network information, shared by the platforms: a change of the transport medium or of
// reachability, settled for `settle`, becomes one networkChanged() of `events`.
void watchNetworkInformation(SystemEvents& events, std::chrono::milliseconds settle = std::chrono::seconds(2));

} // namespace quorvia
