#!/usr/bin/env bash
# The ThreadSanitizer pass: builds the test programs whose code runs on several
# threads (label "threads", target threaded_tests) with ThreadSanitizer into
# ${TSAN_BUILD_DIR:-build-tsan} and runs them; ends with CTest's summary. The
# races reported, also those of the agent processes that the tests start, are
# printed from the build's tsan-reports folder and fail the pass. Arguments go
# to ctest (e.g. -R agent_core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TSAN_BUILD_DIR:-$root/build-tsan}
BUILD_DIR="$build" BUILD_TARGETS="threaded_tests" "$root/scripts/build.sh" \
  -DHVA_SANITIZE=thread -DHVA_BUILD_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
reports=$build/tsan-reports
rm -rf "$reports"
mkdir -p "$reports"
status=0
(cd "$build" && ctest --output-on-failure --parallel "$(nproc)" --timeout 600 -L threads "$@") || status=$?
if compgen -G "$reports/report.*" >/dev/null; then
  echo "ThreadSanitizer reports ($(ls "$reports" | wc -l) processes):"
  cat "$reports"/report.*
  status=1
fi
exit "$status"
