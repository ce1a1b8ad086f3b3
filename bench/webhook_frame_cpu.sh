#!/usr/bin/env bash
# The frame thread's CPU time per answered webhook at CONNS connections (256
# unless told), for one or more engine builds taken in turn, so that a loaded
# machine weighs on each alike: POST {"event":"deploy","ref":"main","n":42} to
# /webhook/deploy (bench_engine.sh's one-node board) with wrk for SECONDS
# after a one-second warm-up, reading the engine's main thread (the frame) and
# the whole process from /proc before and after.
#
#   bench/webhook_frame_cpu.sh [-r ROUNDS] [-s SECONDS] [-c CONNS] ENGINE...
#
# Prints one line per run: the machine's load average, the engine, requests/s,
# its share of the frame bound, p99, non-2xx answers, the frame thread's and
# the process's µs per answered request; then each engine's medians. The frame
# bound is one answer per connection per 64 Hz frame (CONNS x 64 a second;
# 16,384 at 256). At 256 one frame's batch fits its 15.625 ms only below about
# 61 µs a request, and comfortably near 25. Use Release builds.
set -euo pipefail

rounds=3
seconds=5
conns=256
while getopts "r:s:c:" opt; do
  case $opt in
    r) rounds=$OPTARG ;;
    s) seconds=$OPTARG ;;
    c) conns=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || set -- build/release/bin/vumo-engine
command -v wrk >/dev/null || { echo "wrk is not installed (scripts/setup installs it)" >&2; exit 1; }

one_run() (
  source "$(dirname "$0")/bench_engine.sh"
  start_webhook_engine "$1"
  local tick c0 c1 p0 p1 out
  tick=$(getconf CLK_TCK)
  cpu() { awk '{print $14 + $15}' "/proc/$pid/task/$pid/stat"; }
  proc_cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
  wrk -t4 -c"$conns" -d1s -s "$post" "$base/webhook/deploy" >/dev/null 2>&1
  c0=$(cpu)
  p0=$(proc_cpu)
  out=$(wrk -t4 -c"$conns" -d"${seconds}s" --latency -s "$post" "$base/webhook/deploy" 2>&1)
  c1=$(cpu)
  p1=$(proc_cpu)
  awk -v c0="$c0" -v c1="$c1" -v p0="$p0" -v p1="$p1" -v t="$tick" -v c="$conns" \
      -v load="$(cut -d' ' -f1 /proc/loadavg)" -v e="$1" '
    /requests in/ { n = $1 } /Requests\/sec/ { r = $2 } $1 == "99%" { p = $2 } /Non-2xx/ { bad = $NF }
    END { printf "load %-6s %-40s c=%-4d %9.0f req/s  %.2fx bound  p99 %-9s non-2xx %-4d process %.1f us/req  frame %.1f us/req\n",
                 load, e, c, r, r / (c * 64), p, bad, (p1 - p0) / t * 1e6 / n, (c1 - c0) / t * 1e6 / n }' <<<"$out"
)

declare -A runs
for _ in $(seq 1 "$rounds"); do
  for engine in "$@"; do
    line=$(one_run "$engine")
    echo "$line"
    runs[$engine]+="$line"$'\n'
  done
done
# Medians of each column on its own: bound share, p99, process and frame µs.
for engine in "$@"; do
  grep . <<<"${runs[$engine]}" | awk -v e="$engine" '
    function ms(t) { return t ~ /us$/ ? t / 1000 : t ~ /ms$/ ? t + 0 : t * 1000 }
    function med(a, n,   i, j, x) { for (i = 2; i <= n; i++) { x = a[i]; for (j = i - 1; j > 0 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
                                   return a[int((n + 1) / 2)] }
    { for (i = 1; i <= NF; i++) { if ($i == "req/s") rq[NR] = $(i - 1); if ($i == "bound") b[NR] = $(i - 1) + 0
                                  if ($i == "p99") p[NR] = ms($(i + 1)); if ($i == "process") pc[NR] = $(i + 1); if ($i == "frame") f[NR] = $(i + 1) } }
    END { printf "median %-40s %9.0f req/s  %.2fx bound  p99 %.2f ms  process %.1f us/req  frame %.1f us/req (%d runs)\n",
                 e, med(rq, NR), med(b, NR), med(p, NR), med(pc, NR), med(f, NR), NR }'
done
