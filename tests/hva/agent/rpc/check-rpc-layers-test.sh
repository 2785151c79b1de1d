#!/usr/bin/env bash
# The layer check fails on a copy of the library that has one wrong include
# planted (the base wing reaching up into status), and names that include.
set -euo pipefail
check=$1 source=$2
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
cp -r "$source" "$copy/rpc"
"$check" "$copy/rpc" || { echo "the clean copy failed the check"; exit 1; }
echo '#include "rpc/status/Envelope.h"' >> "$copy/rpc/base/Helpers.cpp"
if output=$("$check" "$copy/rpc"); then
  echo "the planted include passed the check"
  exit 1
fi
grep -q 'base/Helpers.cpp:.*the base wing includes the status wing' <<<"$output" ||
  { echo "unexpected report: $output"; exit 1; }
