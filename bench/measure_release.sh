#!/usr/bin/env bash
# Every benchmark that the open performance goals name, in one run of a
# Release tree, summed up in one compact table: each row's figure beside its
# goal, whether it holds, and the machine's load average when its benchmark
# began. Ratios are taken within the same run (paired round by round where
# two sides alternate), so they hold on a busy machine better than the
# absolute times do.
#
#   bench/measure_release.sh [build dir] [webhook seconds]
#
# build dir defaults to build/release (configured with the release preset
# when missing, so the figures are those of the tree releases are built
# from); the targets are built with -j ${JOBS:-2}. SKIP_BUILD=1 runs what is
# built; ONLY="frame store ..." runs only those producers (names below). The
# whole run takes about a quarter of an hour. The raw outputs stay in $OUT (a
# temporary folder by default).
#
# Each figure has a producer (measure_NAME below, writing its raw output and
# its load average into $out) and a row maker (rows_NAME in the table's
# script) of its own, so that a new figure is one function on each side.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
wh_seconds=${2:-5}
out=${OUT:-$(mktemp -d "${TMPDIR:-/tmp}/vumo-measure-XXXXXX")}
mkdir -p "$out"
targets=(vumo_engine_frame_bench vumo_db_bench vumo_startup_bench vumo_bug_waves_bench vumo_es_drive_bench
         list_answer_bench vumo_script_bench client_frame_bench vumo-engine)

if [ "${SKIP_BUILD:-0}" != 1 ]; then
  [ -f "$build/build.ninja" ] || [ -f "$build/Makefile" ] ||
    (cd "$root" && cmake --preset release -B "$build" >/dev/null)
  cmake --build "$build" -j "${JOBS:-2}" --target "${targets[@]}" >"$out/build.log" 2>&1 ||
    { tail -n 30 "$out/build.log" >&2; echo "build failed (log: $out/build.log)" >&2; exit 1; }
fi
bin=$build/bin
for t in "${targets[@]}"; do [ -x "$bin/$t" ] || { echo "missing $bin/$t" >&2; exit 1; }; done

step() { printf '== %s\n' "$1" >&2; }
# The one-minute load average as a producer begins, kept beside its output.
began() { cut -d' ' -f1 /proc/loadavg >"$out/$1.load"; }
json() {
  began "$1"
  "$bin/$1" --benchmark_format=json --benchmark_out_format=json --benchmark_out="$out/$1.json" "${@:2}" >/dev/null
}
# A script of bench/ into $out/NAME.txt; a failure is shown and the run goes on.
script() {
  local name=$1
  shift
  began "$name"
  (cd "$root" && "$@") >"$out/$name.txt" 2>&1 || { cat "$out/$name.txt" >&2; echo "$name failed" >&2; }
}

