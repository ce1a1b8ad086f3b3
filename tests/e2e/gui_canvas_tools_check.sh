#!/bin/bash
# The canvas's guides in the windowed client on a real engine, under a
# virtual X server: the camera starts with the board's origin at (120, 120);
# the pointer's shape says what the canvas is doing (a hand over a node, a
# crosshair while placing, a closed hand while dragging); a Shift the X
# server holds but the window never saw is reported, and so is its end; the
# palette tool's ghost is red over a taken area and green over a free one; a
# pasted swarm shows its stamp's boxes and line; and the popup over a placed
# tool sends the Internet capability to the engine. With VUMO_SHOT_DIR set
# the screenshots stay there. Exits 77 (skipped) when a tool it needs is not
# installed.
set -u
gui=$1
engine=$2
board=$3
helper=$4

tools="xdotool xclip curl python3 import convert"
. "$(dirname "$0")/xvfb_support.sh"

key=canvas-tools-check-admin-key-0123456789
start_engine "$engine" "$key" "$board"

start_board_client "$gui" "$work/gui.log" VUMO_AGENT_CMD=/bin/false
ready() { grep -q '\[NET\] catalog received' "$work/gui.log" && grep -q '\[NET\] node arrived: .*Cloudy' "$work/gui.log"; }
until_true ready || fail "the board and catalog did not reach the client"
xdotool windowfocus --sync "$window" 2>/dev/null
wait_settled 1280x764+0+36 || fail "the board never held still"

# shot <name>: the screen as RGB bytes in $work/<name>.rgb (and a PNG).
shot() {
  import -window root "$work/$1.png" 2>/dev/null || return 1
  [ -n "${VUMO_SHOT_DIR:-}" ] && cp "$work/$1.png" "$VUMO_SHOT_DIR/"
  convert "$work/$1.png" -depth 8 rgb:"$work/$1.rgb"
}
# mean <name> <x0> <y0> <x1> <y1>: the box's mean red, green and blue.
mean() {
  /usr/bin/python3 - "$work/$1.rgb" "${@:2}" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
x0, y0, x1, y1 = (int(v) for v in sys.argv[2:6])
sums, n = [0, 0, 0], 0
for y in range(y0, y1):
    for x in range(x0, x1):
        i = (y * 1280 + x) * 3
        for c in range(3):
            sums[c] += data[i + c]
        n += 1
print(*(round(s / n) for s in sums))
PY
}
# near <name> <r> <g> <b> <tol> <x0> <y0> <x1> <y1>: how many pixels lie within tol of the colour.
near() {
  /usr/bin/python3 - "$work/$1.rgb" "${@:2}" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
r, g, b, tol, x0, y0, x1, y1 = (int(v) for v in sys.argv[2:10])
n = 0
for y in range(y0, y1):
    for x in range(x0, x1):
        i = (y * 1280 + x) * 3
        if abs(data[i] - r) <= tol and abs(data[i + 1] - g) <= tol and abs(data[i + 2] - b) <= tol:
            n += 1
print(n)
PY
}
# The screen point of cell (x, y)'s top-left: the camera at (120, 120), 64
# points a cell, below the 36-point top bar.
cx() { echo $((120 + 64 * $1)); }
cy() { echo $((156 + 64 * $1)); }
move() { xdotool mousemove --window "$window" "$1" "$2"; }

# The camera: the origin's lines, brighter than the grid's, at x 120 and y 156
# (read above the engine log window at the bottom left).
shot start || fail "no screenshot"
read -r origin_r _ < <(mean start 119 300 122 360)
read -r grid_r _ < <(mean start 183 300 186 360)
read -r top_r _ < <(mean start 700 155 800 158)
[ "$origin_r" -gt $((grid_r + 8)) ] || fail "no origin line at x 120 (red $origin_r, grid $grid_r)"
read -r row_r _ < <(mean start 700 219 800 222)
[ "$top_r" -gt $((row_r + 8)) ] || fail "no origin line at y 156 (red $top_r, grid $row_r)"

