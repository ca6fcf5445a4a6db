#!/usr/bin/env bash
# windows_build: brings build-windows/ (zentrel.exe, the engine, the sing-box stand-in and the
# installer) up to date for the Wine tests, when the cross-built Qt and QCoro are cached; skipped
# with the reason otherwise (building Qt takes about 25 minutes: `make windows` does it once).
#
#   build_for_wine.sh SOURCE_DIR
set -uo pipefail
source=$1
cache=${XDG_CACHE_HOME:-$HOME/.cache}/zentrel/windows
if ! compgen -G "$cache/qt-*/lib/cmake/Qt6/Qt6Config.cmake" >/dev/null ||
  ! compgen -G "$cache/qcoro-*/lib/cmake/QCoro6/QCoro6Config.cmake" >/dev/null; then
  echo "SKIPPED: no cross-built Qt and QCoro in $cache; run 'make windows' once to build them (docs/windows.md)"
  exit 77
fi
exec "$source/scripts/windows" --no-tests
