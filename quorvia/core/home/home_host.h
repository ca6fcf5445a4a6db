#pragma once

// core/home internals: what the home page's parts (connection flow, ads) ask of the page.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace quorvia {

class ProxyPingController;
class RouteVerifier;
struct HomeTimings;

// Implemented by HomePage for its own parts; never handed outside core/home.
class HomeHost {
public:
    // Started, not ended and on screen: only then the page talks to the user or starts work.
    virtual bool shown() const = 0;
    // The screen redraws once; nothing while not shown.
    virtual void repaint() = 0;
    // A short notice; nothing while not shown.
    virtual void showMessage(const QString& text) = 0;
    virtual QDateTime now() const = 0;
    virtual const HomeTimings& timings() const = 0;
    // Null before the page's start.
    virtual ProxyPingController* ping() const = 0;
    virtual RouteVerifier& routeCheck() const = 0;
    // The tunnel went down: the servers are measured again (at once in the foreground, else when
    // the window comes back).
    virtual void measureServersAgain() = 0;
    // A connect or disconnect is under way, or a tunnel is up.
    virtual bool connectionActive() const = 0;

protected:
    ~HomeHost() = default;
};

// Clears a flag on every way out of a scope (an exception too), unless its owner is gone; then
// runs `after`.
class ScopedFlag {
public:
    ScopedFlag(QObject* owner, bool& flag, std::function<void()> after = {})
        : _owner(owner), _flag(flag), _after(std::move(after)) {
        _flag = true;
    }
    ~ScopedFlag() {
        if (_owner) {
            _flag = false;
            if (_after) {
                _after();
            }
        }
    }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

private:
    QPointer<QObject> _owner;
    bool& _flag;
    std::function<void()> _after;
};

} // namespace quorvia
