#!/usr/bin/env bash
# Runs ctest in a build folder (the first argument; the others go to ctest) and fails when
# ctest fails or when an entry skipped a test for want of something scripts/setup.sh installs:
# setup installs every tool the tests use, so such a skip means a test that never ran. The
# test programs note each skip in a file (KW_SKIP_LOG, see testing/test_main.cpp); the skips
# a machine cannot be set up to avoid (helper runs, processor features, kernel devices) are
# listed in scripts/skips-allowed.txt (KW_SKIPS_ALLOWED names another list). The skipped
# entries are printed either way.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
dir="$1"
shift
log="$(mktemp "${TMPDIR:-/tmp}/trel-skips.XXXXXX")"
trap 'rm -f "$log"' EXIT

result=0
KW_SKIP_LOG="$log" ctest --test-dir "$dir" "$@" || result=1

# Each line: entry <tab> Suite.Test <tab> reason.
if [ -s "$log" ]; then
  allowed="$(sed -e '/^#/d' -e '/^$/d' "${KW_SKIPS_ALLOWED:-$here/skips-allowed.txt}")"
  refused=""
  while IFS=$'\t' read -r entry test reason; do
    if printf '%s: %s\n' "$test" "$reason" | grep -qE -f <(printf '%s\n' "$allowed"); then
      echo "skipped (allowed) in $entry: $test ($reason)"
    else
      refused+="  $entry: $test (${reason:-no reason given})"$'\n'
    fi
  done < <(sort -u "$log")
  if [ -n "$refused" ]; then
    echo "These entries skipped tests for want of what scripts/setup.sh installs (see scripts/skips-allowed.txt):"
    printf '%s' "$refused"
    result=1
  fi
fi
exit "$result"
