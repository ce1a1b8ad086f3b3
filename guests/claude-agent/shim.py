#!/usr/bin/env python3
"""A minimal cloud agent body: says hello on the capability endpoint, follows
its event stream, acknowledges every mailbox message and, in stub mode
(JAXO_CLAUDE_STUB=1), answers each prompt with a fixed text. Running a real
harness is not this script's business. Standard library only."""

import json
import os
import sys
import time
import urllib.error
import urllib.request

STUB_ANSWER = "stub body: prompt received"


def rpc(base, token, method, params, seq):
    body = json.dumps({"jsonrpc": "2.0", "id": seq, "method": method, "params": params}).encode()
    req = urllib.request.Request(base + "/cap/v1/rpc", data=body, method="POST",
                                 headers={"Content-Type": "application/json",
                                          "Authorization": "Bearer " + token})
    with urllib.request.urlopen(req, timeout=10) as resp:
        return json.loads(resp.read().decode("utf-8", "replace"))


def events(base, token):
    """Yields (event, data) pairs of the server-sent event stream."""
    req = urllib.request.Request(base + "/cap/v1/events",
                                 headers={"Authorization": "Bearer " + token,
                                          "Accept": "text/event-stream"})
    with urllib.request.urlopen(req, timeout=300) as resp:
        event, data = "message", []
        for raw in resp:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            if not line:
                if data:
                    yield event, "\n".join(data)
                event, data = "message", []
            elif line.startswith("event:"):
                event = line[6:].strip()
            elif line.startswith("data:"):
                data.append(line[5:].lstrip(" "))


def end_with_parent():
    """SIGTERM when the parent goes (Linux only; elsewhere a no-op)."""
    try:
        import ctypes
        import signal
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(1, int(signal.SIGTERM), 0, 0, 0)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


def main():
    base = os.environ.get("JAXO_ENGINE_URL", "").rstrip("/")
    token = os.environ.get("JAXO_TOKEN", "")
    agent = os.environ.get("AGENT_ID", "")
    stub = os.environ.get("JAXO_CLAUDE_STUB") == "1"
    if not base or not token:
        print("shim: JAXO_ENGINE_URL and JAXO_TOKEN are required", file=sys.stderr)
        return 2
    # A body that outlives an engine dying without stopping it would only
    # retry forever: ask the kernel to end it with its parent, and notice a
    # parent that went before the request was made.
    parent = os.getppid()
    end_with_parent()
    seq = 0
    while True:
        if os.getppid() != parent:
            print("shim: engine gone, stopping", file=sys.stderr)
            return 0
        try:
            seq += 1
            hello = rpc(base, token, "session.hello", {"agent_id": agent, "token": token}, seq)
            if "error" in hello:
                print("shim: session.hello refused: %s" % hello["error"], file=sys.stderr)
                return 1
            print("shim: session %s open" % hello["result"].get("session_id"), file=sys.stderr)
            for event, data in events(base, token):
                if event != "mailbox.message":
                    continue
                message = json.loads(data)
                seq += 1
                rpc(base, token, "mailbox.ack", {"message_id": message.get("message_id")}, seq)
                if stub and message.get("kind") == "prompt":
                    seq += 1
                    rpc(base, token, "agent.emit", {"channel": "reply", "payload": {"text": STUB_ANSWER}}, seq)
        except urllib.error.HTTPError as e:
            if e.code == 401:
                print("shim: token refused (401)", file=sys.stderr)
                return 1
            print("shim: %s" % e, file=sys.stderr)
        except (OSError, ValueError) as e:
            print("shim: %s" % e, file=sys.stderr)
        time.sleep(1)


if __name__ == "__main__":
    sys.exit(main())
