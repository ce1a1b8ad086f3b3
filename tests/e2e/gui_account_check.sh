#!/bin/bash
# The account views in the client's window under a virtual X server. The
# windowed client, started with no connect variable and JAXO_AUTH_BASE at a
# stand-in control plane, shows the sign-in view; an e-mail, a password and
# Enter typed into it reach the stand-in's sign-in route, the view closes and
# the organisations and swarms switcher lists the stand-in's two
# organisations. A real engine beside it, picked from the swarm registry and
# reached through a proxy that logs every request, never receives the
# control-plane token. Exits 77 (skipped) when a tool it needs is missing.
set -u
gui=$1
engine=$2

tools="xdotool import convert python3"
. "$(dirname "$0")/xvfb_support.sh"
extra_pids=""
trap 'for p in $extra_pids; do kill "$p" 2>/dev/null; done; cleanup' EXIT

jwt="jwt-account-xvfb-5f2c9"
key="key-account-xvfb"

# The engine beside the client, and the proxy in front of it.
start_engine "$engine" "$key"
engine_pid=$stub_pid
stub_pid=""
extra_pids="$engine_pid"
/usr/bin/python3 "$(dirname "$0")/request_log_proxy.py" "$work/proxy_port" "$work/engine_requests" "$base" \
  >"$work/proxy.log" 2>&1 &
extra_pids="$extra_pids $!"
until_true test -s "$work/proxy_port" || fail "the proxy did not start"
proxy="http://127.0.0.1:$(cat "$work/proxy_port")"

# The stand-in control plane: a sign-in answers the token, two
# organisations, one hosted swarm in each (neither at the engine's address).
routes=$(/usr/bin/python3 - "$jwt" <<'PY'
import json, sys
token = json.dumps({"access_jwt": sys.argv[1], "refresh_token": "r", "expires_in": 3600, "email": "op@example.com",
                    "org": "org-a"})
orgs = json.dumps({"orgs": [{"org_id": "org-a", "name": "Alpha Org", "role": "owner", "is_home": True},
                            {"org_id": "org-b", "name": "Beta Org", "role": "member"}]})
swarms = json.dumps([{"id": "s1", "org_id": "org-a", "name": "hosted-a", "url": "https://hosted-a.invalid"},
                     {"id": "s2", "org_id": "org-b", "name": "pending-b"}])
print(json.dumps({"POST /auth/login": [200, token], "GET /me/orgs": [200, orgs], "GET /swarms": [200, swarms]}))
PY
)
/usr/bin/python3 "$(dirname "$0")/json_stub.py" "$work/port" "$work/requests" "$work/logins" "$routes" \
  >"$work/stub.log" 2>&1 &
extra_pids="$extra_pids $!"
until_true test -s "$work/port" || fail "the control plane stub did not start"
port=$(cat "$work/port")

# The registry names the engine (through the proxy) as the swarm last used,
# so the first connection after the sign-in goes there.
cat >"$work/data/swarms.toml" <<TOML
[[swarm]]
name = "local"
kind = "local"
last_connected_epoch = 0

[[swarm]]
name = "beside"
kind = "remote"
url = "$proxy"
api_key = "$key"
last_connected_epoch = 1000
TOML
chmod 600 "$work/data/swarms.toml"

env -u WAYLAND_DISPLAY -u JAXO_ROUTER_URL -u VUMO_SWARMS_FILE -u VUMO_SKIP_LOGIN -u VUMO_CONNECT_URL \
  -u VUMO_ENGINE_BIND -u VUMO_SESSION_TOKEN -u VUMO_UPDATE_URL -u VUMO_API_KEY \
  JAXO_DATA_DIR="$work/data" HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_STATE_HOME="$work/home/.state" \
  JAXO_AUTH_BASE="http://127.0.0.1:$port/" LIBGL_ALWAYS_SOFTWARE=1 \
  "$gui" >"$work/gui.log" 2>&1 &
gui_pid=$!
until_true find_window || fail "no window named JAXO"

# The sign-in layer covers the whole window, the top bar too, in (6, 7, 10).
layer_shown() { shoot && [ "$(pixel 640 4)" = "srgb(6,7,10)" ] && [ "$(convert "$work/shot.png" -format '%k' info:)" -gt 2 ]; }
layer_gone() { shoot && [ "$(pixel 640 4)" != "srgb(6,7,10)" ]; }
until_true layer_shown || fail "the sign-in view does not show: $(pixel 640 4)"

type_sign_in "op@example.com" "s3cret pw"

until_true test -s "$work/logins" || fail "no sign-in request reached the control plane"
signed_in_with "$work/logins" "op@example.com" "s3cret pw" || fail "the sign-in carried $(cat "$work/logins")"
signed_in() { grep -q '\[auth\] signed in as op@example.com' "$work/gui.log"; }
until_true signed_in || fail "the client did not sign in"
until_true layer_gone || fail "the sign-in view is still shown"
loaded() { grep -q '\[org-switcher\] loaded 2 org(s), 2 remote swarm(s)' "$work/gui.log"; }
until_true loaded || fail "the organisations were not loaded"

# Open the switcher from the swarm browser: the wordmark opens the browser,
# its first entry (signed in) is "⇄ ORGS & SWARMS…".
count() {
  convert "$work/shot.png" -crop "$1" +repage -fuzz 8% -fill white -opaque "rgb($2)" -fill black +opaque white \
    -format '%[fx:round(mean*w*h)]' info:
}
switcher_shown() { shoot && [ "$(count 90x3+250+31 204,0,0)" -ge 60 ]; }
browser=340x360+8+32
# open_browser: a click on the logo, and the browser drawn below it.
open_browser() {
  local before
  before=$(region_digest $browser)
  xdotool mousemove --sync 50 18 click 1
  wait_redrawn $browser "$before" || fail "the logo opened no browser"
}
open_browser
# The rows above ORGS & SWARMS… take no click: a short wait for each.
for y in $(seq 48 6 120); do
  before=$(region_digest $browser)
  xdotool mousemove --sync 60 "$y" click 1
  answered() { switcher_shown || region_differs $browser "$before"; }
  wait_s=2 until_true answered || continue
  wait_settled $browser
  switcher_shown && break
  # A click that closed the browser without opening the switcher: open it again.
  open_browser
done
until_true switcher_shown || fail "the switcher did not open"
# Two organisation names (light grey) and the home organisation's HOME (green).
names=$(count 340x360+8+32 221,221,221)
home=$(count 340x360+8+32 0,229,143)
[ "$names" -ge 40 ] || fail "no organisation names in the switcher ($names pixels)"
[ "$home" -ge 5 ] || fail "no HOME mark in the switcher ($home pixels)"
grep -q '^GET /swarms$' "$work/requests" || fail "the control plane saw no swarm list request"

# The engine was reached (its connect-info at least), never with the token.
reached() { grep -q '^GET /api/v1/connect-info' "$work/engine_requests"; }
until_true reached || fail "the client never reached the engine beside it"
# Every request of the connection has gone once its link is attached.
linked() { grep -q 'attached replication sender' "$work/engine.log"; }
until_true linked || fail "the client's link to the engine beside it never came up"
grep -qF "$jwt" "$work/engine_requests" && fail "the engine received the control-plane token"
grep -qF "$jwt" "$work/engine.log" && fail "the control-plane token appears in the engine's log"
grep -q '/auth/sso' "$work/engine_requests" && fail "the client asked the engine for a single sign-on"
grep -qF "$jwt" "$work/gui.log" && fail "the access token appears in the client's log"

stop_gui
echo "OK: signed in from the view, the switcher listed two organisations, the engine never saw the token"
