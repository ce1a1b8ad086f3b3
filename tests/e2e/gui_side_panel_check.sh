#!/bin/bash
# The side panel of the windowed client on a real engine with the self-check
# board, under a virtual X server: a click on agent Alpha opens its panel at
# the window's right edge, whose CONFIG tab shows the grey NAME caption; a name typed into NAME
# reaches the engine after the typing pause, and one typed just before the
# client is told to quit still does; a click on the Alpha-Bravo wire shows
# the wire inspector with its row in the Comms colour. Exits 77 (skipped)
# when a tool it needs is not installed.
set -u
gui=$1
engine=$2
board=$3

tools="xdotool curl python3 import convert"
. "$(dirname "$0")/xvfb_support.sh"

key=side-panel-check-admin-key-0123456789
start_engine "$engine" "$key" "$board"

node_name() {
  curl -s -H "Authorization: Bearer $key" "$base/api/v1/nodes" | /usr/bin/python3 -c '
import json, sys
for n in json.load(sys.stdin)["nodes"]:
    if n.get("id") == sys.argv[1]:
        print(n.get("name", ""))' "$1"
}
[ "$(node_name agent-a)" = Alpha ] || fail "the engine did not load the board (agent-a is '$(node_name agent-a)')"

# Starts the client with its output in $work/$1.
start_gui() {
  log="$work/$1"
  start_board_client "$gui" "$log"
  arrived() { grep -q '\[NET\] node arrived: .*Bravo' "$log"; }
  until_true arrived || fail "the board did not reach the client"
  focus_settled
}

# Pixels near one colour (each channel within $2) inside x0..x1, y0..y1 of a
# screenshot: their count, then the first and last row of the first band of
# rows whose brightest pixel is that colour. Small text is drawn scaled from
# the atlas, so its strokes reach the colour only to within a few steps.
probe() {
  import -window root "$work/shot.png" 2>/dev/null || return 1
  convert "$work/shot.png" -depth 8 rgb:"$work/shot.rgb" || return 1
  /usr/bin/python3 - "$work/shot.rgb" "$@" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
tol, r, g, b, x0, x1, y0, y1 = (int(v) for v in sys.argv[2:10])
near = lambda p: abs(p[0] - r) <= tol and abs(p[1] - g) <= tol and abs(p[2] - b) <= tol
n, band = 0, []
for y in range(y0, y1):
    row = [data[(y * 1280 + x) * 3:(y * 1280 + x) * 3 + 3] for x in range(x0, x1)]
    n += sum(1 for p in row if near(p))
    brightest = max(row, key=sum)
    if near(brightest) and (not band or band[-1] == y - 1):
        band.append(y)
print(n, band[0] if band else -1, band[-1] if band else -1)
PY
}

start_gui gui.log
# Alpha covers cells (2, 3) to (4, 5): the camera starts at (120, 120), 64
# points a cell, below the 36-point top bar.
click_then_leave 310 410 $panel
# The agent panel opens 500 wide (its minimum, above its share of a 1280
# window) on its TERMINAL tab; NAME is on CONFIG, the dark grey caption
# beside TERMINAL in the header rows.
config_tab() { read -r tab tab_top tab_bottom < <(probe 12 136 136 136 838 880 55 90); [ "$tab" -ge 6 ] && [ "$tab_top" -gt 0 ]; }
tab=0
until_true config_tab || fail "no CONFIG tab in the agent inspector ($tab pixels)"
click_then_leave 855 $(((tab_top + tab_bottom) / 2)) $panel
# The NAME caption is the first grey text below the header rows.
grey=0
caption() { read -r grey top bottom < <(probe 12 136 136 136 600 1275 85 400); [ "$grey" -ge 6 ] && [ "$top" -gt 0 ]; }
until_true caption || fail "no grey caption in the side panel at the right edge ($grey pixels)"
edge=$(probe 0 10 11 15 1240 1275 600 700 | cut -d' ' -f1)
[ "$edge" -ge 1000 ] || fail "the right edge is not the panel's fill ($edge pixels)"

# The NAME field lies just under its caption.
field_y=$((bottom + 22))
field=490x24+785+$((field_y - 12))
xdotool mousemove --window "$window" 900 "$field_y"
click_changing $field || fail "NAME did not take the click"
select_all $field
xdotool type --window "$window" --delay 40 "Omega"
renamed() { [ "$(node_name agent-a)" = Omega ]; }
until_true renamed || fail "typing into NAME did not rename the node (it is '$(node_name agent-a)')"

# A name typed just before quitting still goes before the link closes.
# The client has the name once the field shows it.
select_all $field
before=$(region_digest $field)
xdotool type --window "$window" --delay 20 "Zulu"
wait_redrawn $field "$before" || fail "the typed name did not show in NAME"
kill -TERM "$gui_pid"
wait "$gui_pid"
gui_pid=""
zulu() { [ "$(node_name agent-a)" = Zulu ]; }
until_true zulu ||
  fail "a name typed just before quitting was lost (it is '$(node_name agent-a)')"

# The wire from Alpha to Bravo runs along y = 412 from x = 312 to 824.
start_gui gui2.log
click_then_leave 540 412 $panel
comms=0
wire_row() { read -r comms _ _ < <(probe 16 184 115 51 600 1275 40 300); [ "$comms" -ge 5 ]; }
until_true wire_row || fail "no wire inspector row in the Comms colour ($comms pixels)"

kill -TERM "$gui_pid"
wait "$gui_pid"
gui_pid=""
echo "OK: panel caption $grey grey pixels at rows $top-$bottom, renamed through NAME and at quit, wire row $comms Comms pixels"
