#!/usr/bin/env bash
# The include checks find what they are there to find: on a small tree of their own, a clean
# tree passes, and an include of a module outside the declared dependencies, or a circle of
# includes between two kernel folders, fails with the include named.
set -uo pipefail
src="${1:?usage: layerchecks_test.sh <source folder>}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
expect() {  # expect <pass|fail> <what> <text the output must hold, or ""> <command...>
  local want="$1" what="$2" text="$3"
  shift 3
  local out status
  out=$("$@" 2>&1)
  status=$?
  if { [ "$want" = pass ] && [ "$status" -ne 0 ]; } || { [ "$want" = fail ] && [ "$status" -eq 0 ]; }; then
    echo "FAIL: $what: exit $status, expected to $want"; echo "$out"; failures=$((failures + 1)); return
  fi
  if [ -n "$text" ] && ! grep -qF -- "$text" <<<"$out"; then
    echo "FAIL: $what: the output does not name \"$text\""; echo "$out"; failures=$((failures + 1)); return
  fi
  echo "ok: $what"
}

tree="$tmp/tree"
mkdir -p "$tree/kernel/low" "$tree/kernel/high" "$tree/kernel/high/contract" "$tree/kernel/high/tests"
printf '#pragma once\n' >"$tree/kernel/low/low.h"
printf '#include "kernel/low/low.h"\n' >"$tree/kernel/low/low.cpp"
printf '#pragma once\n#include "kernel/low/low.h"\n' >"$tree/kernel/high/high.h"
printf '#pragma once\n' >"$tree/kernel/high/contract/api.h"
printf '#include "kernel/high/high.h"\n#include "kernel/high/contract/api.h"\n' >"$tree/kernel/high/high.cpp"
# Tests may reach anything.
printf '#include "kernel/high/high.h"\n' >"$tree/kernel/high/tests/low_test.cpp"
mkdir -p "$tree/kernel/low/tests"
printf '#include "kernel/high/high.h"\n' >"$tree/kernel/low/tests/reach_test.cpp"
printf 'kwlow\tplatform\t%s/kernel/low\nkwhigh\tkwlow,platform\t%s/kernel/high\n' "$tree" "$tree" >"$tmp/modules.txt"

expect pass "a tree within its dependencies" "2 modules" bash "$src/cmake/KwModuleIncludeCheck.sh" "$tree" "$tmp/modules.txt"
expect pass "a tree without circles" "no circle" bash "$src/cmake/KwIncludeCheck.sh" "$tree" kernel

# The lower module includes a header of the upper one's contract folder (its own by the nearest
# module above it), then one of the upper folder itself: a circle.
printf '#include "kernel/high/contract/api.h"\n' >>"$tree/kernel/low/low.cpp"
expect fail "an include outside the declared dependencies" "kernel/low/low.cpp -> kernel/high/contract/api.h" \
  bash "$src/cmake/KwModuleIncludeCheck.sh" "$tree" "$tmp/modules.txt"
expect pass "folders without a circle" "" bash "$src/cmake/KwIncludeCheck.sh" "$tree" kernel
printf '#include "kernel/high/high.h"\n' >>"$tree/kernel/low/low.cpp"
expect fail "a circle between two kernel folders" "kernel/low/low.cpp -> kernel/high/high.h" \
  bash "$src/cmake/KwIncludeCheck.sh" "$tree" kernel
# Turned round (the upper module below, and without its include back), all is within the layers.
printf 'kwlow\tkwhigh,platform\t%s/kernel/low\nkwhigh\tplatform\t%s/kernel/high\n' "$tree" "$tree" >"$tmp/modules.txt"
sed -i '/kernel\/low\/low.h/d' "$tree/kernel/high/high.h"
expect pass "the includes once declared" "" bash "$src/cmake/KwModuleIncludeCheck.sh" "$tree" "$tmp/modules.txt"
expect pass "the circle once broken" "" bash "$src/cmake/KwIncludeCheck.sh" "$tree" kernel

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "the include checks find the planted faults"
