#!/usr/bin/env bash
# Sets the machine up, builds the optimised program folder (build/release/program: the
# program, its libraries and plug-ins) and runs the program. KW_JOBS sets the number of
# parallel build jobs (default: the number of processors).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
bash scripts/setup.sh
jobs="${KW_JOBS:-$(nproc)}"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKW_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$jobs" --target trel40
exec build/release/program/trel40 "$@"
