#!/usr/bin/env bash
# Inbound webhooks of vumo beside a peer that does the same job: Node-RED 4
# with an http-in -> function -> http-response flow. Both take POST
# {"event":"deploy","ref":"main","n":42} (application/json) at
# /webhook/deploy: vumo on a webhook node without wires (200 "accepted" once
# its chain events are on disk), Node-RED through a function that reads the
# event and answers 200 "accepted". wrk -t4 drives them alternately (vumo,
# then Node-RED) with 16, 64, 256 and then 1024 connections for the given
# seconds each, after a one-second warm-up of each run, and the whole round
# runs ROUNDS times (3 unless set); each side's process CPU per answered
# request is read from /proc around its runs.
#
#   bench/webhook_peer.sh [path/to/vumo-engine] [seconds]
#
# Node-RED is installed from npm into a scratch folder under $TMPDIR (or
# taken from NODE_RED, the path of an installed node-red command). When npm
# is missing or cannot reach its registry, or the install fails, the run
# says so on one line starting "skipping Node-RED:" and measures vumo alone.
# Prints every run's requests/s, p50, p99 and CPU per request, then per
# connection count the two side by side (requests/s, p50, p99 and CPU per
# request each the median over the same rounds) and vumo's ratio, the median
# of the rounds' paired ratios; the goal at 256 connections is vumo at 4x
# Node-RED or more. Use a Release build.
set -euo pipefail

