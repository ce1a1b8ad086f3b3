#!/bin/bash
# The trigger and context inspectors of the windowed client on a real engine,
# under a virtual X server. Webhook "hook" (secret s3cret, path "old") feeds
# agent Alpha, which reads context "Notes". Its path is edited in the
# inspector: afterwards the engine answers a POST with the old secret on the
# new path and refuses another secret, so the masked secret the client held
# never replaced the real one; the URL that Copy puts on the X clipboard
# answers that POST. Text typed into the context's document reaches the
# engine as one UpdateDoc and Alpha's injected context: Alpha, started
# through the API on this client (the test tree's fake agent), launches with
# the old document and is launched again with the new one once the
# replicated InjectedContext changes. Exits 77 (skipped) when a tool it needs
# is missing.
set -u
gui=$1
engine=$2
board=$3
fake_agent=$(cd "$(dirname "$0")" && pwd)/fake_agent.py

tools="xdotool xclip curl python3 import convert"
. "$(dirname "$0")/xvfb_support.sh"

key=node-inspectors-check-admin-key-0123456789
start_engine "$engine" "$key" "$board"

# The status of a POST to /webhook/$1 with secret $2.
post_hook() {
  curl -s -o /dev/null -w '%{http_code}' -X POST -H "X-Vumo-Secret: $2" -H 'Content-Type: application/json' \
    -d '{"event":"check"}' "$3/webhook/$1"
}
[ "$(post_hook old s3cret "$base")" = 200 ] || fail "the engine did not load the webhook"


log="$work/gui.log"
start_board_client "$gui" "$log" VUMO_AGENT_CMD="$fake_agent"
arrived() { grep -q '\[NET\] node arrived: .*Notes' "$log"; }
until_true arrived || fail "the board did not reach the client"
focus_settled
# The engine log window, open from the start, lies over the context's tile:
# Backtick closes it (its dark grey heading goes from the bottom left).
xdotool key --window "$window" grave
log_closed() {
  import -window root "$work/shot.png" 2>/dev/null || return 1
  [ "$(convert "$work/shot.png" -crop 120x200+10+450 +repage -fuzz 4% -fill white -opaque 'rgb(136,136,136)' \
    -fill black +opaque white -format '%[fx:round(mean*w*h)]' info:)" -lt 5 ]
}
until_true log_closed || fail "Backtick did not close the engine log window"

# field_at <y>: the panel's row of text fields at y.
field_at() { echo "490x24+785+$(($1 - 12))"; }

# The first and last row of the tallest band of rows in x0..x1 whose pixels
# are mostly near RGB $1 $2 $3: the "Fire Now" button in the webhook colour.
band() {
  import -window root "$work/shot.png" 2>/dev/null || return 1
  convert "$work/shot.png" -depth 8 rgb:"$work/shot.rgb" || return 1
  /usr/bin/python3 - "$work/shot.rgb" "$@" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
r, g, b, x0, x1 = (int(v) for v in sys.argv[2:7])
near = lambda p: abs(p[0] - r) <= 12 and abs(p[1] - g) <= 12 and abs(p[2] - b) <= 12
rows = [sum(1 for x in range(x0, x1) if near(data[(y * 1280 + x) * 3:(y * 1280 + x) * 3 + 3])) > (x1 - x0) // 2
        for y in range(800)]
best, start = (-1, -1), None
for y, full in enumerate(rows + [False]):
    if full and start is None: start = y
    if not full and start is not None:
        if y - start > best[1] - best[0]: best = (start, y - 1)
        start = None
print(best[0], best[1])
PY
}

# The webhook fills cell (2, 0): the camera starts at (120, 120), 64 points a
# cell, below the 36-point top bar.
click_then_leave 280 188 $panel
fire_top=-1
fire_bottom=-1
fire_button() { read -r fire_top fire_bottom < <(band 102 204 255 880 1260); [ "$fire_bottom" -gt 0 ]; }
until_true fire_button || fail "no Fire Now button in the webhook colour in the side panel"

# Below Fire Now: the strategy row, the strategy line, the URL row and the
# path field. Down a column right of the strategy chips and left of Copy
# (the secret field, further down, ends left of it too),
# the first click that lets a typed letter reach the engine is on the path.
path_y=""
path_moved() { [ "$(post_hook oldx s3cret "$base")" = 200 ]; }
for y in $(seq $((fire_bottom + 10)) 6 $((fire_bottom + 160))); do
  # The click has had its frame once the panel holds still (a field shows
  # its caret); the letter then goes where the click put the keyboard.
  xdotool mousemove --window "$window" 1170 "$y" click 1
  wait_settled $panel || fail "the panel never held still after a click at y=$y"
  xdotool type --window "$window" --delay 30 "x"
  # Past the typing pause a letter in the path field has reached the engine.
  if wait_s=3 until_true path_moved; then path_y=$y; break; fi
