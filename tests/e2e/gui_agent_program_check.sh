#!/bin/bash
# A terminal agent whose program cannot start, in the windowed client on a
# real engine: with no VUMO_AGENT_CMD the client runs `claude`, which is on
# none of the folders it searches, so START leaves the tile reading NOT
# STARTED with "claude missing" in red and the panel saying what is missing,
# with no STOP or RESTART and no START yet. Once a `claude` (the test tree's
# fake agent) lies in ~/.local/bin, START comes back by itself, and pressing
# it runs the program in the panel's terminal. Exits 77 (skipped) when a
# tool it needs is not installed, or when this machine has a `claude` of its
# own where the client looks. Keeps the screenshot of the failed start in
# $VUMO_SHOTS when that names a folder.
set -u
gui=$1
engine=$2
board=$3
fake_agent=$(cd "$(dirname "$0")" && pwd)/fake_agent.py

tools="xdotool python3 import convert"
. "$(dirname "$0")/xvfb_support.sh"

client_path=/usr/bin:/bin
if PATH="$(dirname "$gui"):/opt/homebrew/bin:/usr/local/bin:$client_path" command -v claude >/dev/null 2>&1; then
  echo "SKIP: this machine has a claude where the client looks for one"
  exit 77
fi

key=agent-program-check-admin-key-0123456789
start_engine "$engine" "$key" "$board"
start_board_client "$gui" "$work/gui.log" PATH="$client_path"
arrived() { grep -q '\[NET\] node arrived: .*Alpha' "$work/gui.log"; }
until_true arrived || fail "the board did not reach the client"
xdotool windowfocus --sync "$window" 2>/dev/null

# Alpha covers cells (2, 3) to (4, 5): (248, 348) to (376, 476) on screen.
tile_red() { colour_box "$DISPLAY" 20 255 68 68 250 375 360 474 | cut -d' ' -f1; }
red_before=$(tile_red)
click_then_leave 310 410 $panel
# START is the green text of the header rows.
start_box=""
start_button() { read -r n x0 y0 x1 y1 < <(colour_box "$DISPLAY" 24 0 204 102 580 1275 40 140); [ "$n" -ge 6 ] && start_box="$x0 $y0 $x1 $y1"; }
until_true start_button || fail "no START button in the agent inspector"
read -r sx0 sy0 sx1 sy1 <<<"$start_box"
click_then_leave $(((sx0 + sx1) / 2)) $(((sy0 + sy1) / 2)) $panel

missing() { [ "$(tile_red)" -gt $((red_before + 60)) ]; }
until_true missing || fail "the tile does not turn red after a start without its program ($(tile_red) red pixels, $red_before before)"
# The panel: the red headline and no button at all in the header (neither
# STOP and RESTART nor a START that cannot work).
headline=0
panel_red() { read -r headline _ < <(colour_box "$DISPLAY" 20 255 68 68 580 1275 60 110); [ "$headline" -ge 30 ]; }
until_true panel_red || fail "no red headline in the panel ($headline pixels)"
wait_settled $panel || fail "the panel never held still"
read -r green _ < <(colour_box "$DISPLAY" 24 0 204 102 580 1275 40 200)
[ "$green" -lt 6 ] || fail "START is offered while claude is still missing ($green green pixels)"
read -r restart _ < <(colour_box "$DISPLAY" 16 255 170 102 580 1275 60 90)
[ "$restart" -lt 6 ] || fail "RESTART is offered over a start that left nothing running"
if [ -n "${VUMO_SHOTS:-}" ] && [ -d "$VUMO_SHOTS" ]; then cp "$work/shot.png" "$VUMO_SHOTS/terminal_agent_missing_program.png"; fi
[ ! -e "$work/data/agents/agent-a/fake-agent.in" ] || fail "something ran in the agent's folder"

# The program arrives where the client looks; START comes back by itself.
mkdir -p "$work/home/.local/bin"
cp "$fake_agent" "$work/home/.local/bin/claude"
chmod 755 "$work/home/.local/bin/claude"
until_true start_button || fail "START did not come back once claude was there"
read -r sx0 sy0 sx1 sy1 <<<"$start_box"
click_then_leave $(((sx0 + sx1) / 2)) $(((sy0 + sy1) / 2)) $panel
spawned() { [ -f "$work/data/agents/agent-a/fake-agent.in" ]; }
until_true spawned || fail "START did not run claude"
term=0
terminal_text() { read -r term _ < <(colour_box "$DISPLAY" 60 204 204 204 580 1275 90 400); [ "$term" -ge 20 ]; }
until_true terminal_text || fail "no terminal body after START ($term pixels)"
calm() { [ "$(tile_red)" -le $((red_before + 10)) ]; }
until_true calm || fail "the tile still shows a failed start ($(tile_red) red pixels)"

stop_gui
echo "OK: a missing claude showed on the tile and in the panel without a START; START came back once it was there and ran it"
