#!/bin/bash
# The painted canvas of the windowed client on a real engine, under a virtual
# X server: a board with one Comms wire (agent to agent) and one DataAccess
# wire (agent to context) shows both wire colours in a screenshot, and a node
# whose name holds emoji, placed while the client runs with the emoji font
# off, is drawn without a fault. Exits 77 (skipped) when a tool it needs is
# not installed.
set -u
gui=$1
engine=$2

tools="xdotool curl python3 import"
. "$(dirname "$0")/xvfb_support.sh"

key=paint-check-admin-key-0123456789
start_engine "$engine" "$key"

post() { curl -s -w "\n" -H "Authorization: Bearer $key" -H 'Content-Type: application/json' -d "$2" "$base$1"; }
placed_id() { /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin).get("id", ""))'; }
a=$(post /api/v1/place '{"name":"alpha","prompt":"p","runtime":"cloud","gx":2,"gy":3}' | tee "$work/place_a.log" | placed_id)
b=$(post /api/v1/place '{"name":"beta","prompt":"p","runtime":"cloud","gx":9,"gy":3}' | placed_id)
c=$(post /api/v1/place '{"name":"notes","node_kind":"context","gx":2,"gy":8}' | placed_id)
[ -n "$a" ] && [ -n "$b" ] && [ -n "$c" ] || fail "the engine placed no board (ids: '$a' '$b' '$c'): $(cat "$work/place_a.log")"
post /api/v1/wire "{\"from\":\"$a\",\"to\":\"$b\"}" | grep -q '"wired"' || fail "no Comms wire"
# A context wired into an agent injects it: a DataAccess wire.
wired=$(post /api/v1/wire "{\"from\":\"$c\",\"to\":\"$a\"}")
echo "$wired" | grep -q '"wired"' || fail "no DataAccess wire: $wired"

start_board_client "$gui" "$work/gui.log" VUMO_EMOJI_FONT=
has_catalog() { grep -q '\[NET\] catalog received' "$work/gui.log"; }
until_true has_catalog || fail "the client got no catalog"
xdotool mousemove --window "$window" 1200 760

# Pixels of exactly one colour (each channel within 2) in a screenshot.
count_colour() {
  import -window root "$work/shot.png" 2>/dev/null || return 1
  convert "$work/shot.png" -depth 8 rgb:"$work/shot.rgb" || return 1
  /usr/bin/python3 - "$work/shot.rgb" "$1" "$2" "$3" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
want = [int(v) for v in sys.argv[2:5]]
n = 0
for i in range(0, len(data) - 2, 3):
    if abs(data[i] - want[0]) <= 2 and abs(data[i + 1] - want[1]) <= 2 and abs(data[i + 2] - want[2]) <= 2:
        n += 1
print(n)
PY
}
comms=0
data=0
both_wires() {
  comms=$(count_colour 184 115 51) && data=$(count_colour 0 229 143) && [ "$comms" -ge 20 ] && [ "$data" -ge 20 ]
}
until_true both_wires || { cp "$work/shot.png" "${VUMO_PAINT_SHOT:-/dev/null}" 2>/dev/null; false; } || fail "the screenshot lacks a wire colour (Comms $comms, DataAccess $data pixels)"

post /api/v1/place '{"name":"🚀 launch 🧪","prompt":"p","runtime":"cloud","gx":14,"gy":3}' | grep -q placed ||
  fail "the emoji node was not placed"
arrived() { grep -q '\[NET\] node arrived: .*launch' "$work/gui.log"; }
until_true arrived || fail "the client shows nothing after the emoji node"
kill -0 "$gui_pid" 2>/dev/null || fail "the client ended after the emoji node arrived"
import -window root "$work/after.png" 2>/dev/null || fail "no screenshot after the emoji node"

kill -TERM "$gui_pid"
wait "$gui_pid"
status=$?
gui_pid=""
[ "$status" = 0 ] || fail "the client exited with $status after drawing the emoji node"
echo "OK: Comms $comms and DataAccess $data pixels; the emoji node drew without a fault"