measure_frame() {
  step "engine frame: idle, 1 and 50 MoveNode frames on 1,000 nodes, with the snapshot writer (~25 s)"
  json vumo_engine_frame_bench --benchmark_filter='^BM_EngineFrame(Paired)?/'
}
measure_store() {
  step "store against raw RocksDB (~40 s)"
  json vumo_db_bench --benchmark_filter='BM_(PointWrite|CheckedPointWrite|PointRead|UniqueIndexRead|IndexRead)$' \
    --benchmark_min_time=0.3 --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
}
measure_startup() {
  step "start-up of a 10,000-node board (~40 s)"
  json vumo_startup_bench --benchmark_filter='BM_(LoadToReady|StoreOpen|SnapshotRead|LoadBoard|MirrorWires)/'
}
measure_bugs() {
  step "bug waves: 100, 1,000, 10,000 bugs and the largest wave within 8 ms (~60 s)"
  json vumo_bug_waves_bench --benchmark_filter='BM_(RatioToNoBugs|LargestWaveWithin8ms)'
}
measure_script() {
  step "script host on V8 against node: CPU- and memory-bound guests, first and steady calls (~15 s)"
  json vumo_script_bench --benchmark_filter='BM_(cpu|memory)(_first)?_vs_node/'
}
measure_es() {
  step "ES drive frames (~10 s)"
  json vumo_es_drive_bench
}
measure_webhooks() {
  step "webhooks at 16, 64, 256 and 1024 connections beside /healthz, three rounds (~$((wh_seconds * 36 + 50)) s)"
  script webhook env ROUNDS=3 bench/webhook_bench.sh "$bin/vumo-engine" "$wh_seconds"
}
measure_peer() {
  step "webhooks beside Node-RED at 16, 64, 256 and 1024 connections, three rounds (~$((wh_seconds * 24 + 30)) s per side)"
  script webhook_peer env ROUNDS=3 bench/webhook_peer.sh "$bin/vumo-engine" "$wh_seconds"
}
measure_list_routes() {
  step "list routes beside /healthz: 100 agents; nodes and wires on 5,000 wires; 10,000 agents, three rounds (~$((wh_seconds * 45 + 90)) s)"
  script list_route env ROUNDS=3 bench/list_route_bench.sh "$bin/vumo-engine" "$wh_seconds"
}
measure_list_answer() {
  step "a list answer on 10,000 agents, after changes (~5 s)"
  json list_answer_bench --benchmark_filter='BM_List(Answer(Published|Serialised)|FirstAnswerAfter(FiftyMoved|OnePlaced))/10000'
}
measure_nodes_after_place() {
  step "the first /api/v1/nodes after one placement on 10,000 agents, over HTTP (~40 s)"
  script list_after_place bench/list_after_place.sh "$bin/vumo-engine" 10000
}
measure_idle() {
  step "the engine at rest, empty and on 10,000 agents, three rounds (~2 min)"
  script idle env ROUNDS=3 bench/engine_idle_cpu.sh "$bin/vumo-engine" 10000
}
measure_client_frame() {
  step "the client's frame on 10,000 nodes, idle and panning (~15 s)"
  json client_frame_bench --benchmark_filter='BM_ClientFrame/nodes:10000/'
}

measure_chain_restart() {
  step "restarts on a chain grown by webhooks to 300, 650 and 1,100 MB, beside the empty chain (~3 min)"
  script chain_restart bench/chain_restart_bench.sh "$bin/vumo-engine"
}

producers=(frame store startup bugs script es webhooks peer list_routes list_answer nodes_after_place idle client_frame
           chain_restart)
for p in ${ONLY:-${producers[@]}}; do "measure_$p"; done

/usr/bin/python3 - "$out" <<'PY'
import json, os, re, sys

out = sys.argv[1]
rows = []

def load_avg(name):
    path = os.path.join(out, name + ".load")
    return open(path).read().strip() if os.path.exists(path) else ""

def bench(name):
    path = os.path.join(out, name + ".json")
    if not os.path.exists(path) or os.path.getsize(path) == 0:
        return {}
    got = {}
    for b in json.load(open(path))["benchmarks"]:
        # With repetitions keep the median; without, the run itself.
        if b.get("aggregate_name") not in (None, "median"):
            continue
        got[b.get("run_name", b["name"])] = b
    return got

def text(name):
    path = os.path.join(out, name + ".txt")
    return open(path).read() if os.path.exists(path) else ""

def row(source, what, value, goal="", ok=None):
    verdict = "" if ok is None else ("ok" if ok else "MISS")
    rows.append((what, value, goal, verdict, load_avg(source)))

def to_ms(t):
    m = re.match(r"([\d.]+)(us|ms|s)", t)
    return float(m[1]) * {"us": 1e-3, "ms": 1, "s": 1e3}[m[2]] if m else float("inf")

def in_us(b):
    return b["real_time"] * {"ns": 1e-3, "us": 1, "ms": 1e3, "s": 1e6}[b.get("time_unit", "ns")]

FRAME_MS = 1000 / 64

