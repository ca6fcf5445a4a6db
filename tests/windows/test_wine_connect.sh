#!/usr/bin/env bash
# windows_wine_connect: the installed zentrel.exe against the Linux local account server on
# 127.0.0.1:8787, driven through its window as a user would.
#   - sign in: the device secret and the session are stored through the data-protection API
#     (nothing of them in the clear in the data folder), and a restarted zentrel.exe reads them
#     back and is still signed in;
#   - connect: the tunnel controller starts the Windows engine and the sing-box stand-in (put into
#     the installed engine folder here; the installer never ships it), the engine sets the system
#     proxy (checked in the prefix's registry through Wine's reg.exe), the client reaches
#     Connected; its PowerShell calls reach the recording powershell.exe as Windows parses them;
#   - disconnect turns the system proxy off; quitting while connected leaves no engine or
#     sing-box process.
#
#   test_wine_connect.sh SOURCE_DIR BUILD_WINDOWS_DIR WORK_DIR LINUX_BUILD_DIR
set -uo pipefail
source=$1
build_windows=$2
work=$3
linux_build=$4
. "$source/tests/windows/wine_env.sh"
wine_start "$@"
server_engine=$linux_build/bin/engine/tolva_engine
[[ -x $server_engine ]] || fail "no Linux engine at $server_engine for the local account server"

wine_install
data=$user_dir/AppData/Roaming/Quorvia
cp "$build_windows/cross/bin/engine/sing-box.exe" "$app/engine/sing-box.exe"

# The local account server, and an account made through its API. The demo coupon makes it
# Premium, so no ad stands between the power button and the tunnel.
mkdir -p "$work/server"
(cd "$(dirname "$server_engine")" && APPDATA=$work/server HOME=$work/server \
  exec "$server_engine" --backend-only --port=8787 >"$work/server.log" 2>&1) &
wine_extra_pids=$!
for _ in $(seq 100); do
  curl -s -o /dev/null --noproxy '*' http://127.0.0.1:8787/healthz && break
  sleep 0.1
done
password=wine-pass-2027
answer=$(curl -s --noproxy '*' -X POST -H 'Content-Type: application/json' \
  -d "{\"username\":\"winetest\",\"password\":\"$password\",\"device_id\":\"0123456789abcdef0123456789abcdef\",\"platform\":\"windows\",\"app_version\":\"5.6.10\"}" \
  http://127.0.0.1:8787/api/auth/register)
token=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["session_token"])' "$answer") ||
  fail "the account could not be made: $answer"
curl -s --noproxy '*' -X POST -H 'Content-Type: application/json' -H "Authorization: Bearer $token" \
  -d '{"code":"DEMO-7"}' http://127.0.0.1:8787/api/payments/redeem-coupon >"$work/coupon.json"
grep -q '"ok":true' "$work/coupon.json" || fail "the demo coupon was refused: $(cat "$work/coupon.json")"

# English, and the full tunnel: its route check asks the local account server's geolocation
# answer (the build's default for a server on this machine), so Connected needs no internet.
mkdir -p "$data"
echo '{"lang":"en","opera_mode":"all"}' >"$data/app_state.json"

client_pid=""
start_client() {
  (cd "$app" && exec "$wine_bin" zentrel.exe >>"$work/client.log" 2>&1) &
  client_pid=$!
  window=$(wine_wait_window zentrel 60) || fail "zentrel.exe showed no window"
  # The announcements and the account card settle the layout before anything is pressed.
  wine_wait_still "$window" 30 || echo "note: the window was still changing after 30 s"
}
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
# Clicks the control drawn in colour $1 (RRGGBB), wherever the layout puts it; $2 names it.
click_colour() {
  import -display "$DISPLAY" -window "$window" "$work/probe.png" 2>/dev/null
  local at
  at=$("$source/tests/windows/find_colour.py" "$work/probe.png" "$1") || fail "no $2 on the screen ($work/probe.png)"
  click $at
}
signin_orange=F4693A # the account card's "Sign in" button
power_grey=4A5750    # the power button's symbol while disconnected (and some texts)
power_orange=F4693A  # the whole power button while connecting, connected or disconnecting
shot() { wine_screenshot "$shots/wine-$1.png" "$window"; }
# Closes the window politely (WM_CLOSE, as its close button does) and waits for the program to end.
quit_client() {
  wine_run taskkill /IM zentrel.exe >/dev/null 2>&1
  local i
  for i in $(seq 100); do
    kill -0 "$client_pid" 2>/dev/null || return 0
    sleep 0.1
  done
  # Closing may hide the window to the tray: the tray's Quit is then what ends it.
  wine_run taskkill /F /IM zentrel.exe >/dev/null 2>&1
  wait "$client_pid" 2>/dev/null
  return 1
}
processes() { wine_processes; }

