#!/usr/bin/python3
"""Checks an event chain file on its own, without the engine's code.

    chain_check.py EVENTS_JSONL

Every line is one JSON object; "seq" counts 1, 2, 3 ... without gaps, the
first "prev_hash" is 64 zeros and every later one is the SHA-256 (lowercase
hex) of the previous line's bytes. Prints "ok <lines>" and exits 0, or prints
what is wrong and exits 1.
"""

import hashlib
import json
import sys


def main():
    prev = "0" * 64
    count = 0
    with open(sys.argv[1], "rb") as f:
        for raw in f.read().split(b"\n"):
            if not raw:
                continue
            count += 1
            event = json.loads(raw)
            if event.get("seq") != count:
                print(f"line {count}: seq {event.get('seq')}")
                return 1
            if event.get("prev_hash") != prev:
                print(f"line {count}: prev_hash {event.get('prev_hash')} != {prev}")
                return 1
            prev = hashlib.sha256(raw).hexdigest()
    print(f"ok {count}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
