# Shared by the account and agent-endpoint benchmarks (sourced, not run):
# starts an engine over a fresh data directory with a board of agents, and
# mints their capability tokens.
#
#   start_engine ENGINE AGENTS   sets data, pid, base and key; stops the
#                                engine and removes data on exit
#   mint_tokens COUNT FILE       one "cap_" token a line for agent-0000..

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
key="bench-admin-key-0123456789abcdef"

start_engine() {
  local engine=$1 agents=$2
  [ -x "$engine" ] || { echo "no engine at $engine (build a Release tree first)" >&2; exit 1; }
  data=$(mktemp -d)
  /usr/bin/python3 "$bench_dir/agent_board.py" "$agents" "$data/snapshot.toml"
  local port
  port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  # Unset, not empty: an empty JAXO_DATA_DIR would still win over
  # VUMO_DATA_DIR and put the engine in the user's own data directory.
  env -u JAXO_DATA_DIR -u VUMO_SNAPSHOT -u VUMO_EVENTS -u VUMO_AUTH_OPEN_SIGNUP -u JAXO_SSO -u VUMO_OWNER_EMAIL \
    VUMO_DATA_DIR="$data" VUMO_API_KEY="$key" VUMO_WEBHOOK_BIND="127.0.0.1:$port" VUMO_LOG_DIR="$data/logs" \
    "$engine" >"$data/engine.out" 2>"$data/engine.err" &
  pid=$!
  trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$data"' EXIT
  base="http://127.0.0.1:$port"
  for _ in $(seq 1 600); do
    [ "$(curl -s "$base/healthz" || true)" = "ok" ] && break
    sleep 0.1
  done
  [ "$(curl -s "$base/healthz" || true)" = "ok" ] || { echo "engine did not become ready" >&2; cat "$data/engine.err" >&2; exit 1; }
  # The board's agents are published after the first frames.
  local last listed
  last="\"agent-$(printf %04d $((agents - 1)))\""
  for _ in $(seq 1 300); do
    listed=$(curl -s -H "Authorization: Bearer $key" "$base/api/v1/agents" || true)
    [[ "$listed" == *"$last"* ]] && return
    sleep 0.1
  done
  echo "the engine did not publish its $agents agents" >&2
  tail -n 20 "$data/engine.err" >&2
  exit 1
}

mint_tokens() {
  /usr/bin/python3 - "$base" "$key" "$1" >"$2" <<'PY'
import http.client, json, sys, urllib.parse
base, key, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
url = urllib.parse.urlsplit(base)
conn = http.client.HTTPConnection(url.hostname, url.port, timeout=30)
for i in range(count):
    conn.request("POST", "/api/v1/cap/token", body=json.dumps({"agent": f"agent-{i:04d}"}),
                 headers={"Authorization": "Bearer " + key, "Content-Type": "application/json"})
    resp = conn.getresponse()
    body = resp.read()
    if resp.status != 200:
        raise SystemExit(f"minting for agent-{i:04d} answered {resp.status}: {body!r}")
    print(json.loads(body)["token"])
PY
}
