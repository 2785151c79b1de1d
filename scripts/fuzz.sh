#!/usr/bin/env bash
# Runs one fuzz target for SECONDS on its seed corpus (fuzz/CMakeLists.txt),
# from a sanitizer build in ${BUILD_DIR:-build-san} (HVA_SANITIZE=ON, target
# fuzz_targets). New inputs go to a scratch corpus that is removed afterwards;
# an input that fails is kept in $BUILD_DIR/fuzz/artifacts. Further arguments
# go to libFuzzer (e.g. -jobs=4 -workers=4).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-san}
if (($# < 2)); then
  echo "usage: $0 TARGET SECONDS [libFuzzer options...]" >&2
  exit 2
fi
target=$1 seconds=$2
shift 2
seeds_file=$build/fuzz/$target.seeds
if [[ ! -x $build/bin/$target || ! -f $seeds_file ]]; then
  echo "$0: no fuzz target $target in $build (configure with -DHVA_SANITIZE=ON, build fuzz_targets)" >&2
  exit 2
fi
mapfile -t seeds <"$seeds_file"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
artifacts=$build/fuzz/artifacts/$target
mkdir -p "$artifacts"
cd "$scratch"
# No fill of new blocks and a smaller quarantine: several times the executions
# a second, and use after free is still caught within the quarantine.
export ASAN_OPTIONS=${ASAN_OPTIONS:-max_malloc_fill_size=0:quarantine_size_mb=16}
"$build/bin/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$@" "$scratch" "${seeds[@]}"
