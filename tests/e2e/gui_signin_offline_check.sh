#!/bin/bash
# The windowed client started signed out (no VUMO_SKIP_LOGIN) while its
# control plane cannot be reached (nothing listens at the address): a
# sign-in fails with "login request failed: …", and the sign-in view then
# says how to open this machine's board instead, with VUMO_SKIP_LOGIN=1,
# in lines below the form that were not there before. Keeps the screenshot
# in $VUMO_SHOTS when that names a folder. Exits 77 (skipped) when a tool it
# needs is not installed.
set -u
gui=$1

tools="xdotool import convert python3"
. "$(dirname "$0")/xvfb_support.sh"

# A loopback port that was free a moment ago: nothing answers there.
closed=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
start_signed_out_client "$gui" op@example.com "http://127.0.0.1:$closed/"
until_true layer_shown || fail "the sign-in layer does not show"

# Below the form (the password field at y 422, the Sign in button under it).
below_form=1280x300+0+470
quiet=$(ink_in "$below_form") || fail "no screenshot"
type_sign_in "op@example.com" "s3cret pw"
failed() { grep -q '\[auth\] login failed: login request failed: ' "$work/gui.log"; }
until_true failed || fail "the sign-in did not fail as unreachable"
lines=0
explained() { lines=$(ink_in "$below_form") && [ "$lines" -gt $((quiet + 600)) ]; }
until_true explained || fail "no lines on how to go on without the service ($lines bright pixels below the form, $quiet before)"
wait_settled "$below_form" || fail "the sign-in view never held still"
if [ -n "${VUMO_SHOTS:-}" ] && [ -d "$VUMO_SHOTS" ]; then cp "$work/shot.png" "$VUMO_SHOTS/signin_offline.png"; fi
grep -q 'signed in as' "$work/gui.log" && fail "the client says it signed in"

stop_gui
echo "OK: an unreachable control plane fails the sign-in, and the view says how to open this machine's board ($lines bright pixels)"
