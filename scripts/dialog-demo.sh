#!/usr/bin/env bash
# Builds and runs dialogdemo on the headless back end: a dialog with every standard control,
# saved as build/release/dialogdemo.png (or the file given with --screenshot FILE). KW_JOBS sets
# the number of parallel build jobs (default: the number of processors).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
bash scripts/setup.sh
jobs="${KW_JOBS:-$(nproc)}"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKW_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$jobs" --target dialogdemo
if [ $# -eq 0 ]; then set -- --screenshot build/release/dialogdemo.png; fi
VANTOREL_BACKEND="${VANTOREL_BACKEND:-headless}" exec build/release/program/dialogdemo "$@"
