#!/bin/bash
# The windowed client tells the truth about its connection, with real
# engines under a virtual X server:
#  1. the README's "see the board" command, run as printed, on the data
#     folder of an engine this check started on ports of its own choosing:
#     after a SIGTERM of the engine no other vumo-engine comes up within 5 s
#     while the connect card shows the loss; the engine started again (on
#     other ports), the board is back within 12 s without any input;
#  2. the same attached by VUMO_CONNECT_URL, with the key the README's
#     recipe reads from the engine's config.toml;
#  3. CONNECT REMOTE, with a sign-in, to a port that accepts and never
#     answers: the connecting state at once, a time-out text within 12 s.
# The engine records where it listens in engine-listen.toml; while an engine
# of this tree does not yet, the check writes the file for it, from the
# engine's own log lines. With VUMO_CHECK_SHOTS set, the shots of the lost
# and restored screens are kept in that folder. Exits 77 (skipped) when a
# tool it needs is not installed.
set -u
gui=$1
engine=$2
readme=$3

tools="xdotool import convert python3"
. "$(dirname "$0")/xvfb_support.sh"

shot() {
  import -window root "$work/$1.png" 2>/dev/null || fail "no screenshot $1"
  if [ -n "${VUMO_CHECK_SHOTS:-}" ]; then mkdir -p "$VUMO_CHECK_SHOTS" && cp "$work/$1.png" "$VUMO_CHECK_SHOTS/"; fi
}

# The connect card's red logo frame and heading in the middle of the
# screen: how many of its pixels are there.
card_pixels() {
  import -window root "$work/probe.png" 2>/dev/null || { echo 0; return; }
  convert "$work/probe.png" -crop 440x200+420+260 +repage -fuzz 6% -fill white -opaque 'rgb(255,72,72)' \
    -fill black +opaque white -format '%[fx:round(mean*w*h)]' info:
}
card_shown() { [ "$(card_pixels)" -gt 200 ]; }
card_gone() { [ "$(card_pixels)" -lt 20 ]; }

# engine_up <n> <data folder> <HTTP bind>: a real engine on that folder,
# its link and relay on ports of its own; sets `engine_pid` and `http`.
engine_pid=""
http=""
engine_up() {
  local log="$work/engine$1.log"
  env -u JAXO_DATA_DIR -u VUMO_SNAPSHOT -u VUMO_EVENTS -u VUMO_SECRET_KEY -u VUMO_NETCODE_KEY -u VUMO_API_KEY \
    -u VUMO_OWNER_EMAIL -u VUMO_MANAGERS VUMO_DATA_DIR="$2" VUMO_WEBHOOK_BIND="$3" VUMO_ENGINE_BIND=127.0.0.1:0 \
    JAXO_COMMS_BIND=127.0.0.1:0 VUMO_LOG_DIR="$2/logs" "$engine" >"$log" 2>&1 &
  engine_pid=$!
  stub_pid=$engine_pid
  wait_s=60 until_true grep -q 'first Update tick complete' "$log" || fail "engine $1 does not tick"
  http=$(grep -o 'webhook server listening on http://[0-9.:]*' "$log" | head -n 1 | sed 's|.*http://||')
  local ws
  ws=$(grep -o 'WebSocket server listening on ws://[0-9.:]*' "$log" | head -n 1 | sed 's|.*ws://||')
  [ -n "$http" ] && [ -n "$ws" ] || fail "engine $1 named no listeners"
  if ! grep -qx "pid = $engine_pid" "$2/engine-listen.toml" 2>/dev/null; then
    (umask 077 && printf '# The addresses this vumo-engine listens on; rewritten at each start, removed at a clean stop.\npid = %s\nwebhook_bind = "%s"\nengine_bind = "%s"\n' \
      "$engine_pid" "$http" "$ws" >"$2/engine-listen.tmp" && mv "$2/engine-listen.tmp" "$2/engine-listen.toml")
  fi
}
engine_down() {
  kill -TERM "$engine_pid"
  wait "$engine_pid"
  local status=$?
  [ "$status" -eq 0 ] || fail "the engine ended with status $status"
  stub_pid=""
}

