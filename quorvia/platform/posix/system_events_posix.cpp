#include "quorvia/platform/system_events.h"

#ifdef ZENTREL_HAVE_DBUS
#include <QDBusConnection>
#endif

using namespace Qt::StringLiterals;

namespace quorvia {

namespace {

// logind announces a sleep with PrepareForSleep(true) and the wake-up with PrepareForSleep(false).
class LogindEvents : public SystemEvents {
    Q_OBJECT
public:
    LogindEvents() {
#ifdef ZENTREL_HAVE_DBUS
        QDBusConnection bus = QDBusConnection::systemBus();
        if (bus.isConnected()) {
            bus.connect(u"org.freedesktop.login1"_s, u"/org/freedesktop/login1"_s, u"org.freedesktop.login1.Manager"_s,
                        u"PrepareForSleep"_s, this, SLOT(prepareForSleep(bool)));
        }
#endif
        watchNetworkInformation(*this);
    }

private Q_SLOTS:
    void prepareForSleep(bool start) {
        if (start) {
            Q_EMIT sleeping();
        } else {
            Q_EMIT resumed();
        }
    }
};

} // namespace

std::unique_ptr<SystemEvents> createSystemEvents() {
    return std::make_unique<LogindEvents>();
}

} // namespace quorvia

#include "system_events_posix.moc"
