#!/bin/bash
# Typing as fast as a password manager does: on the sign-in view, an e-mail
# typed at some 80 keys a second, at once a click on the password field and
# the password at the same pace, then Enter. Each field gets exactly what was
# typed into it: the stand-in control plane sees one login with both. Exits
# 77 (skipped) when a tool it needs is not installed.
set -u
gui=$1

tools="xdotool import convert python3"
. "$(dirname "$0")/xvfb_support.sh"

/usr/bin/python3 "$(dirname "$0")/json_stub.py" "$work/port" "$work/requests" "$work/logins" \
  '{"POST /auth/login": [200, "{\"access_jwt\":\"jwt-xvfb\",\"refresh_token\":\"r\",\"expires_in\":3600,\"email\":\"fast.typist@example.com\"}"]}' \
  >"$work/stub.log" 2>&1 &
stub_pid=$!
until_true test -s "$work/port" || fail "the control plane stub did not start"
port=$(cat "$work/port")

env -u WAYLAND_DISPLAY -u JAXO_ROUTER_URL -u VUMO_SWARMS_FILE -u VUMO_SKIP_LOGIN -u VUMO_CONNECT_URL \
  -u VUMO_ENGINE_BIND -u VUMO_SESSION_TOKEN -u VUMO_UPDATE_URL \
  JAXO_DATA_DIR="$work/data" HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_STATE_HOME="$work/home/.state" \
  JAXO_AUTH_BASE="http://127.0.0.1:$port/" LIBGL_ALWAYS_SOFTWARE=1 \
  "$gui" >"$work/gui.log" 2>&1 &
gui_pid=$!

until_true find_window || fail "no window named JAXO"
until_true layer_shown || fail "the sign-in layer does not show"

email="fast.typist@example.com"
password="correct horse battery"
# 12 ms between keys (83 a second); no pause between the e-mail, the click
# and the password.
xdotool mousemove --sync 640 387 click 1
xdotool type --delay 12 "$email"
xdotool mousemove 640 422 click 1
xdotool type --delay 12 "$password"
xdotool key Return

until_true test -s "$work/logins" || fail "no login request reached the control plane"
signed_in_with "$work/logins" "$email" "$password" ||
  fail "the fields got what was not typed into them: $(cat "$work/logins")"

stop_gui
echo "OK: the e-mail and the password each landed in their own field"
