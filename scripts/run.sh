#!/usr/bin/env bash
# Sets the machine up, builds the optimised program folder (build/release/program: the
# program, its libraries and plug-ins) and runs the program: it opens its window (SDL2) on
# the display, or under a virtual display (Xvfb) when there is none. KW_JOBS sets the number
# of parallel build jobs (default: the number of processors).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
bash scripts/setup.sh
jobs="${KW_JOBS:-$(nproc)}"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKW_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$jobs" --target trel40
program=build/release/program/trel40
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${VANTOREL_BACKEND:-}" ]]; then
  if command -v xvfb-run >/dev/null; then
    echo "run.sh: no display; the window opens on a virtual display (Xvfb)" >&2
    exec xvfb-run -a -s "-screen 0 1280x800x24" "$program" "$@"
  fi
  echo "run.sh: no display and no xvfb-run; the window opens on the headless screen" >&2
fi
exec "$program" "$@"
