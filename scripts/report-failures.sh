#!/usr/bin/env bash
# Prints, for each build folder given, the tests that failed in its last CTest
# run and the first lines that tell why, so that the end of a long log names
# every failure of every pass.
set -uo pipefail
for build in "$@"; do
  log=$build/Testing/Temporary/LastTest.log
  [[ -f $log ]] || continue
  awk -v pass="$(basename "$build")" '
    /^[0-9]+\/[0-9]+ Test: / { name = substr($0, index($0, "Test: ") + 6); kept = 0; delete seen; why = ""; next }
    /^Test (Pass|Fail)/ && name != "" {
      if ($0 ~ /^Test Fail/) {
        if (!header++) print "== Failed in " pass ":"
        printf "- %s (%s)\n%s", name, $0, why
      }
      name = ""; next
    }
    name != "" && kept < 12 && !seen[$0]++ &&
      (/: Failure$/ || /(Expected|Which is|actual:|Value of:)/ || /SUMMARY: |ERROR: AddressSanitizer|runtime error|Test unit written/) {
      why = why "    " substr($0, 1, 300) "\n"; kept++
    }' "$log"
done
