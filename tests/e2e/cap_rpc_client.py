#!/usr/bin/python3
"""An agent talking JSON-RPC to the engine the way a plain agent process does:
the standard library's http.client, nothing else.

    cap_rpc_client.py BASE_URL TOKEN

Makes a fixed sequence of calls with the agent's token (and a few without it,
with the wrong content type, or that are no JSON-RPC request) and prints one
JSON line per call: {"step": name, "status": HTTP status, "content_type": text, "body": raw text}.
The caller judges the answers; this script only fails when the engine cannot
be reached.
"""

import http.client
import json
import sys
import urllib.parse


def request(base, method, path, body=None, headers=None):
    url = urllib.parse.urlsplit(base)
    conn = http.client.HTTPConnection(url.hostname, url.port, timeout=30)
    try:
        conn.request(method, path, body=body, headers=headers or {})
        resp = conn.getresponse()
        return resp.status, resp.getheader("Content-Type", ""), resp.read().decode("utf-8", "replace")
    finally:
        conn.close()


def main():
    base, token = sys.argv[1], sys.argv[2]
    agent = {"Authorization": "Bearer " + token, "Content-Type": "application/json"}

    def rpc(step, payload, headers=agent, raw=None):
        body = raw if raw is not None else json.dumps(payload)
        status, kind, text = request(base, "POST", "/cap/v1/rpc", body.encode(), headers)
        print(json.dumps({"step": step, "status": status, "content_type": kind, "body": text}), flush=True)

    rpc("hello", {"jsonrpc": "2.0", "id": 1, "method": "session.hello"})
    rpc("stream", {"jsonrpc": "2.0", "id": 2, "method": "agent.stream",
                   "params": {"turn_id": "turn-1", "session": "s-1",
                              "events": [{"seq": 1, "event": {"type": "text", "text": "thinking"}}]}})
    rpc("usage", {"jsonrpc": "2.0", "id": "u-3", "method": "agent.usage",
                  "params": {"model": "claude-haiku-4", "input_tokens": 2000000}})
    status, kind, text = request(base, "GET", "/api/v1/me", headers={"Authorization": "Bearer " + token})
    print(json.dumps({"step": "me", "status": status, "content_type": kind, "body": text}), flush=True)
    rpc("unknown method", {"jsonrpc": "2.0", "id": 4, "method": "agent.stop"})
    rpc("numeric state", {"jsonrpc": "2.0", "id": 5, "method": "agent.status", "params": {"state": 3}})
    rpc("no id", {"jsonrpc": "2.0", "method": "agent.status", "params": {"state": "idle"}})
    rpc("not json", None, raw='{"jsonrpc": "2.0", "id": 9, ')
    rpc("no method", {"jsonrpc": "2.0", "id": 10})
    rpc("method not text", {"jsonrpc": "2.0", "id": 11, "method": 7})
    rpc("old version", {"jsonrpc": "1.0", "id": 12, "method": "agent.status", "params": {"state": "idle"}})
    rpc("batch", [{"jsonrpc": "2.0", "id": 13, "method": "agent.status", "params": {"state": "idle"}}])
    rpc("no bearer", {"jsonrpc": "2.0", "id": 6, "method": "agent.status", "params": {"state": "idle"}},
        headers={"Content-Type": "application/json"})
    rpc("lower-case scheme", {"jsonrpc": "2.0", "id": 7, "method": "agent.status", "params": {"state": "idle"}},
        headers={"Authorization": "bearer " + token, "Content-Type": "application/json"})
    rpc("text/plain", {"jsonrpc": "2.0", "id": 8, "method": "agent.status", "params": {"state": "idle"}},
        headers={"Authorization": "Bearer " + token, "Content-Type": "text/plain"})
    # The bearer is judged before the body.
    rpc("no bearer, not json", None, raw='{"jsonrpc": "2.0", "id": 14, ', headers={"Content-Type": "application/json"})
    rpc("bad bearer, not json", None, raw='{"jsonrpc": "2.0", "id": 15, ',
        headers={"Authorization": "Bearer cap_" + "b" * 64, "Content-Type": "application/json"})
    rpc("bad bearer", {"jsonrpc": "2.0", "id": 16, "method": "agent.status", "params": {"state": "idle"}},
        headers={"Authorization": "Bearer cap_" + "b" * 64, "Content-Type": "application/json"})
    rpc("no bearer, text/plain", {"jsonrpc": "2.0", "id": 17, "method": "agent.status", "params": {"state": "idle"}},
        headers={"Content-Type": "text/plain"})


if __name__ == "__main__":
    main()
