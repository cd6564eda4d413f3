#!/usr/bin/env bash
# Checks the includes against the declared layers: a source or header of a module's folder (its
# subfolders too, tests/, fuzz/ and bench/ aside, up to the next module's folder) may include a
# header of another module's folder only when that module is among its declared dependencies,
# followed down (kw_module's DEPS, as the `layering` check follows them for symbols). A folder
# without a module of its own (headers alone, such as a contract) belongs to the nearest one
# above it. The folders show the layers too: a header may not sit inside the folder of a module
# above the one that includes it (the envelope model in the track view's folder, included by the
# project model), since a reader takes what a folder holds for that folder's layer; such a module
# belongs beside its lowest user. Reads the list the build writes (<build>/modules.txt: module,
# dependencies, folder). Exit 1 on any finding, naming the include.
set -euo pipefail
src="${1:?usage: KwModuleIncludeCheck.sh <source folder> <build folder>/modules.txt}"
list="${2:?usage: KwModuleIncludeCheck.sh <source folder> <build folder>/modules.txt}"
src="$(cd "$src" && pwd)"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Modules known to sit in the folder of a layer above some of their users, each until it moves:
# folder, then why it is still there.
printf '%s\t%s\n' >"$tmp/misplaced" \
  app/trackview/envelopes "the envelope model, used by the project model and the render engine; moves beside the model" \
  app/console/panner "the pan control, used by the bus rows and the track list strips; moves below the views" \
  kernel/engine/midiheap "the engine's MIDI event heap, used by the plug-in host; moves below the engine"
# module <tab> dependencies <tab> folder relative to the source folder
awk -F'\t' -v top="$src/" 'NF >= 3 && $1 != "" { d = $3; if (index(d, top) == 1) d = substr(d, length(top) + 1); else next
                                                print $1 "\t" $2 "\t" d }' "$list" >"$tmp/modules"
cut -f3 "$tmp/modules" | sort -u >"$tmp/folders"
cd "$src"
# file <tab> included path, for every quoted include of a file that exists under the source folder.
xargs -r -a "$tmp/folders" -I{} find {} \( -name tests -o -name fuzz -o -name bench \) -prune -o -type f \
      \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) -print | sort -u >"$tmp/files"
xargs -r -a "$tmp/files" -d '\n' grep -H '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' |
  sed 's/^\([^:]*\):[^"]*"\([^"]*\)".*/\1\t\2/' |
  while IFS=$'\t' read -r file inc; do [ -f "$inc" ] && printf '%s\t%s\n' "$file" "$inc"; done >"$tmp/includes" || true
awk -F'\t' '
  FILENAME == ARGV[1] { mods[$1] = 1; folder[$3] = $1; n = split($2, d, ","); for (i = 1; i <= n; i++) if (d[i] != "") dep[$1, ++ndep[$1]] = d[i]; next }
  function owner(path,   p) {
    p = path
    while (index(p, "/")) { sub(/\/[^\/]*$/, "", p); if (p in folder) return folder[p] }
    return ""
  }
  FILENAME == ARGV[2] { known[$1] = 1; next }
  function visit(m, i, c, x) {
    if (state[m]) return
    state[m] = 1
    reach[m, m] = 1
    for (i = 1; i <= ndep[m]; i++) {
      c = dep[m, i]
      if (!(c in mods)) continue
      visit(c)
      for (x in mods) if ((c, x) in reach) reach[m, x] = 1
    }
  }
  {
    from = owner($1); to = owner($2)
    if (from == "" || to == "" || from == to) next
    visit(from)
    if (!((from, to) in reach)) { print from "\t" to "\t" $1 " -> " $2; bad = 1; next }
    # No folder around the one of the header module may be a module above the includer, unless the
    # includer sits inside it too.
    home = ""
    for (f in folder) if (folder[f] == to) home = f
    if (home in known) next
    p = home
    while (index(p, "/")) {
      sub(/\/[^\/]*$/, "", p)
      if (!(p in folder) || index($1, p "/") == 1) continue
      up = folder[p]
      if (up == from) continue
      visit(up)
      if ((up, from) in reach) { print from "\tthe folder of " up "\t" $1 " -> " $2 " (" home " sits in it, a layer above " from ")"; bad = 1 }
    }
  }
  END { exit bad }' "$tmp/modules" "$tmp/misplaced" "$tmp/includes" >"$tmp/report" || status=$?
status=${status:-0}
if [ "$status" -ne 0 ]; then
  sort "$tmp/report" | awk -F'\t' '{ if ($1 "\t" $2 != last) print $1 " includes " $2 ", not among its dependencies:"; last = $1 "\t" $2; print "  " $3 }'
  echo "A module includes only its own headers and those of its dependencies (kw_module DEPS); a"
  echo "lower module reaches an upper one through a table it declares and the upper one installs;"
  echo "a module used from below the folder it sits in moves beside its lowest user."
  exit 1
fi
echo "module includes: $(wc -l <"$tmp/modules") modules, every include within their dependencies"
