#!/usr/bin/env bash
# The list routes against /healthz under wrk on a board of 100 agents:
# GET /api/v1/nodes and /api/v1/agents with the admin key (the answer put
# together from the text published with the list) beside GET /healthz, each
# with 256 connections, taken in turn twice so a loaded machine weighs on
# each alike. The goal: each list route at least 0.8x /healthz requests/s.
#
#   bench/list_route_bench.sh [path/to/vumo-engine] [seconds]
#
# Prints one line per run (route, connections, requests/s, p50, p99), then
# each route's best requests/s as a ratio to /healthz's best. Use a Release
# build.
set -euo pipefail

engine=${1:-build/release/bin/vumo-engine}
seconds=${2:-5}
command -v wrk >/dev/null || { echo "wrk is not installed (scripts/setup installs it)" >&2; exit 1; }
[ -x "$engine" ] || { echo "no engine at $engine (make bench builds build/release)" >&2; exit 1; }

source "$(dirname "$0")/bench_engine.sh"
start_engine "$engine" 100

declare -A best
for round in 1 2; do
  for route in /healthz /api/v1/nodes /api/v1/agents; do
    wrk_run "$route" 256 -H "Authorization: Bearer $key" "$base$route"
    r=${rps[$route/256]}
    awk -v a="$r" -v b="${best[$route]:-0}" 'BEGIN { exit !(a > b) }' && best[$route]=$r
  done
done
for route in /api/v1/nodes /api/v1/agents; do
  awk -v a="${best[$route]}" -v b="${best[/healthz]}" -v r="$route" 'BEGIN { printf "list%s/healthz c=256: %.2f\n", r, a / b }'
done
