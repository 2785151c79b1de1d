#!/usr/bin/env bash
# Checks that each wing of the rpc library includes only its own wing and the
# wings below it: base; then xml and net; then keys and integrity; then config;
# then status. Prints each wrong include and exits 1 if there is one.
# Usage: check-rpc-layers.sh [RPC_SOURCE_DIR]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)/src/hva/agent/rpc}

declare -A rank=([base]=0 [xml]=1 [net]=1 [keys]=2 [integrity]=2 [config]=3 [status]=4)

status=0
while IFS= read -r -d '' file; do
  wing=${file#"$root"/}
  wing=${wing%%/*}
  if [[ -z ${rank[$wing]+set} ]]; then
    echo "$file: not in a wing of the library"
    status=1
    continue
  fi
  while IFS=: read -r line included; do
    [[ -n $line ]] || continue
    if [[ -z ${rank[$included]+set} ]]; then
      echo "$file:$line: includes rpc/$included, which is not a wing"
      status=1
    elif [[ $included != "$wing" ]] && ((rank[$included] >= rank[$wing])); then
      echo "$file:$line: the $wing wing includes the $included wing, which is not below it"
      status=1
    fi
  done < <(grep -n -o -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]rpc/[^/">]+' "$file" |
           sed -E 's|^([0-9]+):.*rpc/|\1:|')
done < <(find "$root" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
exit $status