def rows_frame():
    frame = bench("vumo_engine_frame_bench")
    runs = {a: frame.get(f"BM_EngineFrame/{a}/iterations:1/real_time") for a in (0, 1, 50)}
    if not all(runs.values()):
        return
    p50 = {a: b["frame_work_p50_us"] for a, b in runs.items()}
    p99 = {a: b["frame_work_p99_us"] for a, b in runs.items()}
    writer = {a: b.get("snapshot_writer_us_per_frame", 0.0) for a, b in runs.items()}
    src = "vumo_engine_frame_bench"
    row(src, "frame idle p50 / p99", f"{p50[0]/1e3:.2f} / {p99[0]/1e3:.2f} ms", "p99 <= 1 ms", p99[0] <= 1000)
    row(src, "frame 1 command p50 / p99", f"{p50[1]/1e3:.2f} / {p99[1]/1e3:.2f} ms", "p50 <= 2 ms", p50[1] <= 2000)
    row(src, "frame 50 commands p50 / p99", f"{p50[50]/1e3:.2f} / {p99[50]/1e3:.2f} ms", "p99 <= 8 ms", p99[50] <= 8000)
    # The checkpoints a frame hands the snapshot writer are the frame's cost,
    # paid on that thread: counted in with the frame.
    row(src, "snapshot writer per frame: idle / 1 / 50", f"{writer[0]/1e3:.3f} / {writer[1]/1e3:.3f} / {writer[50]/1e3:.3f} ms")
    whole = {a: p50[a] + writer[a] for a in (0, 50)}
    apart = whole[50] / whole[0] if whole[0] else float("inf")
    # The goal's figure is paired: idle and command frames alternating in
    # one engine, the median of the rounds' ratios; the ratio of the two
    # separate runs above stands beside it.
    paired = frame.get("BM_EngineFramePaired/50/iterations:1/real_time")
    if paired:
        ratio, alone = paired["paired_ratio"], paired["paired_ratio_alone"]
        row(src, "frame 50 commands / idle, writer in",
            f"{ratio:.1f}x paired (frame alone {alone:.1f}x; separate runs {apart:.1f}x)", "<= 3x", ratio <= 3)
    else:
        row(src, "frame 50 commands / idle, writer in", f"{apart:.1f}x (separate runs)", "<= 3x", apart <= 3)

def rows_store():
    store = bench("vumo_db_bench")
    for name, label, key, goal in [
        ("BM_PointWrite", "store point write / Put", "store/raw", 1.5),
        # A checked write reads the record it replaces, so its floor is a Get
        # and a Put; the Put alone is shown beside it.
        ("BM_CheckedPointWrite", "store checked write / Get+Put", "store/raw_get_put", 2.0),
        ("BM_CheckedPointWrite", "store checked write / Put", "store/raw", None),
        ("BM_PointRead", "store point read / Get+parse", "store/raw", 1.5),
        ("BM_UniqueIndexRead", "store unique select / 2 Gets", "store/raw", 1.5),
        ("BM_UniqueIndexRead", "store unique select / Get+parse", "store/raw_get", None),
        ("BM_IndexRead", "store indexed select / walk", "store/raw", 1.5),
    ]:
        b = store.get(name)
        if b and key in b:
            row("vumo_db_bench", label, f"{b[key]:.2f}x ({b['store_ns']/1e3:.1f} us)", f"<= {goal}x" if goal else "",
                b[key] <= goal if goal else None)

def rows_startup():
    start = bench("vumo_startup_bench")
    def ms(name):
        b = start.get(name)
        return b["real_time"] if b else None  # the benchmarks report in ms
    src = "vumo_startup_bench"
    ready = ms("BM_LoadToReady/iterations:5/manual_time")
    opened, read = ms("BM_StoreOpen/iterations:5/manual_time"), ms("BM_SnapshotRead/iterations:5")
    if ready is not None:
        row(src, "start-up 10,000 nodes to ready", f"{ready:.0f} ms", "<= 800 ms", ready <= 800)
        row(src, "  store open / snapshot read", f"{opened or 0:.0f} / {read or 0:.0f} ms")
    load_board, mirror = ms("BM_LoadBoard/iterations:5/manual_time"), ms("BM_MirrorWires/iterations:5")
    if load_board is not None and opened is not None and read:
        # BM_LoadBoard opens no store: its floor is the snapshot read alone;
        # the old floor (open + read) is shown beside it with its goal.
        floor = opened + read
        row(src, "load 10,000 nodes + 5,000 wires",
            f"{load_board:.0f} ms = {load_board / read:.2f}x snapshot read alone ({load_board / floor:.2f}x open + read)",
            "<= 2x open + read", load_board <= 2 * floor)
        if mirror is not None:
            row(src, "  wire mirroring on restart", f"{mirror:.0f} ms")

