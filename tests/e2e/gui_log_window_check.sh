#!/bin/bash
# The windowed client's engine log window under a virtual X server, with no
# engine to connect to: the window is open from the start at the bottom left
# of the screen (its "ENGINE LOG" heading in dark grey), though no board and
# so no Backtick key that could open it is there. Exits 77 (skipped) when a
# tool it needs is not installed.
set -u
gui=$1

tools="xdotool import convert python3"
. "$(dirname "$0")/xvfb_support.sh"

closed_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
env -u WAYLAND_DISPLAY -u JAXO_ROUTER_URL -u VUMO_SWARMS_FILE -u VUMO_UPDATE_URL -u VUMO_CONNECT_URL \
  -u VUMO_SESSION_TOKEN -u VUMO_API_KEY \
  JAXO_DATA_DIR="$work/data" HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_STATE_HOME="$work/home/.state" \
  VUMO_SKIP_LOGIN=1 VUMO_ENGINE_BIND="127.0.0.1:$closed_port" LIBGL_ALWAYS_SOFTWARE=1 \
  "$gui" >"$work/gui.log" 2>&1 &
gui_pid=$!
until_true find_window || fail "no window named JAXO"

# The heading is muted text at the window's top left: the window opens
# folded to its title and newest line (42 points), 10 above its foot (no
# bottom chrome without a board), inside a 6-point margin.
heading=0
log_heading() {
  import -window root "$work/shot.png" 2>/dev/null || return 1
  heading=$(convert "$work/shot.png" -crop 120x20+14+750 +repage -fuzz 4% -fill white -opaque 'rgb(136,136,136)' \
    -fill black +opaque white -format '%[fx:round(mean*w*h)]' info:)
  [ "$heading" -gt 15 ]
}
until_true log_heading || fail "no engine log window without an engine ($heading heading pixels)"
echo "OK: the engine log window is open without an engine ($heading heading pixels)"
