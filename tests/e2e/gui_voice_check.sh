#!/bin/bash
# The windowed client's voice controls under a virtual X server, connected
# to a real engine with its voice relay: at the inner end of the top bar's
# status group, left of the wallet, the Join button; after a click (the
# engine held stopped, so the room token cannot come) the dialing row, the leave cross and the grey
# microphone; once the session is up the same row with the status "in room
# - mic off"; with a second operator (vumo-voice-check on a session of its
# own, a 660 Hz tone) in the room and the microphone switched live, the red
# LIVE button and the green speaker light, while that operator hears the
# client's 440 Hz tone, and the light goes out once that operator has left;
# Leave brings the Join button back. A virtual display
# has no sound card, so the client's devices are the fake ones
# (VUMO_VOICE_FAKE_TONE). Exits 77 (skipped) when a tool it needs is not
# installed.
set -u
gui=$1
engine=$2
voice_check=$3

tools="xdotool import convert compare python3"
. "$(dirname "$0")/xvfb_support.sh"

key=voice-check-key-0123456789
# The engine gets a process group of its own so that it can be stopped (see
# gui_gauge_check.sh); a second operator needs an open sign-up.
set -m
VUMO_AUTH_OPEN_SIGNUP=1 start_engine "$engine" "$key"
set +m
until_true grep -q 'comms ON' "$work/engine.log" || fail "the engine's voice relay is off"

env -u WAYLAND_DISPLAY -u JAXO_ROUTER_URL -u VUMO_SWARMS_FILE -u VUMO_UPDATE_URL -u VUMO_ENGINE_BIND \
  -u VUMO_SESSION_TOKEN -u JAXO_COMMS \
  JAXO_DATA_DIR="$work/data" HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_STATE_HOME="$work/home/.state" \
  VUMO_SKIP_LOGIN=1 VUMO_CONNECT_URL="$base" VUMO_API_KEY="$key" VUMO_VOICE_FAKE_TONE=440 \
  LIBGL_ALWAYS_SOFTWARE=1 "$gui" >"$work/gui.log" 2>&1 &
gui_pid=$!
until_true find_window || fail "no window named JAXO"
until_true grep -q 'dialing engine at ws://' "$work/gui.log" || fail "the client did not connect"

# The bar from x 660 (past the subtitle) up to the wallet's caption (the status group's inner
# end, fixed while no balance is held), where the voice row sits; the
# caption's place is read off the idle shot (see wallet_left). Its texts are
# small and mostly anti-aliased, so the probes read ink (any bright pixel),
# red (the live microphone) and green (a speaker lit) rather than exact
# colours.
row_x=660 row_y=4
row=380x28+$row_x+$row_y
# wallet_left <shot>: the left end of the wallet's caption. From the view
# tabs (the first run of ink 30 columns wide right of the row's start)
# leftwards: the balance, then the caption, each a cluster of ink columns
# with gaps of over 6 columns round it.
wallet_left() {
  convert "$work/$1.png" -crop 620x20+$row_x+8 +repage -fx "$ink?1:0" -scale 620x1! -depth 8 txt:- |
    awk -v x0=$row_x 'NR > 1 { split($1, at, ","); inked[at[1]] = (substr($2, 2) + 0 > 0) }
      END {
        for (x = 0; x < 620 && !tab; x++) {
          if (!inked[x]) { run = 0; continue }
          if (++run >= 30) tab = x - run + 1
        }
        if (!tab) exit 1
        x = tab - 1
        for (cluster = 0; cluster < 2; cluster++) {
          while (x > 0 && !inked[x]) x--
          for (gap = 0; x > 0 && gap <= 6; x--) gap = inked[x] ? 0 : gap + 1
          left = x + gap + 1
        }
        print left + x0
      }'
}
ink='lightness>0.25' red='r-max(g,b)>0.2' green='g-max(r,b)>0.15'
shot() { import -window root "$work/$1.png" 2>/dev/null || fail "no screenshot $1"; }
# pixels <shot> <test>: how many pixels of the row pass the test.
pixels() {
  convert "$work/$1.png" -crop $row +repage -fx "$2?1:0" -format '%[fx:round(mean*w*h)]' info:
}
# ink_box <shot>: the left and right end and the middle height of the row's ink, on the screen.
ink_box() {
  convert "$work/$1.png" -crop $row +repage -fx "$ink?1:0" -trim \
    -format "%[fx:page.x+$row_x] %[fx:page.x+w+$row_x] %[fx:round(page.y+h/2+$row_y)]" info:
}
# differing <a> <b> [<box>]: how many pixels of the box (the row) differ between two shots.
differing() {
  convert "$work/$1.png" -crop "${3:-$row}" +repage "$work/crop-a.png"
  convert "$work/$2.png" -crop "${3:-$row}" +repage "$work/crop-b.png"
  compare -metric AE -fuzz 2% "$work/crop-a.png" "$work/crop-b.png" null: 2>&1 | sed 's/[^0-9].*//'
}
# click_at <x> <y>: a click in the row; the pointer leaves once the row has
# answered it.
click_at() {
  point_at "$1" "$2" $row || fail "no screenshot"
  click_changing $row || fail "the click at $1,$2 changed nothing in the row"
  xdotool mousemove --sync 640 400
}
# hover_shot <x> <y> <name>: the pointer rests on the row until its hover
# text has shown and holds still, then a shot.
hover_shot() {
  local before
  before=$(region_digest $tip)
  xdotool mousemove --sync "$1" "$2"
  wait_redrawn $tip "$before" || fail "no hover text at $1,$2"
  settled_shot "$3" $voice_area || fail "the screen never held still for $3"
}
# leave_shot <name>: the pointer leaves the row; a shot once the hover text is gone.
leave_shot() {
  local before
  before=$(region_digest $tip)
  xdotool mousemove --sync 640 400
  wait_redrawn $tip "$before" || fail "the hover text stayed"
  settled_shot "$1" $voice_area || fail "the screen never held still for $1"
}
# Below the bar's right end, where the microphone's hover text (the status) shows.
tip=480x80+800+30
# The row and its hover text: what the shots compare, and what holds still
# for them (the gauge left of the row moves on its own).
voice_area=680x106+600+4

