#pragma once

// core/home internals: the user's routing mode and server choice.

#include "quorvia/core/servers/proxy_catalog.h"

#include <QSet>
#include <QString>

#include <optional>

namespace quorvia {

class AppStore;
class ProxyPingController;

// The routing mode and server the tunnel is to use: the user's stored choices, the replacement
// server the route check switched to, and what the tunnel was last configured with (so that an
// unchanged choice configures nothing). Decides; stores the choices it settles by itself.
class RoutingChoice {
public:
    explicit RoutingChoice(AppStore& store) : _store(store) {}

    // The user's choices as stored (the mode "all", the automatic choice and "auto_am" unless set).
    void restore();

    const QString& mode() const { return _mode; }
    bool proxyAuto() const { return _proxyAuto; }
    const QString& proxyManual() const { return _proxyManual; }
    void setMode(QString id) { _mode = std::move(id); }
    void setProxyAuto(bool value) { _proxyAuto = value; }
    // A hand-picked server: also leaves the automatic choice.
    void setManual(QString id);

    // The server the tunnel uses, or is to use: the hand-picked one, else the route check's
    // replacement, else the best measured, else an automatic one.
    QString selected(const ProxyPingController* ping) const;
    // The route check switched to `id` (the automatic choice only): the tunnel is configured for it.
    void switchedTo(const QString& id);
    void clearReplacement() { _replacement.reset(); }

    // Before a new catalogue replaces the old one: a hand-picked server still in it tells its
    // region, so that its replacement, should it leave the catalogue, comes from the same region.
    void noteManualRegion();
    // A hand-picked server that left the catalogue is replaced by one of its region (or the
    // automatic "auto_am"), which is stored; true when the choice changed. Nothing while connected.
    bool settleManual(bool connected);

    // Whether the tunnel is to be configured for `proxy` under the current mode and choice: always
    // with `force`, else only when that differs from the last configuration. Counts it as done.
    bool takeConfiguration(const QString& proxy, bool force);

    // The catalogue option with exactly this id.
    static std::optional<ProxyOption> find(const QString& id);
    // The next server the route check tries: the best-ranked, then fastest, measured server not yet
    // tried, else an automatic one not yet tried.
    static std::optional<ProxyOption> nextToTry(const QSet<QString>& tried, const ProxyPingController* ping);

private:
    AppStore& _store;
    QString _mode = QStringLiteral("all");
    bool _proxyAuto = true;
    QString _proxyManual = QStringLiteral("auto_am");
    std::optional<QString> _replacement; // the route check's replacement server
    std::optional<QString> _manualRegion;
    QString _appliedMode;
    QString _appliedProxy;
    std::optional<bool> _appliedAuto;
};

} // namespace quorvia
