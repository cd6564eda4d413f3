#!/usr/bin/env bash
# The include checks find what they are there to find: on a small tree of their own, a clean
# tree passes, and an include of a module outside the declared dependencies, a header placed in
# the folder of a layer above its includer, or a circle of includes between two kernel folders,
# fails with the include named.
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

# Folders: a part of the upper module (kwpart, which kwhigh uses) sits in kwhigh's folder. Used
# from inside that folder it is in place; a lower module's include of it, though declared, shows a
# module in the folder of a layer above, unless the folder is a known exception.
tree="$tmp/folders"
mkdir -p "$tree/kernel/low" "$tree/kernel/high/part"
printf '#pragma once\n' >"$tree/kernel/low/low.h"
printf '#pragma once\n' >"$tree/kernel/high/part/part.h"
printf '#include "kernel/high/part/part.h"\n#include "kernel/low/low.h"\n' >"$tree/kernel/high/high.cpp"
printf 'kwlow\tkwpart\t%s/kernel/low\nkwpart\t\t%s/kernel/high/part\nkwhigh\tkwpart,kwlow\t%s/kernel/high\n' \
  "$tree" "$tree" "$tree" >"$tmp/modules.txt"
expect pass "a part used from its whole's folder" "3 modules" bash "$src/cmake/KwModuleIncludeCheck.sh" "$tree" "$tmp/modules.txt"
printf '#include "kernel/high/part/part.h"\n' >"$tree/kernel/low/low.cpp"
expect fail "a header in the folder of a layer above its includer" \
  "kernel/low/low.cpp -> kernel/high/part/part.h (kernel/high/part sits in it, a layer above kwlow)" \
  bash "$src/cmake/KwModuleIncludeCheck.sh" "$tree" "$tmp/modules.txt"
# The same part moved beside its lowest user is in place again.
mkdir -p "$tree/kernel/part" && mv "$tree/kernel/high/part/part.h" "$tree/kernel/part/"
sed -i 's#kernel/high/part#kernel/part#' "$tree/kernel/low/low.cpp" "$tree/kernel/high/high.cpp" "$tmp/modules.txt"
expect pass "the part moved beside its lowest user" "" bash "$src/cmake/KwModuleIncludeCheck.sh" "$tree" "$tmp/modules.txt"
# A misplacement on the known list passes until it moves.
mkdir -p "$tree/kernel/engine/midiheap" && printf '#pragma once\n' >"$tree/kernel/engine/midiheap/heap.h"
printf '#include "kernel/engine/midiheap/heap.h"\n' >>"$tree/kernel/low/low.cpp"
printf 'kwmidiheap\t\t%s/kernel/engine/midiheap\nkwengine\tkwmidiheap,kwlow\t%s/kernel/engine\n' "$tree" "$tree" >>"$tmp/modules.txt"
sed -i 's#^kwlow\tkwpart#kwlow\tkwpart,kwmidiheap#' "$tmp/modules.txt"
expect pass "a known exception" "" bash "$src/cmake/KwModuleIncludeCheck.sh" "$tree" "$tmp/modules.txt"

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "the include checks find the planted faults"
