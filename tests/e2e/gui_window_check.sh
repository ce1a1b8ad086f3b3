#!/bin/bash
# The windowed client under a virtual X server: it opens one window named
# "JAXO" whose icon is the 256x256 logo, asks the update manifest (a stub on
# loopback) exactly once, draws more than one colour, and ends with status 0
# on SIGTERM. Exits 77 (skipped) when a tool it needs is not installed.
set -u
gui=$1

tools="xdotool xprop import convert python3"
. "$(dirname "$0")/xvfb_support.sh"

# The manifest stand-in: logs its requests, answers "up to date".
/usr/bin/python3 "$(dirname "$0")/json_stub.py" "$work/port" "$work/gets" "$work/bodies" \
  '{"GET /latest/latest.json": [200, "{\"version\":\"0.9.0\"}"]}' >"$work/stub.log" 2>&1 &
stub_pid=$!
until_true test -s "$work/port" || fail "the manifest stub did not start"
port=$(cat "$work/port")

env -u WAYLAND_DISPLAY -u JAXO_ROUTER_URL -u VUMO_SWARMS_FILE \
  JAXO_DATA_DIR="$work/data" HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_STATE_HOME="$work/home/.state" \
  VUMO_SKIP_LOGIN=1 VUMO_UPDATE_URL="http://127.0.0.1:$port/latest/latest.json" LIBGL_ALWAYS_SOFTWARE=1 \
  "$gui" >"$work/gui.log" 2>&1 &
gui_pid=$!

until_true find_window || fail "no window named JAXO"

# -f: the icon as its numbers; xprop otherwise draws it.
icon_is_logo() { xprop -id "$window" -f _NET_WM_ICON 32c _NET_WM_ICON 2>/dev/null | grep -q '^_NET_WM_ICON(CARDINAL) = 256, 256,'; }
until_true icon_is_logo || fail "the window's icon is not the 256x256 logo: $(xprop -id "$window" -f _NET_WM_ICON 32c _NET_WM_ICON | cut -c1-80)"

until_true test -s "$work/gets" || fail "the manifest was not asked"
# An observation window: a second request for the manifest is not to come.
sleep 1
gets=$(wc -l <"$work/gets")
[ "$gets" -eq 1 ] || fail "the manifest was asked $gets times"
grep -qx 'GET /latest/latest.json' "$work/gets" || fail "unexpected manifest path: $(cat "$work/gets")"

colours() { import -window root "$work/shot.png" 2>/dev/null && [ "$(convert "$work/shot.png" -format '%k' info:)" -gt 1 ]; }
until_true colours || fail "the screen shows one colour only"

kill -TERM "$gui_pid"
status=0
end=$((SECONDS + 5))
while kill -0 "$gui_pid" 2>/dev/null; do
  [ $SECONDS -ge $end ] && fail "the client did not end within 5 s of SIGTERM"
  sleep 0.1
done
wait "$gui_pid" || status=$?
gui_pid=""
[ "$status" -eq 0 ] || fail "the client ended with status $status"
grep -q '\[gui\] starting WINDOWED client @ 64 Hz' "$work/gui.log" || fail "no windowed start line"
echo "OK: window $window, icon 256x256, one manifest GET, $(convert "$work/shot.png" -format '%k' info:) colours"
