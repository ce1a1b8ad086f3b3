#!/usr/bin/env bash
# The list routes against /healthz under wrk, after a one-second warm-up:
# GET /api/v1/nodes and /api/v1/agents with the admin key on a board of 100
# agents with 256 connections, and GET /api/v1/wires on a board of 5,000
# agents joined by 5,000 wires with 16 (its answer is put together per call,
# so 256 connections would only time out), each beside GET /healthz of the
# same engine at the same connections.
# The routes are taken in turn, ROUNDS times (2 unless set), so a loaded
# machine weighs on each alike, and each route's ratio is paired round by
# round with that round's /healthz run: the figure is the median of the
# paired ratios. The goal: /api/v1/nodes at least 0.8x /healthz requests/s.
#
#   bench/list_route_bench.sh [path/to/vumo-engine] [seconds]
#
# Prints one line per run (route, connections, requests/s, p50, p99), then
# each route's median paired ratio to /healthz. Use a Release build.
set -euo pipefail

engine=${1:-build/release/bin/vumo-engine}
seconds=${2:-5}
rounds=${ROUNDS:-2}
command -v wrk >/dev/null || { echo "wrk is not installed (scripts/setup installs it)" >&2; exit 1; }
[ -x "$engine" ] || { echo "no engine at $engine (make bench builds build/release)" >&2; exit 1; }

source "$(dirname "$0")/bench_engine.sh"

# One engine per board, each in a subshell of its own (start_engine's trap
# stops it). Prints "ratio ROUTE AGENTS WIRES CONNS R" for every round.
paired_rounds() {
  local agents=$1 wires=$2 c=$3
  shift 3
  (
    WIRES=$wires start_engine "$engine" "$agents"
    for round in $(seq 1 "$rounds"); do
      wrk_run /healthz "$c" "$base/healthz"
      for route in "$@"; do
        wrk_run "$route" "$c" --timeout 10s -H "Authorization: Bearer $key" "$base$route"
        awk -v a="${rps[$route/$c]}" -v b="${rps[/healthz/$c]}" -v r="$route" -v w="$wires" -v n="$agents" -v c="$c" \
          'BEGIN { printf "ratio %s %d %d %d %.4f\n", r, n, w, c, a / b }'
      done
    done
  )
}

{
  paired_rounds 100 0 256 /api/v1/nodes /api/v1/agents
  paired_rounds 5000 5000 16 /api/v1/wires
} | tee /dev/stderr | awk '$1 == "ratio" { k = $2 " " $3 " " $4 " " $5; v[k] = v[k] " " $6 }
  END {
    for (k in v) {
      m = split(substr(v[k], 2), a, " ")
      for (i = 2; i <= m; i++) { x = a[i]; for (j = i - 1; j > 0 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
      med = m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2
      split(k, f, " ")
      printf "list%s/healthz c=%d on %d agents, %d wires: %.4f (median of %d paired rounds)\n", f[1], f[4], f[2], f[3], med, m
    }
  }' | sort
