#pragma once

// The two desktop choices of the settings: start at the desktop sign-in, and connect by itself
// once started. Both are off by default and kept in the state store ("start_at_login",
// "auto_connect", truth values).

#include <QString>
#include <qcorotask.h>

namespace quorvia {

class AppStore;
class LoginItem;

inline const QString kStartAtLoginKey = QStringLiteral("start_at_login");
inline const QString kAutoConnectKey = QStringLiteral("auto_connect");

bool startAtLogin(const AppStore& store);
// Changes the system's entry first and stores the choice only when that worked; false (nothing
// changed) when it failed or there is no entry to change (`item` null).
QCoro::Task<bool> setStartAtLogin(AppStore& store, LoginItem* item, bool on);
// At start: the entry follows the stored choice; a chosen one is written again with this
// program's path (an update may have moved it), one turned off is removed.
void syncStartAtLogin(const AppStore& store, LoginItem* item);

bool autoConnect(const AppStore& store);
QCoro::Task<void> setAutoConnect(AppStore& store, bool on);

} // namespace quorvia
