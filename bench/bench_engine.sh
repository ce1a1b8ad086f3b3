# Shared by the HTTP API benchmarks (sourced, not run): starts an engine over
# a fresh data directory, optionally with a board of agents, mints their
# capability tokens and runs wrk.
#
#   start_engine ENGINE [AGENTS] sets data, pid, base and key; stops the
#                                engine and removes data on exit; ENGINE_ENV
#                                (VAR=value words) adds to its environment;
#                                WIRES adds that many Comms wires between the
#                                agents; BOARD (a snapshot.toml) is the board
#                                instead
#   start_webhook_engine ENGINE  start_engine on a board of one webhook node
#                                serving POST /webhook/deploy (no wires), and
#                                sets post to a wrk script that posts
#                                {"event":"deploy","ref":"main","n":42}
#   launch_engine ENGINE         (again) starts ENGINE over $data with the
#                                environment start_engine gave it and waits
#                                for /healthz ok; READY_POLL_SECONDS (0.1
#                                unless set) is how often it asks, READY_POLLS
#                                how many times
#   mint_tokens COUNT FILE       one "cap_" token a line for agent-0000..
#   median "FIGURES"             the median of space-separated figures (times
#                                with their unit, us, ms or s, in ms): the
#                                middle one, or the mean of the middle two
#   wrk_run NAME CONNS ARGS...   wrk for $seconds with ARGS (options, then the
#                                URL), after an untimed warm-up of $WARMUP
#                                seconds (1 unless set; 0 skips it) on the same
#                                connections; prints requests/s, p50, p99 and
#                                non-2xx answers, and keeps requests/s in
#                                rps[NAME/CONNS] and the latencies in p50s[...]
#                                and p99s[...]. With cpu_of set to a pid, also
#                                that process's CPU µs per answered request
#                                (cpus[...])

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
key="bench-admin-key-0123456789abcdef"

start_engine() {
  local engine=$1 agents=${2:-0}
  [ -x "$engine" ] || { echo "no engine at $engine (build a Release tree first)" >&2; exit 1; }
  data=$(mktemp -d)
  if [ "$agents" -gt 0 ]; then /usr/bin/python3 "$bench_dir/agent_board.py" "$agents" "$data/snapshot.toml" "${WIRES:-0}"; fi
  if [ -n "${BOARD:-}" ]; then cp "$BOARD" "$data/snapshot.toml"; fi
  engine_port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$data"' EXIT
  launch_engine "$engine"
  [ "$agents" -gt 0 ] || return 0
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

# Starts ENGINE over $data on $engine_port (the environment start_engine
# gives it) and waits for /healthz to answer ok; sets pid and base.
launch_engine() {
  local engine=$1
  # Unset, not empty: an empty JAXO_DATA_DIR would still win over
  # VUMO_DATA_DIR and put the engine in the user's own data directory.
  # Every listener on a port of its own (the link and the relay on any free
  # one, as nothing here dials them), so a bench never meets another engine
  # on the fixed defaults.
  env -u JAXO_DATA_DIR -u VUMO_SNAPSHOT -u VUMO_EVENTS -u VUMO_AUTH_OPEN_SIGNUP -u JAXO_SSO -u VUMO_OWNER_EMAIL \
    VUMO_DATA_DIR="$data" VUMO_API_KEY="$key" VUMO_WEBHOOK_BIND="127.0.0.1:$engine_port" VUMO_LOG_DIR="$data/logs" \
    VUMO_ENGINE_BIND="127.0.0.1:0" JAXO_COMMS_BIND="127.0.0.1:0" \
    ${ENGINE_ENV:-} "$engine" >>"$data/engine.out" 2>>"$data/engine.err" &
  pid=$!
  base="http://127.0.0.1:$engine_port"
  for _ in $(seq 1 "${READY_POLLS:-600}"); do
    [ "$(curl -s "$base/healthz" || true)" = "ok" ] && return
    sleep "${READY_POLL_SECONDS:-0.1}"
  done
  echo "engine did not become ready" >&2
  tail -n 40 "$data/engine.err" >&2
  exit 1
}

start_webhook_engine() {
  local board
  board=$(mktemp)
  cat >"$board" <<'TOML'
[[agents]]
id = "deploy"
name = "deploy"
gx = 0
gy = 0
width = 1
height = 1
system_prompt = ""
projects = []
template_id = "builtin-loop"

[[webhook_loaders]]
node_id = "deploy"
path = "deploy"
methods = ["Post"]
orientation = "Right"
enabled = true
TOML
  BOARD="$board" ENGINE_ENV="JAXO_COMMS=0 ${ENGINE_ENV:-}" start_engine "$1"
  rm -f "$board"
  post="$data/post.lua"
  cat >"$post" <<'LUA'
wrk.method = "POST"
wrk.body = '{"event":"deploy","ref":"main","n":42}'
wrk.headers["Content-Type"] = "application/json"
LUA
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

median() {
  tr ' ' '\n' <<<"$1" | grep . | awk '
    { v = $1; if (v ~ /us$/) v = v / 1000; else if (v ~ /ms$/) v = v + 0; else if (v ~ /s$/) v = v * 1000; a[NR] = v + 0 }
    END { for (i = 2; i <= NR; i++) { x = a[i]; for (j = i - 1; j > 0 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
          print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) }'
}

# utime + stime of a process, in clock ticks.
proc_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

declare -A rps p50s p99s cpus
wrk_run() {
  local name=$1 conns=$2 out
  shift 2
  if [ "${WARMUP:-1}" != 0 ]; then wrk -t4 -c"$conns" -d"${WARMUP:-1}s" "$@" >/dev/null 2>&1 || true; fi
  local t0= t1=
  [ -z "${cpu_of:-}" ] || t0=$(proc_ticks "$cpu_of")
  out=$(wrk -t4 -c"$conns" -d"${seconds}s" --latency "$@")
  [ -z "${cpu_of:-}" ] || t1=$(proc_ticks "$cpu_of")
  local r p50 p99 bad n cpu=
  r=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p50=$(awk '$1=="50%" {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  bad=$(awk '/Non-2xx/ {print $NF}' <<<"$out")
  n=$(awk '/requests in/ {print $1}' <<<"$out")
  if [ -n "$t0" ] && [ -n "$t1" ] && [ "${n:-0}" -gt 0 ]; then
    cpu=$(awk -v a="$t0" -v b="$t1" -v t="$(getconf CLK_TCK)" -v n="$n" 'BEGIN { printf "%.1f", (b - a) / t * 1e6 / n }')
  fi
  rps["$name/$conns"]=$r
  p50s["$name/$conns"]=$p50
  p99s["$name/$conns"]=$p99
  cpus["$name/$conns"]=$cpu
  printf '%-22s c=%-4s %12s req/s  p50 %-9s p99 %-9s non-2xx %s%s\n' "$name" "$conns" "$r" "$p50" "$p99" "${bad:-0}" \
    "${cpu:+  cpu $cpu us/req}"
  grep "Socket errors" <<<"$out" || true
}
