#!/bin/bash
# The windowed client's graph view under a virtual X server. Without an
# engine the loading panel says it could not load the graph (its red
# heading) and offers RETRY NOW and SHOW SAMPLE; SHOW SAMPLE puts up the
# sample graph (its blue agent dots). On a real engine a context the
# command-line client placed after the graph had loaded shows by itself
# (the board changed), the toolbar's REFRESH keeps it, and FIT draws it
# larger.
# Exits 77 (skipped) when a tool it needs is not installed.
set -u
gui=$1
engine=$2
cli=$3

tools="xdotool import convert python3"
. "$(dirname "$0")/xvfb_support.sh"

client_env() {
  env -u WAYLAND_DISPLAY -u JAXO_ROUTER_URL -u VUMO_SWARMS_FILE -u VUMO_UPDATE_URL -u VUMO_CONNECT_URL \
    -u VUMO_ENGINE_BIND -u VUMO_SESSION_TOKEN -u VUMO_API_KEY \
    JAXO_DATA_DIR="$work/data" HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_STATE_HOME="$work/home/.state" \
    VUMO_SKIP_LOGIN=1 LIBGL_ALWAYS_SOFTWARE=1 "$@"
}
# count <r> <g> <b> <box>: the pixels of about that colour in the box.
count() {
  import -window root "$work/shot.png" 2>/dev/null || return 1
  convert "$work/shot.png" -crop "$4" +repage -fuzz 6% -fill white -opaque "rgb($1,$2,$3)" \
    -fill black +opaque white -format '%[fx:round(mean*w*h)]' info:
}
# The area below the top bar, and its middle (where a lone node stands).
below_bar=1280x740+0+40
middle=200x200+540+318
graph_button() { xdotool mousemove --sync 1190 18 click 1; }

# No engine where the client looks: the loading panel.
closed_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
client_env VUMO_ENGINE_BIND="127.0.0.1:$closed_port" "$gui" >"$work/gui-offline.log" 2>&1 &
gui_pid=$!
until_true find_window || fail "no window named JAXO (without an engine)"
wait_settled 200x36+1080+0 || fail "the top bar's right end never held still"
graph_button
heading() { local n; n=$(count 230 100 70 1280x200+0+200) && [ "$n" -gt 30 ]; }
until_true heading || fail "no COULDN'T LOAD THE GRAPH heading without an engine"
cp "$work/shot.png" "$work/loading-panel.png"
agents() { local n; n=$(count 74 158 255 "$below_bar") && [ "$n" -gt 200 ]; }
agents && fail "agent dots before SHOW SAMPLE"
# RETRY NOW then SHOW SAMPLE stand in a row centred under the texts.
xdotool mousemove --sync 700 353 click 1
until_true agents || fail "SHOW SAMPLE put up no sample graph"
cp "$work/shot.png" "$work/sample.png"
heading && fail "the loading panel stayed over the sample graph"
echo "  loading panel: heading shown, SHOW SAMPLE put up the sample"
kill "$gui_pid" 2>/dev/null
wait "$gui_pid" 2>/dev/null
gui_pid=""

# A real engine with an empty board.
key=graph-check-key-0123456789
start_engine "$engine" "$key"
client_env VUMO_CONNECT_URL="$base" VUMO_API_KEY="$key" "$gui" >"$work/gui.log" 2>&1 &
gui_pid=$!
until_true find_window || fail "no window named JAXO"
until_true grep -q 'dialing engine at ws://' "$work/gui.log" || fail "the client did not connect"
wait_settled 200x36+1080+0 || fail "the top bar's right end never held still"
graph_button
# The toolbar's status line stands right of its three buttons.
toolbar() { local n; n=$(count 136 136 136 900x24+12+46) && [ "$n" -gt 20 ]; }
until_true toolbar || fail "no toolbar over the loaded graph"
cp "$work/shot.png" "$work/empty.png"

env -u JAXO_TOKEN -u JAXO_MINT -u JAXO_API_KEY -u JAXO_ENGINE_URL -u VUMO_SESSION_TOKEN \
  JAXO_DATA_DIR="$work/cli" HOME="$work/home" VUMO_ENGINE_URL="$base" VUMO_API_KEY="$key" \
  "$cli" place context Notes 6 2 >"$work/cli.log" 2>&1 || fail "the CLI did not place the context: $(cat "$work/cli.log")"
context() { local n; n=$(count 0 229 143 "$middle") && [ "$n" -gt "${1:-20}" ]; }
until_true context || fail "the placed context did not show by itself"
xdotool mousemove --sync 53 56 click 1
sleep 1
until_true context || fail "after REFRESH the placed context is gone"
small=$(count 0 229 143 "$middle")
cp "$work/shot.png" "$work/refreshed.png"
xdotool mousemove --sync 125 56 click 1
until_true context $((small * 2)) || fail "FIT did not draw the lone node larger ($small pixels before)"
cp "$work/shot.png" "$work/fitted.png"
echo "OK: the loading panel offers the sample, the CLI's context shows by itself ($small pixels), FIT enlarges it ($(count 0 229 143 "$middle") pixels)"
