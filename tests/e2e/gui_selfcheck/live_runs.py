"""What the self-check runs of the board, presence and swarm checks need
beyond one client against one engine: a client whose output is read while
it runs (to restart the engine on a named line, or to look at a child it
started), accounts with sessions on an engine, a stand-in control plane,
and the runs that bring up engines of their own (new local swarm, switch).
"""

import json
import os
import re
import signal
import socket
import subprocess
import threading
import time
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def run_live(cmd, env, limit_s, on_line=None):
    """Runs `cmd`, calling on_line(line) for each line of its standard
    output as it comes; returns (status, stdout, stderr). A run still going
    at `limit_s` is killed and its status is "time-out"."""
    p = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    out, err = [], []

    def pump_err():
        err.append(p.stderr.read())

    t = threading.Thread(target=pump_err)
    t.start()
    timer = threading.Timer(limit_s, p.kill)
    timer.start()
    try:
        for raw in iter(p.stdout.readline, b""):
            line = raw.decode("utf-8", "replace")
            out.append(line)
            if on_line is not None:
                on_line(line.rstrip("\n"))
        status = p.wait()
    finally:
        expired = not timer.is_alive()
        timer.cancel()
        t.join()
    if expired and status != 0:
        status = "time-out"
    return status, "".join(out), b"".join(err).decode("utf-8", "replace")


def http_json(method, url, body=None, token=None):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(url, data=data, method=method)
    req.add_header("content-type", "application/json")
    if token:
        req.add_header("authorization", "Bearer " + token)
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.loads(r.read().decode() or "null")


def sign_up(base, name):
    """A new account on an engine with open sign-up: (session, principal)."""
    creds = {"email": f"{name}@selfcheck.test", "password": "correct horse battery"}
    http_json("POST", base + "/auth/signup", creds)
    session = http_json("POST", base + "/auth/login", creds)
    return session["token"], session["principal_id"]


class ControlPlane:
    """The control plane's blueprint library on loopback: POST /blueprints
    keeps the body and answers it with an id, GET /blueprints lists what
    was kept. Every request's bearer is recorded."""

    def __init__(self):
        kept, seen = [], []

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def reply(self, status, value):
                body = json.dumps(value).encode()
                self.send_response(status)
                self.send_header("content-type", "application/json")
                self.send_header("content-length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                seen.append(("GET", self.path, self.headers.get("authorization", "")))
                if self.path.rstrip("/") == "/blueprints":
                    return self.reply(200, kept)
                self.reply(404, {"error": "not found"})

            def do_POST(self):
                length = int(self.headers.get("content-length", "0"))
                raw = self.rfile.read(length)
                seen.append(("POST", self.path, self.headers.get("authorization", "")))
                if self.path.rstrip("/") != "/blueprints":
                    return self.reply(404, {"error": "not found"})
                try:
                    doc = json.loads(raw)
                except ValueError:
                    return self.reply(400, {"error": "bad body"})
                doc["id"] = f"bp-{len(kept) + 1}"
                kept.append(doc)
                self.reply(200, doc)

        self.seen = seen
        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def secret_env():
    """Secrets a child engine must never inherit from the client."""
    return {
        "VUMO_API_KEY": "selfcheck-secret-api-key-0001",
        "VUMO_CONTROL_JWT": "selfcheck-secret-jwt-0002",
        "ELEVENLABS_API_KEY": "selfcheck-secret-stt-0003",
        "JAXO_ACCESS_TOKEN": "selfcheck-secret-access-0004",
        "XDG_SESSION_TOKEN": "selfcheck-secret-xdg-0005",
    }


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


ENGINE_PID = re.compile(r"\[swarm\] local engine '.*' started \(pid (\d+)\)")
