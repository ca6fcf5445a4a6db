#!/usr/bin/env bash
# Runs the optimised connect driver (its first connect only) under valgrind's memory checker, in
# a network namespace with only loopback. Fails on any memory error valgrind reports; skips (77)
# when valgrind or a private network namespace is not available here.
set -uo pipefail
driver=$1

if ! command -v valgrind >/dev/null; then
  echo "SKIP: valgrind is not installed (scripts/bootstrap installs it)"
  exit 77
fi
unshare=()
for way in "unshare --net" "unshare --net --map-root-user"; do
  if $way true 2>/dev/null; then
    read -r -a unshare <<<"$way"
    break
  fi
done
if ((${#unshare[@]} == 0)); then
  echo "SKIP: no private network namespace (unshare --net) here; the client is not started outside one"
  exit 77
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Only the driver is checked (not the engine, sing-box or the account server it starts). Leaks are
# not the point: what is looked for is memory used after it was freed, freed twice, or read before
# it was written. Regular expressions run without PCRE2's just-in-time code, whose wide reads
# valgrind cannot follow.
here=$(dirname "$0")
ZENTREL_BENCH_ISOLATED=1 QT_ENABLE_REGEXP_JIT=0 "${unshare[@]}" sh -c 'ip link set lo up 2>/dev/null; exec "$@"' sh \
  valgrind --tool=memcheck --error-exitcode=99 --leak-check=no --track-origins=no \
  --suppressions="$here/valgrind.supp" --num-callers=30 --log-file="$log" "$driver" --runs 0
status=$?
if [[ $status -ne 0 ]]; then
  cat "$log"
  echo "FAIL: the optimised start and connect ended with status $status under valgrind"
  exit 1
fi
grep -E "ERROR SUMMARY" "$log"
