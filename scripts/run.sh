#!/usr/bin/env bash
# Sets the machine up, builds the optimised program folder (build/release/program: the
# program, its libraries, plug-ins and help) and runs the program: it opens its window (SDL2)
# on the display. Without a display the program runs on a virtual display (Xvfb) that nobody
# can see: once its main window is up, a screenshot of the screen is saved as
# build/release/trel40-window.png, its path is printed with the command that ends the program,
# and this script waits until the program has ended. KW_JOBS sets the number of parallel build
# jobs (default: the number of processors). Arguments go to the program; --build-only (first)
# builds the folder and ends (scripts/test.sh runs the end-to-end test on it).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
bash scripts/setup.sh
jobs="${KW_JOBS:-$(nproc)}"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKW_BUILD_TESTS=OFF -DKW_WERROR=ON >/dev/null
cmake --build build/release -j "$jobs" --target trel40
program="$top/build/release/program/trel40"
if [[ "${1:-}" == "--build-only" ]]; then
  echo "run.sh: built $program"
  exit 0
fi
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" || -n "${VANTOREL_BACKEND:-}" ]]; then
  exec "$program" "$@"
fi

# No display: a virtual one of our own on the first free number.
shot="$top/build/release/trel40-window.png"
rm -f "$shot"
display=""
for n in $(seq 90 140); do
  if [[ ! -e "/tmp/.X$n-lock" && ! -e "/tmp/.X11-unix/X$n" ]]; then display=":$n"; break; fi
done
[[ -n "$display" ]] || { echo "run.sh: no free display number for Xvfb" >&2; exit 1; }
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
cleanup() { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; }
trap cleanup EXIT
for _ in $(seq 100); do
  DISPLAY="$display" xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
export DISPLAY="$display" VANTOREL_BACKEND=sdl
"$program" "$@" &
pid=$!
# Ends the program with this script (Ctrl+C) as the printed command would.
trap 'kill -TERM "$pid" 2>/dev/null || true' INT TERM
echo "run.sh: no display; the program (process $pid) runs on the virtual display $display, which nobody can see" >&2

# The main window is up once a window with the program's title is mapped; then the screen
# shows it once the splash has closed by itself.
window=""
for _ in $(seq 600); do
  kill -0 "$pid" 2>/dev/null || break
  window="$(xwininfo -root -tree 2>/dev/null | grep -m1 'Vantorel TREL Pro' | awk '{print $1}')" || true
  [[ -n "$window" ]] && break
  sleep 0.1
done
if [[ -n "$window" ]]; then
  # The splash closes by itself some seconds after the window is up (sooner on a click): wait
  # until the main window is the only one shown, at most 20 s, and a moment for it to repaint.
  for _ in $(seq 200); do
    shown=0
    for id in $(xwininfo -root -children 2>/dev/null | awk '/^ +0x/{print $1}'); do
      xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && shown=$((shown + 1))
    done
    [[ "$shown" -le 1 ]] && break
    sleep 0.1
  done
  sleep 1
  # The screen as one sees it: a grab of the main window alone comes back black wherever
  # another window (the splash) lies over it.
  if import -display "$display" -window root "$shot" 2>/dev/null; then
    echo "run.sh: screenshot of the main window: $shot" >&2
  else
    echo "run.sh: the screenshot could not be taken" >&2
  fi
  echo "run.sh: to end the program: kill $pid   (or Ctrl+C here)" >&2
else
  echo "run.sh: the main window did not appear" >&2
fi
status=0
wait "$pid" || status=$?
# A wait cut short by the signal trap: the program is still closing.
while kill -0 "$pid" 2>/dev/null; do wait "$pid" || status=$?; done
echo "run.sh: the program ended (exit code $status)" >&2
exit "$status"
