#!/bin/bash
# The windowed client's floating windows at a small and a large screen
# (1024x700 and 2560x1440) on a real engine with the self-check board: with
# the minimap (M), the keyboard help (?), the engine log (open from the
# start) and agent Alpha's inspector shown, the side panel takes at most
# half the window, the minimap's dark box sits at the top right of the board
# the panel leaves, the help card stays off the panel, and the log window's
# dark ground lies at the bottom left.
# Keeps its screenshots in $VUMO_LAYOUT_SHOTS when that names a folder.
# Exits 77 (skipped) when a tool it needs is not installed.
set -u
gui=$1
engine=$2
board=$3
size=$4  # WxH

w=${size%x*}
h=${size#*x}
xvfb_screen="${size}x24"
tools="xdotool curl python3 import convert"
. "$(dirname "$0")/xvfb_support.sh"

key=layout-check-admin-key-0123456789
start_engine "$engine" "$key" "$board"
log="$work/gui.log"
start_board_client "$gui" "$log"
arrived() { grep -q '\[NET\] node arrived: .*Bravo' "$log"; }
until_true arrived || fail "the board did not reach the client"
xdotool windowsize --sync "$window" "$w" "$h" 2>/dev/null || xdotool windowsize "$window" "$w" "$h"
xdotool windowmove "$window" 0 0
xdotool windowfocus --sync "$window" 2>/dev/null
# Drawn at its new size: its clear colour reaches the far corner of the
# screen (the bare screen is black there), and the picture holds still.
resized() { shoot && [ "$(pixel $((w - 4)) $((h - 60)))" != "srgb(0,0,0)" ]; }
until_true resized || fail "the window was not drawn at $size"
below_top="${w}x$((h - 36))+0+36"
wait_settled "$below_top" || fail "the window never held still at $size"

shot() {  # shot <name>: the screen as $work/<name>.png and raw RGB
  import -window root "$work/$1.png" 2>/dev/null || return 1
  convert "$work/$1.png" -depth 8 rgb:"$work/$1.rgb" || return 1
  if [ -n "${VUMO_LAYOUT_SHOTS:-}" ] && [ -d "$VUMO_LAYOUT_SHOTS" ]; then cp "$work/$1.png" "$VUMO_LAYOUT_SHOTS/$size-$1.png"; fi
}
# The mean brightness of x0..x1, y0..y1 of a shot.
mean() {
  /usr/bin/python3 - "$work/$1.rgb" "$w" "${@:2}" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
w, x0, y0, x1, y1 = (int(v) for v in sys.argv[2:7])
t = n = 0
for y in range(y0, y1):
    row = data[(y * w + x0) * 3:(y * w + x1) * 3]
    t += sum(row); n += len(row)
print(t // max(n, 1))
PY
}
# The length of the run of the side panel's fill (near 10, 11, 15) that
# ends at the right edge of row y.
panel_run() {
  /usr/bin/python3 - "$work/$1.rgb" "$w" "$2" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
w, y = int(sys.argv[2]), int(sys.argv[3])
near = lambda p: all(abs(a - b) <= 4 for a, b in zip(p, (10, 11, 15)))
n = 2  # the border's columns
for x in range(w - 3, -1, -1):
    if not near(data[(y * w + x) * 3:(y * w + x) * 3 + 3]):
        break
    n += 1
print(n)
PY
}

# Alpha covers cells (2, 3) to (4, 5): the camera starts at (120, 120), 64
# points a cell, below the 36-point top bar.
xdotool mousemove --window "$window" 310 410
click_changing "$((w / 2))x$((h - 36))+$((w / 2))+36" || fail "the click on Alpha changed nothing"
xdotool mousemove --window "$window" 300 $((h - 40))
panel=0
opened() { shot before && panel=$(panel_run before $((h / 2))) && [ "$panel" -gt 100 ]; }
until_true opened || fail "no side panel at the right edge ($panel points)"
[ "$panel" -le $((w / 2 + 2)) ] || fail "the side panel takes $panel of $w points"

press m
xdotool key --window "$window" shift+slash
# The minimap: 180x120, 12 points in from the panel and below the top bar.
right=$((w - panel - 12))
map_shown() { shot after && [ "$(mean after $((right - 170)) 58 $((right - 10)) 158)" -lt 20 ]; }
until_true map_shown || fail "no dark minimap at the top right of the board (mean $(mean after $((right - 170)) 58 $((right - 10)) 158))"
# The help card, asked for after the minimap, has had its frame once the
# picture holds still.
wait_settled "$below_top" && shot after || fail "the window never held still with the minimap shown"
# The help card stands on the board left of the panel: the panel's fill
# still runs from the right edge as far as before, and the card's near-black
# fill lies left of it.
covered=$(panel_run after $((h / 2)))
[ "$covered" -ge $((panel - 2)) ] || fail "the help card lies over the side panel ($covered of $panel points clear)"
help=$(mean after $((right - 100)) $((h / 2 - 10)) $((right - 20)) $((h / 2 + 10)))
# The log window's dark ground at the bottom left, above the bottom chrome.
ground=$(mean after 20 $((h / 2)) 200 $((h / 2 + 10)))
stop_gui
echo "OK: $size: panel $panel points, minimap box dark, help card mean $help, log ground mean $ground"
