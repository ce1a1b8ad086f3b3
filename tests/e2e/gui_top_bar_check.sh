#!/bin/bash
# The windowed client's top bar under a virtual X server: connected to a real
# engine, a click on the logo at the bar's left end opens the swarm browser
# (the screen below the bar changes where it drops down) and Escape closes
# it; GRAPH next to the activity word at the bar's right end shows the graph
# view and CANVAS left of it brings the canvas back; and a client whose
# engine is not there shows the connect card in the middle of the screen. Exits 77 (skipped) when a tool it needs is not
# installed.
set -u
gui=$1
engine=$2

tools="xdotool import convert compare"
. "$(dirname "$0")/xvfb_support.sh"

key=top-bar-check-key-0123456789
start_engine "$engine" "$key"

client_env() {
  env -u WAYLAND_DISPLAY -u JAXO_ROUTER_URL -u VUMO_SWARMS_FILE -u VUMO_UPDATE_URL -u VUMO_CONNECT_URL \
    -u VUMO_ENGINE_BIND -u VUMO_SESSION_TOKEN \
    JAXO_DATA_DIR="$work/data" HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_STATE_HOME="$work/home/.state" \
    VUMO_SKIP_LOGIN=1 LIBGL_ALWAYS_SOFTWARE=1 "$@"
}
client_env VUMO_CONNECT_URL="$base" VUMO_API_KEY="$key" "$gui" >"$work/gui.log" 2>&1 &
gui_pid=$!
until_true find_window || fail "no window named JAXO"
until_true grep -q 'dialing engine at ws://' "$work/gui.log" || fail "the client did not connect"

shot() { import -window root "$work/$1.png" 2>/dev/null || fail "no screenshot $1"; }
# differing <a> <b> <box>: how many pixels of the box differ between two shots.
differing() {
  convert "$work/$1.png" -crop "$3" +repage "$work/crop-a.png"
  convert "$work/$2.png" -crop "$3" +repage "$work/crop-b.png"
  compare -metric AE -fuzz 2% "$work/crop-a.png" "$work/crop-b.png" null: 2>&1 | sed 's/[^0-9].*//'
}
below_bar=320x300+8+40
centre=600x400+340+160

# click_then_shot <x> <y> <name> <box>: a click, the box's answer once it
# holds still, a shot.
click_then_shot() {
  point_at "$1" "$2" "$4" || fail "no screenshot"
  click_changing "$4" || fail "the click at $1,$2 changed nothing in $4"
  settled_shot "$3" "$4" || fail "the screen never held still after the click at $1,$2"
}

settled_shot closed $below_top || fail "the board never held still"
click_then_shot 20 16 open $below_bar
opened=$(differing closed open $below_bar)
[ "${opened:-0}" -gt 2000 ] || fail "the logo opened no browser ($opened pixels changed below the bar)"

before=$(region_digest $below_bar)
xdotool key Escape
wait_redrawn $below_bar "$before" || fail "Escape changed nothing below the bar"
settled_shot escaped $below_top || fail "the screen never held still after Escape"
left=$(differing closed escaped $below_bar)
[ "${left:-0}" -lt 200 ] || fail "Escape left the browser open ($left pixels differ from before)"
echo "  browser: $opened pixels changed when opened, $left after Escape"

# GRAPH stands left of STANDBY at the bar's right end; the graph view
# replaces the canvas. CANVAS is left of GRAPH.
click_then_shot 1190 18 graph $centre
graphed=$(differing escaped graph $centre)
[ "${graphed:-0}" -gt 2000 ] || fail "GRAPH did not show the graph view ($graphed pixels changed)"
click_then_shot 1145 18 canvas $centre
back=$(differing escaped canvas $centre)
[ "${back:-0}" -lt 500 ] || fail "CANVAS did not bring the canvas back ($back pixels differ)"
echo "  graph view: $graphed pixels changed, $back after CANVAS"
kill "$gui_pid" 2>/dev/null
wait "$gui_pid" 2>/dev/null

# No engine where the client looks: the connect card, its red heading and
# button outline in the middle of the screen.
closed_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
client_env VUMO_ENGINE_BIND="127.0.0.1:$closed_port" "$gui" >"$work/gui2.log" 2>&1 &
gui_pid=$!
until_true find_window || fail "no window named JAXO (without an engine)"
red() {
  import -window root "$work/banner.png" 2>/dev/null || return 1
  local n
  n=$(convert "$work/banner.png" -crop 440x200+420+260 +repage -fuzz 6% -fill white -opaque 'rgb(255,72,72)' \
    -fill black +opaque white -format '%[fx:round(mean*w*h)]' info:)
  [ "$n" -gt 20 ]
}
until_true red || fail "no connect card without an engine"
echo "OK: the logo opens the swarm browser and Escape closes it, GRAPH and CANVAS swap the views, the connect card shows without an engine"