# No vumo-engine of the client's (a child of it) for five seconds, and
# none spawned by its log, while the connect card shows; the shot $1 of it.
no_engine_started_while_lost() {
  until_true card_shown || fail "no connect card after the engine stopped"
  local end=$((SECONDS + 5))
  while [ $SECONDS -lt $end ]; do
    if pgrep -P "$gui_pid" -x vumo-engine >/dev/null; then fail "the client started an engine of its own"; fi
    sleep 0.2
  done
  grep -q 'spawning local engine' "$work/gui.log" && fail "the client spawned a local engine"
  card_shown || fail "the connect card went while no engine ran"
  shot "$1"
}

# back_within_12s <log line> <shot>: the line twice in the client's log and
# the card gone, within 12 s of the engine's return; the shot of it.
connection_line=""
back() { [ "$(grep -c "$connection_line" "$work/gui.log")" -ge 2 ] && card_gone; }
back_within_12s() {
  connection_line=$1
  wait_s=12 until_true back || fail "the board was not back within 12 s ($(grep -c "$1" "$work/gui.log") connections)"
  shot "$2"
}

# Runs the client (the process of the caller's subshell or background job
# becomes the client itself, so its pid is the client's).
client_env() {
  exec env -u WAYLAND_DISPLAY -u JAXO_ROUTER_URL -u VUMO_SWARMS_FILE -u VUMO_UPDATE_URL -u VUMO_CONNECT_URL \
    -u VUMO_ENGINE_BIND -u VUMO_SESSION_TOKEN -u VUMO_API_KEY -u VUMO_ENGINE_BIN -u VUMO_DATA_DIR \
    HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_STATE_HOME="$work/home/.state" LIBGL_ALWAYS_SOFTWARE=1 \
    PATH="$(dirname "$gui"):$PATH" "$@"
}

# --- 1. The README's command on the folder of an engine the operator started.
command=$(grep -o '^ *VUMO_SKIP_LOGIN=1 vumo-gui[^`]*$' "$readme" | head -n 1 | sed 's/^ *//')
[ -n "$command" ] || fail "the README's First run shows no desktop client command"
engine_up 1 "$work/data" 127.0.0.1:0
(cd "$work/home" && client_env JAXO_DATA_DIR="$work/data" bash -c "$command"' echo $! >"$1"' _ "$work/gui.pid") \
  >"$work/gui.log" 2>&1
gui_pid=$(cat "$work/gui.pid")
until_true find_window || fail "no window named JAXO"
connected() { grep -q "\[swarm\] connected to 'local'" "$work/gui.log" && card_gone; }
until_true connected || fail "the client did not show the board of the engine it found"
shot local-connected
engine_down
no_engine_started_while_lost local-lost
engine_up 2 "$work/data" 127.0.0.1:0
back_within_12s "\[swarm\] connected to 'local'" local-restored
echo "  README road: no engine of the client's while lost, the board back on the engine's new ports"
kill -TERM "$gui_pid"
until_true test ! -e "/proc/$gui_pid" || fail "the client did not end"
gui_pid=""
engine_down

# --- 2. Attached by VUMO_CONNECT_URL, the key read with the README's recipe.
recipe=$(grep -o "sed -n 's/^api_key = .*' " "$readme" | head -n 1)
[ -n "$recipe" ] || fail "the README shows no key recipe"
# The client knows the engine by one address, so the engine comes back on
# the same port. That port is held for the whole road by a socket bound
# with SO_REUSEADDR that never listens: the engines (which bind with
# SO_REUSEADDR as well) listen beside it, but no other program can take
# the port while no engine has it. Without the hold, a busy machine hands
# the freed port to someone else's outgoing connection, whose TIME_WAIT
# then makes the second engine's bind fail with "Address already in use".
python3 -c '
import signal, socket, sys, time
signal.alarm(200)  # never outlives the check
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0))
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
while True:
    time.sleep(60)
