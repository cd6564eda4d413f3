#!/usr/bin/env bash
# Builds the benchmarks (optimised, build/bench) and runs them all; not part of CI. KW_JOBS
# sets the number of parallel build jobs (default: the number of processors).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
bash scripts/setup.sh
jobs="${KW_JOBS:-$(nproc)}"
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKW_BUILD_TESTS=OFF -DKW_BUILD_BENCH=ON >/dev/null
cmake --build build/bench -j "$jobs"
echo "compiler flags: $(grep CMAKE_CXX_FLAGS_RELEASE: build/bench/CMakeCache.txt | cut -d= -f2-)"
for b in build/bench/bench/*_bench; do
  [ -x "$b" ] && "$b" "$@"
done