def rows_bugs():
    bugs = bench("vumo_bug_waves_bench")
    src = "vumo_bug_waves_bench"
    for n in (100, 1000, 10000):
        b = bugs.get(f"BM_RatioToNoBugs/{n}/iterations:1")
        if b:
            row(src, f"bug frame {n} bugs", f"{b['frame_ms']:.2f} ms ({b['ratio']:.1f}x no bugs {b['no_bugs_ms']:.3f} ms)",
                "<= 8 ms", b["frame_ms"] <= 8)
    b = bugs.get("BM_LargestWaveWithin8ms/iterations:1")
    if b:
        row(src, "largest wave within 8 ms", f"wave {b['largest_wave']:.0f}: {b['bugs']:.0f} bugs, {b['frame_ms']:.2f} ms",
            "wave 30 (100,000)", b["largest_wave"] >= 30)
        if "cap_frame_ms" in b:
            row(src, f"bug frame at the cap ({b['cap']:.0f})", f"{b['cap_frame_ms']:.2f} ms", "<= 8 ms", b["cap_frame_ms"] <= 8)

def rows_script():
    # Each figure is the median of paired ratios, the two sides alternating
    # call by call; without node the benchmark is skipped and no row is printed.
    script = bench("vumo_script_bench")
    for guest, label in (("cpu", "CPU-bound"), ("memory", "memory-bound")):
        for first, call in (("_first", "first"), ("", "steady")):
            b = next((v for k, v in script.items() if k.startswith(f"BM_{guest}{first}_vs_node/")), None)
            if b and "vs_node" in b:
                # A first call waits for the up-front optimising compile,
                # which neither side's paired time holds: shown beside.
                compiled = f", compile {b['compile_ms']:.2f} ms before it" if "compile_ms" in b else ""
                row("vumo_script_bench", f"script {label} guest, {call} call",
                    f"{b['vs_node']:.2f}x node ({b['engine_ms']:.2f} / {b['node_ms']:.2f} ms{compiled})", "<= 1.3x node",
                    b["vs_node"] <= 1.3)

def rows_es():
    es = bench("vumo_es_drive_bench")
    e10, e100 = es.get("BM_EsFrame/10/iterations:256"), es.get("BM_EsFrame/100/iterations:256")
    elong = es.get("BM_EsFrameLongChain/100/iterations:256")
    if e10 and e100:
        r = e100["real_time"] / e10["real_time"]
        row("vumo_es_drive_bench", "ES frame 100 lines / 10 lines", f"{r:.1f}x ({e100['real_time']:.0f} us)", "<= 15x", r <= 15)
    if e100 and elong:
        r = elong["real_time"] / e100["real_time"]
        row("vumo_es_drive_bench", "ES frame long chain / 100 lines", f"{r:.2f}x", "<= 1.25x", r <= 1.25)

def rows_webhooks():
    for m in re.finditer(r"^webhook c=(\d+): (\d+) req/s ([\d.]+)x bound p99 ([\d.]+)ms cpu ([\d.]+) us/req, "
                         r"webhook/healthz ([\d.]+)", text("webhook"), re.M):
        c, rate, share, p99, cpu, health = int(m[1]), float(m[2]), float(m[3]), float(m[4]), float(m[5]), float(m[6])
        # The frame bound: one answer per connection per 64 Hz frame; p99
        # within two frames.
        goal = c in (256, 1024)
        row("webhook", f"webhook c={c}", f"{rate:.0f}/s = {share:.2f}x bound, p99 {p99:.1f} ms, {cpu:.0f} us/req, {health:.2f}x healthz",
            ">= 0.9x bound, p99 <= 31.25 ms" if goal else "", share >= 0.9 and p99 <= 2 * FRAME_MS if goal else None)

