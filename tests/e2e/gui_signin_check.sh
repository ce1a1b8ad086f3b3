#!/bin/bash
# The windowed client started signed out (no VUMO_SKIP_LOGIN) shows the
# sign-in layer; an e-mail and a password typed into it, then Enter, sign in
# against a stand-in control plane on loopback, which sees exactly one login
# request carrying what was typed. Exits 77 (skipped) when a tool it needs is
# not installed.
set -u
gui=$1

tools="xdotool import convert python3"
. "$(dirname "$0")/xvfb_support.sh"

# The control plane stand-in: a login answers a token; requests and their
# bodies are logged.
/usr/bin/python3 "$(dirname "$0")/json_stub.py" "$work/port" "$work/requests" "$work/logins" \
  '{"POST /auth/login": [200, "{\"access_jwt\":\"jwt-xvfb\",\"refresh_token\":\"r\",\"expires_in\":3600,\"email\":\"op@example.com\"}"]}' \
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
until_true layer_shown || fail "the sign-in layer does not show: $(convert "$work/shot.png" -format '%[pixel:p{20,700}]' info: 2>&1)"

type_sign_in "op@example.com" "s3cret pw"

until_true test -s "$work/logins" || fail "no login request reached the control plane"
signed_in() { grep -q '\[auth\] signed in as op@example.com' "$work/gui.log"; }
until_true signed_in || fail "the client did not sign in"
# An observation window: a second login request is not to come.
sleep 1
logins=$(grep -c '^POST /auth/login$' "$work/requests")
[ "$logins" -eq 1 ] || fail "the control plane saw $logins login requests"
signed_in_with "$work/logins" "op@example.com" "s3cret pw" || fail "the login carried $(cat "$work/logins")"
grep -q "jwt-xvfb" "$work/gui.log" && fail "the access token appears in the client's log"

stop_gui
echo "OK: sign-in layer shown, one login for op@example.com, signed in"
