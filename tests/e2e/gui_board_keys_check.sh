#!/bin/bash
# Which keys reach the board in the windowed client on a real engine with a
# one-loop board, under a virtual X server: the popup over a tool placed at
# the window's right edge stands inside the window, stays there while the
# tool is in hand, and the click outside that closes it places nothing;
# with the loop inspected, a click on empty side-panel space and then
# Backspace, Delete and R leave the board as it was; a single click on the
# loop's interval_ms drag field and "5000" typed set the interval. With
# VUMO_SHOT_DIR set the popup's screenshot stays there. Exits 77 (skipped)
# when a tool it needs is not installed.
set -u
gui=$1
engine=$2
board=$3

tools="xdotool curl python3 import convert"
. "$(dirname "$0")/xvfb_support.sh"

key=board-keys-check-admin-key-0123456789
start_engine "$engine" "$key" "$board"

start_board_client "$gui" "$work/gui.log"
ready() { grep -q '\[NET\] catalog received' "$work/gui.log" && grep -q '\[NET\] node arrived: .*Tick' "$work/gui.log"; }
until_true ready || fail "the board and catalog did not reach the client"
# The board right of the loop, whose countdown border keeps redrawing, and
# above the palette.
right_board=760x660+520+36
xdotool windowfocus --sync "$window" 2>/dev/null
wait_settled $right_board || fail "the window never held still"

node_ids() {
  curl -s -H "Authorization: Bearer $key" "$base/api/v1/nodes" |
    /usr/bin/python3 -c 'import json,sys; print(" ".join(sorted(n["id"] for n in json.load(sys.stdin)["nodes"])))'
}
node_count() { local ids; ids=$(node_ids) && set -- $ids && echo $#; }
# extent <r> <g> <b>: the pixels of the last screenshot within 4 of the
# colour in each channel: their count and their min x, max x, min y, max y.
extent() {
  convert "$work/shot.png" -depth 8 rgb:"$work/shot.rgb" || return 1
  /usr/bin/python3 - "$work/shot.rgb" "$@" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
r, g, b = (int(v) for v in sys.argv[2:5])
xs, ys = [], []
for i in range(0, len(data), 3):
    if abs(data[i] - r) <= 4 and abs(data[i + 1] - g) <= 4 and abs(data[i + 2] - b) <= 4:
        xs.append(i // 3 % 1280)
        ys.append(i // 3 // 1280)
print(len(xs), min(xs, default=-1), max(xs, default=-1), min(ys, default=-1), max(ys, default=-1))
PY
}
# The fills of the popup's Superuser and Internet buttons (half their colours).
root_fill="112 54 45"
net_fill="30 77 116"
# The screen point of cell (x, y)'s centre: the camera at (120, 120), 64
# points a cell, below the 36-point top bar.
cx() { echo $((152 + 64 * $1)); }
cy() { echo $((188 + 64 * $1)); }

# The tool (slot 5) placed at cell (17, 5), whose right edge is the window's.
xdotool key --window "$window" 5
xdotool mousemove --window "$window" "$(cx 17)" "$(cy 5)"
wait_settled $right_board || fail "the board never held still"
xdotool click --window "$window" 1
placed() { [ "$(node_count)" = "${1:-2}" ]; }
until_true placed || fail "the click placed no tool"
xdotool mousemove --window "$window" "$(cx 10)" "$(cy 5)"
popup_shown() { wait_settled $right_board && read -r root_n root_x0 root_x1 _ < <(extent $root_fill) && [ "$root_n" -gt 100 ]; }
root_n=0
until_true popup_shown || fail "no Superuser button over the placed tool ($root_n pixels)"
[ -n "${VUMO_SHOT_DIR:-}" ] && cp "$work/shot.png" "$VUMO_SHOT_DIR/tool_popup_right_edge.png"
read -r net_n net_x0 _ < <(extent $net_fill)
[ "$net_n" -gt 100 ] || fail "no Internet button in the popup ($net_n pixels)"
[ "$root_x1" -le 1272 ] || fail "the Superuser button runs to x $root_x1, at the window's right edge"
[ "$net_x0" -ge 4 ] || fail "the Internet button starts at x $net_x0"

# Left alone past the old 9 s it stays, and nothing more is placed.
sleep 11
shoot && read -r root_n _ < <(extent $root_fill)
[ "$root_n" -gt 100 ] || fail "the popup closed by itself while the tool was in hand"
placed 2 || fail "a tool was placed while the popup stood ($(node_count) nodes)"

# A click on empty board at (16, 7) closes it and only that; the next
# click, at (14, 7), places the tool still in hand. Had the first placed
# too, there would be four nodes.
xdotool mousemove --window "$window" "$(cx 16)" "$(cy 7)"
wait_settled $right_board || fail "the board never held still"
xdotool click --window "$window" 1
popup_gone() { shoot && read -r root_n _ < <(extent $root_fill) && [ "$root_n" -lt 20 ]; }
until_true popup_gone || fail "a click outside did not close the popup ($root_n pixels)"
xdotool mousemove --window "$window" "$(cx 14)" "$(cy 7)"
wait_settled $right_board || fail "the board never held still"
xdotool click --window "$window" 1
at_least_three() { [ "$(node_count)" -ge 3 ]; }
until_true at_least_three || fail "the second click placed no tool"
until_true popup_shown || fail "no popup over the second tool"
sleep 1  # an observation window: a third tool is not to come
placed 3 || fail "the click that closed the popup placed a tool too ($(node_count) nodes)"
xdotool key --window "$window" Escape
wait_settled $right_board || fail "the board never held still"
ids_before=$(node_ids)

# The loop Tick at cell (3, 2), inspected: its panel opens at the right.
click_then_leave "$(cx 3)" "$(cy 2)" $panel
# Its interval_ms field is the first field-filled run down x 1200.
interval_field() {
  wait_settled $panel || return 1
  read -r field_top field_bottom < <(fill_runs 1200 280 460 27,45,73 | head -n 1)
  [ -n "${field_top:-}" ]
}
field_top=""
until_true interval_field || fail "no interval_ms field in the loop's panel"
field_y=$(((field_top + field_bottom) / 2))

# Empty side-panel space, then the board's keys: none reaches the board.
xdotool mousemove --sync --window "$window" 1100 660
wait_settled $panel || fail "the panel never held still"
xdotool click --window "$window" 1
for k in BackSpace Delete r 3; do press "$k"; done

# One click on the drag field, and the typing goes into it.
xdotool mousemove --window "$window" 1133 "$field_y"
click_changing 1000x$((field_bottom - field_top + 1))+280+$field_top || fail "the interval_ms field did not take the click"
xdotool type --window "$window" --delay 40 5000
press Return
interval_set() { grep -q '^interval_ms = 5000$' "$work/engine/snapshot.toml" 2>/dev/null || grep -q '"interval_ms":5000' "$work/engine/events.jsonl"; }
until_true interval_set || fail "a single click on interval_ms then 5000 did not set the interval"
# The keys went before the typing, and the engine applies in order.
[ "$(node_ids)" = "$ids_before" ] || fail "the keys over the side panel changed the board ($(node_ids))"
! grep -q 'APPLY \(DeleteNode\|RotateNode\)' "$work/engine.log" || fail "the keys over the side panel reached the board"

stop_gui
echo "OK: popup inside the window (Superuser to x $root_x1), stays, closing click placed nothing; keys over the panel left the board; interval typed after one click"
