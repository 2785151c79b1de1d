#!/usr/bin/env bash
# Checks that the add-on's debug log stays below the pipes and the command
# protocol, which log through it: each unit of the order below (a unit is its
# .h and its .cpp in the add-on's common library) includes only units before
# it. Prints each wrong include and exits 1 if there is one.
# Usage: check-zelk-log-order.sh [COMMON_SOURCE_DIR]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)/src/TressamoPlugin/zelk/common}

order=(logcl_Write DebugLog pipe_Server pipe_Util util_brix_cmdHandler logcl_Command)
declare -A rank
for i in "${!order[@]}"; do
  rank[${order[$i]}]=$i
done

status=0
for unit in "${order[@]}"; do
  for file in "$root/$unit.h" "$root/$unit.cpp"; do
    if [[ ! -f $file ]]; then
      [[ $file == *.cpp ]] && continue
      echo "$file: missing"
      status=1
      continue
    fi
    while IFS=: read -r line included; do
      [[ -n $line ]] || continue
      if [[ -n ${rank[$included]+set} ]] && ((rank[$included] > rank[$unit])); then
        echo "$file:$line: $unit includes $included, which is above it"
        status=1
      fi
    done < <(grep -n -o -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"zelk/common/[^/"]+\.h"' "$file" |
             sed -E 's|^([0-9]+):.*zelk/common/([^/"]+)\.h"$|\1:\2|')
  done
done
exit $status