# Pointer shapes. Alpha covers cells (2, 3) to (4, 5), Cloudy (6, 3) to (8, 5).
cursor() { "$helper" cursor; }
# wait_cursor <var> <shapes...>: waits until the pointer's shape is none of
# the shapes given, and keeps it in <var>. A move is seen by the next frame
# the client runs, whenever that is.
wait_cursor() {
  local var=$1 now
  shift
  other() {
    now=$(cursor) || return 1
    for shape in "$@"; do [ "$now" != "$shape" ] || return 1; done
  }
  until_true other "$@" || return 1
  printf -v "$var" '%s' "$now"
}
# The plain arrow: the shape the pointer keeps off the nodes, read once the
# board has drawn a still frame with the pointer there.
move 700 650
wait_settled 1280x764+0+36 || fail "the board never held still"
plain=$(cursor) || fail "no cursor image"
move 312 412
wait_cursor over_node "$plain" || fail "the pointer does not change over a node ($plain)"
move 700 650
back_plain() { [ "$(cursor)" = "$plain" ]; }
until_true back_plain || fail "the pointer stays changed off the node"

# A Shift pressed while no window had the keyboard: the X server holds it,
# the window never saw it.
"$helper" unfocus || fail "the keyboard stayed with a window"
xdotool keydown shift
healed() { grep -q '\[input\] modifier desync healed: imgui shift=false, os shift=true' "$work/gui.log"; }
until_true healed || fail "no desync line for the unseen Shift"
xdotool windowfocus --sync "$window" 2>/dev/null
xdotool keyup shift
# The window is not told of a release it never saw go down: the client reads
# the server's modifiers again with its next event, so the pointer stirs.
cleared() {
  xdotool mousemove_relative -- $((RANDOM % 2 * 2 - 1)) 0
  grep -q '\[input\] modifier desync cleared: ' "$work/gui.log"
}
until_true cleared || fail "no line when the Shift came back in step"

# The first palette slot is the 2 x 2 table. At cell (7, 4) its ghost
# covers part of Cloudy: red; cell (8, 5) inside it is free board.
xdotool key --window "$window" 1
move 700 650
placing=""
wait_cursor placing "$plain" "$over_node" || fail "no placing pointer ($(cursor))"
move $(($(cx 7) + 32)) $(($(cy 4) + 32))
br=0 bg=0
red() {
  shot blocked &&
    read -r br bg _ < <(mean blocked $(($(cx 8) + 10)) $(($(cy 5) + 10)) $(($(cx 8) + 54)) $(($(cy 5) + 54))) &&
    [ "$br" -gt $((bg + 12)) ]
}
until_true red || fail "the ghost over a taken area is not red (rgb mean $br $bg)"
move $(($(cx 10) + 32)) $(($(cy 5) + 32))
fr=0 fg=0
green() {
  shot free &&
    read -r fr fg _ < <(mean free $(($(cx 11) + 10)) $(($(cy 6) + 10)) $(($(cx 11) + 54)) $(($(cy 6) + 54))) &&
    [ "$fg" -gt $((fr + 12)) ]
}
until_true green || fail "the ghost over free board is not green (rgb mean $fr $fg)"
# The keys reach the client in order: the next slot is armed after Escape.
xdotool key --window "$window" Escape

