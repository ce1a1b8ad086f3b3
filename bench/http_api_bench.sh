#!/usr/bin/env bash
# Throughput and latency of the engine's HTTP API under wrk: /healthz (no
# credentials, no locks) and /api/v1/me with the admin key (bearer parsing and
# the key's digest check), each with 64 and 256 connections for 10 seconds.
#
#   bench/http_api_bench.sh [path/to/vumo-engine] [seconds]
#
# Prints one line per run: route, connections, requests/s, p50 and p99, then
# the ratio of /api/v1/me to /healthz requests/s. Use a Release build.
set -euo pipefail

engine=${1:-build/release/bin/vumo-engine}
seconds=${2:-10}
command -v wrk >/dev/null || { echo "wrk is not installed (scripts/setup installs it)" >&2; exit 1; }
[ -x "$engine" ] || { echo "no engine at $engine (make bench builds build/release)" >&2; exit 1; }

source "$(dirname "$0")/bench_engine.sh"
start_engine "$engine"

for c in 64 256; do
  wrk_run /healthz "$c" "$base/healthz"
  wrk_run /api/v1/me "$c" -H "Authorization: Bearer $key" "$base/api/v1/me"
done
for c in 64 256; do
  awk -v a="${rps[/api/v1/me/$c]}" -v b="${rps[/healthz/$c]}" -v c="$c" \
    'BEGIN { printf "me/healthz c=%s: %.2f\n", c, a / b }'
done
