#!/bin/bash
# A board with one running loop, left alone: its countdown border grows a
# pixel at a time, and the client draws only then, so over 10 s it uses less
# than 5 % of a core (user and system time from /proc). The border still
# moves: two screenshots seconds apart differ on the loop's tile. Exits 77
# (skipped) when a tool it needs is not installed.
set -u
gui=$1
engine=$2
board=$3

tools="xdotool import convert compare"
. "$(dirname "$0")/xvfb_support.sh"

key=loop-rest-check-admin-key-0123456789
start_engine "$engine" "$key" "$board"

log="$work/gui.log"
start_board_client "$gui" "$log" VUMO_FRAME_STATS=1
arrived() { grep -q '\[NET\] node arrived: .*Tick' "$log"; }
until_true arrived || fail "the loop did not reach the client"
# The pointer away in a corner of the board, and the start-up settled.
xdotool mousemove --sync 300 700
sleep 3

# Clock ticks the client's threads used so far (user + system).
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$gui_pid/stat"; }
hz=$(getconf CLK_TCK)
shoot && cp "$work/shot.png" "$work/before.png"
start=$(cpu_ticks)
sleep 10
used=$(($(cpu_ticks) - start))
shoot
percent=$((used * 100 / (hz * 10)))
[ "$percent" -lt 5 ] || fail "the client used $percent % of a core over 10 s with the board left alone"
# The loop's tile, cell (3, 2) of the first view, with its border round it.
tile=90x90+300+272
convert "$work/before.png" -crop $tile +repage "$work/tile-before.png"
convert "$work/shot.png" -crop $tile +repage "$work/tile-after.png"
moved=$(compare -metric AE "$work/tile-before.png" "$work/tile-after.png" null: 2>&1 | cut -d' ' -f1)
[ "${moved%.*}" -gt 0 ] || fail "the loop's border did not move in 10 s"

stop_gui
echo "OK: $percent % of a core over 10 s, the border moving"
