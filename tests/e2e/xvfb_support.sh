# Shared by the windowed checks (sourced): a virtual X server of its own, a
# work folder, polling, and failure with the logs. The caller sets `tools`
# (the programs it needs besides Xvfb) before sourcing; the check exits 77
# (skipped) when one is missing.
for tool in Xvfb $tools; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/setup installs it)"
    exit 77
  fi
done

work=$(mktemp -d)
xvfb_pid=""
stub_pid=""
gui_pid=""
cleanup() {
  for p in $gui_pid $stub_pid $xvfb_pid; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$work"/*.log; do echo "--- $f"; tail -n 40 "$f"; done
  exit 1
}
# Polls `$@` every 0.2 s for up to $wait_s seconds (a bound for a machine
# busy with other windowed checks; a passing poll returns at once).
wait_s=45
until_true() {
  local end=$((SECONDS + wait_s))
  while ! "$@"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.2
  done
}

# A screenshot of the whole screen in $work/shot.png, and the colour of a
# pixel of the last one as "srgb(r,g,b)".
shoot() { import -window root "$work/shot.png" 2>/dev/null; }
pixel() { convert "$work/shot.png" -format "%[pixel:p{$1,$2}]" info: 2>/dev/null; }
# fill_runs <x> <y0> <y1> <r,g,b> [tolerance]: the runs of at least 6 rows
# down column x of the last screenshot, from y0 to y1, whose colour lies
# within `tolerance` (8 by default) of r,g,b in each channel, one "top
# bottom" line each, top first. Rows of a panel are found by what they
# draw (a field's or a button's fill), not by a height that moves with the
# text size.
fill_runs() {
  convert "$work/shot.png" -crop "1x$(($3 - $2))+$1+$2" +repage -depth 8 txt:- 2>/dev/null |
    awk -v y0="$2" -v want="$4" -v tol="${5:-8}" '
      BEGIN { split(want, w, ","); top = -1 }
      function close_run(y) { if (top >= 0 && y - top >= 6) print top + y0, y - 1 + y0; top = -1 }
      /^#/ { next }
      {
        split($1, at, "[,:]"); y = at[2]
        c = $2; gsub(/[()]/, "", c); split(c, p, ",")
        near = 1
        for (i = 1; i <= 3; i++) if (p[i] - w[i] > tol || w[i] - p[i] > tol) near = 0
        if (near && top < 0) top = y
        if (!near) close_run(y)
      }
      END { close_run(y + 1) }'
}
# Waits until pixel (x, y) of the screen shows colour $3.
pixel_is() { shoot && [ "$(pixel "$1" "$2")" = "$3" ]; }
wait_pixel() { until_true pixel_is "$@"; }
# A digest of the region WxH+X+Y (the whole screen when none is given) of a
# fresh screenshot.
region_digest() {
  local digest
  shoot || return 1
  digest=$(convert "$work/shot.png" ${1:+-crop "$1" +repage} rgb:- 2>/dev/null | md5sum) || return 1
  echo "${digest%% *}"
}
# Waits until region $1 no longer shows what digest $2 (taken before the
# action) recorded.
region_differs() { local now; now=$(region_digest "$1") && [ "$now" != "$2" ]; }
wait_changed() { until_true region_differs "$1" "$2"; }
# Waits until two screenshots of region $1 in a row are the same: the client
# has drawn what it was given and holds it (whether it redraws every frame
# or only on a change). A region with an animation in it never settles.
settled_last=""
region_held() {
  local now
  now=$(region_digest "${1:-}") || return 1
  [ "$now" = "$settled_last" ] && return 0
  settled_last=$now
  return 1
}
wait_settled() { settled_last=""; until_true region_held "${1:-}"; }
# Waits until region $1 changes from digest $2 and then holds still: the
# client has answered an action and finished drawing the answer.
wait_redrawn() { wait_changed "$1" "$2" && wait_settled "$1"; }
# Waits for a settled frame of region $2 (the whole screen by default) and
# keeps that screenshot as $work/$1.png.
settled_shot() { wait_settled "${2:-}" && cp "$work/shot.png" "$work/$1.png"; }
# point_at <x> <y> <region>: the pointer moves to (x, y) and rests there
# until the region has drawn its hover, as a hand gives a frame before it
# presses (a control without a hover is given a short bound).
point_at() {
  local before
  before=$(region_digest "$3") || return 1
  xdotool mousemove --sync "$1" "$2"
  wait_s=2 until_true region_differs "$3" "$before"
  return 0
}
# Clicks where the pointer rests and waits until region $1 answers. ImGui
# reads the pointer's place once a frame, so a pointer moved on before that
# frame would take the click with it. The region first holds still, so what
# the pointer's arrival draws (a hover) is not taken for the answer.
click_changing() {
  wait_settled "$1" || return 1
  local before=$settled_last
  xdotool click 1
  wait_changed "$1" "$before"
}

