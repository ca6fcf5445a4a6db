// The Windows system proxy, written through the registry API.
#include "tools/engine/system_proxy.h"

#include "tools/engine/engine.h"
#include "quorvia/platform/tunnel_os.h"

#include <QString>

#include <windows.h>

using namespace Qt::StringLiterals;

namespace tolva {

void pointSystemProxyAt(quint16 port) {
    HKEY key = nullptr;
    const std::wstring path = QString::fromUtf16(quorvia::tunnel_os::kInternetSettingsKey)
                                  .mid(5) // without "HKCU\"
                                  .toStdWString();
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        complain(u"the system proxy could not be set (Internet Settings cannot be opened)"_s);
        return;
    }
    const std::wstring server = (u"127.0.0.1:"_s + QString::number(port)).toStdWString();
    const DWORD enable = 1;
    const bool ok =
        RegSetValueExW(key, L"ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                       DWORD((server.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS &&
        RegSetValueExW(key, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable),
                       sizeof enable) == ERROR_SUCCESS;
    RegCloseKey(key);
    if (!ok) {
        complain(u"the system proxy could not be set"_s);
        return;
    }
    quorvia::notifyProxySettingsChanged();
    say(u"system proxy set to 127.0.0.1:%1"_s.arg(port));
}

} // namespace tolva