start_client
click_colour $signin_orange "Sign in button"
# The sign-in dialog has slid in and its name field has the focus.
wine_wait_still "$window" 15 || echo "note: the sign-in dialog was still moving after 15 s"
xdotool type --delay 20 winetest
xdotool key Tab
xdotool type --delay 20 "$password"
xdotool key Return
# Signed in once the device secret is on disk, sealed; then the dialog closes and the card settles.
sealed=""
for _ in $(seq 100); do
  "$source/tests/windows/check_sealed.py" "$data/app_state.json" winetest 2>/dev/null && sealed=yes && break
  sleep 0.4
done
[[ -n $sealed ]] || echo "note: no sealed secret 40 s after the sign-in"
wine_wait_still "$window" 15 || echo "note: the signed-in window was still changing after 15 s"
shot signed-in-en

# The device secret is sealed by the data-protection API (Wine's blobs are its own; Windows' begin
# with version 1 and the provider GUID), the session token is kept in memory only, and the
# password is stored nowhere.
grep -rqa -- "$password" "$data" && fail "the password is stored in the clear"
"$source/tests/windows/check_sealed.py" "$data/app_state.json" winetest || fail "the secrets are not sealed"
ls -R "$data" >"$work/data-files.txt"

quit_client || echo "note: zentrel.exe stayed in the tray after its window was closed"
start_client
shot restarted-en
# Still signed in after the restart (the device secret was unsealed for the silent sign-in): the
# account card's "Sign in" button, orange, is gone from where it was.
# The silent sign-in may still be under way when the window is still: give it 20 s.
for _ in $(seq 50); do
  "$source/tests/windows/find_colour.py" "$shots/wine-restarted-en.png" $signin_orange >/dev/null || break
  sleep 0.4
  shot restarted-en
done
"$source/tests/windows/find_colour.py" "$shots/wine-restarted-en.png" $signin_orange >/dev/null &&
  fail "the restarted client is signed out (wine-restarted-en.png)"

# Connect.
: >"$ZENTREL_POWERSHELL_LOG_UNIX"
import -display "$DISPLAY" -window "$window" "$work/probe.png" 2>/dev/null
power=$("$source/tests/windows/find_colour.py" "$work/probe.png" $power_grey) || fail "no power button on the screen"
click $power
connected=""
for _ in $(seq 300); do
  if [[ $(wine_reg_query ProxyEnable) == 0x1 && $(processes) == *sing-box.exe* ]]; then
    connected=yes
    break
  fi
  sleep 0.1
done
[[ -n $connected ]] || fail "no tunnel: processes '$(processes)', ProxyEnable '$(wine_reg_query ProxyEnable)'"
# The full tunnel lights the power button only after sing-box's survival wait and the route
# check, which take longer on a loaded machine: wait for the lit button itself.
on=""
for _ in $(seq 60); do
  import -display "$DISPLAY" -window "$window" "$work/probe.png" 2>/dev/null
  on=$("$source/tests/windows/find_colour.py" "$work/probe.png" $power_orange 5000) && break
  on=""
  sleep 0.5