# colour_box <display> <tolerance> <r> <g> <b> <x0> <x1> <y0> <y1>: the pixels
# of a fresh screenshot of a 1280-wide screen on that display within the
# tolerance of one colour inside x0..x1, y0..y1, as "count x0 y0 x1 y1" (the
# bounding box; -1 when none).
colour_box() {
  local disp=$1
  shift
  DISPLAY=$disp import -window root "$work/shot.png" 2>/dev/null || return 1
  convert "$work/shot.png" -depth 8 rgb:"$work/shot.rgb" || return 1
  /usr/bin/python3 - "$work/shot.rgb" "$@" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
tol, r, g, b, x0, x1, y0, y1 = (int(v) for v in sys.argv[2:10])
n, xs, ys = 0, [], []
for y in range(y0, y1):
    for x in range(x0, x1):
        i = (y * 1280 + x) * 3
        if abs(data[i] - r) <= tol and abs(data[i + 1] - g) <= tol and abs(data[i + 2] - b) <= tol:
            n += 1
            xs.append(x)
            ys.append(y)
print(n, min(xs, default=-1), min(ys, default=-1), max(xs, default=-1), max(ys, default=-1))
PY
}

# The server takes the first display number nobody holds and tells it on
# fd 3, so tests that run at the same time never share a display. A check
# may set `xvfb_screen` (WxHxD) first for a screen of another size.
Xvfb -displayfd 3 -screen 0 "${xvfb_screen:-1280x800x24}" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
until_true test -s "$work/display" || fail "Xvfb did not start"
display=$(head -n 1 "$work/display")
until_true test -e "/tmp/.X11-unix/X$display" || fail "Xvfb did not open display :$display"
export DISPLAY=":$display"

mkdir -p "$work/data" "$work/home" "$work/run"
chmod 700 "$work/run"

# The sign-in layer covers the board in its own colour (6, 7, 10) around
# its form (needs import and convert).
layer_shown() {
  import -window root "$work/shot.png" 2>/dev/null &&
    [ "$(convert "$work/shot.png" -format '%[pixel:p{20,700}]' info:)" = "srgb(6,7,10)" ] &&
    [ "$(convert "$work/shot.png" -format '%k' info:)" -gt 2 ]
}
window=""
find_window() { window=$(xdotool search --name '^JAXO$' 2>/dev/null | head -n 1); [ -n "$window" ]; }

# A real engine (program $1, admin key $2) on loopback ports of its own with
# a data folder in the work folder, starting from the board snapshot $3 when
# one is given; sets `base` to its API address once it ticks.
start_engine() {
  mkdir -p "$work/engine"
  if [ -n "${3:-}" ]; then cp "$3" "$work/engine/snapshot.toml"; fi
  env -u JAXO_DATA_DIR -u VUMO_SNAPSHOT -u VUMO_EVENTS -u VUMO_SECRET_KEY -u VUMO_NETCODE_KEY -u VUMO_OWNER_EMAIL \
    -u VUMO_MANAGERS VUMO_DATA_DIR="$work/engine" VUMO_API_KEY="$2" VUMO_WEBHOOK_BIND=127.0.0.1:0 \
    VUMO_ENGINE_BIND=127.0.0.1:0 JAXO_COMMS_BIND=127.0.0.1:0 VUMO_LOG_DIR="$work/engine/logs" \
    "$1" >"$work/engine.log" 2>&1 &
  stub_pid=$!
  api_listening() { grep -q '\[engine\] webhook server listening on http://' "$work/engine.log"; }
  wait_s=40 until_true api_listening || fail "the engine did not start"
  base=$(grep -o '\[engine\] webhook server listening on http://[0-9.:]*' "$work/engine.log" | head -n 1 | sed 's/.*on //')
  ticking() { grep -q 'first Update tick complete' "$work/engine.log"; }
  wait_s=40 until_true ticking || fail "the engine does not tick"
}

# The client (program $1) started signed out against a control plane
# stand-in on loopback whose login answers a token for e-mail $2; the
# requests and their bodies go to $work/requests and $work/logins. With a
# third argument, the control plane is that address instead and no
# stand-in runs. Returns once the window shows.
start_signed_out_client() {
  local auth_base=${3:-}
  if [ -z "$auth_base" ]; then
    /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/json_stub.py" "$work/port" "$work/requests" "$work/logins" \
      '{"POST /auth/login": [200, "{\"access_jwt\":\"jwt-xvfb\",\"refresh_token\":\"r\",\"expires_in\":3600,\"email\":\"'"$2"'\"}"]}' \
      >"$work/stub.log" 2>&1 &
    stub_pid=$!
    until_true test -s "$work/port" || fail "the control plane stub did not start"
    auth_base="http://127.0.0.1:$(cat "$work/port")/"
  fi
  env -u WAYLAND_DISPLAY -u JAXO_ROUTER_URL -u VUMO_SWARMS_FILE -u VUMO_SKIP_LOGIN -u VUMO_CONNECT_URL \
    -u VUMO_ENGINE_BIND -u VUMO_SESSION_TOKEN -u VUMO_UPDATE_URL \
    JAXO_DATA_DIR="$work/data" HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_STATE_HOME="$work/home/.state" \
    JAXO_AUTH_BASE="$auth_base" LIBGL_ALWAYS_SOFTWARE=1 \
    "$1" >"$work/gui.log" 2>&1 &
  gui_pid=$!
  until_true find_window || fail "no window named JAXO"
}

