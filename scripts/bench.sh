#!/usr/bin/env bash
# Builds the benchmarks (optimised, build/bench) and runs them all; not part of CI. KW_JOBS
# sets the number of parallel build jobs (default: the number of processors). Exits non-zero
# when any benchmark's gate failed.
#   scripts/bench.sh [benchmark args]   every program, its gates and timings
#   scripts/bench.sh --faults [names]   every program (or the named ones) once per fault switch,
#                                       gates only: each run must fail (exit 1), a table shows it
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
bash scripts/setup.sh
jobs="${KW_JOBS:-$(nproc)}"
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKW_BUILD_TESTS=OFF -DKW_BUILD_BENCH=ON >/dev/null
cmake --build build/bench -j "$jobs"
echo "compiler flags: $(grep CMAKE_CXX_FLAGS_RELEASE: build/bench/CMakeCache.txt | cut -d= -f2-)"

if [ "${1:-}" = "--faults" ]; then
  shift
  status=0
  printf '%-34s %-24s %s\n' program fault "result (must be: gate failed)"
  for b in build/bench/bench/*_bench; do
    [ -x "$b" ] || continue
    name="$(basename "$b")"
    if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then continue; fi
    while IFS=$'\t' read -r fault what; do
      [ -n "$fault" ] || continue
      log="build/bench/faults-$name-$fault.log"
      # Gates only where the program checks its gates before timing; the others run whole.
      rc=0
      "$b" --kw-fault="$fault" --kw-gates-only >"$log" 2>&1 || rc=$?
      if [ "$rc" = 1 ]; then
        printf '%-34s %-24s gate failed: %s\n' "$name" "$fault" "$(grep -m1 '^ERROR: ' "$log" | cut -c8- | cut -c1-90)"
      else
        printf '%-34s %-24s NOT CAUGHT (exit %s; see %s)\n' "$name" "$fault" "$rc" "$log"
        status=1
      fi
    done < <("$b" --kw-faults)
  done
  exit $status
fi

status=0
for b in build/bench/bench/*_bench; do
  [ -x "$b" ] || continue
  "$b" "$@" || status=1
done
exit $status
