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

start_signed_out_client "$gui" fast.typist@example.com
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
