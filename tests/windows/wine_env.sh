# Shared set-up of the Wine tests (sourced). Each test runs in a private network namespace with only
# loopback, with its own Xvfb and a fresh Wine prefix, and ends its Wine processes (wineserver -k)
# and its Xvfb whatever the outcome.
#
# The caller sets: build_windows (the build-windows folder), work (a fresh folder of its own),
# source (the repository). wine_enter "$@" first (re-runs the test in the namespace), then wine_up.

wine_bin=/usr/lib/wine/wine64
wineserver_bin=/usr/lib/wine/wineserver

# Exits with CTest's skip code (77) and the reason when the Windows build is not there.
wine_require() {
  local cache=${XDG_CACHE_HOME:-$HOME/.cache}/zentrel/windows
  if ! compgen -G "$cache/qt-*/lib/cmake/Qt6/Qt6Config.cmake" >/dev/null; then
    echo "SKIPPED: no cross-built Qt in $cache; run 'make windows' once to build it (docs/windows.md)"
    exit 77
  fi
  if [[ ! -x $wine_bin || ! -x $wineserver_bin ]] || ! command -v Xvfb xdotool import >/dev/null; then
    echo "SKIPPED: Wine (wine64), Xvfb, xdotool or ImageMagick is missing; scripts/bootstrap windows installs them"
    exit 77
  fi
  if [[ ! -f $build_windows/zentrel-setup.exe ]]; then
    echo "FAILED: $build_windows/zentrel-setup.exe is missing although the cache exists (the windows_build test makes it)"
    exit 1
  fi
}

# Re-runs the calling script in a private network namespace with only loopback.
wine_enter() {
  if [[ -z ${ZENTREL_WINE_ISOLATED:-} ]]; then
    local isolate
    for isolate in "unshare --net" "unshare --net --map-root-user"; do
      if $isolate true 2>/dev/null; then
        exec $isolate env ZENTREL_WINE_ISOLATED=1 bash "$0" "$@"
      fi
    done
    echo "SKIPPED: no private network namespace (unshare --net) on this machine"
    exit 77
  fi
  ip link set lo up
}