engine=${1:-build/release/bin/vumo-engine}
seconds=${2:-10}
command -v wrk >/dev/null || { echo "wrk is not installed (scripts/setup installs it)" >&2; exit 1; }
[ -x "$engine" ] || { echo "no engine at $engine (make bench builds build/release)" >&2; exit 1; }
source "$(dirname "$0")/bench_engine.sh"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vumo-webhook-peer-XXXXXX")
nr_pid=
cleanup() {
  if [ -n "$nr_pid" ]; then kill "$nr_pid" 2>/dev/null || true; wait "$nr_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
  if [ -n "${pid:-}" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  [ -z "${data:-}" ] || rm -rf "$data"
}
trap cleanup EXIT

# ---- Node-RED: installed, configured and started, or a reason why not ------
skip=
install_node_red() {
  if [ -n "${NODE_RED:-}" ]; then
    [ -x "$NODE_RED" ] || { skip="NODE_RED=$NODE_RED is not an executable"; return; }
    node_red=$NODE_RED
    return
  fi
  command -v npm >/dev/null || { skip="npm is not installed"; return; }
  command -v node >/dev/null || { skip="node is not installed"; return; }
  local registry
  registry=$(npm config get registry 2>/dev/null || echo "its registry")
  timeout 30 npm ping >"$scratch/npm-ping.log" 2>&1 || { skip="npm cannot reach $registry"; return; }
  echo "installing Node-RED 4 from $registry into $scratch/node-red ..."
  if ! timeout 600 npm install --prefix "$scratch/node-red" --no-audit --no-fund --no-save --loglevel=error \
    node-red@4 >"$scratch/npm-install.log" 2>&1; then
    skip="npm install node-red@4 failed ($(tail -n 1 "$scratch/npm-install.log"))"
    return
  fi
  node_red=$scratch/node-red/node_modules/.bin/node-red
  [ -x "$node_red" ] || skip="the install left no node-red command"
}

start_node_red() {
  local dir=$scratch/user
  mkdir -p "$dir"
  nr_port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  # No editor, no credentials file, loopback only, quiet logs: the flow is
  # all that runs.
  cat >"$dir/settings.js" <<JS
module.exports = {
  uiHost: "127.0.0.1",
  uiPort: $nr_port,
  httpAdminRoot: false,
  flowFile: "flows.json",
  credentialSecret: false,
  logging: { console: { level: "warn", metrics: false, audit: false } },
};
JS
  cat >"$dir/flows.json" <<'JSON'
[
  {"id": "tab", "type": "tab", "label": "webhook"},
  {"id": "in", "type": "http in", "z": "tab", "url": "/webhook/deploy", "method": "post", "wires": [["fn"]]},
  {"id": "fn", "type": "function", "z": "tab", "name": "accept",
   "func": "if (!msg.payload || typeof msg.payload.event !== 'string') { msg.statusCode = 400; msg.payload = 'bad event'; return msg; }\nmsg.statusCode = 200;\nmsg.payload = 'accepted';\nreturn msg;",
   "outputs": 1, "wires": [["out"]]},
  {"id": "out", "type": "http response", "z": "tab", "statusCode": "", "headers": {}, "wires": []}
]
JSON
  "$node_red" --userDir "$dir" --settings "$dir/settings.js" >"$scratch/node-red.out" 2>&1 &
  nr_pid=$!
  nr_base="http://127.0.0.1:$nr_port"
  local answer
  for _ in $(seq 1 300); do
    answer=$(curl -s -X POST -H 'Content-Type: application/json' -d '{"event":"deploy"}' "$nr_base/webhook/deploy" || true)
    [ "$answer" = "accepted" ] && return
    kill -0 "$nr_pid" 2>/dev/null || break
    sleep 0.1
  done
  skip="Node-RED did not serve its flow ($(tail -n 1 "$scratch/node-red.out"))"
}

# ---- vumo on the webhook bench's board, then Node-RED --------------------------
start_webhook_engine "$engine"
# start_engine's own trap would leave Node-RED and the scratch folder behind.
trap cleanup EXIT

install_node_red
[ -n "$skip" ] || start_node_red
if [ -n "$skip" ]; then
  echo "skipping Node-RED: $skip; measuring vumo alone"
fi

conns_list=${CONNS:-16 64 256 1024}
rounds=${ROUNDS:-3}
for round in $(seq 1 "$rounds"); do
  for c in $conns_list; do
    cpu_of=$pid wrk_run "vumo#$round" "$c" -s "$post" "$base/webhook/deploy"
    [ -n "$skip" ] || cpu_of=$nr_pid wrk_run "node-red#$round" "$c" -s "$post" "$nr_base/webhook/deploy"
  done
done

# One side's figures at one connection count, each the median over the
# rounds: "RATE (P50ms / P99ms, CPU us)".
side() {
  local name=$1 c=$2 r= p50= p99= cpu=
  for round in $(seq 1 "$rounds"); do
    r+="${rps[$name#$round/$c]} "
    p50+="${p50s[$name#$round/$c]} "
    p99+="${p99s[$name#$round/$c]} "
    cpu+="${cpus[$name#$round/$c]:-} "
  done
  awk -v r="$(median "$r")" -v a="$(median "$p50")" -v b="$(median "$p99")" -v cpu="$(median "$cpu")" \
    'BEGIN { printf "%.0f (%.2fms / %.2fms, %.1f us)", r, a, b, cpu }'
}

echo
printf '%-6s %-40s %-40s %s\n' "conns" "vumo req/s (p50 / p99, cpu/req)" "Node-RED req/s (p50 / p99, cpu/req)" "vumo / Node-RED"
for c in $conns_list; do
  vl=$(side vumo "$c")
  if [ -n "$skip" ]; then
    printf 'c=%-4s %-40s %-40s %s\n' "$c" "$vl" "skipped" "-"
    continue
  fi
  nl=$(side node-red "$c")
  # Paired round by round: each round's vumo run against the Node-RED run
  # right after it.
  pairs=
  for round in $(seq 1 "$rounds"); do
    pairs+="$(awk -v a="${rps[vumo#$round/$c]}" -v b="${rps[node-red#$round/$c]}" 'BEGIN { printf "%.4f", (b > 0 ? a / b : 0) }') "
  done
  ratio=$(awk -v m="$(median "$pairs")" 'BEGIN { printf "%.2fx", m }')
  goal=
  if [ "$c" = 256 ]; then
    goal=$(awk -v m="${ratio%x}" 'BEGIN { print (m >= 4 ? "  (goal >= 4x: met)" : "  (goal >= 4x: NOT met)") }')
  fi
  printf 'c=%-4s %-40s %-40s %s%s\n' "$c" "$vl" "$nl" "$ratio" "$goal"
done
echo "(each figure the median of $rounds rounds; the ratio the median of the rounds' paired ratios)"
