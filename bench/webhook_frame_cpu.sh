#!/usr/bin/env bash
# The frame thread's CPU time per answered webhook at 256 connections, for
# one or more engine builds taken in turn, so that a loaded machine weighs on
# each alike: POST {"event":"deploy","ref":"main","n":42} to /webhook/deploy
# (bench_engine.sh's one-node board) with wrk for SECONDS, reading the
# engine's main thread (the frame) from /proc before and after.
#
#   bench/webhook_frame_cpu.sh [-r ROUNDS] [-s SECONDS] ENGINE...
#
# Prints one line per run: the machine's load average, the engine, requests/s,
# p99, non-2xx answers and the frame thread's µs per answered request; then
# each engine's median. At the frame bound (256 x 64 = 16,384 a second) one
# frame's batch of 256 requests fits its 15.625 ms only below about 61 µs a
# request, and comfortably near 25. Use Release builds.
set -euo pipefail

rounds=3
seconds=5
while getopts "r:s:" opt; do
  case $opt in
    r) rounds=$OPTARG ;;
    s) seconds=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || set -- build/release/bin/vumo-engine
command -v wrk >/dev/null || { echo "wrk is not installed (scripts/setup installs it)" >&2; exit 1; }

one_run() (
  source "$(dirname "$0")/bench_engine.sh"
  start_webhook_engine "$1"
  local tick c0 c1 out
  tick=$(getconf CLK_TCK)
  cpu() { awk '{print $14 + $15}' "/proc/$pid/task/$pid/stat"; }
  wrk -t4 -c256 -d1s -s "$post" "$base/webhook/deploy" >/dev/null 2>&1
  c0=$(cpu)
  out=$(wrk -t4 -c256 -d"${seconds}s" --latency -s "$post" "$base/webhook/deploy" 2>&1)
  c1=$(cpu)
  awk -v c0="$c0" -v c1="$c1" -v t="$tick" -v load="$(cut -d' ' -f1 /proc/loadavg)" -v e="$1" '
    /requests in/ { n = $1 } /Requests\/sec/ { r = $2 } $1 == "99%" { p = $2 } /Non-2xx/ { bad = $NF }
    END { printf "load %-6s %-40s %9.0f req/s  p99 %-9s non-2xx %-4d frame %.1f us/req\n",
                 load, e, r, p, bad, (c1 - c0) / t * 1e6 / n }' <<<"$out"
)

declare -A runs
for _ in $(seq 1 "$rounds"); do
  for engine in "$@"; do
    line=$(one_run "$engine")
    echo "$line"
    runs[$engine]+="$(awk '{print $(NF - 1)}' <<<"$line") "
  done
done
for engine in "$@"; do
  tr ' ' '\n' <<<"${runs[$engine]}" | grep . | sort -n |
    awk -v e="$engine" '{ v[NR] = $1 } END { printf "median %-40s frame %.1f us/req (%d runs)\n", e, v[int((NR + 1) / 2)], NR }'
done
