#!/usr/bin/env bash
# Stops what scripts/run-window.sh leaves running: the agent's service, with
# SIGTERM to the "ProcessId" of its status file (a service stop, in which the
# agent takes its rules out of the driver), and then the simulated driver
# that run-window.sh started (its process id in work/zorimhva_sim.pid). Takes
# run-window.sh's WORK_DIR and HVA_PLATFORM_ROOT.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${WORK_DIR:-$root/work}
platform=${HVA_PLATFORM_ROOT:-$work/platform}

# Whether the process has ended: it is gone, or it is a zombie that its
# parent has not reaped yet (which kill -0 still finds).
ended() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 0
  [[ ${stat##*) } == [ZX]* ]]
}

# Sends SIGTERM to the process when it runs the program, and waits for its end.
stop() {
  local pid=$1 program=$2
  [[ $pid =~ ^[1-9][0-9]*$ ]] || return 0
  [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == */"$program" ]] || return 0
  kill -TERM "$pid"
  for _ in $(seq 600); do
    ended "$pid" && return 0
    sleep 0.1
  done
  echo "$program ($pid) did not stop" >&2
  return 1
}

status=$platform/services/hv_agent/status
if [[ -f $status ]]; then
  stop "$(sed -n 's/^ProcessId=//p' "$status")" hv_agent
fi
if [[ -f $work/zorimhva_sim.pid ]]; then
  stop "$(<"$work/zorimhva_sim.pid")" zorimhva_sim
  rm -f "$work/zorimhva_sim.pid"
fi
