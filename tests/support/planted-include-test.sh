#!/usr/bin/env bash
# An include check passes a clean copy of its source folder and fails on a
# copy with one wrong include planted, naming that include in its report.
# Usage: planted-include-test.sh CHECK SOURCE_DIR FILE INCLUDED REPORT
#   FILE: where the include is planted, relative to SOURCE_DIR;
#   INCLUDED: the header it names; REPORT: a grep pattern the report must match.
set -euo pipefail
check=$1 source=$2 file=$3 included=$4 report=$5
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
folder=$copy/$(basename "$source")
cp -r "$source" "$folder"
"$check" "$folder" || { echo "the clean copy failed the check"; exit 1; }
echo "#include \"$included\"" >> "$folder/$file"
if output=$("$check" "$folder"); then
  echo "the planted include passed the check"
  exit 1
fi
grep -q -- "$report" <<<"$output" || { echo "unexpected report: $output"; exit 1; }
