#!/usr/bin/env bash
# Sets the machine up, builds every module and test with AddressSanitizer and
# UndefinedBehaviorSanitizer (build directory build/asan) and runs all tests through ctest.
# The last line reads "TESTS PASSED" or "TESTS FAILED"; the suite must also leave the
# system's temporary folder as it found it, and no test may skip for want of a tool that
# scripts/setup.sh installs (scripts/ctest-checked.sh). The end-to-end test also runs the
# optimised program folder that scripts/run.sh builds and a user runs (build/release).
# KW_JOBS sets the number of parallel build jobs (default: the number of processors) and
# KW_TEST_JOBS the number of tests run at once (default: three per build job, since a test
# spends most of its time waiting on a virtual device's clock, a window or the disk: the
# whole suite keeps the processors busy about a third of its time); arguments go to ctest.
set -uo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
bash scripts/setup.sh || { echo "TESTS FAILED (setup)"; exit 1; }

build="${KW_TEST_BUILD_DIR:-build/asan}"
jobs="${KW_JOBS:-$(nproc)}"
test_jobs="${KW_TEST_JOBS:-$((jobs * 3))}"
# A warning fails the build. Debug information is kept to functions and lines (-g1: what
# the sanitizers' reports and the unity batch check read), and lld links: the many test
# programs' links and the debug information are much of a build's time.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKW_SANITIZE=ON -DKW_BUILD_TESTS=ON \
      -DKW_WERROR=ON -DKW_LINKER=lld \
      -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" >/dev/null \
  || { echo "TESTS FAILED (configure)"; exit 1; }
cmake --build "$build" -j "$jobs" || { echo "TESTS FAILED (build)"; exit 1; }
# The program folder as scripts/run.sh builds it: the program's targets only, no tests.
KW_JOBS="$jobs" bash scripts/run.sh --build-only || { echo "TESTS FAILED (release build)"; exit 1; }
export KW_E2E_RELEASE_PROGRAM="$top/build/release/program/trel40"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allow_user_segv_handler=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# The suite must leave the system's temporary folder as it found it. It runs with a temporary
# folder of its own (TMPDIR), which must be empty afterwards; names this program and its
# tests make that appear in the system's folder itself (paths that ignore TMPDIR) count too.
system_tmp="${TMPDIR:-/tmp}"
suite_tmp="$(mktemp -d "$system_tmp/trel-suite.XXXXXX")"
ours='^(trel40|TREL |Untitled_|kwfuzz_|fuzz|kwpresets|Vantorel)'
before="$(ls -A "$system_tmp" | grep -E "$ours" | sort || true)"
result=0
TMPDIR="$suite_tmp" bash scripts/ctest-checked.sh "$build" -j "$test_jobs" --output-on-failure "$@" || result=1
left="$(ls -A "$suite_tmp")"
if [ -n "$left" ]; then
  echo "The suite left these in its temporary folder ($suite_tmp):"
  ls -lA "$suite_tmp"
  result=1
else
  rmdir "$suite_tmp"
fi
after="$(ls -A "$system_tmp" | grep -E "$ours" | sort || true)"
added="$(comm -13 <(echo "$before") <(echo "$after") | sed '/^$/d')"
if [ -n "$added" ]; then
  echo "The suite left these in $system_tmp:"
  echo "$added"
  result=1
fi
if [ "$result" -eq 0 ]; then
  echo "TESTS PASSED"
else
  echo "TESTS FAILED"
  exit 1
fi
