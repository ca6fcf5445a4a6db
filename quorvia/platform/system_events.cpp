#include "quorvia/platform/system_events.h"

#include <QNetworkInformation>

namespace quorvia {

void watchNetworkInformation(SystemEvents& events, std::chrono::milliseconds settle) {
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        return; // no backend on this system: no network events
    }
    QNetworkInformation* info = QNetworkInformation::instance();
    auto* debounce = new QTimer(&events);
    debounce->setSingleShot(true);
    debounce->setInterval(settle);
    // A change is reported once the network is usable again, so the checks that follow can run.
    QObject::connect(debounce, &QTimer::timeout, &events, [&events, info] {
        if (info->reachability() == QNetworkInformation::Reachability::Online ||
            info->reachability() == QNetworkInformation::Reachability::Unknown) {
            Q_EMIT events.networkChanged();
        }
    });
    const auto changed = [debounce] { debounce->start(); };
    QObject::connect(info, &QNetworkInformation::reachabilityChanged, debounce, changed);
    QObject::connect(info, &QNetworkInformation::transportMediumChanged, debounce, changed);
}

} // namespace quorvia
