#pragma once

// The server picker: a tall bottom sheet listing the automatic entries and then every region's
// servers, fastest first, with their measured speed. It redraws on every notification of the ping
// controller; tapping a row closes it with that server.

#include "quorvia/core/servers/proxy_catalog.h"

#include <QList>
#include <QMetaType>
#include <qcorotask.h>

#include <functional>
#include <optional>

Q_DECLARE_METATYPE(quorvia::ProxyOption)

namespace quorvia {

class OverlayHost;
class ProxyPingController;

// Opens the sheet at 88 % of the window height (draggable between 50 % and 96 %). `selectedId` is
// the hand-picked server ("" while the automatic choice is on). `beforeRetest` runs before a
// re-test started from the sheet. Gives the tapped server, or nothing when the sheet was dismissed.
QCoro::Task<std::optional<ProxyOption>> showProxyPicker(OverlayHost& host, bool connected,
                                                        std::function<void()> beforeRetest,
                                                        ProxyPingController& ping, QString selectedId);

// The catalogue's servers of a region (by `group`), fastest first by score; an unmeasured one
// counts like a result without samples; equal scores keep catalogue order.
QList<ProxyOption> _sortedRegion(const ProxyPingController& ping, const QString& code);

// The line under a server's name: its flag and country name, or an Opera server's address
// without a country; otherwise empty.
QString _subtitle(const ProxyOption& option);

} // namespace quorvia