def rows_peer():
    got = text("webhook_peer")
    skipped = re.search(r"^skipping Node-RED: .*$", got, re.M)
    if skipped:
        row("webhook_peer", "webhook beside Node-RED", skipped[0])
        return
    for m in re.finditer(r"^c=(\d+)\s+(\d+) \((\S+) / (\S+), (\S+) us\)\s+(\d+) \((\S+) / (\S+), (\S+) us\)\s+([\d.]+)x", got, re.M):
        c = int(m[1])
        row("webhook_peer", f"webhook c={c} beside Node-RED",
            f"{m[10]}x: vumo {m[2]}/s p99 {m[4]} {m[5]} us/req; Node-RED {m[6]}/s p99 {m[8]} {m[9]} us/req",
            ">= 4x Node-RED" if c == 256 else "", float(m[10]) >= 4 if c == 256 else None)

def rows_list_routes():
    got = text("list_route")
    def rate_of(route, c):
        rates = [float(x) for x in re.findall(rf"^{re.escape(route)}\s+c={c}\s+([\d.]+) req/s", got, re.M)]
        cpus = [float(x) for x in re.findall(rf"^{re.escape(route)}\s+c={c}\s+.*cpu ([\d.]+) us/req", got, re.M)]
        med = lambda v: sorted(v)[len(v) // 2]
        return (f", {med(rates):.0f}/s" if rates else "") + (f", {med(cpus):.0f} us CPU" if cpus else "")
    for m in re.finditer(r"^list(\S+)/healthz c=(\d+) on (\d+) agents, (\d+) wires: ([\d.]+)", got, re.M):
        route, c, agents, wires, r = m[1], int(m[2]), int(m[3]), int(m[4]), float(m[5])
        if "#" in route:
            continue  # beside the in-process list answer
        board = f"{wires} wires" if wires else f"{agents} agents"
        goal = route == "/api/v1/nodes" and agents == 100
        row("list_route", f"GET {route} {board}, c={c}", f"{r:.2f}x healthz{rate_of(route, c)} (paired)",
            ">= 0.8x healthz" if goal else "", r >= 0.8 if goal else None)
    for m in re.finditer(r"^list(\S+)/nodes c=(\d+) on (\d+) agents, (\d+) wires: ([\d.]+)", got, re.M):
        route, c, wires, r = m[1], int(m[2]), int(m[4]), float(m[5])
        row("list_route", f"GET {route} / nodes, {wires} wires, c={c}", f"{r:.2f}x /api/v1/nodes (paired)",
            ">= 0.5x nodes", r >= 0.5)

def rows_list_answer():
    lists = bench("list_answer_bench")
    pub, ser = lists.get("BM_ListAnswerPublished/10000"), lists.get("BM_ListAnswerSerialised/10000")
    if pub:
        was = f" (serialised per call {in_us(ser) / 1e3:.1f} ms)" if ser else ""
        row("list_answer_bench", "list answer, 10,000 agents", f"{in_us(pub) / 1e3:.3f} ms per call{was}", "<= 2 ms",
            in_us(pub) <= 2000)
    # The same list over HTTP (list_route's 10,000-agent board, the one at
    # 32 connections): a whole answer, a poller's 304 and the compressed one.
    got = text("list_route")
    for route, label in (("/api/v1/agents", "whole"), ("/api/v1/agents#304", "304"), ("/api/v1/agents#gzip", "gzip")):
        runs = re.findall(rf"^{re.escape(route)}\s+c=32\s+([\d.]+) req/s\s+p50 (\S+)\s+p99 (\S+).*?(?:cpu ([\d.]+) us/req)?$",
                          got, re.M)
        if runs:
            mid = sorted(runs, key=lambda r: float(r[0]))[len(runs) // 2]
            cpu = f", {float(mid[3]):.0f} us CPU" if mid[3] else ""
            row("list_route", f"  over HTTP, {label}, c=32", f"{float(mid[0]):.0f}/s, p50 {mid[1]}, p99 {mid[2]}{cpu}")
    # The first answer after a change, the edit included, on a list that
    # changes before every answer.
    for name, label, goal_us in [("BM_ListFirstAnswerAfterFiftyMoved/10000", "list answer after 50 moved, 10,000", 1000),
                                 ("BM_ListFirstAnswerAfterOnePlaced/10000", "list answer after 1 placed, 10,000", None)]:
        b = lists.get(name)
        if b:
            us = in_us(b)
            row("list_answer_bench", label, f"{us / 1e3:.3f} ms", f"<= {goal_us / 1e3:g} ms" if goal_us else "",
                us <= goal_us if goal_us else None)

def rows_nodes_after_place():
    got = text("list_after_place")
    m = re.search(r"first p50 ([\d.]+) ms p90 ([\d.]+) ms; unchanged p50 ([\d.]+) ms", got)
    if m:
        first = float(m[1])
        row("list_after_place", "first /api/v1/nodes after 1 placed, 10,000, HTTP",
            f"{first:.2f} ms p50, {float(m[2]):.2f} ms p90 (unchanged {float(m[3]):.2f} ms)", "<= 2 ms", first <= 2)
    # From the placement's request to the first answer that lists the node,
    # every poll before it included.
    m = re.search(r"placed to listed p50 ([\d.]+) ms p90 ([\d.]+) ms, ([\d.]+) polls", got)
    if m:
        row("list_after_place", "  placement to its first listing", f"{float(m[1]):.2f} ms p50, {float(m[2]):.2f} ms p90, "
            f"{float(m[3]):.1f} polls")

def rows_idle():
    m = re.search(r"idle cpu: empty ([\d.]+)% of a core, (\d+) agents ([\d.]+)% \(median of (\d+)", text("idle"))
    if m:
        row("idle", f"engine at rest, {int(m[2]):,} agents", f"{float(m[3]):.1f}% of a core (empty board {float(m[1]):.1f}%)")

def rows_client_frame():
    frames = bench("client_frame_bench")
    for pan, label in ((0, "idle"), (1, "panning")):
        b = next((v for k, v in frames.items() if k.startswith(f"BM_ClientFrame/nodes:10000/pan:{pan}/")), None)
        if b and "cpu_ns" in b:
            ms = b["cpu_ns"] / 1e6
            row("client_frame_bench", f"client frame 10,000 nodes, {label}", f"{ms:.2f} ms CPU ({b['ratio']:.1f}x empty board)",
                "<= 4 ms CPU" if pan else "", ms <= 4 if pan else None)

def rows_chain_restart():
    got = text("chain_restart")
    sizes = re.findall(r"^\s*(\d+) \|\s+(\d+) \|\s+(\d+) ms$", got, re.M)
    if not sizes:
        return
    empty = float(sizes[0][2])
    for mb, events, ms in sizes:
        ratio = float(ms) / empty if empty else float("inf")
        # Flat: every size within twice the empty chain's restart.
        row("chain_restart", f"restart on {int(mb):,} MB chain ({int(events):,} events)",
            f"{int(ms):,} ms = {ratio:.2f}x empty", "<= 2x empty" if int(mb) else "", ratio <= 2 if int(mb) else None)
    rebuilt = re.search(r"rebuilt from the chain alone: (\d+) ms for (\d+) events \((\d+) events/s\)", got)
    if rebuilt:
        ms, events, rate = (int(g) for g in rebuilt.groups())
        row("chain_restart", f"rebuild with every snapshot removed ({events:,} events)",
            f"{ms:,} ms, {rate:,} events/s", "", None)

for make in (rows_frame, rows_store, rows_startup, rows_bugs, rows_script, rows_es, rows_webhooks, rows_peer,
             rows_list_routes, rows_list_answer, rows_nodes_after_place, rows_idle, rows_client_frame, rows_chain_restart):
    make()

width = max((len(r[0]) for r in rows), default=10)
vwidth = max((len(r[1]) for r in rows), default=10)
gwidth = max((len(r[2]) for r in rows), default=4)
print(f"{'row':<{width}}  {'measured':<{vwidth}}  {'goal':<{gwidth}}  {'':4}  load")
for what, value, goal, verdict, load in rows:
    print(f"{what:<{width}}  {value:<{vwidth}}  {goal:<{gwidth}}  {verdict:<4}  {load}")
print(f"(raw outputs: {out}; load average at the end {os.getloadavg()[0]:.1f})")
PY
