#!/bin/bash
# The windowed client on a screen of the given size with a board that has a
# one-cell node in every row, in the column the engine log stands over: the
# window opens inside the screen; with the engine log open as it opens, a
# click selects the node of every row the window shows (its side panel
# opens); and the graph view's FIT shows every node apart from the others
# inside the area its toolbar and the palette leave.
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

key=board-rows-check-key-0123456789
start_engine "$engine" "$key" "$board"
nodes=$(curl -s -H "Authorization: Bearer $key" "$base/api/v1/nodes" |
  /usr/bin/python3 -c 'import json, sys; print(len(json.load(sys.stdin)["nodes"]))')
[ "$nodes" = 21 ] || fail "the engine did not load the board ($nodes nodes)"
log="$work/gui.log"
start_board_client "$gui" "$log"
arrived() { grep -q '\[NET\] node arrived: .*Row19' "$log" && grep -q '\[NET\] node arrived: .*Lone' "$log"; }
until_true arrived || fail "the board did not reach the client"

# The window opened inside the screen: at most its size, every edge on it.
geometry() { xdotool getwindowgeometry --shell "$window" 2>/dev/null; }
until_true geometry >/dev/null || fail "no geometry for the window"
eval "$(geometry | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
[ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le "$w" ] && [ $((Y + HEIGHT)) -le "$h" ] ||
  fail "the window opened at ${WIDTH}x$HEIGHT+$X+$Y on a $size screen"
want_w=$((w < 1280 ? w : 1280))
want_h=$((h < 800 ? h : 800))
[ "$WIDTH" -eq "$want_w" ] && [ "$HEIGHT" -eq "$want_h" ] ||
  fail "the window opened ${WIDTH}x$HEIGHT, not ${want_w}x$want_h, on a $size screen"
echo "  the window opened ${WIDTH}x$HEIGHT+$X+$Y on the $size screen"
# The board at the whole screen's size.
xdotool windowsize --sync "$window" "$w" "$h" 2>/dev/null || xdotool windowsize "$window" "$w" "$h"
xdotool windowmove "$window" 0 0
xdotool windowfocus --sync "$window" 2>/dev/null
resized() { shoot && [ "$(pixel $((w - 4)) $((h - 60)))" != "srgb(0,0,0)" ]; }
until_true resized || fail "the window was not drawn at $size"
below_top="${w}x$((h - 36))+0+36"
xdotool mousemove --window "$window" $((w / 2)) $((h / 2))
wait_settled "$below_top" || fail "the window never held still at $size"
keep() {  # keep <name>: the last screenshot, kept for the closing note
  if [ -n "${VUMO_LAYOUT_SHOTS:-}" ] && [ -d "$VUMO_LAYOUT_SHOTS" ]; then cp "$work/shot.png" "$VUMO_LAYOUT_SHOTS/$1.png"; fi
}
keep "board_$size"

# Grey text (136, 136, 136) in region $1: the engine log's heading.
grey_in() {
  shoot && convert "$work/shot.png" -crop "$1" +repage -fuzz 4% -fill white -opaque 'rgb(136,136,136)' \
    -fill black +opaque white -format '%[fx:round(mean*w*h)]' info:
}
# The log stands 10 points above the palette bar (104 tall), 12 from the left.
palette=104
log_foot=$((h - palette - 10))
heading=$(grey_in "120x190+14+$((log_foot - 190))")
[ "$heading" -gt 15 ] || fail "the engine log is not open at the bottom left ($heading heading pixels)"

# The side panel's fill (near 10, 11, 15) runs in from the right edge: its
# longest run over a few rows of the board's lower half (a field may fill one).
panel_run() {
  shoot || return 1
  convert "$work/shot.png" -depth 8 rgb:"$work/shot.rgb" || return 1
  /usr/bin/python3 - "$work/shot.rgb" "$w" $((h / 2)) $((h / 2 + 100)) $((h - 130)) <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
w = int(sys.argv[2])
near = lambda p: all(abs(a - b) <= 4 for a, b in zip(p, (10, 11, 15)))
best = 0
for y in (int(v) for v in sys.argv[3:]):
    n = 2
    for x in range(w - 3, -1, -1):
        if not near(data[(y * w + x) * 3:(y * w + x) * 3 + 3]):
            break
        n += 1
    best = max(best, n)
print(best)
PY
}
panel_open() { local n; n=$(panel_run) && [ "$n" -gt 100 ]; }
panel_shut() { local n; n=$(panel_run) && [ "$n" -le 100 ]; }
panel_shut || fail "a side panel is open before any click"

