#!/bin/bash
# A node dragged in the windowed client on a real engine, under a virtual X
# server: while the button is held the node is drawn under the pointer (a
# screenshot taken before the release shows it there and its old cells
# empty), the release moves it on the engine; a drop onto another node is
# not sent (the engine keeps both where they were) and the client says why.
# Exits 77 (skipped) when a tool it needs is not installed.
set -u
gui=$1
engine=$2

tools="xdotool curl python3 import convert"
. "$(dirname "$0")/xvfb_support.sh"

key=drag-check-admin-key-0123456789
start_engine "$engine" "$key"
post() { curl -s -w "\n" -H "Authorization: Bearer $key" -H 'Content-Type: application/json' -d "$2" "$base$1"; }
placed_id() { /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin).get("id", ""))'; }
alpha=$(post /api/v1/place '{"name":"alpha","prompt":"p","runtime":"cloud","gx":2,"gy":3}' | placed_id)
beta=$(post /api/v1/place '{"name":"beta","prompt":"p","runtime":"cloud","gx":9,"gy":3}' | placed_id)
[ -n "$alpha" ] && [ -n "$beta" ] || fail "the engine placed no board ('$alpha' '$beta')"
# "gx,gy" of a node as the engine has it.
cell_of() {
  curl -s -H "Authorization: Bearer $key" "$base/api/v1/agents" | /usr/bin/python3 -c '
import json, sys
for n in json.load(sys.stdin)["agents"]:
    if n.get("id") == sys.argv[1]:
        print("%s,%s" % (n.get("gx"), n.get("gy")))' "$1"
}
[ "$(cell_of "$alpha")" = "2,3" ] || fail "alpha is not at 2,3: $(cell_of "$alpha")"

start_board_client "$gui" "$work/gui.log"
arrived() { [ "$(grep -c '\[NET\] node arrived' "$work/gui.log")" -ge 2 ]; }
until_true arrived || fail "the client shows no board"

# The centre of cell (x, y) on the screen: the camera starts at (120, 120),
# 64 points a cell, below the 36-point top bar.
px() { echo $((120 + $1 * 64 + 32)) $((156 + $2 * 64 + 32)); }
pixel() {  # pixel <x> <y> of the last screenshot
  convert "$work/shot.png" -format "%[pixel:p{$1,$2}]" info:
}
shot() { import -window root "$work/shot.png" 2>/dev/null; }
read -r ex ey < <(px 14 5)   # an empty cell: the floor's colour
read -r ax ay < <(px 2 3)    # alpha's top-left cell
read -r tx ty < <(px 6 7)    # where alpha is dragged
xdotool mousemove --sync 1200 760
drawn_at_start() { shot && floor=$(pixel "$ex" "$ey") && [ "$(pixel "$ax" "$ay")" != "$floor" ] && [ "$(pixel "$tx" "$ty")" = "$floor" ]; }
until_true drawn_at_start || { cp "$work/shot.png" "${VUMO_DRAG_SHOT:-/dev/null}" 2>/dev/null; fail "alpha is not drawn at its cells before the drag (its cell $(pixel "$ax" "$ay"), the target $(pixel "$tx" "$ty"), the floor ${floor:-})"; }

xdotool mousemove --sync "$ax" "$ay" mousedown 1
# A hand's pace, not a wait: each step may share a frame with the next.
for i in 1 2 3 4 5 6 7 8; do
  xdotool mousemove --sync $((ax + (tx - ax) * i / 8)) $((ay + (ty - ay) * i / 8))
  sleep 0.05
done
held() { shot && [ "$(pixel "$tx" "$ty")" != "$floor" ] && [ "$(pixel "$ax" "$ay")" = "$floor" ]; }
until_true held || fail "while held, alpha is not drawn under the pointer (at the pointer $(pixel "$tx" "$ty"), its old cell $(pixel "$ax" "$ay"), the floor $floor)"
cp "$work/shot.png" "${VUMO_DRAG_SHOT:-/dev/null}" 2>/dev/null
xdotool mouseup 1
moved() { [ "$(cell_of "$alpha")" = "6,7" ]; }
until_true moved || fail "the release did not move alpha to 6,7 (it is at $(cell_of "$alpha"))"

# Onto beta: refused, both stay, the client says why.
read -r bx by < <(px 9 3)
# The client holds alpha at its new cells before the next press.
wait_settled 1280x764+0+36 || fail "the board never held still after the move"
xdotool mousemove --sync "$tx" "$ty" mousedown 1
for i in 1 2 3 4 5 6 7 8; do
  xdotool mousemove --sync $((tx + (bx - tx) * i / 8)) $((ty + (by - ty) * i / 8))
  sleep 0.05
done
xdotool mouseup 1
refused() { grep -q '\[canvas\] Not moved: beta is in the way' "$work/gui.log"; }
until_true refused || fail "the overlapping drop was not refused"
shot && cp "$work/shot.png" "${VUMO_DRAG_REFUSED_SHOT:-/dev/null}" 2>/dev/null
sleep 1  # an observation window: a move sent anyway would land within it
[ "$(cell_of "$alpha")" = "6,7" ] || fail "alpha moved after the refused drop: $(cell_of "$alpha")"
[ "$(cell_of "$beta")" = "9,3" ] || fail "beta moved: $(cell_of "$beta")"

stop_gui
echo "OK: alpha drawn under the pointer while held, moved on release; a drop onto beta refused, both kept"
