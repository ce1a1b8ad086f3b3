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

data=$(mktemp -d)
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
key="bench-admin-key-0123456789abcdef"
VUMO_DATA_DIR="$data" JAXO_DATA_DIR="$data" VUMO_API_KEY="$key" VUMO_WEBHOOK_BIND="127.0.0.1:$port" \
  VUMO_LOG_DIR="$data/logs" "$engine" >"$data/engine.out" 2>"$data/engine.err" &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$data"' EXIT
base="http://127.0.0.1:$port"
for _ in $(seq 1 300); do
  [ "$(curl -s "$base/healthz" || true)" = "ok" ] && break
  sleep 0.1
done
[ "$(curl -s "$base/healthz" || true)" = "ok" ] || { echo "engine did not become ready" >&2; cat "$data/engine.err" >&2; exit 1; }

declare -A rps
run() {  # route connections [header]
  local route=$1 conns=$2 out
  if [ $# -gt 2 ]; then
    out=$(wrk -t4 -c"$conns" -d"${seconds}s" --latency -H "$3" "$base$route")
  else
    out=$(wrk -t4 -c"$conns" -d"${seconds}s" --latency "$base$route")
  fi
  local r p50 p99
  r=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p50=$(awk '$1=="50%" {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  rps["$route/$conns"]=$r
  printf '%-14s c=%-4s %12s req/s  p50 %-9s p99 %s\n' "$route" "$conns" "$r" "$p50" "$p99"
}
for c in 64 256; do
  run /healthz "$c"
  run /api/v1/me "$c" "Authorization: Bearer $key"
done
for c in 64 256; do
  awk -v a="${rps[/api/v1/me/$c]}" -v b="${rps[/healthz/$c]}" -v c="$c" \
    'BEGIN { printf "me/healthz c=%s: %.2f\n", c, a / b }'
done
