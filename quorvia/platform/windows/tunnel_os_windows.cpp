#include "quorvia/platform/command_runner.h"
#include "quorvia/platform/tunnel_os.h"

#include <windows.h>
#include <wininet.h>

namespace quorvia {

std::shared_ptr<TunnelOs> createTunnelOs() {
    return std::make_shared<WindowsTunnelOs>(std::make_shared<ProcessCommandRunner>());
}

void hideConsoleWindow(QProcess& process) {
    // The engine and sing-box are console programs; the client is not, so Windows would open a
    // console window for each of them.
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* arguments) { arguments->flags |= CREATE_NO_WINDOW; });
}

} // namespace quorvia

namespace quorvia {

void notifyProxySettingsChanged() {
    InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
    InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
}

} // namespace quorvia
