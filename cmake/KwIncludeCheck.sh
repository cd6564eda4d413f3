#!/usr/bin/env bash
# Checks the structure the includes draw between the folders of each tree named (app, kernel):
# every "app/..." include of a header or source under app/ (its tests/, fuzz/ and bench/ folders
# aside) is an edge from the including file's folder to the header's folder, and no circle may
# run through those edges. A folder that must reach one above it goes through a table it declares and the upper
# one installs. Exit 1 on a circle, naming its folders and the includes that make it.
set -euo pipefail
src="${1:?usage: KwIncludeCheck.sh <source folder> [folders under it, default app]}"
shift
[ $# -gt 0 ] || set -- app
cd "$src"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
for top in "$@"; do
# folder <tab> included folder <tab> file -> header, one line per include that leaves its folder.
find "$top" \( -name tests -o -name fuzz -o -name bench \) -prune -o -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) -print0 |
  xargs -0 -r grep -H '^[[:space:]]*#[[:space:]]*include[[:space:]]*"'"$top"'/' |
  sed 's/^\([^:]*\):[^"]*"\([^"]*\)".*/\1\t\2/' |
  awk -F'\t' '{ from = $1; sub(/\/[^\/]*$/, "", from); to = $2; sub(/\/[^\/]*$/, "", to)
                if (from != to) print from "\t" to "\t" $1 " -> " $2 }' |
  sort >"$tmp/edges"
cut -f1,2 "$tmp/edges" | sort -u | tr '\t' ' ' >"$tmp/pairs"
folders=$(tr ' ' '\n' <"$tmp/pairs" | sort -u | wc -l)
if tsort "$tmp/pairs" >/dev/null 2>"$tmp/loops"; then
  echo "include structure: $folders folders under $top/, no circle"
  continue
fi
status=1
# tsort names the folders of each circle it breaks; show the includes between them.
awk '/input contains a loop/ { n++; next } { sub(/^tsort: /, ""); print n "\t" $0 }' "$tmp/loops" >"$tmp/members"
for n in $(cut -f1 "$tmp/members" | sort -un); do
  awk -F'\t' -v n="$n" '$1 == n { print $2 }' "$tmp/members" >"$tmp/circle"
  echo "the includes form a circle through: $(paste -sd' ' "$tmp/circle")"
  awk -F'\t' 'FILENAME == ARGV[1] { in_circle[$1] = 1; next } ($1 in in_circle) && ($2 in in_circle) { print "  " $3 }' \
    "$tmp/circle" "$tmp/edges"
done
done
[ "$status" -eq 0 ] && exit 0
echo "A folder reaches one above it through a table it declares and the upper one installs."
exit 1
