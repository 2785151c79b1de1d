#!/usr/bin/env bash
# Sets everything up, builds only what it runs (the agent with its crash
# reporter and its payload compiler hvc, and the simulated filter driver),
# starts the driver and runs hv_agent on it in the foreground on port 4118,
# with its files under work/ in the checkout. Ctrl-C stops the agent, which
# takes its rules out of the driver, and then the driver.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
BUILD_TARGETS="hv_agent hvc zorimhva_sim" BUILD_DIR="$build" "$root/scripts/build.sh"
mkdir -p "$root/work"
export HVA_PLATFORM_ROOT=${HVA_PLATFORM_ROOT:-$root/work/platform}
# The Security Center's stand-in is present when its folder exists.
mkdir -p "$HVA_PLATFORM_ROOT" "$HVA_PLATFORM_ROOT/securitycenter"

"$build/bin/zorimhva_sim" &
driver=$!
trap 'kill "$driver" 2>/dev/null || true; wait "$driver" 2>/dev/null || true' EXIT
# The agent opens the driver's devices once, at its start.
for _ in $(seq 100); do
  [ -S "$HVA_PLATFORM_ROOT/devices/ZorIMHVA" ] && break
  kill -0 "$driver" 2>/dev/null || { echo "the simulated driver did not start" >&2; exit 1; }
  sleep 0.1
done

"$build/bin/hv_agent" --debug --workdir "$root/work/agent" --port 4118
