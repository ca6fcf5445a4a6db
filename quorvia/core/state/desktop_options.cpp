#include "quorvia/core/state/desktop_options.h"

#include "quorvia/core/state/app_store.h"
#include "quorvia/platform/login_item.h"

namespace quorvia {

bool startAtLogin(const AppStore& store) {
    return store.boolean(kStartAtLoginKey, false);
}

QCoro::Task<bool> setStartAtLogin(AppStore& store, LoginItem* item, bool on) {
    if (!item || !item->setEnabled(on)) {
        co_return false;
    }
    co_await store.put(kStartAtLoginKey, on);
    co_return true;
}

void syncStartAtLogin(const AppStore& store, LoginItem* item) {
    if (!item) {
        return;
    }
    const bool on = startAtLogin(store);
    if (!item->setEnabled(on)) {
        qWarning("start at login: the system's entry could not be %s", on ? "written" : "removed");
    }
}

bool autoConnect(const AppStore& store) {
    return store.boolean(kAutoConnectKey, false);
}

QCoro::Task<void> setAutoConnect(AppStore& store, bool on) {
    co_await store.put(kAutoConnectKey, on);
}

} // namespace quorvia
