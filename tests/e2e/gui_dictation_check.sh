#!/bin/bash
# Dictation into a cloud agent's prompt box in the windowed client, under a
# virtual X server, on a real engine and a stand-in speech-to-text service
# on loopback. The fake microphone (VUMO_VOICE_FAKE_TONE) plays a 2 s tone,
# then silence (VUMO_VOICE_FAKE_SPEECH_SECONDS). Text is typed into the box
# and the caret moved into it; Ctrl+Shift+T starts a recording, which the
# microphone glyph shows with its red dot; after the silence stop one clip
# goes to the service, and its "hello world" lands at the caret (read back
# with the box's own copy). Exits 77 (skipped) when a tool it needs is not
# installed.
set -u
gui=$1
engine=$2
board=$3

tools="xdotool xclip curl python3 import convert"
. "$(dirname "$0")/xvfb_support.sh"

key=dictation-check-admin-key-0123456789
start_engine "$engine" "$key" "$board"

/usr/bin/python3 "$(dirname "$0")/json_stub.py" "$work/stt.port" "$work/stt.requests" "$work/stt.bodies" \
  '{"POST /v1/speech-to-text": [200, "{\"text\":\"hello world\"}"]}' >"$work/stt.log" 2>&1 &
stt_pid=$!
trap 'kill $stt_pid 2>/dev/null; cleanup' EXIT
until_true test -s "$work/stt.port" || fail "the stand-in speech-to-text service did not start"
stt="http://127.0.0.1:$(cat "$work/stt.port")"

log="$work/gui.log"
start_board_client "$gui" "$log" \
  ELEVENLABS_API_KEY=dictation-check-stt-key VUMO_STT_BASE_URL="$stt" VUMO_VOICE_FAKE_TONE=440 VUMO_VOICE_FAKE_SPEECH_SECONDS=2
arrived() { grep -q '\[NET\] node arrived: .*Cloudy' "$log"; }
until_true arrived || fail "the board did not reach the client"
focus_settled

# Pixels within 20 of the glyph's red dot (RGB 255 45 45) in the panel's
# header rows, where the microphone button follows the status.
red_dots() {
  import -window root "$work/shot.png" 2>/dev/null || return 1
  convert "$work/shot.png" -depth 8 rgb:"$work/shot.rgb" || return 1
  /usr/bin/python3 - "$work/shot.rgb" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
n = 0
for y in range(40, 160):
    for x in range(580, 1280):
        i = (y * 1280 + x) * 3
        if abs(data[i] - 255) <= 20 and abs(data[i + 1] - 45) <= 20 and abs(data[i + 2] - 45) <= 20:
            n += 1
print(n)
PY
}

# Cloudy covers cells (6, 3) to (8, 5): 64 points a cell below the 36-point
# top bar. Its prompt box is at the bottom of the panel.
box=680x60+590+740
before=$(region_digest "$panel")
xdotool mousemove --window "$window" 570 410 click 1
wait_redrawn "$panel" "$before" || fail "selecting Cloudy opened no panel"
xdotool mousemove --window "$window" 900 770 click 1
before=$(region_digest "$box")
xdotool type --window "$window" --delay 40 "alpha omega"
wait_redrawn "$box" "$before" || fail "the typed text never showed in the prompt box"
press() { xdotool key --window "$window" "$1"; }
before=$(region_digest "$box")
for _ in 1 2 3 4 5 6; do press Left; done
wait_redrawn "$box" "$before" || fail "the caret never moved"
idle_red=$(red_dots)
[ "$idle_red" -lt 4 ] || fail "the red dot shows before any recording ($idle_red pixels)"

press ctrl+shift+t
recording() { [ "$(red_dots)" -ge 4 ]; }
until_true recording || fail "Ctrl+Shift+T did not start a recording (no red dot on the microphone)"

# 2 s of tone and 10 s of silence, then the upload.
uploaded() { grep -q 'POST /v1/speech-to-text' "$work/stt.requests" 2>/dev/null; }
wait_s=60 until_true uploaded || fail "no clip reached the speech-to-text service"
stopped() { [ "$(red_dots)" -lt 4 ]; }
until_true stopped || fail "the red dot stayed after the upload"
# The box is read back only once the text is in: a Ctrl+A before it would
# move the caret the text lands at.
placed() { grep -q '\[JAXO\] stt: transcript placed in node ' "$log"; }
until_true placed || fail "the transcript never reached the prompt box"

# The box's own copy of its whole text.
copied=""
read_box() {
  press ctrl+a
  press ctrl+c
  copied=$(xclip -o -selection clipboard 2>/dev/null || true)
  [ "$copied" = "alpha hello world omega" ]
}
until_true read_box || fail "the prompt box holds '$copied', not 'alpha hello world omega'"
[ "$(grep -c 'POST /v1/speech-to-text' "$work/stt.requests")" = 1 ] || fail "more than one clip was sent"
grep -q 'name="model_id"' "$work/stt.bodies" || fail "the upload has no model_id part"

kill -TERM "$gui_pid"
wait "$gui_pid"
gui_pid=""
echo "OK: recording shown, one clip sent to $stt, the box reads '$copied'"
