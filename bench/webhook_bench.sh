#!/usr/bin/env bash
# Throughput and latency of inbound webhooks under wrk: POST
# {"event":"deploy","ref":"main","n":42} (application/json) to /webhook/deploy,
# which a webhook node without wires accepts (200, with its chain events), and
# to /webhook/nobody, which no node serves (404); both cross to the engine's
# frame and back through the webhook inbox. GET /healthz on the same engine
# beside them; each with 16, 64, 256 and 1024 connections for the given
# seconds after a one-second warm-up, the whole set taken ROUNDS times (3
# unless set) so that a loaded machine weighs on each alike.
#
# The frame bound: one answer per connection per 64 Hz frame (c x 64 a
# second, 16,384 at 256 and 65,536 at 1024). The goal at 256 and 1024
# connections: at least 0.9x the frame bound with p99 within two frames
# (31.25 ms).
#
#   bench/webhook_bench.sh [path/to/vumo-engine] [seconds]
#
# Prints one line per run: route, connections, requests/s, p50 and p99, the
# status lines wrk counted as errors and the engine's CPU µs per answered
# request; then per connection count the medians over the rounds of the
# webhook's requests/s, its share of the frame bound, its p99 and CPU per
# request, and of the paired ratio webhook / healthz (each round's webhook
# run against the /healthz run of the same round). Use a Release build.
set -euo pipefail

engine=${1:-build/release/bin/vumo-engine}
seconds=${2:-10}
rounds=${ROUNDS:-3}
conns_list=${CONNS:-16 64 256 1024}
command -v wrk >/dev/null || { echo "wrk is not installed (scripts/setup installs it)" >&2; exit 1; }
[ -x "$engine" ] || { echo "no engine at $engine (make bench builds build/release)" >&2; exit 1; }

source "$(dirname "$0")/bench_engine.sh"
start_webhook_engine "$engine"
cpu_of=$pid

# Every answer is the dispatcher's verdict (404 "no matching webhook loader"
# for /webhook/nobody), so non-2xx answers there are expected and reported,
# not failures of the run.

declare -A hook_rps hook_p99 hook_cpu pair
for round in $(seq 1 "$rounds"); do
  for c in $conns_list; do
    wrk_run /webhook/deploy "$c" -s "$post" "$base/webhook/deploy"
    hook_rps[$c]+="${rps[/webhook/deploy/$c]} "
    hook_p99[$c]+="${p99s[/webhook/deploy/$c]} "
    hook_cpu[$c]+="${cpus[/webhook/deploy/$c]:-0} "
    wrk_run /webhook/nobody "$c" -s "$post" "$base/webhook/nobody"
    wrk_run /healthz "$c" "$base/healthz"
    pair[$c]+="$(awk -v a="${rps[/webhook/deploy/$c]}" -v b="${rps[/healthz/$c]}" 'BEGIN { printf "%.4f", a / b }') "
  done
done

echo
for c in $conns_list; do
  awk -v c="$c" -v r="$(median "${hook_rps[$c]}")" -v p="$(median "${hook_p99[$c]}")" \
      -v cpu="$(median "${hook_cpu[$c]}")" -v h="$(median "${pair[$c]}")" -v n="$rounds" \
    'BEGIN { printf "webhook c=%s: %.0f req/s %.2fx bound p99 %.2fms cpu %.1f us/req, webhook/healthz %.2f (medians of %d rounds)\n",
                    c, r, r / (c * 64), p, cpu, h, n }'
done
