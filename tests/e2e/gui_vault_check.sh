#!/bin/bash
# The vault inspector of the windowed client on a real engine, under a
# virtual X server: a click on the vault "Prod Keys" opens its inspector; a
# secret typed into the add form and set reaches the engine's vault; three
# .env lines typed into the import box are stored as three secrets and the
# status says so; no value ever appears in the client's output or its files.
# Exits 77 (skipped) when a tool it needs is not installed.
set -u
gui=$1
engine=$2
board=$3

tools="xdotool curl python3 import convert"
. "$(dirname "$0")/xvfb_support.sh"

key=vault-check-admin-key-0123456789
start_engine "$engine" "$key" "$board"

value=dtk-5b1e-VALUE-never-shown
import_values=(imp-one-7c2d imp-two-99ef imp-three-04ab)

names() {
  curl -s -H "Authorization: Bearer $key" "$base/api/v1/secret/Prod_Keys" | /usr/bin/python3 -c '
import json, sys
print(" ".join(sorted(s["name"] for s in json.load(sys.stdin).get("secrets", []))))'
}

log="$work/gui.log"
env -u WAYLAND_DISPLAY -u JAXO_ROUTER_URL -u VUMO_SWARMS_FILE -u VUMO_UPDATE_URL \
  JAXO_DATA_DIR="$work/data" HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_STATE_HOME="$work/home/.state" \
  VUMO_SKIP_LOGIN=1 VUMO_CONNECT_URL="$base" VUMO_API_KEY="$key" VUMO_ENGINE_URL="$base" LIBGL_ALWAYS_SOFTWARE=1 \
  "$gui" >"$log" 2>&1 &
gui_pid=$!
until_true find_window || fail "no window named JAXO"
arrived() { grep -q '\[NET\] node arrived: .*Prod Keys' "$log"; }
until_true arrived || fail "the board did not reach the client"
focus_settled

# The vault covers cell (2, 3): the camera starts at (120, 120), 64 points a
# cell, below the 36-point top bar.
click_then_leave 280 380 $panel
listed() { grep -q '\[vault\] Prod_Keys: 0 secret(s)' "$log"; }
until_true listed || fail "the vault inspector did not list the vault's secrets"

# Where the form lies in the 360-point panel at the right edge (the rows
# above it hold one line each: the empty list, then one secret).
click_at() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
name_y=228
value_y=253
set_xy="965 278"
import_y=346
import_button_xy="953 398"

type_into 1000 "$name_y" "DEPLOY_TOKEN"
type_into 1000 "$value_y" "$value"
# Set only once the whole value shows: typed text may still be on its way.
wait_settled 1280x22+0+$((value_y - 11)) || fail "the value field never held still"
click_at $set_xy
stored() { [ "$(names)" = DEPLOY_TOKEN ]; }
until_true stored || fail "Set did not store DEPLOY_TOKEN (the vault lists '$(names)')"
grep -q '\[vault\] Prod_Keys: ✓ set DEPLOY_TOKEN' "$log" ||
  fail "no '✓ set DEPLOY_TOKEN' status"

# Return and the text around it reach the box in order; Import is pressed
# once the box holds still with all of it.
import_box=1280x60+0+$((import_y - 11))
before=$(region_digest $import_box)
click_at 1000 "$import_y"
xdotool type --window "$window" --delay 20 "ALPHA_KEY=${import_values[0]}"
press Return
xdotool type --window "$window" --delay 20 "export BETA_KEY='${import_values[1]}'"
press Return
xdotool type --window "$window" --delay 20 "GAMMA_KEY=\"${import_values[2]}\""
wait_redrawn $import_box "$before" || fail "the typed lines did not show in the import box"
click_at $import_button_xy
imported() { [ "$(names)" = "ALPHA_KEY BETA_KEY DEPLOY_TOKEN GAMMA_KEY" ]; }
until_true imported || fail "the import did not store three secrets (the vault lists '$(names)')"
shown() { grep -q '\[vault\] Prod_Keys: ✓ imported 3 secret(s)' "$log"; }
until_true shown || fail "no '✓ imported 3 secret(s)' status"

kill -TERM "$gui_pid"
wait "$gui_pid"
gui_pid=""
for v in "$value" "${import_values[@]}"; do
  if grep -rqF -- "$v" "$log" "$work/data" "$work/home" "$work/run" 2>/dev/null; then
    fail "a secret value appears in the client's output or files: $(grep -rlF -- "$v" "$log" "$work/data" "$work/home" "$work/run")"
  fi
done
echo "OK: DEPLOY_TOKEN set and three .env secrets imported into Prod_Keys; no value in the client's output"
