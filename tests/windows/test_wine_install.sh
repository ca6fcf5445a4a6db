#!/usr/bin/env bash
# windows_wine_install: the installer under Wine, as a user would meet it.
#   - installs silently (/S) per user: the program folder, the engine folder as the tunnel
#     controller expects it (without sing-box unless the packager gave one), the Start-menu
#     shortcut and the uninstall entry;
#   - the installed zentrel.exe draws its first frame in Persian, and in English after the
#     language is switched (screenshots wine-home-fa.png, wine-home-en.png); its state file is
#     written under the Wine user's AppData\Roaming\Quorvia;
#   - closing the window ends the program;
#   - the state file's replace waits out a target held for a moment by another program (as an
#     antivirus does) and gives up in bounded time on one held throughout (file_io_check.exe,
#     run beside the installed Qt DLLs);
#   - the uninstaller stops leftover engine processes with the tunnel controller's clean-up
#     command (checked as Windows passes it to powershell.exe), turns the system proxy off when it
#     points at the engine, removes the program and keeps the data folder.
#
#   test_wine_install.sh SOURCE_DIR BUILD_WINDOWS_DIR WORK_DIR
set -uo pipefail
source=$1
build_windows=$2
work=$3
. "$source/tests/windows/wine_env.sh"
wine_start "$@"

wine_install
for f in zentrel.exe uninstall.exe Qt6Core.dll platforms/qwindows.dll tls/qschannelbackend.dll \
  engine/tolva_engine.exe engine/Qt6Core.dll engine/libstdc++-6.dll; do
  [[ -f $app/$f ]] || fail "the install lacks $f"
done
[[ -f $app/engine/sing-box.exe ]] && fail "the installer shipped a sing-box.exe nobody gave it"
[[ -f "$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/zentrel.lnk" ]] ||
  fail "no Start-menu shortcut"
grep -q 'Uninstall\\\\zentrel\]' "$WINEPREFIX/user.reg" || fail "no uninstall entry under HKCU"
grep -q '"QuietUninstallString"=".*uninstall.exe\\" /S"' "$WINEPREFIX/user.reg" || fail "no quiet uninstall string"

# First frame, in Persian (the default) and then in English.
data=$user_dir/AppData/Roaming/Quorvia
show() {
  local lang=$1
  local started
  started=$(date +%s%N)
  (cd "$app" && exec "$wine_bin" zentrel.exe >"$work/client-$lang.log" 2>&1) &
  local client=$!
  local window
  window=$(wine_wait_window zentrel 60) || fail "zentrel.exe showed no window within 60 s ($lang)"
  echo "first frame ($lang): $((($(date +%s%N) - started) / 1000000)) ms after starting wine zentrel.exe"
  # The home page settles (fonts, announcements, probe results) before the picture is taken.
  wine_wait_still "$window" 30 || echo "note: the $lang window was still changing after 30 s"
  wine_screenshot "$shots/wine-home-$lang.png" "$window"
  # A polite close (WM_CLOSE), as the window's close button sends it.
  wine_run taskkill /IM zentrel.exe >/dev/null 2>&1
  local i
  for i in $(seq 100); do
    kill -0 "$client" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$client" 2>/dev/null && fail "zentrel.exe did not end when its window was closed ($lang)"
  wait "$client"
  [[ -f $data/app_state.json ]] || fail "no state file under AppData\\Roaming\\Quorvia ($lang)"
}
show fa
# The language switch as the settings store it; the next start draws in English.
python3 - "$data/app_state.json" <<'EOF' || fail "the state file is not a JSON object"
import json, sys
path = sys.argv[1]
state = json.load(open(path, encoding="utf-8"))
assert isinstance(state, dict)
state["lang"] = "en"
json.dump(state, open(path, "w", encoding="utf-8"))
EOF
show en
grep -q '"lang": *"en"' "$data/app_state.json" || fail "the English start lost the language setting"

# The replace over a held target, with the installed DLLs beside the check program.
cp "$build_windows/cross/bin/checks/file_io_check.exe" "$app/"
mkdir -p "$work/held"
(cd "$app" && "$wine_bin" file_io_check.exe 'Z:'"${work//\//\\}"'\held') | tr -d '\r' | tee "$work/file_io_check.txt"
grep -qx PASSED "$work/file_io_check.txt" || fail "file_io_check.exe failed"
rm -f "$app/file_io_check.exe"

# The uninstaller: the system proxy points at the engine and is turned off; other values stay.
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
wine_run reg add "$key" /v ProxyServer /t REG_SZ /d 127.0.0.1:8899 /f >/dev/null 2>&1
wine_run reg add "$key" /v ProxyEnable /t REG_DWORD /d 1 /f >/dev/null 2>&1
: >"$ZENTREL_POWERSHELL_LOG_UNIX"
wine_run "$app/uninstall.exe" /S || fail "the silent uninstall failed"
"$wineserver_bin" -w
[[ -e $app/zentrel.exe || -e $app/engine ]] && fail "the uninstaller left program files: $(ls "$app")"
[[ -f $data/app_state.json ]] || fail "the uninstaller removed the data folder"
grep -q 'Uninstall\\\\zentrel\]' "$WINEPREFIX/user.reg" && fail "the uninstall entry is still there"
[[ $(wine_reg_query ProxyEnable) == 0x0 ]] || fail "the system proxy is still on: $(wine_reg_query ProxyEnable)"

# The clean-up call, argument by argument as powershell.exe received it.
engine_dir="C:\\users\\$(wine_user)\\AppData\\Local\\Programs\\zentrel\\engine\\"
expected="call
arg -NoProfile
arg -NonInteractive
arg -Command
arg Get-CimInstance Win32_Process -OperationTimeoutSec 15 | Where-Object { \$_.ExecutablePath -and \$_.ExecutablePath.StartsWith('$engine_dir', [System.StringComparison]::OrdinalIgnoreCase) -and (\$_.Name -eq 'sing-box.exe' -or \$_.Name -eq 'tolva_engine.exe') -and \$_.CommandLine -notlike '*--backend-only*' } | ForEach-Object { Stop-Process -Id \$_.ProcessId -Force -ErrorAction SilentlyContinue }"
actual=$(cat "$ZENTREL_POWERSHELL_LOG_UNIX")
if [[ $actual != "$expected" ]]; then
  diff <(echo "$expected") <(echo "$actual")
  fail "the uninstaller's clean-up call differs"
fi
wine_pass "installed, drawn in Persian and English, closed, uninstalled (screenshots in $shots)"