wine_down() {
  set +e
  if [[ -n ${WINEPREFIX:-} ]]; then
    "$wineserver_bin" -k 2>/dev/null
    "$wineserver_bin" -w 2>/dev/null
  fi
  [[ -n ${xvfb_pid:-} ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  local pid
  for pid in ${wine_extra_pids:-}; do
    kill "$pid" 2>/dev/null
  done
  # A prefix takes about 700 MB: it is kept only when the test failed, for a look inside.
  if [[ -n ${wine_passed:-} && -n ${WINEPREFIX:-} ]]; then
    rm -rf "$WINEPREFIX"
  fi
}

# Ends a test that passed.
wine_pass() {
  echo "PASSED: $*"
  wine_passed=1
  exit 0
}

fail() {
  echo "FAILED: $*"
  exit 1
}

# A fresh prefix, an Xvfb on a free display, and the recording powershell.exe stand-in.
wine_up() {
  trap wine_down EXIT
  export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  export ZENTREL_POWERSHELL_LOG_UNIX=$work/powershell-calls.txt
  # The stand-in's log, as a Windows path (drive Z: is the Unix root).
  export ZENTREL_POWERSHELL_LOG="Z:${ZENTREL_POWERSHELL_LOG_UNIX//\//\\}"
  export WINEDLLPATH= LANG=C.UTF-8
  rm -rf "$WINEPREFIX"
  # Debian's Wine 8 links its user32 against zlib1.dll, which its prefix set-up does not copy:
  # without it in system32 from the start, wineboot leaves a prefix in which nothing starts.
  mkdir -p "$WINEPREFIX/drive_c/windows/system32"
  cp /usr/x86_64-w64-mingw32/lib/zlib1.dll "$WINEPREFIX/drive_c/windows/system32/"
  local display
  for display in $(seq 140 199); do
    [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]] && continue
    Xvfb ":$display" -screen 0 1280x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    sleep 0.5
    if kill -0 "$xvfb_pid" 2>/dev/null; then
      export DISPLAY=:$display
      break
    fi
    xvfb_pid=
  done
  [[ -n ${xvfb_pid:-} ]] || fail "no Xvfb could start"
  "$wine_bin" wineboot -i >"$work/wineboot.log" 2>&1 || fail "wineboot failed (see $work/wineboot.log)"
  "$wineserver_bin" -w
  local ps=$WINEPREFIX/drive_c/windows/system32/WindowsPowerShell/v1.0/powershell.exe
  mkdir -p "$(dirname "$ps")"
  x86_64-w64-mingw32-gcc-posix -O2 -static -o "$ps" "$source/tests/windows/powershell_standin.c" -lshell32 ||
    fail "the powershell.exe stand-in did not build"
  : >"$ZENTREL_POWERSHELL_LOG_UNIX"
}

# The Windows path C:\users\<user>\... of the prefix's user folders.
# The start every Wine test shares: the checks, the namespace (the test's own arguments are "$@"),
# a fresh work folder, Xvfb and the prefix; `shots` is where screenshots go.
wine_start() {
  wine_require
  wine_enter "$@"
  rm -rf "$work"
  mkdir -p "$work"
  wine_up
  shots=$build_windows/screenshots
}

# The installer run silently (/S) for the Wine user, as both tests begin; sets `user_dir` and `app`
# (the program folder).
wine_install() {
  wine_run "$build_windows/zentrel-setup.exe" /S || fail "the silent install failed (exit $?)"
  "$wineserver_bin" -w
  user_dir=$(wine_user_dir)
  app=$user_dir/AppData/Local/Programs/zentrel
}

wine_user() { echo "${USER:-$(id -un)}"; }
wine_user_dir() { echo "$WINEPREFIX/drive_c/users/$(wine_user)"; }

# Runs a Windows program and waits for it.
wine_run() { "$wine_bin" "$@"; }

# Reads one value of HKCU's Internet Settings through Wine's reg.exe ("" when absent).
wine_reg_query() {
  "$wine_bin" reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings' /v "$1" 2>/dev/null |
    tr -d '\r' | awk -v name="$1" '$1 == name { print $3 }'
}

# Waits up to $2 seconds for a visible top-level window named $1; prints its id.
wine_wait_window() {
  local name=$1 limit=$2 id=""
  local deadline=$(($(date +%s%N) + limit * 1000000000))
  while (($(date +%s%N) < deadline)); do
    id=$(xdotool search --onlyvisible --name "^$name\$" 2>/dev/null | head -n 1 || true)
    if [[ -n $id ]]; then
      echo "$id"
      return 0
    fi
    sleep 0.05
  done
  return 1
}

# Saves window $2 (default: the whole screen) as a PNG and checks that it is not blank (a drawn
# window has many colours).
wine_screenshot() {
  local out=$1 window=${2:-root}
  mkdir -p "$(dirname "$out")"
  import -display "$DISPLAY" -window "$window" "$out" 2>/dev/null || fail "no screenshot could be taken"
  local colours
  colours=$(convert "$out" -format %k info:)
  ((colours > 50)) || fail "the screenshot $out is blank ($colours colours)"
}

# Waits up to $2 seconds until window $1 is drawn (not blank) and still: the same picture three
# times over about a second, so fonts, layout and the first answers have settled. Returns 1 when
# it is still changing at the limit (an animation may run for good); the caller decides.
wine_wait_still() {
  local window=$1 limit=$2 last="" info same=0
  local deadline=$(($(date +%s%N) + limit * 1000000000))
  while (($(date +%s%N) < deadline)); do
    import -display "$DISPLAY" -window "$window" "$work/still.png" 2>/dev/null
    info=$(convert "$work/still.png" -format '%k %#' info: 2>/dev/null)
    if [[ -n $info && ${info%% *} -gt 50 && $info == "$last" ]]; then
      ((++same >= 2)) && return 0
    else
      same=0
    fi
    last=$info
    sleep 0.4
  done
  return 1
}

# The Windows programs running in this test's prefix, by file name, sorted, one line: Wine's
# processes are Linux processes whose command line names the Windows program and whose
# environment names the prefix.
wine_processes() {
  local pid name
  for pid in $(pgrep -f '\.exe' 2>/dev/null); do
    tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qx "WINEPREFIX=$WINEPREFIX" || continue
    name=$(tr '\0' '\n' 2>/dev/null <"/proc/$pid/cmdline" | head -n 1)
    name=${name##*[\\/]}
    echo "${name,,}"
  done | sort -u | tr '\n' ' '
}