done
[ -n "$path_y" ] || fail "no click below Fire Now reached the path field"

# The probe's POST fired the trigger; the prompt it sent may have moved the
# keyboard, so the path field is clicked again.
xdotool mousemove --window "$window" 1170 "$path_y" click 1
wait_settled $panel || fail "the panel never held still after the click on the path"
select_all "$(field_at "$path_y")"
xdotool type --window "$window" --delay 40 "/fresh/path"
xdotool mousemove --window "$window" 300 700
moved() { [ "$(post_hook fresh/path s3cret "$base")" = 200 ]; }
until_true moved || fail "the edited path did not reach the engine"
[ "$(post_hook fresh/path guess "$base")" = 401 ] || fail "another secret is not refused on the new path"
[ "$(post_hook oldx s3cret "$base")" = 404 ] || fail "the old path still answers"

# Copy lies at the URL row's right end, above the path field.
copied=""
copied_url() { copied=$(xclip -o -selection clipboard 2>/dev/null || true); case "$copied" in http*) ;; *) return 1 ;; esac; }
for y in $(seq $((fire_bottom + 10)) 4 "$path_y"); do
  xdotool mousemove --window "$window" 1250 "$y" click 1
  wait_settled $panel || fail "the panel never held still after a click at y=$y"
  wait_s=2 until_true copied_url && break
done
[ "$copied" = "$base/webhook/fresh/path" ] || fail "the copied URL is '$copied', not $base/webhook/fresh/path"
answer=$(curl -s -X POST -H "X-Vumo-Secret: s3cret" -d '{"event":"copied"}' "$copied")
[ "$answer" = accepted ] || fail "the copied URL answered '$answer'"

# Alpha, hosted here, gets the document it reads in its launch.
started=$(curl -s -X POST -H "Authorization: Bearer $key" "$base/api/v1/agent/agent-a/start")
case "$started" in *'"started"'*) ;; *) fail "the engine did not start Alpha here: $started" ;; esac
# The composed prompt is one output line per line of text; its end is the
# document's last line.
launched() { grep -q '^context text>>>$' "$log"; }
until_true launched || fail "Alpha was not launched with the context's text"
grep -q '\[session\] Alpha \[agent-a\]: injecting 1 context(s) into system prompt: Notes' "$log" ||
  fail "Alpha was not launched with the context Notes"

# The probe's stray letters reached the canvas, where letters arm palette
# slots: Esc over the canvas puts the armed tile down.
xdotool mousemove --window "$window" 600 300
# (Alpha's tile runs its terminal by now: the board as a whole may never
# hold still.)
wait_settled $panel || fail "the panel never held still with the pointer on the canvas"
xdotool key --window "$window" Escape
wait_settled 200x160+500+220 || fail "the canvas under the pointer never held still after Esc"
# The context fills cells (2, 6) to (4, 8), above the palette; its
# document editor takes most of the panel below the captions: the tallest
# field fill down x 1100, found by what it draws rather than at a height
# that moves with the text size.
xdotool mousemove --window "$window" 280 600
click_changing $panel || fail "the click on the context changed nothing in the panel"
wait_settled $panel || fail "the context's inspector never held still"
doc_y=$(fill_runs 1100 36 800 27,45,73 | awk '$2 - $1 > best { best = $2 - $1; mid = int(($1 + $2) / 2) } END { if (best < 60) exit 1; print mid }') ||
  fail "no document editor in the context's inspector"
xdotool mousemove --window "$window" 1000 "$doc_y"
click_changing $panel || fail "the document editor did not take the click"
select_all $panel
xdotool type --window "$window" --delay 30 "edited notes"
xdotool mousemove --window "$window" 300 700
# The whole document goes in one UpdateDoc after the typing pause.
doc_sent() { grep -q 'APPLY UpdateDoc ctx-1 (12 chars)' "$work/engine.log"; }
until_true doc_sent || fail "the document edit did not reach the engine"
# The engine's new InjectedContext reaches this client, which launches Alpha
# again with it.
relaunched() {
  grep -q 'RESTART agent Alpha \[agent-a\]: injected context changed' "$log" && grep -q '^edited notes>>>$' "$log"
}
until_true relaunched || fail "Alpha's injected context did not follow the edited document"

grep -q 's3cret' "$log" && fail "the client log carries the webhook secret"
kill -TERM "$gui_pid"
wait "$gui_pid"
gui_pid=""
echo "OK: path edited at y=$path_y with the secret kept, copied $copied, document sent and injected into Alpha"