# Row n's node covers cell (0, n - 1): the camera starts at (120, 120), 64
# points a cell, below the 36-point top bar. A row the window shows has at
# least half a cell between the top bar and the palette bar; it is clicked
# in the middle of the largest part of its tile that shows (nothing but the
# engine log may stand over the rest). An empty cell of the board, right of
# the column, takes the selection away again.
board_top=36
board_foot=$((h - palette))
rows=0
for n in $(seq 0 19); do
  y0=$((156 + 64 * (n - 1)))
  y1=$((y0 + 64))
  top=$((y0 > board_top ? y0 : board_top))
  foot=$((y1 < board_foot ? y1 : board_foot))
  [ $((foot - top)) -ge 32 ] || continue
  # The part the folded log's strip (42 points tall) leaves, above or below it.
  strip_top=$((log_foot - 42))
  best_top=$top best_foot=$foot
  if [ "$top" -lt "$log_foot" ] && [ "$foot" -gt "$strip_top" ]; then
    above=$((strip_top - top)) below=$((foot - log_foot))
    if [ "$above" -ge "$below" ]; then best_foot=$strip_top; else best_top=$log_foot; fi
  fi
  [ $((best_foot - best_top)) -ge 8 ] || fail "row $n's node (y $y0..$y1) is hidden under the engine log"
  y=$(((best_top + best_foot) / 2))
  xdotool mousemove --window "$window" 152 "$y"
  click_changing "$below_top" || fail "the click on row $n's node at 152,$y changed nothing"
  until_true panel_open || { shoot; cp "$work/shot.png" "$work/row-$n.png"; fail "the click on row $n's node at 152,$y opened no side panel"; }
  xdotool mousemove --window "$window" 408 508
  click_changing "$below_top" || fail "the click on the empty board changed nothing"
  until_true panel_shut || fail "the click on the empty board left row $n's side panel open"
  rows=$((rows + 1))
done
[ "$rows" -ge 8 ] || fail "only $rows rows were checked"
echo "  $rows rows: each one's node selected by a click, the engine log open"

# The graph view: the GRAPH switch stands 90 points from the top bar's
# right end; FIT is the toolbar's second button.
xdotool mousemove --window "$window" $((w - 90)) 18 click 1
toolbar() { local n; n=$(grey_in "900x24+12+46") && [ "$n" -gt 20 ]; }
until_true toolbar || fail "no graph toolbar"
xdotool mousemove --window "$window" 125 56
click_changing "$below_top" || fail "FIT changed nothing"
xdotool mousemove --window "$window" $((w - 20)) $((h - 20))
wait_settled "$below_top" || fail "the graph never held still after FIT"
keep "graph_fit_$size"
# The context nodes' dots (0, 229, 143): the pixels whose neighbours 3
# points away each way share the colour (a dot's inside, never a 1-point
# wire of the same colour), gathered into blobs. Prints the number of
# blobs and of those wholly inside the free area (below the toolbar and
# its hint line, above the palette bar).
free_top=$((36 + 10 + 42 + 11 + 4))
dots() {
  convert "$work/shot.png" -depth 8 rgb:"$work/shot.rgb" || return 1
  /usr/bin/python3 - "$work/shot.rgb" "$w" "$h" "$free_top" "$board_foot" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
w, h, top, foot = (int(v) for v in sys.argv[2:6])
def near(x, y):
    i = (y * w + x) * 3
    return abs(data[i] - 0) <= 12 and abs(data[i + 1] - 229) <= 12 and abs(data[i + 2] - 143) <= 12
inside = set()
for y in range(39, h - 3):
    for x in range(3, w - 3):
        if near(x, y) and near(x - 3, y) and near(x + 3, y) and near(x, y - 3) and near(x, y + 3):
            inside.add((x, y))
blobs, seen = [], set()
for p in inside:
    if p in seen:
        continue
    stack, blob = [p], []
    seen.add(p)
    while stack:
        x, y = stack.pop()
        blob.append((x, y))
        for q in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)):
            if q in inside and q not in seen:
                seen.add(q)
                stack.append(q)
    blobs.append(blob)
free = sum(1 for b in blobs if min(y for _, y in b) - 3 >= top and max(y for _, y in b) + 3 <= foot)
print(len(blobs), free)
PY
}
read -r found free < <(dots) || fail "no count of the graph's dots"
[ "$found" -eq 21 ] && [ "$free" -eq 21 ] ||
  fail "after FIT $found node dots show apart ($free inside the free area), not all 21"
stop_gui
echo "OK: $size: $rows rows selectable with the log open; FIT shows all 21 nodes apart in the free area"
