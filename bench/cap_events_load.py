#!/usr/bin/python3
"""Holds many agent event streams open while GET /healthz is driven at a
fixed rate, and checks that nothing fails and every stream hears its pings.

    cap_events_load.py BASE_URL TOKENS_FILE RATE SECONDS [PROCESSES]

TOKENS_FILE holds one capability token a line; one stream is opened per
token. Once every stream is open, PROCESSES load processes (default 4) send
RATE requests/s in total for SECONDS, each on 16 keep-alive connections and
paced to a schedule (a late request is sent at once, never skipped, so a
load that cannot keep up shows as a run longer than SECONDS). The streams stay open until the youngest
is SECONDS + 2 s old; each must then have had one ping per 15 s it was open.

Prints the figures and ends with "PASS" (exit 0) or "FAIL: ..." (exit 1).
Needs file descriptors for all streams (ulimit -n).
"""

import asyncio
import multiprocessing
import sys
import time
import urllib.parse

PING_EVERY_S = 15.0
CONNECTIONS_PER_PROCESS = 16


async def read_head(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ", 2)[1])
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            k, v = line.split(":", 1)
            headers[k.strip().lower()] = v.strip()
    return status, headers


# ---- the streams --------------------------------------------------------------------------------

class Stream:
    def __init__(self):
        self.opened = None
        self.pings = 0
        self.error = None


async def hold_stream(host, port, token, stream, stop):
    try:
        reader, writer = await asyncio.open_connection(host, port)
        writer.write((f"GET /cap/v1/events HTTP/1.1\r\nHost: {host}\r\nAuthorization: Bearer {token}\r\n"
                      "Accept: text/event-stream\r\n\r\n").encode())
        await writer.drain()
        status, headers = await read_head(reader)
        if status != 200:
            stream.error = f"status {status}"
            return
        stream.opened = time.monotonic()
        # Counting "event: ping" lines is enough: chunk sizes never look like one.
        while not stop.is_set():
            line = await reader.readline()
            if not line:
                stream.error = "stream closed by the server"
                return
            if line.rstrip(b"\r\n") == b"event: ping":
                stream.pings += 1
        writer.close()
    except Exception as e:  # noqa: BLE001 - every failure counts, whatever its kind
        stream.error = f"{type(e).__name__}: {e}"


# ---- the load -----------------------------------------------------------------------------------

async def paced_connection(host, port, rate, seconds, start, out):
    reader, writer = await asyncio.open_connection(host, port)
    request = f"GET /healthz HTTP/1.1\r\nHost: {host}\r\n\r\n".encode()
    interval = 1.0 / rate
    n = 0
    while True:
        due = start + n * interval
        if due >= start + seconds:
            break
        delay = due - time.monotonic()
        if delay > 0:
            await asyncio.sleep(delay)
        sent = time.monotonic()
        try:
            writer.write(request)
            status, headers = await read_head(reader)
            body = await reader.readexactly(int(headers.get("content-length", "0")))
            if status != 200 or body != b"ok":
                out["errors"] += 1
        except Exception:  # noqa: BLE001
            out["errors"] += 1
            writer.close()
            reader, writer = await asyncio.open_connection(host, port)
        out["latencies"].append(time.monotonic() - sent)
        n += 1
    writer.close()


def load_process(host, port, rate, seconds, start_wall, queue):
    async def run():
        out = {"errors": 0, "latencies": []}
        # All processes share one start time so the total rate holds from the first second.
        start = time.monotonic() + (start_wall - time.time())
        per_connection = rate / CONNECTIONS_PER_PROCESS
        await asyncio.gather(*[paced_connection(host, port, per_connection, seconds,
                                                start + i / rate, out)
                               for i in range(CONNECTIONS_PER_PROCESS)])
        out["elapsed"] = time.monotonic() - start
        return out
    out = asyncio.run(run())
    queue.put((out["errors"], out["latencies"], out["elapsed"]))


def percentile(sorted_values, p):
    if not sorted_values:
        return float("nan")
    return sorted_values[min(len(sorted_values) - 1, int(p / 100.0 * len(sorted_values)))]


async def main_async(base, tokens, rate, seconds, processes):
    url = urllib.parse.urlsplit(base)
    host, port = url.hostname, url.port
    stop = asyncio.Event()
    streams = [Stream() for _ in tokens]
    tasks = []
    for i, (token, stream) in enumerate(zip(tokens, streams)):
        tasks.append(asyncio.create_task(hold_stream(host, port, token, stream, stop)))
        if i % 100 == 99:
            await asyncio.sleep(0.05)
    open_deadline = time.monotonic() + 60
    while time.monotonic() < open_deadline and any(s.opened is None and s.error is None for s in streams):
        await asyncio.sleep(0.1)
    failed_open = [s.error or "not open after 60 s" for s in streams if s.opened is None]
    print(f"streams open: {len(streams) - len(failed_open)}/{len(streams)}", flush=True)

    ctx = multiprocessing.get_context("spawn")
    queue = ctx.Queue()
    # Room for every spawned process to start before the first request is due.
    start_wall = time.time() + 3.0
    workers = [ctx.Process(target=load_process, args=(host, port, rate / processes, seconds, start_wall, queue))
               for _ in range(processes)]
    for w in workers:
        w.start()
    loop = asyncio.get_running_loop()
    results = [await loop.run_in_executor(None, queue.get) for _ in workers]
    for w in workers:
        w.join()
    load_end = time.monotonic()

    youngest = max((s.opened for s in streams if s.opened), default=time.monotonic())
    hold_until = max(youngest + seconds + 2, load_end)
    while time.monotonic() < hold_until:
        await asyncio.sleep(0.2)
    stop.set()
    now = time.monotonic()

    errors = sum(r[0] for r in results)
    latencies = sorted(l for r in results for l in r[1])
    elapsed = max(r[2] for r in results)
    print(f"healthz: {len(latencies)} requests in {elapsed:.1f} s = {len(latencies) / elapsed:.0f} req/s "
          f"(target {rate}), errors {errors}, p50 {percentile(latencies, 50) * 1000:.2f} ms, "
          f"p99 {percentile(latencies, 99) * 1000:.2f} ms, max {latencies[-1] * 1000 if latencies else 0:.2f} ms")

    short = []
    for s in streams:
        if s.opened is None:
            continue
        expected = int((now - s.opened) // PING_EVERY_S)
        if s.error or s.pings < expected:
            short.append(f"{s.pings}/{expected} pings, {s.error or 'open'}")
    pings = sum(s.pings for s in streams)
    print(f"streams: {len(streams)}, pings received {pings}, streams short of pings or failed: {len(short)}")
    for line in short[:10]:
        print("  " + line)
    for t in tasks:
        t.cancel()

    problems = []
    if failed_open:
        problems.append(f"{len(failed_open)} streams did not open (first: {failed_open[0]})")
    if errors:
        problems.append(f"{errors} /healthz errors")
    # Late requests are sent at once, so falling behind shows as a longer run.
    if elapsed > seconds * 1.02 + 0.1:
        problems.append(f"the load fell behind: {rate * seconds:.0f} requests took {elapsed:.1f} s")
    if short:
        problems.append(f"{len(short)} streams short of pings or failed")
    print("PASS" if not problems else "FAIL: " + "; ".join(problems))
    return 0 if not problems else 1


def main():
    base, tokens_file, rate, seconds = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
    processes = int(sys.argv[5]) if len(sys.argv) > 5 else 4
    with open(tokens_file, encoding="utf-8") as f:
        tokens = [line.strip() for line in f if line.strip()]
    return asyncio.run(main_async(base, tokens, rate, seconds, processes))


if __name__ == "__main__":
    sys.exit(main())
