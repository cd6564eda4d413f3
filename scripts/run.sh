#!/usr/bin/env bash
# Sets the machine up, builds the optimised program folder (build/release/program) and
# runs the program.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKW_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target trel40
exec build/release/program/trel40 "$@"
