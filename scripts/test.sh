#!/usr/bin/env bash
# Sets everything up, builds, and runs every test; ends with ctest's summary.
# Then a second pass with AddressSanitizer and UndefinedBehaviorSanitizer in
# ${SANITIZE_BUILD_DIR:-build-san}: the parser tests and a short run of each
# fuzz target (scripts/fuzz.sh runs one for longer). Last the ThreadSanitizer
# pass (scripts/tsan.sh) over the test programs whose code runs on several
# threads, in ${TSAN_BUILD_DIR:-build-tsan}. Last of all the failures of every
# pass, named again with the lines that tell why.
# A test's time limit is its pass's: some five times what the pass's slowest
# test takes on a loaded machine (a minute), so that a machine of two cores
# still fits; more under the sanitizers, which slow the tests down. A test
# that hangs costs the run minutes, not the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
sanitize_build=${SANITIZE_BUILD_DIR:-$root/build-san}
"$root/scripts/setup.sh"
BUILD_DIR="$build" "$root/scripts/build.sh"
status=0
(cd "$build" && ctest --output-on-failure --parallel "$(nproc)" --timeout 300) || status=$?
BUILD_DIR="$sanitize_build" BUILD_TARGETS="parser_tests fuzz_targets" "$root/scripts/build.sh" \
  -DHVA_SANITIZE=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
(cd "$sanitize_build" && ctest --output-on-failure --parallel "$(nproc)" --timeout 600 -L 'parser|fuzz') || status=$?
"$root/scripts/tsan.sh" || status=$?
"$root/scripts/report-failures.sh" "$build" "$sanitize_build" "${TSAN_BUILD_DIR:-$root/build-tsan}"
exit "$status"
