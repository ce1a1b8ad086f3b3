#!/usr/bin/python3
"""Median time of a login with a wrong password against one with an address
that has no account: both must cost one Argon2 verification, so an observer
cannot tell which addresses have accounts.

    login_timing.py BASE_URL EMAIL [ROUNDS]

EMAIL must have an account. The two kinds alternate, one at a time on a
fresh connection each, after a few unmeasured rounds; every answer must be
401. Prints both medians, their quartiles and the ratio.
"""

import http.client
import json
import statistics
import sys
import time
import urllib.parse


def login_ms(host, port, email, password):
    body = json.dumps({"email": email, "password": password}).encode()
    conn = http.client.HTTPConnection(host, port, timeout=30)
    try:
        started = time.perf_counter()
        conn.request("POST", "/auth/login", body=body, headers={"Content-Type": "application/json"})
        resp = conn.getresponse()
        resp.read()
        elapsed = (time.perf_counter() - started) * 1000
    finally:
        conn.close()
    if resp.status != 401:
        raise SystemExit(f"login for {email} answered {resp.status}, not 401")
    return elapsed


def main():
    base, email = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    url = urllib.parse.urlsplit(base)
    kinds = {
        "wrong password": lambda i: (email, f"wrong-password-{i}"),
        "unknown address": lambda i: (f"nobody-{i}@example.test", f"wrong-password-{i}"),
    }
    times = {name: [] for name in kinds}
    for i in range(rounds + 5):
        for name, creds in kinds.items():
            ms = login_ms(url.hostname, url.port, *creds(i))
            if i >= 5:
                times[name].append(ms)
    for name, values in times.items():
        q = statistics.quantiles(values, n=4)
        print(f"{name:16} median {statistics.median(values):7.2f} ms  (quartiles {q[0]:.2f} .. {q[2]:.2f} ms, "
              f"n={len(values)})")
    ratio = statistics.median(times["unknown address"]) / statistics.median(times["wrong password"])
    print(f"unknown/wrong median ratio: {ratio:.3f}")


if __name__ == "__main__":
    main()
