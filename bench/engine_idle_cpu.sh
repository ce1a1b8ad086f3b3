#!/usr/bin/env bash
# The engine's CPU at rest: on an empty board and on a board of AGENTS agents
# (10,000 unless set), nothing asked of it, each over SECONDS (10 unless
# set) after SETTLE seconds (5 unless set) of quiet once the board is
# listed. ROUNDS rounds (3 unless set) alternate the two boards; the figure
# is each board's median share of one core, from /proc (user + system time
# of the process). With PERF=1 and perf on PATH, the large board's last
# round also records where the time went (perf report --stdio, top lines).
#
#   bench/engine_idle_cpu.sh [path/to/vumo-engine] [agents]
#
# Prints one line per round and board, then
#   "idle cpu: empty X% of a core, AGENTS agents Y% (median of N rounds)".
set -euo pipefail

engine=${1:-build/release/bin/vumo-engine}
agents=${2:-10000}
seconds=${SECONDS_IDLE:-10}
settle=${SETTLE:-5}
rounds=${ROUNDS:-3}
[ -x "$engine" ] || { echo "no engine at $engine" >&2; exit 1; }
source "$(dirname "$0")/bench_engine.sh"

# One board's share of a core, in a subshell of its own (start_engine's
# trap stops the engine).
idle_share() {
  local n=$1 record=$2
  (
    start_engine "$engine" "$n"
    sleep "$settle"
    local t0 t1
    if [ "$record" = 1 ]; then
      perf record -q -g -p "$pid" -o "$data/perf.data" -- sleep "$seconds" >/dev/null 2>&1 &
      local rec=$!
    fi
    t0=$(proc_ticks "$pid")
    sleep "$seconds"
    t1=$(proc_ticks "$pid")
    if [ "$record" = 1 ]; then
      wait "$rec" || true
      perf report -q --stdio --no-children -i "$data/perf.data" --percent-limit 2 2>/dev/null | grep -v '^$' |
        grep '%' | head -n 25 >&2 || true
    fi
    awk -v a="$t0" -v b="$t1" -v t="$(getconf CLK_TCK)" -v s="$seconds" 'BEGIN { printf "%.2f\n", (b - a) / t / s * 100 }'
  )
}

empty=()
large=()
for round in $(seq 1 "$rounds"); do
  record=0
  if [ "${PERF:-0}" = 1 ] && [ "$round" = "$rounds" ] && command -v perf >/dev/null; then record=1; fi
  e=$(idle_share 0 0)
  l=$(idle_share "$agents" "$record")
  printf 'round %d: empty %s%%, %d agents %s%%\n' "$round" "$e" "$agents" "$l"
  empty+=("$e")
  large+=("$l")
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf 'idle cpu: empty %s%% of a core, %d agents %s%% (median of %d rounds)\n' "$(median "${empty[@]}")" "$agents" \
  "$(median "${large[@]}")" "$rounds"
