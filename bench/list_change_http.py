#!/usr/bin/python3
"""The timed requests of list_change_http.sh against a running engine.

    list_change_http.py BASE KEY AGENTS ROUNDS

Each request is timed from its send to the last byte of its answer on one
kept-alive connection, so the figures include reading the answer here; the
unchanged answer taken beside each one shows that share.
"""

import http.client
import json
import statistics
import sys
import time
import urllib.parse


class Client:
    def __init__(self, base, key):
        url = urllib.parse.urlsplit(base)
        self.conn = http.client.HTTPConnection(url.hostname, url.port, timeout=60)
        self.headers = {"Authorization": "Bearer " + key}

    def timed(self, method, path, body=None):
        headers = dict(self.headers)
        if body is not None:
            headers["Content-Type"] = "application/json"
        began = time.perf_counter()
        self.conn.request(method, path, body=body, headers=headers)
        resp = self.conn.getresponse()
        data = resp.read()
        return (time.perf_counter() - began) * 1e3, resp.status, data


def first_agents(client, last_id):
    """The first GET /api/v1/agents, and the first that lists every agent."""
    first = None
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        ms, status, data = client.timed("GET", "/api/v1/agents")
        if status == 200 and first is None:
            first = ms
        if status == 200 and last_id.encode() in data:
            return first, ms
        time.sleep(0.005)
    raise SystemExit("the engine did not list its agents")


def place(client, i):
    body = json.dumps({"node_kind": "context", "name": f"bench-ctx-{i}", "gx": 200 + (i % 20) * 3,
                       "gy": (i // 20) * 3})
    _, status, data = client.timed("POST", "/api/v1/place", body)
    if status != 200:
        raise SystemExit(f"place answered {status}: {data[:200]!r}")
    return json.loads(data)["id"]


def after_placement(client, node_id):
    """The first GET /api/v1/nodes that lists `node_id`, and how many came before it."""
    needle = json.dumps(node_id).encode()
    deadline = time.monotonic() + 30
    stale = 0
    while time.monotonic() < deadline:
        ms, status, data = client.timed("GET", "/api/v1/nodes")
        if status == 200 and needle in data:
            return ms, stale
        stale += 1
    raise SystemExit(f"the nodes list never showed {node_id}")


def row(what, values, goal=""):
    print(f"{what:<52} p50 {statistics.median(values):7.2f} ms  max {max(values):7.2f} ms  {goal}")


def main():
    base, key, agents, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    client = Client(base, key)
    first, complete = first_agents(client, f"agent-{agents - 1:04d}")
    print(f"{'/api/v1/agents first answer after start':<52} {first:7.2f} ms  (first complete {complete:.2f} ms)")
    changed, unchanged, stale = [], [], 0
    for i in range(rounds):
        node_id = place(client, i)
        ms, before = after_placement(client, node_id)
        changed.append(ms)
        stale += before
        unchanged.append(client.timed("GET", "/api/v1/nodes")[0])
    row(f"/api/v1/nodes after one placement ({agents} nodes)", changed, "goal <= 2 ms")
    row(f"/api/v1/nodes unchanged ({agents} nodes)", unchanged)
    ratios = [c / u for c, u in zip(changed, unchanged)]
    print(f"{'after placement / unchanged, paired':<52} {statistics.median(ratios):7.2f}x  "
          f"(answers without the new node first: {stale})")


if __name__ == "__main__":
    main()
