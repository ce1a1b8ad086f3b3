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
start_board_client "$gui" "$log" VUMO_ENGINE_URL="$base"
arrived() { grep -q '\[NET\] node arrived: .*Prod Keys' "$log"; }
until_true arrived || fail "the board did not reach the client"
focus_settled

# The vault covers cell (2, 3): the camera starts at (120, 120), 64 points a
# cell, below the 36-point top bar.
click_then_leave 280 380 $panel
listed() { grep -q '\[vault\] Prod_Keys: 0 secret(s)' "$log"; }
until_true listed || fail "the vault inspector did not list the vault's secrets"

# The form's rows are found by their fills, not at heights that move with
# the text size: down a column through the fields (x 1100) the vault's name,
# then the secret's name and value; down a column left of those two (x 930)
# the buttons too, each the first fill below its field. The buttons are
# switched off while what they would send is empty, in a plain fill.
click_at() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
field_fill=27,45,73
off_fill=28,30,36
below() {  # below <y> <runs...>: the middle of the first run that starts under y
  local y=$1 top bottom
  shift
  while [ $# -ge 2 ]; do
    top=$1 bottom=$2
    shift 2
    [ "$top" -gt "$y" ] && { echo $(((top + bottom) / 2)); return 0; }
  done
  return 1
}
locate_form() {
  shoot || return 1
  local fields buttons
  fields=($(fill_runs 1100 36 800 $field_fill))
  buttons=($(fill_runs 930 36 800 $off_fill))
  [ ${#fields[@]} -ge 6 ] || return 1
  name_y=$(((fields[2] + fields[3]) / 2))
  value_y=$(((fields[4] + fields[5]) / 2))
  set_y=$(below "${fields[5]}" "${buttons[@]}")
}
# The import box: the first fill down x 1100 over 40 rows tall (text typed
# into the fields above may cross that column), and its button below it.
locate_import() {
  shoot || return 1
  local runs buttons i
  runs=($(fill_runs 1100 36 800 $field_fill))
  buttons=($(fill_runs 930 36 800 $off_fill))
  for ((i = 0; i + 1 < ${#runs[@]}; i += 2)); do
    [ $((runs[i + 1] - runs[i])) -gt 40 ] || continue
    import_y=$((runs[i] + 11))
    import_button_y=$(below "${runs[i + 1]}" "${buttons[@]}")
    return
  done
  return 1
}
wait_settled $panel || fail "the vault inspector never held still"
locate_form || fail "no add form with its fields and Set button in the side panel"

type_into 1000 "$name_y" "DEPLOY_TOKEN"
type_into 1000 "$value_y" "$value"
# Set only once the whole value shows: typed text may still be on its way.
wait_settled 1280x22+0+$((value_y - 11)) || fail "the value field never held still"
click_at 950 "$set_y"
stored() { [ "$(names)" = DEPLOY_TOKEN ]; }
until_true stored || fail "Set did not store DEPLOY_TOKEN (the vault lists '$(names)')"
grep -q '\[vault\] Prod_Keys: ✓ set DEPLOY_TOKEN' "$log" ||
  fail "no '✓ set DEPLOY_TOKEN' status"

# The secret's line replaces the empty list's: the rows below are found again.
wait_settled $panel || fail "the vault inspector never held still after Set"
locate_import || fail "no import box with its button below the add form"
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
click_at 940 "$import_button_y"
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
