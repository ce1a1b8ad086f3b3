#!/bin/bash
# The agent inspector of the windowed client on a real engine, under virtual
# X servers: START on a terminal agent the client hosts (the test tree's fake
# agent, through VUMO_AGENT_CMD) shows its live terminal; what is typed into
# it reaches the agent, and a prompt the engine routes to it is delivered;
# STOP brings the "No local session" notice back. A second client on its own
# display shows "is typing…" in the first client's owner colour while the
# first types into a cloud agent's prompt box. Exits 77 (skipped) when a tool
# it needs is not installed.
set -u
gui=$1
engine=$2
board=$3
fake_agent=$(cd "$(dirname "$0")" && pwd)/fake_agent.py

tools="xdotool curl python3 import convert"
. "$(dirname "$0")/xvfb_support.sh"

key=agent-inspector-check-admin-key-0123456789
start_engine "$engine" "$key" "$board"

# Starts a client on display $2 with its output in $work/$1 and folders of
# its own under $work/$3; sets gui_pid / window for the first display.
start_client() {
  local log="$work/$1" disp=$2 home="$work/$3"
  mkdir -p "$home/data" "$home/home" "$home/run"
  chmod 700 "$home/run"
  env -u WAYLAND_DISPLAY -u JAXO_ROUTER_URL -u VUMO_SWARMS_FILE -u VUMO_UPDATE_URL -u ELEVENLABS_API_KEY \
    DISPLAY="$disp" JAXO_DATA_DIR="$home/data" HOME="$home/home" XDG_RUNTIME_DIR="$home/run" \
    XDG_STATE_HOME="$home/home/.state" VUMO_SKIP_LOGIN=1 VUMO_CONNECT_URL="$base" VUMO_API_KEY="$key" \
    VUMO_AGENT_CMD="$fake_agent" VUMO_USER="$3" LIBGL_ALWAYS_SOFTWARE=1 "$gui" >"$log" 2>&1 &
  last_pid=$!
}
arrived() { grep -q '\[NET\] node arrived: .*Cloudy' "$1"; }

start_client gui.log "$DISPLAY" first
gui_pid=$last_pid
until_true find_window || fail "no window named JAXO"
until_true arrived "$work/gui.log" || fail "the board did not reach the client"
# No settle here: the agents' tiles move on their own; each click below
# waits for the panel's answer instead.
xdotool windowfocus --sync "$window" 2>/dev/null

# Alpha covers cells (2, 3) to (4, 5): the camera starts at (120, 120), 64
# points a cell, below the 36-point top bar.
click_then_leave 310 410 $panel
# START is the green text of the header rows.
start_box=""
start_button() { read -r n x0 y0 x1 y1 < <(colour_box "$DISPLAY" 24 0 204 102 580 1275 40 140); [ "$n" -ge 6 ] && start_box="$x0 $y0 $x1 $y1"; }
until_true start_button || fail "no START button in the agent inspector"
read -r sx0 sy0 sx1 sy1 <<<"$start_box"
notice=0
notice_text() { read -r notice _ < <(colour_box "$DISPLAY" 10 136 136 136 580 1275 60 200); [ "$notice" -ge 20 ]; }
until_true notice_text || fail "no 'No local session' notice before START ($notice pixels)"
bx=$(((sx0 + sx1) / 2))
by=$(((sy0 + sy1) / 2))
click_then_leave "$bx" "$by" $panel

workspace="$work/first/data/agents/agent-a"
spawned() { [ -f "$workspace/fake-agent.in" ]; }
until_true spawned || fail "START did not spawn the agent in $workspace"
# The terminal body: the fake agent's greeting in the terminal's light grey.
term=0
terminal_text() { read -r term _ < <(colour_box "$DISPLAY" 60 204 204 204 580 1275 90 400); [ "$term" -ge 20 ]; }
until_true terminal_text || fail "no terminal body after START ($term pixels)"

# Keys typed into the focused terminal reach the agent, and show in it.
xdotool mousemove --window "$window" 900 400
click_changing $panel || fail "the terminal did not take the click"
xdotool type --window "$window" --delay 40 "hello inspector"
xdotool key --window "$window" Return
typed() { grep -q "hello inspector" "$workspace/fake-agent.in"; }
until_true typed || fail "what was typed into the terminal did not reach the agent"
echoed=0
more_text() { read -r echoed _ < <(colour_box "$DISPLAY" 60 204 204 204 580 1275 90 400); [ "$echoed" -gt $((term + 20)) ]; }
until_true more_text || fail "the agent's echo did not show in the terminal ($echoed <= $term pixels)"

