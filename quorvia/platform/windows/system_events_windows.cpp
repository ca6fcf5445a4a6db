#include "quorvia/platform/system_events.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <windows.h>

namespace quorvia {

namespace {

// The power broadcasts reach every top-level window, the client's among them: Qt hands them to
// native event filters before its own handling.
class PowerBroadcasts : public SystemEvents, public QAbstractNativeEventFilter {
public:
    PowerBroadcasts() {
        if (QCoreApplication::instance()) {
            QCoreApplication::instance()->installNativeEventFilter(this);
        }
        watchNetworkInformation(*this);
    }
    ~PowerBroadcasts() override {
        if (QCoreApplication::instance()) {
            QCoreApplication::instance()->removeNativeEventFilter(this);
        }
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "windows_generic_MSG" || !message) {
            return false;
        }
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message != WM_POWERBROADCAST) {
            return false;
        }
        if (msg->wParam == PBT_APMSUSPEND) {
            Q_EMIT sleeping();
        } else if (msg->wParam == PBT_APMRESUMEAUTOMATIC) {
            Q_EMIT resumed(); // sent on every wake-up, with or without a user at the machine
        }
        return false; // others may want it too
    }
};

} // namespace

std::unique_ptr<SystemEvents> createSystemEvents() {
    return std::make_unique<PowerBroadcasts>();
}

} // namespace quorvia
