#!/usr/bin/env bash
# Sets everything up, builds the agent (only what it runs), and runs hv_agent
# in the foreground in test mode on port 4118, with its files under work/ in
# the checkout. Ctrl-C stops it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
BUILD_TARGETS=hv_agent BUILD_DIR="$build" "$root/scripts/build.sh"
mkdir -p "$root/work"
export HVA_PLATFORM_ROOT=${HVA_PLATFORM_ROOT:-$root/work/platform}
exec "$build/bin/hv_agent" --testmode --debug --workdir "$root/work/agent" --port 4118
