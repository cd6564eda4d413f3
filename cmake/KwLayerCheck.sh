#!/usr/bin/env bash
# Checks the layering of the module libraries: every global symbol a module needs (undefined in
# its library, weak references too) that another module defines must be defined by the module
# itself or by one of its declared dependencies, followed down (kw_module's DEPS); the declared
# dependencies must not form a circle. A call that reaches a layer above goes through a table the
# lower layer declares and the upper one installs. Reads the list the build writes
# (<build>/layering.txt: module, library file, declared dependencies). Exit 1 on any finding.
set -euo pipefail
list="${1:?usage: KwLayerCheck.sh <build folder>/layering.txt}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
: >"$tmp/defs"
: >"$tmp/needs"
: >"$tmp/deps"
missing=0
while IFS=$'\t' read -r mod lib deps; do
  [ -n "$mod" ] || continue
  if [ ! -f "$lib" ]; then
    echo "$mod: $lib is not built"
    missing=1
    continue
  fi
  nm -g --defined-only "$lib" 2>/dev/null | awk -v m="$mod" 'NF >= 3 { print $3 "\t" m }' >>"$tmp/defs"
  nm -g --undefined-only "$lib" 2>/dev/null | awk -v m="$mod" 'NF == 2 { print $2 "\t" m }' >>"$tmp/needs"
  printf '%s\t%s\n' "$mod" "$deps" >>"$tmp/deps"
done <"$list"
[ "$missing" -eq 0 ] || exit 1

awk -F'\t' '
  FILENAME == ARGV[1] { mods[$1] = 1; n = split($2, d, ","); for (i = 1; i <= n; i++) if (d[i] != "") dep[$1, ++ndep[$1]] = d[i]; next }
  FILENAME == ARGV[2] { if (!(($1, $2) in defpair)) { defpair[$1, $2] = 1; definers[$1] = definers[$1] " " $2 } next }
  { needs[$2, $1] = 1 }
  function visit(m, i, c) {
    if (state[m] == 2) return
    if (state[m] == 1) { print "declared dependencies form a circle through " m; bad = 1; return }
    state[m] = 1
    reach[m, m] = 1
    for (i = 1; i <= ndep[m]; i++) {
      c = dep[m, i]
      if (!(c in mods)) continue
      visit(c)
      for (x in mods) if ((c, x) in reach) reach[m, x] = 1
    }
    state[m] = 2
  }
  END {
    for (m in mods) visit(m)
    for (key in needs) {
      split(key, k, SUBSEP); m = k[1]; s = k[2]
      if (!(s in definers)) continue
      n = split(definers[s], who, " "); ok = 0
      for (i = 1; i <= n; i++) if ((m, who[i]) in reach) ok = 1
      if (!ok) { print m "\t" s "\t" definers[s]; bad = 1 }
    }
    exit bad
  }' "$tmp/deps" "$tmp/defs" "$tmp/needs" >"$tmp/report" || status=$?
status=${status:-0}
if [ "$status" -ne 0 ]; then
  grep -v $'\t' "$tmp/report" || true
  grep $'\t' "$tmp/report" | sort | while IFS=$'\t' read -r mod sym where; do
    echo "$mod needs $(echo "$sym" | c++filt), defined only in$where (not among its dependencies)"
  done
  echo "A lower module reaches an upper one through a table it declares and the upper one installs;"
  echo "or the module's kw_module DEPS name what it uses."
  exit 1
fi
echo "layering: $(wc -l <"$tmp/deps") modules, every needed symbol within their dependencies"