# Starts the client $1 on this machine's board at $base with $key, past the
# sign-in (VUMO_SKIP_LOGIN), its output in $2, and waits for its window; the
# words after them (VAR=value) are added to its environment, over the
# settings a check must not inherit.
start_board_client() {
  local gui=$1 log=$2
  shift 2
  env -u WAYLAND_DISPLAY -u JAXO_ROUTER_URL -u VUMO_SWARMS_FILE -u VUMO_UPDATE_URL -u VUMO_ENGINE_URL \
    -u ELEVENLABS_API_KEY -u VUMO_AGENT_CMD \
    JAXO_DATA_DIR="$work/data" HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_STATE_HOME="$work/home/.state" \
    VUMO_SKIP_LOGIN=1 VUMO_CONNECT_URL="$base" VUMO_API_KEY="$key" LIBGL_ALWAYS_SOFTWARE=1 "$@" \
    "$gui" >"$log" 2>&1 &
  gui_pid=$!
  until_true find_window || fail "no window named JAXO"
}

# Signs in from the sign-in view of a 1280x800 window: a click in its e-mail
# field (y 387), the address, a click in the password field (y 422), the
# password, Enter (a second Enter while the sign-in runs is ignored).
# A key's press and release each reach a frame of their own (the client
# holds a change back for the next frame), so a plain tap is seen.
press() { xdotool key "$1"; }
# Bright pixels (text, not its placeholder) in region $1 of a fresh
# screenshot: brighter than a field's hint (the disabled-text grey, 158 of
# 255), so that a hint giving way to typed text is not taken for less ink.
ink_in() {
  shoot && convert "$work/shot.png" -crop "$1" +repage -colorspace gray -threshold 64% \
    -format '%[fx:round(mean*w*h)]' info:
}
# Everything below the top bar (whose gauge moves every 2 s, and a shot on
# a busy machine can take longer), and the side panel right of the board.
below_top=1280x764+0+36
panel=500x764+780+36
# Gives the window the keyboard and waits until it holds still.
focus_settled() {
  xdotool windowfocus --sync "$window" 2>/dev/null
  wait_settled $below_top || fail "the window never held still"
}
# click_then_leave <x> <y> <region>: a click at (x, y) in the window; the
# pointer moves off to (300, 700) once the region has answered it.
click_then_leave() {
  xdotool mousemove --window "$window" "$1" "$2"
  click_changing "$3" || fail "the click at $1,$2 changed nothing in $3"
  xdotool mousemove --window "$window" 300 700
}
# select_all <region>: Ctrl+A tapped in the window, and the selection shown
# in the region. (Held down, the A of the chord went in as a character.)
select_all() {
  wait_settled "$1" || fail "$1 never held still"
  local before=$settled_last
  xdotool key --window "$window" ctrl+a
  wait_redrawn "$1" "$before" || fail "Ctrl+A selected nothing in $1"
}
# type_into <x> <y> <text>: clicks the text field at (x, y), types, and waits
# until the text shows in the field's row. A click that a frame takes
# together with characters still on their way to the field before would
# take those characters along, so the next field waits for this one. The
# caret (a line of some 14 pixels, blinking) is not taken for text.
type_into() {
  local row before
  row=1280x22+0+$(($2 - 11))
  before=$(ink_in "$row") || fail "no screenshot"
  xdotool mousemove --sync "$1" "$2" click 1
  xdotool type --delay 40 "$3"
  inked() { local n; n=$(ink_in "$row") && [ "$n" -gt $((before + 20)) ]; }
  until_true inked || fail "what was typed did not show in the field at $1,$2"
}
type_sign_in() {  # type_sign_in <e-mail> <password>
  type_into 640 387 "$1"
  type_into 640 422 "$2"
  press Return
}
# Whether the stand-in's first logged body is the sign-in of $2 with $3.
signed_in_with() {  # signed_in_with <bodies file> <e-mail> <password>
  /usr/bin/python3 -c 'import json,sys; b=json.loads(open(sys.argv[1]).readline()); sys.exit(0 if b=={"email":sys.argv[2],"password":sys.argv[3]} else 1)' "$@"
}

# Ends the client with SIGTERM; it must exit with status 0.
stop_gui() {
  kill -TERM "$gui_pid"
  wait "$gui_pid"
  local status=$?
  gui_pid=""
  [ "$status" -eq 0 ] || fail "the client ended with status $status"
}
