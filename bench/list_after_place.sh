#!/usr/bin/env bash
# The first GET /api/v1/nodes after a change, over HTTP, on a board that
# keeps changing: on a board of AGENTS agents (10,000 unless given) one
# context node is placed (POST /api/v1/place, answered once it is on disk),
# then /api/v1/nodes is read with the admin key on one kept-alive connection
# until the answer lists the new node; that answer's time (request written to
# body read) is the figure. Beside it the time from the placement's request
# to that answer, every poll before it included (how long a caller waits
# for a placement to show), with the polls it took, and the same read once
# more, unchanged (the answer as published). ROUNDS placements (40 unless set) after 5 untimed
# ones.
#
#   bench/list_after_place.sh [path/to/vumo-engine] [agents]
#
# Prints the p50 and p90 of both reads and the machine's load average. The
# goal on 10,000 agents: the first answer after a placement within 2 ms. Use a
# Release build.
set -euo pipefail

engine=${1:-build/release/bin/vumo-engine}
agents=${2:-10000}
[ -x "$engine" ] || { echo "no engine at $engine (make bench builds build/release)" >&2; exit 1; }
source "$(dirname "$0")/bench_engine.sh"
start_engine "$engine" "$agents"

/usr/bin/python3 - "$base" "$key" "${ROUNDS:-40}" "$agents" <<'PY'
import http.client, json, os, sys, time, urllib.parse

base, key, rounds, agents = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
url = urllib.parse.urlsplit(base)
conn = http.client.HTTPConnection(url.hostname, url.port, timeout=30)
auth = {"Authorization": "Bearer " + key}

def call(method, path, body=None):
    headers = dict(auth)
    if body is not None:
        headers["Content-Type"] = "application/json"
    began = time.perf_counter()
    conn.request(method, path, body=body, headers=headers)
    resp = conn.getresponse()
    data = resp.read()
    return resp.status, data, (time.perf_counter() - began) * 1e3

first, again, placed_to_listed, polls = [], [], [], []
for i in range(5 + rounds):
    # Clear of the agents' grid (50 columns of 3 cells).
    body = json.dumps({"name": f"ctx-{i}", "node_kind": "context", "gx": 200 + 4 * (i % 50), "gy": 4 * (i // 50)})
    began = time.perf_counter()
    status, data, _ = call("POST", "/api/v1/place", body)
    if status != 200:
        raise SystemExit(f"placing ctx-{i} answered {status}: {data[:200]!r}")
    placed = json.loads(data)["id"].encode()
    deadline = time.monotonic() + 10
    asked = 0
    while True:
        status, data, ms = call("GET", "/api/v1/nodes")
        asked += 1
        if status != 200:
            raise SystemExit(f"/api/v1/nodes answered {status}")
        if placed in data:
            waited = (time.perf_counter() - began) * 1e3
            break
        if time.monotonic() > deadline:
            raise SystemExit(f"/api/v1/nodes did not list {placed!r} within 10 s")
    _, _, unchanged = call("GET", "/api/v1/nodes")
    if i >= 5:
        first.append(ms)
        again.append(unchanged)
        placed_to_listed.append(waited)
        polls.append(asked)

def pct(v, p):
    v = sorted(v)
    return v[min(len(v) - 1, int(p * (len(v) - 1) + 0.5))]

print(f"nodes after one placement on {agents}: first p50 {pct(first, .5):.2f} ms p90 {pct(first, .9):.2f} ms; "
      f"unchanged p50 {pct(again, .5):.2f} ms p90 {pct(again, .9):.2f} ms ({rounds} rounds, load {os.getloadavg()[0]:.1f})")
print(f"placed to listed p50 {pct(placed_to_listed, .5):.2f} ms p90 {pct(placed_to_listed, .9):.2f} ms, "
      f"{sum(polls) / len(polls):.1f} polls on average")
PY
