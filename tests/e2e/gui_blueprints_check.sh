#!/bin/bash
# The blueprint library of the windowed client under a virtual X server,
# signed in to a stand-in control plane and connected to a real engine: the
# library lists the stand-in's one blueprint (two agents and a wire), the
# card's stamp arms it, a click on the canvas places it, and the engine's
# GET /api/v1/nodes lists both agents. Exits 77 (skipped) when a tool it
# needs is not installed.
set -u
gui=$1
engine=$2

tools="xdotool import convert curl python3"
. "$(dirname "$0")/xvfb_support.sh"

key=blueprints-check-admin-key-0123456789
start_engine "$engine" "$key"

nodes() {
  curl -s -H "Authorization: Bearer $key" "$base/api/v1/nodes" |
    /usr/bin/python3 -c 'import json,sys; print(" ".join(sorted(n["name"] for n in json.load(sys.stdin)["nodes"])))'
}
[ -z "$(nodes)" ] || fail "the engine's board is not empty: $(nodes)"

# The stand-in: a login answers a token; the library holds one blueprint
# whose body is a swarm file of two agents joined by a wire.
routes=$(/usr/bin/python3 - <<'PY'
import json
swarm = {"agents": [{"id": "w", "name": "Writer", "gx": 0, "gy": 0, "width": 2, "height": 2},
                    {"id": "r", "name": "Reviewer", "gx": 3, "gy": 0, "width": 2, "height": 2}],
         "wires": [{"from": "w", "to": "r"}]}
library = [{"id": "bp-pair", "name": "Review pair", "visibility": "org", "body": json.dumps(swarm)}]
token = {"access_jwt": "jwt-xvfb", "refresh_token": "r", "expires_in": 3600, "email": "op@example.com"}
print(json.dumps({"POST /auth/login": [200, json.dumps(token)], "GET /blueprints": [200, json.dumps(library)]}))
PY
)
/usr/bin/python3 "$(dirname "$0")/json_stub.py" "$work/port" "$work/requests" "$work/bodies" "$routes" \
  >"$work/stub.log" 2>&1 &
stub_pid="$stub_pid $!"
until_true test -s "$work/port" || fail "the control plane stub did not start"
port=$(cat "$work/port")

# The swarm the client connects to once signed in: the engine, as the
# registry's most recent entry with its key.
cat >"$work/swarms.toml" <<TOML
[[swarm]]
name = "board"
kind = "remote"
url = "$base"
api_key = "$key"
last_connected_epoch = 1
TOML
chmod 600 "$work/swarms.toml"

env -u WAYLAND_DISPLAY -u JAXO_ROUTER_URL -u VUMO_SKIP_LOGIN -u VUMO_CONNECT_URL -u VUMO_ENGINE_BIND \
  -u VUMO_SESSION_TOKEN -u VUMO_UPDATE_URL -u VUMO_API_KEY \
  JAXO_DATA_DIR="$work/data" HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_STATE_HOME="$work/home/.state" \
  VUMO_SWARMS_FILE="$work/swarms.toml" JAXO_AUTH_BASE="http://127.0.0.1:$port" LIBGL_ALWAYS_SOFTWARE=1 \
  "$gui" >"$work/gui.log" 2>&1 &
gui_pid=$!

until_true find_window || fail "no window named JAXO"
until_true layer_shown || fail "the sign-in layer does not show"
type_sign_in "op@example.com" "pw"
signed_in() { grep -q '\[auth\] signed in as op@example.com' "$work/gui.log"; }
until_true signed_in || fail "the client did not sign in"
has_catalog() { grep -q '\[NET\] catalog received' "$work/gui.log"; }
until_true has_catalog || fail "the client did not connect to the engine"

# Ctrl+L on the canvas opens the library, which loads the stand-in's list.
xdotool mousemove --sync 700 500
press ctrl+l
listed() { grep -q '\[blueprint\] library: 1 item(s)' "$work/gui.log"; }
until_true listed || fail "the library did not load the stand-in's blueprint"
grep -q '^GET /blueprints$' "$work/requests" || fail "the stand-in saw no library request"

# The card's first control is "stamp": walk down the window's left column
# until a click arms the blueprint.
armed() { grep -q '\[blueprint\] armed a stamp (2 nodes, 1 wires)' "$work/gui.log"; }
for y in $(seq 120 4 300); do
  xdotool mousemove --sync 118 "$y" click 1
  wait_s=2 until_true armed && break
done
armed || fail "no click on the card armed the blueprint"
grep -q 'holds agents: Writer, Reviewer; wires: Writer' "$work/gui.log" || fail "the armed stamp was not listed"

# A click on an empty part of the canvas places it.
# The armed stamp follows the pointer: it is drawn where the click goes.
before=$(region_digest 600x400+400+300)
xdotool mousemove --sync 700 500
wait_redrawn 600x400+400+300 "$before" || fail "the armed stamp does not follow the pointer"
xdotool click 1
placed() { [ "$(nodes)" = "Reviewer Writer" ]; }
until_true placed || fail "the engine lists \"$(nodes)\" after the click, not the blueprint's two agents"

kill -TERM "$gui_pid"
wait "$gui_pid"
gui_pid=""
echo "OK: the stand-in's blueprint armed from its card and placed with a click; the engine lists Writer and Reviewer"
