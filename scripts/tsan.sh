#!/usr/bin/env bash
# Builds the test programs of the threaded modules with ThreadSanitizer (build directory
# build/tsan) and runs the ctest entries listed below; any data race fails its entry. Not
# part of scripts/test.sh, which CI runs: a second full build would take it past its time.
# The last line reads "TSAN PASSED" or "TSAN FAILED". KW_JOBS sets the number of parallel
# build jobs and tests (default: the number of processors); arguments go to ctest.
set -uo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
bash scripts/setup.sh || { echo "TSAN FAILED (setup)"; exit 1; }

build="${KW_TSAN_BUILD_DIR:-build/tsan}"
jobs="${KW_JOBS:-$(nproc)}"

# The test programs to build, and the ctest entries (regular expressions) to run with them.
# Add a module here when its threads are to be checked.
targets=(
  platform_tests
  kernel_engine_drivers_audio_tests
  kernel_engine_drivers_midi_tests
  kernel_engine_system_tests
  kernel_engine_transport_tests
  kernel_engine_tests
  app_render_engine_tests
  app_record_tests
  app_midi_tests
  app_fxchain_tests
  app_trackview_tests
  app_console_tests
  app_console_panner_tests
  app_beatmap_tests
  app_project_media_tests
  app_project_model_tests
  softsynths_vstsynths_tests
  app_video_tests
  app_shell_tests
)
tests=(
  '^platform_(wave_|midi_|mmtimer_|files_|guard_)'
  '^kernel_engine_drivers_audio_'
  '^kernel_engine_drivers_midi_'
  '^kernel_engine_system_'
  '^kernel_engine_transport_[a-z]+_test$'
  '^kernel_engine_[a-z]+_test$'
  '^app_render_engine_'
  '^app_record_'
  '^app_midi_'
  '^app_fxchain_'
  '^app_trackview_[a-z]+_test$'
  '^app_console_'
  '^app_beatmap_'
  '^app_project_media_'
  '^app_project_model_project_test$'
  '^softsynths_vstsynths_vstsynth_test$'
  '^app_video_videocache_test$'
  '^app_trackview_videolane_test$'
  '^app_shell_(crashrecovery|clipinstances|frame|undohist|playedits)_test$'
  # The video pipeline's threads: the render and preview threads beside a video being replaced,
  # the pane drawn while its window moves, the DV output road, and window DCs drawn through on
  # another thread.
  '^app_video_(videopreview|videorender)_test$'
  '^app_shell_(videopane|vidoutroad)_test$'
  '^platform_win_paint_input_test$'
)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKW_TSAN=ON -DKW_SANITIZE=OFF -DKW_BUILD_TESTS=ON \
      -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g" >/dev/null \
  || { echo "TSAN FAILED (configure)"; exit 1; }
cmake --build "$build" -j "$jobs" --target "${targets[@]}" || { echo "TSAN FAILED (build)"; exit 1; }

# A report makes the process exit with 66 at its end, so ctest counts the entry as failed.
# Reports from libraries built without the checker are left out (scripts/tsan.supp says why).
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=0:exitcode=66:second_deadlock_stack=1:history_size=4:suppressions=$top/scripts/tsan.supp}"
regex="$(IFS='|'; echo "${tests[*]}")"
if ctest --test-dir "$build" -j "$jobs" --output-on-failure -R "$regex" "$@"; then
  echo "TSAN PASSED"
else
  echo "TSAN FAILED"
  exit 1
fi