' "$work/held.port" &
hold_pid=$!
trap 'kill "$hold_pid" 2>/dev/null; cleanup' EXIT
until_true test -s "$work/held.port" || fail "no port held for the engine"
port=$(cat "$work/held.port")
engine_up 3 "$work/remote" "127.0.0.1:$port"
[ "${http##*:}" = "$port" ] || fail "engine 3 listens on $http, not on the held port $port"
key=$(eval "$recipe"' "$work/remote/config.toml"')
[ -n "$key" ] || fail "the README's recipe read no key from the engine's config.toml"
mkdir -p "$work/data2"
client_env JAXO_DATA_DIR="$work/data2" VUMO_SKIP_LOGIN=1 VUMO_CONNECT_URL="http://$http" VUMO_API_KEY="$key" \
  "$gui" >"$work/gui.log" 2>&1 &
gui_pid=$!
until_true find_window || fail "no window named JAXO (attached)"
attached() { grep -q 'dialing engine at ws://' "$work/gui.log" && card_gone; }
until_true attached || fail "the attached client did not show the board"
engine_down
no_engine_started_while_lost url-lost
engine_up 4 "$work/remote" "127.0.0.1:$port"
kill "$hold_pid" 2>/dev/null  # the engine holds the port from here on
back_within_12s 'dialing engine at ws://' url-restored
echo "  VUMO_CONNECT_URL: redialled until the engine was back"

# --- 3. CONNECT REMOTE with a sign-in to a port that never answers.
python3 -c '
import signal, socket, sys
signal.alarm(120)  # never outlives the check
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(64)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
held = []
while True:
    held.append(s.accept()[0])
' "$work/silent.port" &
silent_pid=$!
until_true test -s "$work/silent.port" || fail "no silent listener"
silent=$(cat "$work/silent.port")
browser=340x420+8+32
before=$(region_digest $browser)
xdotool mousemove --sync 20 16 click 1  # the logo: the swarm browser
wait_redrawn $browser "$before" || fail "the logo opened no browser"
shot remote-browser
xdotool mousemove --sync 75 172  # CONNECT REMOTE…
click_changing $browser || fail "CONNECT REMOTE… opened no form"
wait_settled $browser || fail "the form never held still"
# The form's rows are found by what they draw, not at heights that move
# with the text size: down x 200 the fills of its five fields (name, url,
# key, mail, pass), and below the last the ink of its "connect" button.
form=($(fill_runs 200 150 420 27,45,73))
[ ${#form[@]} -ge 10 ] || fail "no five fields in the CONNECT REMOTE form (${form[*]})"
mid() { echo $(((form[$1] + form[$1 + 1]) / 2)); }
connect_y=$(convert "$work/shot.png" -crop 60x40+16+$((form[9] + 1)) +repage -fx 'lightness>0.25?1:0' -trim \
  -format "%[fx:round(page.y+h/2+${form[9]}+1)]" info:) || fail "no connect button below the form's fields"
type_into 140 "$(mid 0)" silent
type_into 130 "$(mid 2)" "http://127.0.0.1:$silent"
type_into 135 "$(mid 6)" pilot@example.test
type_into 140 "$(mid 8)" pw
xdotool mousemove --sync 38 "$connect_y" click 1  # connect
clicked=$SECONDS
timed_out() { grep -q "login to 'silent' failed: login request failed: timed out after 10 s" "$work/gui.log"; }
# The banner over the board says what happens while nothing has answered.
banner_lines=0
banner() {
  shot remote-signing-in
  banner_lines=$(convert "$work/remote-signing-in.png" -crop 800x60+240+80 +repage -fuzz 6% -fill white \
    -opaque 'rgb(255,72,72)' -fill black +opaque white -format '%[fx:round(mean*w*h)]' info:)
  [ "${banner_lines:-0}" -gt 30 ]
}
wait_s=10 until_true banner || fail "no connecting banner while the sign-in waits ($banner_lines red pixels)"
! timed_out || fail "the sign-in had timed out before its banner was seen"
wait_s=12 until_true timed_out || fail "no time-out within 12 s of the click"
shot remote-timed-out
echo "  CONNECT REMOTE: the sign-in shown at once, its time-out after $((SECONDS - clicked)) s"
kill "$silent_pid" 2>/dev/null
stop_gui
engine_down
echo "OK: no engine of the client's while its link was lost, the board back by itself on both roads, a silent remote timed out"
