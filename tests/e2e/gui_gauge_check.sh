#!/bin/bash
# The windowed client's engine gauge under a virtual X server, connected to a
# real engine through VUMO_CONNECT_URL and VUMO_API_KEY: no poll failure in
# the first 6 s while the gauge row shows the engine's numbers; once the
# engine stops answering, the failure line comes once (not every 2 s), and
# when the link gives up the row falls back to its empty values, which paint
# fewer of its grey pixels than the numbers did. Exits 77 (skipped) when a
# tool it needs is not installed.
set -u
gui=$1
engine=$2

tools="xdotool import convert"
. "$(dirname "$0")/xvfb_support.sh"

mkdir -p "$work/engine"
# The engine gets a process group of its own: stopped in the script's group,
# which has no parent outside it, the kernel would hang it up as soon as any
# other process of that group (a screenshot, a grep) ends.
set -m
env -u VUMO_SECRET_KEY -u VUMO_NETCODE_KEY -u JAXO_DATA_DIR -u VUMO_OWNER_EMAIL -u VUMO_MANAGERS \
  VUMO_DATA_DIR="$work/engine" VUMO_LOG_DIR="$work/engine/logs" VUMO_API_KEY=gauge-check-key-0123456789 \
  VUMO_WEBHOOK_BIND=127.0.0.1:0 VUMO_ENGINE_BIND=127.0.0.1:0 JAXO_COMMS_BIND=127.0.0.1:0 \
  "$engine" >"$work/engine.log" 2>&1 &
stub_pid=$!
set +m
api_address() { sed -n 's/.*\[engine\] webhook server listening on http:\/\/\([0-9.:]*\).*/\1/p' "$work/engine.log" | head -n 1; }
wait_s=60
until_true grep -q 'first Update tick complete' "$work/engine.log" || fail "the engine did not start"
address=$(api_address)
[ -n "$address" ] || fail "the engine named no HTTP address"
wait_s=45

env -u WAYLAND_DISPLAY -u JAXO_ROUTER_URL -u VUMO_SWARMS_FILE -u VUMO_UPDATE_URL \
  JAXO_DATA_DIR="$work/data" HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_STATE_HOME="$work/home/.state" \
  VUMO_SKIP_LOGIN=1 VUMO_CONNECT_URL="http://$address" VUMO_API_KEY=gauge-check-key-0123456789 \
  LIBGL_ALWAYS_SOFTWARE=1 "$gui" >"$work/gui.log" 2>&1 &
gui_pid=$!

until_true find_window || fail "no window named JAXO"
until_true grep -q 'dialing engine at ws://' "$work/gui.log" || fail "the client did not connect"

# The gauge row: in the top bar, after the brand and the swarm's name.
grey_pixels() {
  import -window root "$work/shot.png" 2>/dev/null || return 1
  convert "$work/shot.png" -crop 760x24+60+6 +repage -fuzz 8% -fill white -opaque 'rgb(136,136,136)' \
    -fill black +opaque white -format '%[fx:round(mean*w*h)]' info:
}
shown=0
painted() { shown=$(grey_pixels) && [ "$shown" -gt 0 ]; }
until_true painted || fail "the gauge row paints nothing"
# An observation window (three polls): nothing is awaited, a failure is not
# to come.
sleep 6
failure='[gui] engine-gauge /metrics poll failed'
grep -qF "$failure" "$work/gui.log" && fail "the gauge failed while the engine ran"
until_true painted || fail "the gauge row paints nothing"

kill -STOP "$stub_pid"
until_true grep -qF "$failure" "$work/gui.log" || fail "no gauge failure after the engine stopped"
# An observation window (three polls): a second failure line is not to come.
sleep 6
count=$(grep -cF "$failure" "$work/gui.log")
[ "$count" -eq 1 ] || fail "the gauge failure was written $count times"

# The link gives up after 15 s of silence: the numbers go.
emptied() { local now; now=$(grey_pixels) && [ "$now" -lt "$shown" ]; }
until_true emptied || fail "the gauge kept its numbers after the link went ($shown grey pixels)"
empty=$(grey_pixels)
kill -CONT "$stub_pid"
echo "OK: gauge $shown grey pixels with the engine's numbers, $empty once cleared; one failure line"
