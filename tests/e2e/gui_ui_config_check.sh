#!/bin/bash
# The windowed client's interface settings under a virtual X server: the
# same agent terminal, started from the agent inspector on a real engine
# (the test tree's fake agent, which records its terminal's size), is laid
# out in fewer, larger cells when ui_config.toml asks for a large terminal
# font; the log line that the file was loaded names it. Exits 77 (skipped)
# when a tool it needs is not installed.
set -u
gui=$1
engine=$2
board=$3
fake_agent=$(cd "$(dirname "$0")" && pwd)/fake_agent.py

tools="xdotool import convert python3"
. "$(dirname "$0")/xvfb_support.sh"

key=ui-config-check-admin-key-0123456789
start_engine "$engine" "$key" "$board"

# START is the green text of the agent inspector's header rows.
start_button() {
  import -window root "$work/shot.png" 2>/dev/null || return 1
  convert "$work/shot.png" -depth 8 rgb:"$work/shot.rgb" || return 1
  start_at=$(/usr/bin/python3 - "$work/shot.rgb" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
xs, ys = [], []
for y in range(40, 140):
    for x in range(580, 1275):
        i = (y * 1280 + x) * 3
        if abs(data[i]) <= 24 and abs(data[i + 1] - 204) <= 24 and abs(data[i + 2] - 102) <= 24:
            xs.append(x)
            ys.append(y)
if len(xs) >= 6:
    print((min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2)
PY
)
  [ -n "$start_at" ]
}

# terminal_size <name> [ui_config.toml text]: the "<rows> <cols>" agent-a's
# terminal gets in a client of its own with that settings file.
terminal_size() {
  local home="$work/$1"
  mkdir -p "$home/data" "$home/home" "$home/run"
  chmod 700 "$home/run"
  if [ -n "${2:-}" ]; then printf '%s\n' "$2" >"$home/data/ui_config.toml"; fi
  env -u WAYLAND_DISPLAY -u JAXO_ROUTER_URL -u VUMO_SWARMS_FILE -u VUMO_UPDATE_URL -u ELEVENLABS_API_KEY \
    JAXO_DATA_DIR="$home/data" HOME="$home/home" XDG_RUNTIME_DIR="$home/run" XDG_STATE_HOME="$home/home/.state" \
    VUMO_SKIP_LOGIN=1 VUMO_CONNECT_URL="$base" VUMO_API_KEY="$key" VUMO_AGENT_CMD="$fake_agent" \
    LIBGL_ALWAYS_SOFTWARE=1 "$gui" >"$work/$1.log" 2>&1 &
  gui_pid=$!
  until_true find_window || fail "no window named JAXO ($1)"
  client_log="$work/$1.log"
  arrived() { grep -q '\[NET\] node arrived: .*Alpha' "$client_log"; }
  until_true arrived || fail "the board did not reach the client ($1)"
  focus_settled
  # Alpha covers cells (2, 3) to (4, 5): the camera starts at (120, 120), 64
  # points a cell, below the 36-point top bar.
  click_then_leave 310 410 $panel
  start_at=""
  until_true start_button || fail "no START button in the agent inspector ($1)"
  click_then_leave $start_at $panel
  size_file="$home/data/agents/agent-a/fake-agent.size"
  # The first size is the start size; the panel's own follows once drawn.
  laid_out() { [ -f "$size_file" ] && ! grep -qx '40 100' "$size_file"; }
  until_true laid_out || fail "the terminal was never laid out in the panel ($1: $(cat "$size_file" 2>/dev/null))"
  settled_shot "$1" $panel || fail "the panel never held still ($1)"
  size=$(cat "$size_file")
  kill -TERM "$gui_pid"
  wait "$gui_pid" 2>/dev/null
  gui_pid=""
}

terminal_size stock
read -r rows cols <<<"$size"
# A fresh engine: this one would hand the agent straight back to the next
# client (it holds it for its host's return), with no START to press.
kill "$stub_pid"
wait "$stub_pid" 2>/dev/null
rm -rf "$work/engine"
start_engine "$engine" "$key" "$board"
terminal_size large 'term_font_size = 26.0
cursor_style = "bar"'
read -r large_rows large_cols <<<"$size"
grep -q "\[VUMO\] Loaded UI config from $work/large/data/ui_config.toml" "$work/large.log" ||
  fail "the client did not load the settings file: $(grep VUMO "$work/large.log")"
[ "$large_cols" -le $((cols * 6 / 10)) ] || fail "a 26-point terminal has $large_cols columns, the stock one $cols"
[ "$large_rows" -le $((rows * 6 / 10)) ] || fail "a 26-point terminal has $large_rows rows, the stock one $rows"
echo "OK: the stock terminal is ${rows}x${cols}, a 26-point one ${large_rows}x${large_cols}"
