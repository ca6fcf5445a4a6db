#!/usr/bin/env bash
# The windows_compile test: every client source that a Windows build compiles (all of quorvia/
# except the POSIX folder) goes through the MinGW-w64 cross-compiler with -fsyntax-only and
# warnings as errors, using each layer's own definitions and this machine's Qt, QCoro and
# nlohmann headers. Qt for Windows is not packaged for Debian, so nothing is linked or run.
#
#   compile_check.sh SOURCE_DIR WORK_DIR NLOHMANN_INCLUDE_DIR
#
# WORK_DIR holds one response file per layer (base.rsp, platform.rsp, core.rsp, ui.rsp,
# app.rsp), written by CMake. ZENTREL_MINGW_CXX names another compiler; ZENTREL_WINDOWS_JOBS
# limits the parallel compilers (default: the processor count).
set -uo pipefail

source_dir=$1
work=$2
nlohmann_dir=$3
cxx=${ZENTREL_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
jobs=${ZENTREL_WINDOWS_JOBS:-$(nproc)}

if ! command -v "$cxx" >/dev/null; then
  echo "windows_compile: $cxx is missing; installing it through scripts/bootstrap windows"
  "$source_dir/scripts/bootstrap" windows || exit 1
  command -v "$cxx" >/dev/null || { echo "windows_compile: $cxx is still missing" >&2; exit 1; }
fi

# Debian's /usr/include holds the Linux C library, which must never reach the cross-compiler, so
# nlohmann's headers are reached through a folder of their own.
mkdir -p "$work/include" "$work/logs"
ln -sfn "$nlohmann_dir/nlohmann" "$work/include/nlohmann"
rm -rf "$work"/logs/* "$work/pch"
# The precompiled headers are large; they go when the check ends.
trap 'rm -rf "$work/pch"' EXIT

# The flags every source shares, quoted for a response file. UNICODE and _UNICODE are what Qt
# defines for every Windows target (the Win32 names then mean their wide forms).
printf "'%s'\n" -std=c++20 -Wall -Wextra -Werror -DUNICODE -D_UNICODE -isystem "$work/include" \
  >"$work/common.rsp"

# The third-party headers most sources include, parsed once per layer into a precompiled header
# (built with exactly that layer's flags, or the compiler would not use it). base and app have
# too few sources to gain from one. The Windows-only sources, which the Linux build never
# compiles, are checked without it, so that a missing #include of theirs cannot hide behind it.
core_headers='QByteArray QDateTime QDir QFile QFileInfo QHash QList QMap QNetworkAccessManager
QNetworkReply QNetworkRequest QObject QPointer QProcess QRegularExpression QSet QString
QStringList QTcpSocket QTimer QUrl nlohmann/json.hpp qcorotask.h qcorotimer.h algorithm chrono
cmath functional memory optional'
widget_headers='QHBoxLayout QLabel QPainter QPainterPath QPushButton QVBoxLayout QWidget'
pch_layers=' platform core ui '

# One task: "pch LAYER" builds that layer's precompiled header; "src PATH" checks a source with
# its layer's precompiled header, "bare PATH" without one.
run_task() {
  local kind=$1 src=$2
  if [[ $kind == pch ]]; then
    local layer=$src headers=$core_headers dir=$work/pch/$src
    [[ $layer == ui ]] && headers="$headers $widget_headers"
    mkdir -p "$dir"
    printf '#include <%s>\n' $headers >"$dir/pch.h"
    if ! "$cxx" @"$work/common.rsp" @"$work/$layer.rsp" -x c++-header "$dir/pch.h" -o "$dir/pch.h.gch" \
      >"$work/logs/pch-$layer.log" 2>&1; then
      # Only a speed-up: without it the layer's sources parse the headers themselves.
      echo "windows_compile: no precompiled header for $layer; going on without it"
      cat "$work/logs/pch-$layer.log"
      rm -f "$dir/pch.h.gch"
    fi
    return 0
  fi
  local layer=${src#quorvia/}
  layer=${layer%%/*}
  local extra=()
  if [[ $kind == src && -f $work/pch/$layer/pch.h.gch ]]; then
    extra=(-include "$work/pch/$layer/pch.h")
  fi
  local log="$work/logs/${src//\//_}.log"
  if ! "$cxx" @"$work/common.rsp" @"$work/$layer.rsp" "${extra[@]}" -fsyntax-only "$src" >"$log" 2>&1; then
    echo "FAILED: $src"
    cat "$log"
    return 1
  fi
  rm -f "$log"
}
export -f run_task
export cxx work core_headers widget_headers

# Every source a Windows build compiles, relative to SOURCE_DIR; the first folder under quorvia/
# names its layer.
cd "$source_dir" || exit 1
sources=$(find quorvia -name '*.cpp' -not -path '*/posix/*' | sort)
if [[ -z $sources ]]; then
  echo "windows_compile: no sources under $source_dir/quorvia" >&2
  exit 1
fi
# Two rounds: the precompiled headers together with the sources that do without one, then the
# sources that use them.
first=$(printf 'pch %s\n' $pch_layers)
second=
for src in $sources; do
  layer=${src#quorvia/}
  layer=${layer%%/*}
  if [[ $pch_layers != *" $layer "* || ($src == quorvia/platform/windows/* && $src != *_shared.cpp) ]]; then
    first+=$'\n'"bare $src"
  else
    second+="src $src"$'\n'
  fi
done

started=$SECONDS
failed=0
for round in "$first" "$second"; do
  xargs -P "$jobs" -L 1 bash -c 'run_task "$0" "$1"' <<<"$round" || failed=1
done
count=$(wc -l <<<"$sources")
if ((failed)); then
  echo "windows_compile: some of the $count sources do not compile for Windows" >&2
  exit 1
fi
echo "windows_compile: $count sources compile for Windows ($((SECONDS - started)) s, $jobs jobs)"