# The tool (slot 5) placed at cell (10, 6); its popup stands above the cell
# (Escape would close it).
xdotool key --window "$window" 5
move $(($(cx 10) + 32)) $(($(cy 6) + 32))
# Armed and over the cell: the placing pointer and the ghost still.
placing_again() { [ "$(cursor)" = "$placing" ]; }
until_true placing_again || fail "the tool slot shows no placing pointer ($(cursor))"
wait_settled 1280x764+0+36 || fail "the ghost never held still"
xdotool click --window "$window" 1
node_count() {
  curl -s -H "Authorization: Bearer $key" "$base/api/v1/nodes" |
    /usr/bin/python3 -c 'import json,sys; print(len(json.load(sys.stdin)["nodes"]))'
}
placed_tool() { [ "$(node_count)" = 3 ]; }
until_true placed_tool || fail "the click placed no tool"
internet=""
find_internet() {
  shot popup || return 1
  internet=$(/usr/bin/python3 - "$work/popup.rgb" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
xs, ys = [], []
for y in range(380, 560):
    for x in range(560, 1020):
        i = (y * 1280 + x) * 3
        if abs(data[i] - 61) <= 12 and abs(data[i + 1] - 154) <= 12 and abs(data[i + 2] - 232) <= 12:
            xs.append(x)
            ys.append(y)
if len(xs) >= 8:
    print((min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2)
PY
)
  [ -n "$internet" ]
}
wait_s=8 until_true find_internet || fail "no Internet button over the placed tool"
read -r ix iy <<<"$internet"
xdotool mousemove --window "$window" "$ix" "$iy" click 1
granted() { grep -q "capability 'net' granted on Tool" "$work/engine.log"; }
until_true granted || fail "the Internet choice did not reach the engine as UpdateTool"
xdotool key --window "$window" Escape  # the tool leaves the hand

# A swarm on the clipboard, pasted: its two boxes and its line at the pointer.
printf '%s' '{"agents":[{"id":"s1","name":"Scout","gx":0,"gy":0,"width":2,"height":2},{"id":"s2","name":"Writer","gx":3,"gy":0,"width":2,"height":2}],"wires":[{"from":"s1","to":"s2"}]}' |
  xclip -selection clipboard
move $(($(cx 10) + 32)) $(($(cy 1) + 32))
xdotool key --window "$window" ctrl+v
pasted() { grep -q '\[blueprint\] clipboard holds a swarm (2 nodes, 1 wires)' "$work/gui.log"; }
until_true pasted || fail "the paste held no swarm"
move $(($(cx 10) + 32)) $(($(cy 1) + 32))
sr=0 sg=0 label=0
stamped() {
  shot stamp &&
    read -r sr sg _ < <(mean stamp $(($(cx 13) + 10)) $(($(cy 2) + 10)) $(($(cx 13) + 54)) $(($(cy 2) + 54))) &&
    [ "$sg" -gt $((sr + 12)) ] &&
    label=$(near stamp 207 228 255 40 $(($(cx 10) + 40)) $(($(cy 1) - 10)) 1270 $(($(cy 1) + 20))) &&
    [ "$label" -gt 30 ]
}
until_true stamped || fail "no stamp box at cell (13, 2) (rgb mean $sr $sg) or no stamp line beside the pointer ($label pixels)"
xdotool key --window "$window" Escape

# Dragging Alpha: the closed hand.
# Over Alpha with the stamp gone: the hand, then the press.
move 312 412
over_again() { [ "$(cursor)" = "$over_node" ]; }
until_true over_again || fail "the pointer over Alpha is not the hand after Escape ($(cursor))"
xdotool mousedown --window "$window" 1
# The drag starts with motion after a frame has seen the press: the hand
# keeps moving, a point a poll, until the pointer closes.
grabbing=""
step=0
dragging() {
  step=$((step + 1))
  move $((330 + step)) $((430 + step))
  grabbing=$(cursor) && [ "$grabbing" != "$plain" ] && [ "$grabbing" != "$over_node" ] && [ "$grabbing" != "$placing" ]
}
until_true dragging || fail "no dragging pointer ($grabbing)"
xdotool mouseup --window "$window" 1

stop_gui
echo "OK: origin at (120, 120); pointers $plain / $over_node / $placing / $grabbing; desync reported and cleared; ghost red ($br $bg) and green ($fr $fg); stamp shown; Internet granted"
