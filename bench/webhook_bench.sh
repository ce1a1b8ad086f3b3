#!/usr/bin/env bash
# Throughput and latency of inbound webhooks under wrk: POST
# {"event":"deploy","ref":"main","n":42} (application/json) to /webhook/deploy,
# which a webhook node without wires accepts (200, with its chain events), and
# to /webhook/nobody, which no node serves (404); both cross to the engine's
# frame and back through the webhook inbox. GET /healthz on the same engine in
# the same run for comparison; each with 64 and 256 connections for 10 seconds.
# The goal at 256 connections: at least 0.9x the frame bound (one answer per
# connection per 64 Hz frame, 256 x 64 = 16,384 a second), so 14,746 accepted
# webhooks a second, with p99 within two frames (31.25 ms).
#
#   bench/webhook_bench.sh [path/to/vumo-engine] [seconds]
#
# Prints one line per run: route, connections, requests/s, p50 and p99, the
# status lines wrk counted as errors, then the ratio of webhook to /healthz
# requests/s. Use a Release build.
set -euo pipefail

engine=${1:-build/release/bin/vumo-engine}
seconds=${2:-10}
command -v wrk >/dev/null || { echo "wrk is not installed (scripts/setup installs it)" >&2; exit 1; }
[ -x "$engine" ] || { echo "no engine at $engine (make bench builds build/release)" >&2; exit 1; }

source "$(dirname "$0")/bench_engine.sh"
start_webhook_engine "$engine"

# Every answer is the dispatcher's verdict (404 "no matching webhook loader"
# for /webhook/nobody), so non-2xx answers there are expected and reported,
# not failures of the run.

for c in 64 256; do
  wrk_run /webhook/deploy "$c" -s "$post" "$base/webhook/deploy"
  wrk_run /webhook/nobody "$c" -s "$post" "$base/webhook/nobody"
  wrk_run /healthz "$c" "$base/healthz"
done
for c in 64 256; do
  awk -v a="${rps[/webhook/deploy/$c]}" -v b="${rps[/healthz/$c]}" -v c="$c" \
    'BEGIN { printf "webhook/healthz c=%s: %.2f\n", c, a / b }'
done
