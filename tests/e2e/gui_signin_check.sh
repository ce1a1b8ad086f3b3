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

start_signed_out_client "$gui" op@example.com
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