# Not joined: the Join button alone, ending at the wallet's caption.
settled_shot idle $voice_area || fail "the board never held still"
caption_x=$(wallet_left idle) || fail "no view tabs at the bar's right end"
row=$((caption_x - 6 - row_x))x28+$row_x+$row_y
[ "$(pixels idle "$ink")" -gt 20 ] || fail "no Join button at the bar's right end"
read -r idle_left idle_right mid_y < <(ink_box idle)
[ "$idle_right" -gt 1000 ] || fail "the Join button is not right-aligned (it ends at x $idle_right)"

# Dialing: the engine holds the room token back while it is stopped. The
# pointer then rests on the microphone (the row's right end) for its hover
# text, "dialing…".
kill -STOP "$stub_pid"
click_at $(((idle_left + idle_right) / 2)) "$mid_y"
settled_shot dialing $row || fail "the row never held still after Join"
read -r room_left room_right mid_y < <(ink_box dialing)
hover_shot $((room_right - 8)) "$mid_y" dialing_tip
dialing_tip=$(region_digest $tip)
early=$(grep -c '\[comms\] session up' "$work/gui.log")
kill -CONT "$stub_pid"
[ "$early" -eq 0 ] || fail "a session came up while the engine was stopped"
changed=$(differing idle dialing)
[ "${changed:-0}" -gt 50 ] || fail "the row did not change on Join ($changed pixels)"
[ "$(pixels dialing "$red")" -lt 3 ] || fail "the microphone is live while dialing"
changed=$(differing dialing dialing_tip "$tip")
[ "${changed:-0}" -gt 50 ] || fail "no hover text on the microphone ($changed pixels)"

# In the room, the microphone off: the same row, now with a session, and
# the hover text "in room — mic off".
until_true grep -q '\[comms\] session up' "$work/gui.log" || fail "the client's voice session did not come up"
wait_redrawn $tip "$dialing_tip" || fail "the hover text did not change when the session came up"
settled_shot in_room_tip $voice_area || fail "the screen never held still in the room"
leave_shot in_room
changed=$(differing dialing in_room)
[ "${changed:-0}" -lt 30 ] || fail "the row changed from dialing to in room without a speaker ($changed pixels)"
changed=$(differing dialing_tip in_room_tip "$tip")
[ "${changed:-0}" -gt 50 ] ||
  fail "the microphone's hover text did not change when the session came up ($changed pixels)"
[ "$(pixels in_room "$green")" -lt 3 ] || fail "a speaker is lit in an empty room"

# A second operator with a session of its own joins with a 660 Hz tone; the
# microphone goes live.
session=$(python3 - "$base" <<'EOF'
import json, sys, urllib.request
body = json.dumps({"email": "bob@example.test", "password": "secret of bob"}).encode()
req = urllib.request.Request(sys.argv[1] + "/auth/signup", body, {"Content-Type": "application/json"})
print(json.load(urllib.request.urlopen(req, timeout=10))["token"])
EOF
) || fail "no session for the second operator"
"$voice_check" --engine "$base" --bearer "$session" --tone 660 --seconds 10 \
  >"$work/voice-check-stdout.log" 2>"$work/voice-check.log" &
check_pid=$!
# The microphone is the row's right end.
click_at $((room_right - 8)) "$mid_y"
lit_now() { shot live && [ "$(pixels live "$green")" -gt 3 ] && [ "$(pixels live "$red")" -gt 10 ]; }
wait_s=10 until_true lit_now ||
  fail "no live microphone with a speaker lit ($(pixels live "$red") red, $(pixels live "$green") green pixels)"
wait "$check_pid"
check_status=$?
check_pid=""
[ "$check_status" -eq 0 ] || fail "the second operator's session did not come up"
python3 - "$work/voice-check-stdout.log" <<'EOF' || fail "the second operator did not hear the client's tone"
import json, sys
summary = json.loads([l for l in open(sys.argv[1]) if l.startswith('{"event":"summary"')][-1])
heard = summary["heard"].get("local-owner")
sys.exit(0 if heard and abs(heard["dominant_hz"] - 440) <= 5 and heard["frames"] > 50 else 1)
EOF

# The second operator has left: its light goes out within a second or so,
# and the row (right-aligned) gets shorter.
dark() { shot before_leave && [ "$(pixels before_leave "$green")" -lt 3 ]; }
wait_s=5 until_true dark || fail "the speaker light stayed on after the second operator left"
[ "$(pixels before_leave "$red")" -gt 10 ] || fail "the microphone is no longer live"

# Leave, the row's left end: the Join button again.
read -r leave_left leave_right mid_y < <(ink_box before_leave)
click_at $((leave_left + 3)) "$mid_y"
back() { shot left && [ "$(differing idle left)" -lt 30 ]; }
until_true back || fail "Leave did not bring the Join button back ($(differing idle left) pixels differ)"
echo "OK: Join, dialing, in room with the microphone off, live with a speaker lit and Leave show in the top bar"
