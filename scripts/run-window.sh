#!/usr/bin/env bash
# Runs the agent as the service "hv_agent" of the platform layer's service
# manager and opens hva_config on it. The agent's program, with its payload
# compiler hvc and its crash reporter beside it, is copied into work/service,
# which is also its work directory (settings, databases, credentials); the
# service's record is work/platform/services/hv_agent.
# The agent runs on the simulated filter driver, started first when its device
# is not there. The window needs a display: run the script in a desktop
# session, or under xvfb-run. Closing the window leaves the service and the
# driver running; scripts/stop-window.sh stops both.
# WORK_DIR moves work/ elsewhere (scripts/stop-window.sh takes it too);
# SKIP_BUILD=1 installs and builds nothing and runs the programs already
# built in BUILD_DIR.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
work=${WORK_DIR:-$root/work}
if [[ ${SKIP_BUILD:-} != 1 ]]; then
  "$root/scripts/setup.sh"
  BUILD_TARGETS="hv_agent hvc hva_config zorimhva_sim" BUILD_DIR="$build" "$root/scripts/build.sh"
fi
export HVA_PLATFORM_ROOT=${HVA_PLATFORM_ROOT:-$work/platform}
service=$work/service
record=$HVA_PLATFORM_ROOT/services/hv_agent
# The Security Center's stand-in is present when its folder exists.
mkdir -p "$service" "$record" "$HVA_PLATFORM_ROOT/securitycenter"

# The agent opens the driver's devices once, at its start. The driver runs in
# a session of its own, so that it outlives the script as the service does,
# and is started from a subshell that ends at once: it is no child of this
# process, which becomes the window's, and the window would never reap it.
device=$HVA_PLATFORM_ROOT/devices/ZorIMHVA
if [ ! -S "$device" ]; then
  (
    setsid "$build/bin/zorimhva_sim" </dev/null >"$work/zorimhva_sim.log" 2>&1 &
    echo $! >"$work/zorimhva_sim.pid"
  )
  for _ in $(seq 100); do
    [ -S "$device" ] && break
    sleep 0.1
  done
  [ -S "$device" ] || { echo "the simulated driver did not start" >&2; exit 1; }
fi

for program in hv_agent hvc hva_crashreport; do
  install -m 0755 "$build/bin/$program" "$service/$program"
done
printf 'StartType=3\nDisplayName=Halvane Agent\nBinaryPathName=%s\n' "$service/hv_agent" >"$record/config"
cd "$service"
# Starts the service (the window's own --enable); then the window, which
# finds the agent's credentials file in the current folder.
"$build/bin/hva_config" --enable
exec "$build/bin/hva_config"