done
shot connected-en
[[ -n $on ]] || fail "the power button is not lit"
[[ $(wine_reg_query ProxyServer) == 127.0.0.1:8899 ]] || fail "the system proxy is $(wine_reg_query ProxyServer)"
[[ $(processes) == *tolva_engine.exe* ]] || fail "the engine is not running: $(processes)"

# Disconnect: the proxy goes off, both programs end. The button is lit already while the route
# check still runs, and a click then is ignored (the page is busy): a click that changed nothing
# in 8 s is repeated.
click $on
for i in $(seq 400); do
  [[ $(wine_reg_query ProxyEnable) == 0x0 ]] && break
  (( i % 80 == 0 )) && click $on
  sleep 0.1
done
# The home screen shows Disconnected again: the power button is no longer lit.
settled=""
for i in $(seq 150); do
  import -display "$DISPLAY" -window "$window" "$work/probe.png" 2>/dev/null
  if ! "$source/tests/windows/find_colour.py" "$work/probe.png" $power_orange 5000 >/dev/null; then
    settled=yes
    break
  fi
  sleep 0.2
done
shot disconnected-en
[[ -n $settled ]] || fail "the home screen still does not show Disconnected (wine-disconnected-en.png)"
[[ $(wine_reg_query ProxyEnable) == 0x0 ]] || fail "disconnecting left the system proxy on"
[[ $(processes) == *tolva_engine.exe* || $(processes) == *sing-box.exe* ]] && fail "left running: $(processes)"

# The clean-up calls as powershell.exe received them: four arguments, the command last, the
# engine folder with its separator and Windows' own quoting undone.
engine_dir="C:\\users\\$(wine_user)\\AppData\\Local\\Programs\\zentrel\\engine\\"
python3 - "$ZENTREL_POWERSHELL_LOG_UNIX" "$engine_dir" <<'EOF' || fail "the PowerShell calls differ (log: $ZENTREL_POWERSHELL_LOG_UNIX)"
import sys
calls, current = [], None
for line in open(sys.argv[1], encoding="utf-8").read().splitlines():
    if line == "call":
        current = []
        calls.append(current)
    elif line.startswith("arg "):
        current.append(line[4:])
cleanups = [c for c in calls if len(c) == 4 and c[3].startswith("Get-CimInstance Win32_Process")]
assert len(cleanups) >= 2, calls  # one at connect, one at disconnect
expected = ("Get-CimInstance Win32_Process -OperationTimeoutSec 15 | Where-Object { $_.ExecutablePath -and "
            f"$_.ExecutablePath.StartsWith('{sys.argv[2]}', [System.StringComparison]::OrdinalIgnoreCase) -and "
            "($_.Name -eq 'sing-box.exe' -or $_.Name -eq 'tolva_engine.exe') -and $_.CommandLine -notlike "
            "'*--backend-only*' } | ForEach-Object { Stop-Process -Id $_.ProcessId -Force -ErrorAction "
            "SilentlyContinue }")
for c in cleanups:
    assert c == ["-NoProfile", "-NonInteractive", "-Command", expected], c
dns = [c for c in calls if len(c) == 4 and c[3].startswith("$r = Get-NetRoute")]
assert len(dns) == 1 and dns[0][:3] == ["-NoProfile", "-NonInteractive", "-Command"], calls
assert "'0.0.0.0/0'" in dns[0][3] and "'tolva-tun'" in dns[0][3], dns
assert len(calls) == len(cleanups) + len(dns), calls  # nothing else was run
EOF

# Connect again and quit while connected: nothing of the tunnel may stay.
click $power
for _ in $(seq 300); do
  [[ $(processes) == *sing-box.exe* ]] && break
  sleep 0.1
done
quit_client || true
"$wineserver_bin" -w &
waiter=$!
for _ in $(seq 100); do
  kill -0 "$waiter" 2>/dev/null || break
  sleep 0.1
done
left=$(processes)
kill "$waiter" 2>/dev/null
[[ $left == *tolva_engine.exe* || $left == *sing-box.exe* ]] && fail "quitting while connected left: $left"
wine_pass "signed in, restarted signed in, connected, disconnected, quit while connected"