# A prompt the engine routes to the hosted agent is written into its terminal
# and recorded as delivered.
reply=$(curl -s -X POST -H "Authorization: Bearer $key" -H 'Content-Type: application/json' \
  -d '{"from":"cl1","to":"agent-a","content":"routed hello"}' "$base/api/v1/prompt")
prompt_id=$(echo "$reply" | /usr/bin/python3 -c 'import json,sys; d=json.load(sys.stdin); print(d.get("prompt_id") or d.get("id") or "")')
[ -n "$prompt_id" ] || fail "the engine did not queue the prompt: $reply"
pasted() { grep -q "routed hello" "$workspace/fake-agent.in"; }
until_true pasted || fail "the routed prompt did not reach the agent's terminal"
delivered() { grep -h '"prompt.delivered"' "$work"/engine/events.jsonl 2>/dev/null | grep -q "$prompt_id"; }
until_true delivered || fail "the engine recorded no delivery of $prompt_id"

# STOP stands where START stood (red now); the notice comes back.
click_then_leave "$bx" "$by" $panel
until_true notice_text || fail "no 'No local session' notice after STOP ($notice pixels)"

# The second client, on a display of its own.
Xvfb -displayfd 4 -screen 0 1280x800x24 -nolisten tcp 4>"$work/display2" >"$work/xvfb2.log" 2>&1 &
xvfb2_pid=$!
until_true test -s "$work/display2" || fail "the second Xvfb did not start"
display2=":$(head -n 1 "$work/display2")"
start_client gui2.log "$display2" second
gui2_pid=$last_pid
trap 'kill $gui2_pid $xvfb2_pid 2>/dev/null; cleanup' EXIT
until_true arrived "$work/gui2.log" || fail "the board did not reach the second client"
window2=""
find_window2() { window2=$(DISPLAY=$display2 xdotool search --name '^JAXO$' 2>/dev/null | head -n 1); [ -n "$window2" ]; }
until_true find_window2 || fail "no second window"
DISPLAY=$display2 xdotool windowfocus --sync "$window2" 2>/dev/null
# Both select Cloudy (cells (6, 3) to (8, 5)).
DISPLAY=$display2 window=$window2 click_then_leave 570 410 $panel
xdotool mousemove --window "$window" 570 410
click_changing $panel || fail "selecting Cloudy changed nothing in the first client's panel"
# The first client types into the prompt box at the bottom of its panel.
xdotool mousemove --window "$window" 900 770
click_changing 680x60+590+740 || fail "the prompt box did not take the click"
xdotool type --window "$window" --delay 60 "a shared draft"
first_id=$(grep -o 'presence identity: .*client_id=[0-9]*' "$work/gui.log" | head -n 1 | sed 's/.*client_id=//')
[ -n "$first_id" ] || fail "the first client printed no client id"
palette=("255 59 48" "0 229 143" "74 158 255" "255 184 0" "184 115 51" "153 69 255" "0 204 204" "238 238 255")
read -r pr pg pb <<<"${palette[$((first_id % 8))]}"
typing=0
# The label is 9-point text above the box; its strokes reach the colour only
# at a few pixels.
typing_label() { read -r typing _ < <(colour_box "$display2" 40 "$pr" "$pg" "$pb" 580 1275 690 745); [ "$typing" -ge 3 ]; }
until_true typing_label || fail "the second client shows no typing label in colour $pr,$pg,$pb ($typing pixels)"
# Its box shows the first client's text, grey and read-only.
shown=0
grey_box() { read -r shown _ < <(colour_box "$display2" 12 136 136 136 580 1275 730 795); [ "$shown" -ge 10 ]; }
until_true grey_box || fail "the second client's box does not show the shared draft in grey ($shown pixels)"

kill -TERM "$gui_pid" "$gui2_pid"
wait "$gui_pid" "$gui2_pid" 2>/dev/null
gui_pid=""
echo "OK: START showed the terminal ($term pixels), typed keys and prompt $prompt_id reached the agent, STOP showed the notice, the second client shows the typing label ($typing pixels)"
