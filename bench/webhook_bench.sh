#!/usr/bin/env bash
# Throughput and latency of inbound webhooks under wrk: POST
# {"event":"deploy","ref":"main","n":42} (application/json) to /webhook/deploy,
# which crosses to the engine's frame and back through the webhook inbox, and
# GET /healthz on the same engine in the same run for comparison; each with 64
# and 256 connections for 10 seconds.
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

data=$(mktemp -d)
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
key="bench-admin-key-0123456789abcdef"
VUMO_DATA_DIR="$data" JAXO_DATA_DIR="$data" VUMO_API_KEY="$key" VUMO_WEBHOOK_BIND="127.0.0.1:$port" JAXO_COMMS=0 \
  VUMO_LOG_DIR="$data/logs" "$engine" >"$data/engine.out" 2>"$data/engine.err" &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$data"' EXIT
base="http://127.0.0.1:$port"
for _ in $(seq 1 300); do
  [ "$(curl -s "$base/healthz" || true)" = "ok" ] && break
  sleep 0.1
done
[ "$(curl -s "$base/healthz" || true)" = "ok" ] || { echo "engine did not become ready" >&2; cat "$data/engine.err" >&2; exit 1; }

# wrk posts the body with this script; every answer is the dispatcher's
# verdict (404 "no matching webhook loader" while no loader serves the path),
# so non-2xx answers are expected and reported, not failures of the run.
post="$data/post.lua"
cat >"$post" <<'LUA'
wrk.method = "POST"
wrk.body = '{"event":"deploy","ref":"main","n":42}'
wrk.headers["Content-Type"] = "application/json"
LUA

declare -A rps
run() {  # name route connections [wrk options...]
  local name=$1 route=$2 conns=$3 out
  shift 3
  out=$(wrk -t4 -c"$conns" -d"${seconds}s" --latency "$@" "$base$route")
  local r p50 p99 non2xx
  r=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p50=$(awk '$1=="50%" {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  non2xx=$(awk '/Non-2xx or 3xx responses/ {print $5}' <<<"$out")
  rps["$name/$conns"]=$r
  printf '%-16s c=%-4s %12s req/s  p50 %-9s p99 %-9s non-2xx %s\n' "$name" "$conns" "$r" "$p50" "$p99" "${non2xx:-0}"
}
for c in 64 256; do
  run /webhook/deploy /webhook/deploy "$c" -s "$post"
  run /healthz /healthz "$c"
done
for c in 64 256; do
  awk -v a="${rps[/webhook/deploy/$c]}" -v b="${rps[/healthz/$c]}" -v c="$c" \
    'BEGIN { printf "webhook/healthz c=%s: %.2f\n", c, a / b }'
done
