#!/bin/bash
# The canvas of the windowed client on a real engine, under a virtual X
# server: the avatar the client predicts is marked for its input, the key 1
# picks the first palette slot, a click on an empty cell places a node the
# engine lists, Ctrl+Z takes it away again. Exits 77 (skipped) when a tool
# it needs is not installed.
set -u
gui=$1
engine=$2

tools="xdotool curl python3 import convert"
. "$(dirname "$0")/xvfb_support.sh"

key=canvas-check-admin-key-0123456789
start_engine "$engine" "$key"

node_count() {
  curl -s -H "Authorization: Bearer $key" "$base/api/v1/nodes" |
    /usr/bin/python3 -c 'import json,sys; print(len(json.load(sys.stdin)["nodes"]))'
}
[ "$(node_count)" = 0 ] || fail "the engine's board is not empty"

start_board_client "$gui" "$work/gui.log"
has_catalog() { grep -q '\[NET\] catalog received' "$work/gui.log"; }
until_true has_catalog || fail "the client got no catalog"
own_avatar() { grep -q '\[NET\] predicted avatar arrived (entity ' "$work/gui.log"; }
until_true own_avatar || fail "the windowed client never took its predicted avatar for its input"

xdotool windowfocus --sync "$window" 2>/dev/null
# The tool's ghost follows the pointer: it is drawn where the click goes.
xdotool key --window "$window" 1
before=$(region_digest 400x300+200+270)
xdotool mousemove --window "$window" 400 420
wait_redrawn 400x300+200+270 "$before" || fail "no ghost of the node under the pointer"
xdotool click --window "$window" 1
placed() { [ "$(node_count)" = 1 ]; }
until_true placed || fail "the click placed no node on the engine (nodes: $(node_count))"

xdotool mousemove --window "$window" 900 600
xdotool key --window "$window" ctrl+z
removed() { [ "$(node_count)" = 0 ]; }
until_true removed || fail "Ctrl+Z did not remove the node (nodes: $(node_count))"

kill -TERM "$gui_pid"
wait "$gui_pid"
gui_pid=""
echo "OK: a node placed with 1 and a click, removed with Ctrl+Z"
