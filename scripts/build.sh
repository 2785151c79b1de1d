#!/usr/bin/env bash
# Configures and builds the tree into ${BUILD_DIR:-build}: every target, or
# only the targets named in BUILD_TARGETS (separated by blanks). Arguments go
# to the configure step, which runs only when the build folder is not
# configured yet or was configured with other arguments (the build itself
# configures again when a CMake file changed).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
targets=()
for target in ${BUILD_TARGETS:-}; do
  targets+=(--target "$target")
done
configure=(cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHVA_WERROR=ON "$@")
# The arguments of the last configure that succeeded.
stamp=$build/.configure-arguments
arguments=$(printf '%q\n' "${configure[@]}")
if [[ ! -f $build/build.ninja || ! -f $stamp || $(<"$stamp") != "$arguments" ]]; then
  rm -f "$stamp"
  "${configure[@]}"
  printf '%s\n' "$arguments" >"$stamp"
fi
cmake --build "$build" --parallel "$(nproc)" "${targets[@]}"
