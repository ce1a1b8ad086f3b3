#!/usr/bin/env bash
# The list answers over HTTP on a board of 10,000 agents that changes: the
# first GET /api/v1/agents once the engine answers /healthz (the whole list
# built and written for the first time), then rounds of one placement
# (POST /api/v1/place, a context node on a free cell) each followed by the
# first GET /api/v1/nodes that lists the new node, beside a GET of the same
# list unchanged right after it, in the same round. Goal: the answer after a
# placement <= 2 ms.
#
#   bench/list_change_http.sh [path/to/vumo-engine] [rounds]
#
# Prints one row per figure (median over the rounds, and the worst), then the
# load average. Use a Release build.
set -euo pipefail

engine=${1:-build/release/bin/vumo-engine}
rounds=${2:-30}
[ -x "$engine" ] || { echo "no engine at $engine (make bench builds build/release)" >&2; exit 1; }

source "$(dirname "$0")/bench_engine.sh"
board=$(mktemp)
/usr/bin/python3 "$bench_dir/agent_board.py" 10000 "$board"
BOARD="$board" start_engine "$engine"
rm -f "$board"
/usr/bin/python3 "$bench_dir/list_change_http.py" "$base" "$key" 10000 "$rounds"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
