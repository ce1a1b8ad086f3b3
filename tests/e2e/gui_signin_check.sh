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

# The control plane stand-in: every request's line goes to "requests", each
# login body to "logins"; a login answers a token.
/usr/bin/python3 - "$work/port" "$work/requests" "$work/logins" >"$work/stub.log" 2>&1 <<'PY' &
import http.server, json, os, sys
port_file, requests_file, logins_file = sys.argv[1:4]
class H(http.server.BaseHTTPRequestHandler):
    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        with open(requests_file, "a") as f:
            f.write("POST " + self.path + "\n")
        if self.path != "/auth/login":
            return self.answer(404, b"{}")
        with open(logins_file, "a") as f:
            f.write(body.decode() + "\n")
        self.answer(200, json.dumps({"access_jwt": "jwt-xvfb", "refresh_token": "r", "expires_in": 3600,
                                     "email": json.loads(body)["email"]}).encode())
    def do_GET(self):
        with open(requests_file, "a") as f:
            f.write("GET " + self.path + "\n")
        self.answer(404, b"{}")
    def log_message(self, *a):
        pass
srv = http.server.HTTPServer(("127.0.0.1", 0), H)
with open(port_file + ".tmp", "w") as f:
    f.write(str(srv.server_address[1]))
os.rename(port_file + ".tmp", port_file)
srv.serve_forever()
PY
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
# The layer covers the board in its own colour (6, 7, 10) around the form.
layer_shown() {
  import -window root "$work/shot.png" 2>/dev/null &&
    [ "$(convert "$work/shot.png" -format '%[pixel:p{20,700}]' info:)" = "srgb(6,7,10)" ] &&
    [ "$(convert "$work/shot.png" -format '%k' info:)" -gt 2 ]
}
until_true layer_shown || fail "the sign-in layer does not show: $(convert "$work/shot.png" -format '%[pixel:p{20,700}]' info: 2>&1)"

# Keys go to the window under the pointer; the e-mail field has the keyboard.
xdotool mousemove --sync 640 780
sleep 0.5
xdotool type --delay 40 "op@example.com"
# ImGui reads held keys once a frame: each key is held over a few frames.
press() { xdotool keydown "$1"; sleep 0.2; xdotool keyup "$1"; sleep 0.1; }
press Tab
xdotool type --delay 40 "s3cret pw"
press Return

import -window root "$work/typed.png" 2>/dev/null; [ -n "${VUMO_CHECK_SHOTS:-}" ] && cp "$work"/*.png "$VUMO_CHECK_SHOTS"/
until_true test -s "$work/logins" || fail "no login request reached the control plane"
signed_in() { grep -q '\[auth\] signed in as op@example.com' "$work/gui.log"; }
until_true signed_in || fail "the client did not sign in"
sleep 1
logins=$(wc -l <"$work/logins")
[ "$logins" -eq 1 ] || fail "the control plane saw $logins login requests"
/usr/bin/python3 -c 'import json,sys; b=json.loads(open(sys.argv[1]).readline()); sys.exit(0 if b=={"email":"op@example.com","password":"s3cret pw"} else 1)' \
  "$work/logins" || fail "the login carried $(cat "$work/logins")"
grep -q "jwt-xvfb" "$work/gui.log" && fail "the access token appears in the client's log"

kill -TERM "$gui_pid"
wait "$gui_pid"
status=$?
gui_pid=""
[ "$status" -eq 0 ] || fail "the client ended with status $status"
echo "OK: sign-in layer shown, one login for op@example.com, signed in"
