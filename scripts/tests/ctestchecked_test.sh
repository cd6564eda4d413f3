#!/usr/bin/env bash
# scripts/ctest-checked.sh (the test command's ctest run) fails a run in which an entry skipped
# for want of a tool that scripts/setup.sh installs, and names the entry; a skip that
# scripts/skips-allowed.txt lists passes, named too. Arguments: the source folder, the build folder.
set -uo pipefail
top="$1"
build="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/ctestchecked.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $1"
  [ -n "${2:-}" ] && printf '%s\n' "$2"
  exit 1
}

# A PATH without xdotool: every other program on the PATH, linked into one folder (the first
# of a name on the PATH wins, as it does for the shell).
shadow="$work/bin"
mkdir "$shadow"
IFS=: read -ra dirs <<<"$PATH"
for ((i = ${#dirs[@]} - 1; i >= 0; i--)); do
  [ -d "${dirs[i]}" ] && ln -sf "${dirs[i]}"/* "$shadow"/ 2>/dev/null
done
rm -f "$shadow/xdotool"
PATH="$shadow" command -v xdotool >/dev/null && fail "xdotool is still on the shadowed PATH"
PATH="$shadow" command -v Xvfb >/dev/null || fail "the shadowed PATH lost the other programs"

# Without xdotool the end-to-end entry skips: the run fails and names the entry and its test.
out="$(PATH="$shadow" bash "$top/scripts/ctest-checked.sh" "$build/app/shell" -R '^app_shell_e2e_test$' 2>&1)"
rc=$?
[ "$rc" -ne 0 ] || fail "a run whose end-to-end entry skipped passed" "$out"
grep -q "^  app_shell_e2e_test: EndToEnd\.[A-Za-z]* (.*xdotool.*)" <<<"$out" \
  || fail "the skipped entry is not named with its test and reason" "$out"
grep -q "tests passed" <<<"$out" || fail "ctest did not run the entry" "$out"

# The same skip passes when the list of allowed skips names its reason, and is still printed.
printf '# a comment\n\n: .*xdotool.*\n' >"$work/allowed.txt"
out="$(PATH="$shadow" KW_SKIPS_ALLOWED="$work/allowed.txt" \
       bash "$top/scripts/ctest-checked.sh" "$build/app/shell" -R '^app_shell_e2e_test$' 2>&1)"
rc=$?
[ "$rc" -eq 0 ] || fail "a run with only an allowed skip failed" "$out"
grep -q "skipped (allowed) in app_shell_e2e_test: EndToEnd\." <<<"$out" || fail "the allowed skip is not named" "$out"

echo "PASS"
