#!/usr/bin/python3
"""An agent listening on its event stream with the standard library only.

    cap_events_client.py BASE_URL TOKEN SECONDS [NEEDLE]

Opens GET /cap/v1/events, prints {"status", "content_type", "cache_control"}
as the first JSON line once the answer's head has arrived, then reads
server-sent events until the first "ping" and prints it as
{"id", "event", "data", "elapsed_ms"} with the data line left as raw text.
With NEEDLE it prints every event instead and stops after the first whose
data line holds NEEDLE. Exits 0 after the ping (or the needle), 1 when the
stream ends or SECONDS pass first, 2 when the answer is not a 200 stream.
"""

import http.client
import json
import socket
import sys
import time
import urllib.parse


def main():
    base, token, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
    needle = sys.argv[4] if len(sys.argv) > 4 else None
    url = urllib.parse.urlsplit(base)
    conn = http.client.HTTPConnection(url.hostname, url.port, timeout=seconds)
    conn.request("GET", "/cap/v1/events", headers={"Authorization": "Bearer " + token,
                                                   "Accept": "text/event-stream"})
    # Kept before the answer is read: http.client lets go of the connection's
    # socket when the answer is delimited by the connection's end.
    sock = conn.sock
    resp = conn.getresponse()
    opened = time.monotonic()
    print(json.dumps({"status": resp.status, "content_type": resp.getheader("Content-Type", ""),
                      "cache_control": resp.getheader("Cache-Control", "")}), flush=True)
    if resp.status != 200:
        return 2

    fields = {}
    try:
        while True:
            left = seconds - (time.monotonic() - opened)
            if left <= 0:
                return 1
            sock.settimeout(left)
            line = resp.readline()
            if not line:
                return 1
            line = line.decode("utf-8").rstrip("\n")
            if line == "":
                if needle is not None and fields:
                    print(json.dumps(fields), flush=True)
                    if needle in fields.get("data", ""):
                        return 0
                elif fields.get("event") == "ping":
                    fields["elapsed_ms"] = int((time.monotonic() - opened) * 1000)
                    print(json.dumps(fields), flush=True)
                    return 0
                fields = {}
            elif not line.startswith(":"):
                name, _, value = line.partition(":")
                fields[name] = value[1:] if value.startswith(" ") else value
    except (socket.timeout, TimeoutError):
        return 1
    finally:
        conn.close()


if __name__ == "__main__":
    sys.exit(main())
