#!/usr/bin/env bash
# The order check fails on a copy of the common library that has one wrong
# include planted (the debug log reaching up into the pipes), and names it.
set -euo pipefail
check=$1 source=$2
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
cp -r "$source" "$copy/common"
"$check" "$copy/common" || { echo "the clean copy failed the check"; exit 1; }
echo '#include "zelk/common/pipe_Util.h"' >> "$copy/common/DebugLog.cpp"
if output=$("$check" "$copy/common"); then
  echo "the planted include passed the check"
  exit 1
fi
grep -q 'DebugLog.cpp:.*DebugLog includes pipe_Util, which is above it' <<<"$output" ||
  { echo "unexpected report: $output"; exit 1; }
