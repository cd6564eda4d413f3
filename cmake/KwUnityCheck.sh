#!/usr/bin/env bash
# Finds functions with internal linkage (static, anonymous namespace) that two source files of
# one unity batch both define under one name (kw_unity in cmake/KwBuild.cmake). Built alone,
# each file calls its own; in a batch they are overloads of each other, and a call may quietly
# go to the other file's function. Same signatures already fail to compile; this finds the
# rest, in every batch object below the build folder given. Exit 1 when any is found.
set -euo pipefail
build="${1:?usage: KwUnityCheck.sh <build folder>}"
# One object at a time per processor: nm's line lookup reads the debug information and is most
# of the check's time.
check_object() {
  local obj="$1" build="$2" report
  # nm -l names the source line of each symbol from the debug information.
  report=$(nm -C -l --defined-only "$obj" 2>/dev/null | awk -F'\t' '
    $1 ~ /^[0-9a-f]+ t / && $2 ~ /\.(cpp|c):[0-9]+$/ {
      name = substr($1, index($1, " t ") + 3)
      gsub(/\(anonymous namespace\)/, "{anon}", name)
      sub(/\(.*$/, "", name)
      if (name ~ /lambda|__|^_GLOBAL/) next
      file = $2; sub(/:[0-9]+$/, "", file)
      # Code the compiler attributes to the batch file itself is no file of the module.
      if (file ~ /\/Unity\//) next
      if (!((name, file) in seen)) { seen[name, file] = 1; files[name] = files[name] " " file; count[name]++ }
    }
    END { for (n in count) if (count[n] > 1) print "  " n ":" files[n] }')
  if [ -n "$report" ]; then
    printf '%s: one name, several files:\n%s\n' "${obj#"$build"/}" "$report"
  fi
}
export -f check_object
reports=$(find "$build" -path '*/Unity/*.o' -print0 |
          xargs -0 -r -n 4 -P "$(nproc)" bash -c 'for o; do check_object "$o" "$0"; done' "$build")
found=0
if [ -n "$reports" ]; then
  echo "$reports"
  found=1
fi
if [ "$found" -ne 0 ]; then
  echo "Rename one of each pair (names with internal linkage must be unique in a module), or list"
  echo "the file in its folder's NO_UNITY."
  exit 1
fi
echo "unity batches: no internal name defined by two files"
