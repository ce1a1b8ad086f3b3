#!/usr/bin/env bash
# The list routes against /healthz under wrk, after a one-second warm-up,
# with the admin key, each beside GET /healthz of the same engine at the
# same connections:
#   - /api/v1/nodes and /api/v1/agents on a board of 100 agents, 256
#     connections;
#   - /api/v1/nodes and /api/v1/wires on a board of 5,000 agents joined by
#     5,000 wires, 64 connections, the wires' rate also paired with the
#     nodes' (the goal: at least half of it);
#   - /api/v1/agents and /api/v1/nodes on 10,000 agents, 32 connections, the
#     agents also as a poller asks again (If-None-Match with the ETag the
#     list answered: 304, no body; shown as "#304") and compressed
#     (Accept-Encoding: gzip; "#gzip"): the HTTP figures beside the
#     in-process list answer.
# Each board has a connection count of its own, so that a run's line names
# its board. The routes are taken in turn, ROUNDS times (3 unless set), so a loaded
# machine weighs on each alike, and each route's ratio is paired round by
# round with that round's /healthz run: the figure is the median of the
# paired ratios. The goal: /api/v1/nodes at least 0.8x /healthz requests/s.
#
#   bench/list_route_bench.sh [path/to/vumo-engine] [seconds]
#
# Prints one line per run (route, connections, requests/s, p50, p99, the
# engine's CPU per answer), then each route's median paired ratio to
# /healthz, and the wires' to the nodes'. Use a Release build.
set -euo pipefail

engine=${1:-build/release/bin/vumo-engine}
seconds=${2:-5}
rounds=${ROUNDS:-3}
command -v wrk >/dev/null || { echo "wrk is not installed (scripts/setup installs it)" >&2; exit 1; }
[ -x "$engine" ] || { echo "no engine at $engine (make bench builds build/release)" >&2; exit 1; }

source "$(dirname "$0")/bench_engine.sh"

# One engine per board, each in a subshell of its own (start_engine's trap
# stops it). A route "PATH#304" asks with the ETag PATH answered, "PATH#gzip"
# takes gzip. Prints "ratio ROUTE AGENTS WIRES CONNS R" for every round, and
# "versus /api/v1/wires AGENTS WIRES CONNS R" (wires over nodes) when both ran.
paired_rounds() {
  local agents=$1 wires=$2 c=$3
  shift 3
  (
    WIRES=$wires start_engine "$engine" "$agents"
    cpu_of=$pid
    for round in $(seq 1 "$rounds"); do
      wrk_run /healthz "$c" "$base/healthz"
      for route in "$@"; do
        local path=${route%%#*} extra=()
        case $route in
          *#304)
            local tag
            tag=$(curl -s -D - -o /dev/null -H "Authorization: Bearer $key" "$base$path" |
              awk 'tolower($1) == "etag:" { sub(/\r$/, "", $2); print $2 }')
            extra=(-H "If-None-Match: $tag")
            ;;
          *#gzip) extra=(-H "Accept-Encoding: gzip") ;;
        esac
        wrk_run "$route" "$c" --timeout 10s -H "Authorization: Bearer $key" "${extra[@]}" "$base$path"
        awk -v a="${rps[$route/$c]}" -v b="${rps[/healthz/$c]}" -v r="$route" -v w="$wires" -v n="$agents" -v c="$c" \
          'BEGIN { printf "ratio %s %d %d %d %.4f\n", r, n, w, c, a / b }'
      done
      if [ -n "${rps[/api/v1/wires/$c]:-}" ] && [ -n "${rps[/api/v1/nodes/$c]:-}" ]; then
        awk -v a="${rps[/api/v1/wires/$c]}" -v b="${rps[/api/v1/nodes/$c]}" -v w="$wires" -v n="$agents" -v c="$c" \
          'BEGIN { printf "versus /api/v1/wires %d %d %d %.4f\n", n, w, c, a / b }'
      fi
    done
  )
}

{
  paired_rounds 100 0 256 /api/v1/nodes /api/v1/agents
  paired_rounds 5000 5000 64 /api/v1/nodes /api/v1/wires
  paired_rounds 10000 0 32 /api/v1/agents '/api/v1/agents#304' '/api/v1/agents#gzip' /api/v1/nodes
} | tee /dev/stderr | awk '$1 == "ratio" || $1 == "versus" { k = $1 " " $2 " " $3 " " $4 " " $5; v[k] = v[k] " " $6 }
  END {
    for (k in v) {
      m = split(substr(v[k], 2), a, " ")
      for (i = 2; i <= m; i++) { x = a[i]; for (j = i - 1; j > 0 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
      med = m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2
      split(k, f, " ")
      if (f[1] == "ratio")
        printf "list%s/healthz c=%d on %d agents, %d wires: %.4f (median of %d paired rounds)\n", f[2], f[5], f[3], f[4], med, m
      else
        printf "list%s/nodes c=%d on %d agents, %d wires: %.4f (median of %d paired rounds)\n", f[2], f[5], f[3], f[4], med, m
    }
  }' | sort
