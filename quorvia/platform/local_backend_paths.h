#pragma once

#include <QString>

namespace quorvia {

// The folder holding the local account server's admin_local_key.txt. Windows: the "backend" folder
// of APPDATA's "Quorvia" folder only (empty when APPDATA is not set); elsewhere the "backend"
// folder of the data folder.
QString localAdminKeyFolder();

} // namespace quorvia
