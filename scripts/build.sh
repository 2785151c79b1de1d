#!/usr/bin/env bash
# Configures and builds the tree into ${BUILD_DIR:-build}: every target, or
# only the targets named in BUILD_TARGETS (separated by blanks). Arguments go
# to the configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
targets=()
for target in ${BUILD_TARGETS:-}; do
  targets+=(--target "$target")
done
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHVA_WERROR=ON "$@"
cmake --build "$build" --parallel "$(nproc)" "${targets[@]}"
