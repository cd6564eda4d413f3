#!/usr/bin/env bash
# Builds and runs the window system's demo (windemo) on the SDL back end. Without a display it
# runs under a virtual X server (Xvfb) for a few seconds and leaves a screenshot in
# build/release/windemo.png. Arguments are passed on to windemo (--seconds N, --screenshot FILE).
# KW_JOBS sets the number of parallel build jobs (default: the number of processors).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
bash scripts/setup.sh
jobs="${KW_JOBS:-$(nproc)}"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKW_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$jobs" --target windemo
demo=build/release/program/windemo
export VANTOREL_BACKEND=sdl
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$demo" "$@"
fi
if [ $# -eq 0 ]; then set -- --seconds 3 --screenshot build/release/windemo.png; fi
exec xvfb-run -a -s "-screen 0 1280x800x24" "$demo" "$@"
