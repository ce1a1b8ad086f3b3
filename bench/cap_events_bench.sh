#!/usr/bin/env bash
# Agent event streams under load: 1,000 agents each hold GET /cap/v1/events
# open while GET /healthz is driven at 5,000 requests/s for 30 s (a paced
# python load, since wrk has no rate option; only wrk2 has). Passes when no
# request fails, every stream stays open and every stream hears one ping per
# 15 s it was open.
#
#   bench/cap_events_bench.sh [path/to/vumo-engine] [streams] [rate] [seconds] [load processes]
#
# Prints the load's rate and latency, the pings received and PASS or FAIL.
# Use a Release build.
set -euo pipefail

engine=${1:-build/release/bin/vumo-engine}
streams=${2:-1000}
rate=${3:-5000}
seconds=${4:-30}
processes=${5:-8}
source "$(dirname "$0")/bench_engine.sh"

# Each stream is a descriptor here and one in the engine.
ulimit -n "$(ulimit -Hn)"
[ "$(ulimit -n)" -gt $((streams + 256)) ] || { echo "ulimit -n $(ulimit -n) is too low for $streams streams" >&2; exit 1; }

start_engine "$engine" "$streams"
mint_tokens "$streams" "$data/tokens"
/usr/bin/python3 "$bench_dir/cap_events_load.py" "$base" "$data/tokens" "$rate" "$seconds" "$processes"
