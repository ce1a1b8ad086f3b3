#!/usr/bin/env bash
# Restart time against the chain's length: one webhook node fed by wrk at
# $CONNS connections (256 unless set) grows the chain; at each size the
# engine is stopped with SIGTERM (its snapshot then current) and started
# again, timed from the start until /healthz answers ok.
#
#   bench/chain_restart_bench.sh [path/to/vumo-engine] [sizes in MB]
#
# The sizes default to "300 650 1100" (the last past 1 GB); the first row is
# the empty chain. Prints one row per size:
#
#   chain MB | events | restart to /healthz ok
#
# and a closing line "chain restart: ..." with the largest restart against
# the empty one; then, with every snapshot removed, the start that rebuilds
# the board from the chain alone ("rebuilt from the chain alone: ..."). The data directory goes with the run; it takes about as
# much disk as the largest size. Use a Release build.
set -euo pipefail

engine=${1:-build/release/bin/vumo-engine}
sizes=${2:-300 650 1100}
conns=${CONNS:-256}
command -v wrk >/dev/null || { echo "wrk is not installed (scripts/setup installs it)" >&2; exit 1; }
[ -x "$engine" ] || { echo "no engine at $engine (make bench builds build/release)" >&2; exit 1; }

source "$(dirname "$0")/bench_engine.sh"
start_webhook_engine "$engine"
chain="$data/events.jsonl"

chain_bytes() { stat -c %s "$chain" 2>/dev/null || echo 0; }

# SIGTERM, then a start timed until /healthz answers ok (asked every 5 ms);
# sets ms. Not in a subshell: launch_engine sets pid for the next stop.
restart() {
  kill -TERM "$pid"
  wait "$pid" || true
  local t0 t1
  t0=$(date +%s%N)
  READY_POLL_SECONDS=0.005 READY_POLLS=60000 ENGINE_ENV="JAXO_COMMS=0 ${ENGINE_ENV:-}" launch_engine "$engine"
  t1=$(date +%s%N)
  ms=$(((t1 - t0) / 1000000))
}

row() {
  local mb events
  mb=$(awk -v b="$(chain_bytes)" 'BEGIN { printf "%.0f", b / 1048576 }')
  events=$(wc -l <"$chain" 2>/dev/null || echo 0)
  printf '%8s | %10s | %6s ms\n' "$mb" "$events" "$ms"
}

printf '%8s | %10s | %s\n' "chain MB" "events" "restart to /healthz ok"
restart
empty=$ms
row
for mb in $sizes; do
  target=$((mb * 1048576))
  while [ "$(chain_bytes)" -lt "$target" ]; do
    wrk -t4 -c"$conns" -d5s -s "$post" "$base/webhook/deploy" >/dev/null 2>&1 || true
  done
  restart
  row
done
last=$ms
awk -v e="$empty" -v l="$last" -v mb="$(awk -v b="$(chain_bytes)" 'BEGIN { printf "%.0f", b / 1048576 }')" \
  'BEGIN { printf "chain restart: %d ms at %d MB, %d ms empty (%.2fx)\n", l, mb, e, (e > 0 ? l / e : 0) }'
# The last start's chain lines, with their times.
grep -E "event chain open|chain replay:|ES world fold OPEN|verified in the background" "$data/engine.err" | tail -n 5 || true

# Then the same chain with every snapshot removed: the board is rebuilt
# from the chain alone.
rm -rf "$data"/snapshot*
restart
events=$(wc -l <"$chain")
awk -v ms="$ms" -v n="$events" \
  'BEGIN { printf "rebuilt from the chain alone: %d ms for %d events (%.0f events/s)\n", ms, n, (ms > 0 ? n * 1000 / ms : 0) }'
