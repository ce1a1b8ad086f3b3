#!/usr/bin/env bash
# Every benchmark that the open performance goals name, in one run of a
# Release tree, summed up in one compact table (each figure beside its goal).
# Ratios are taken within the same run, so they hold on a busy machine better
# than the absolute times do.
#
#   bench/measure_release.sh [build dir] [webhook seconds]
#
# build dir defaults to build/release (configured with the release preset
# when missing, so the figures are those of the tree releases are built
# from); the targets are built with
# -j ${JOBS:-3}. SKIP_BUILD=1 runs what is built. The whole run takes about
# four and a half minutes. The raw outputs stay in $OUT (a temporary folder
# by default).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
wh_seconds=${2:-5}
out=${OUT:-$(mktemp -d "${TMPDIR:-/tmp}/vumo-measure-XXXXXX")}
mkdir -p "$out"
targets=(vumo_engine_frame_bench vumo_db_bench vumo_startup_bench vumo_bug_waves_bench vumo_es_drive_bench
         list_answer_bench vumo_script_bench vumo-engine)

if [ "${SKIP_BUILD:-0}" != 1 ]; then
  [ -f "$build/build.ninja" ] || [ -f "$build/Makefile" ] ||
    (cd "$root" && cmake --preset release -B "$build" >/dev/null)
  cmake --build "$build" -j "${JOBS:-3}" --target "${targets[@]}" >"$out/build.log" 2>&1 ||
    { tail -n 30 "$out/build.log" >&2; echo "build failed (log: $out/build.log)" >&2; exit 1; }
fi
bin=$build/bin
for t in "${targets[@]}"; do [ -x "$bin/$t" ] || { echo "missing $bin/$t" >&2; exit 1; }; done

step() { printf '== %s\n' "$1" >&2; }
json() { "$bin/$1" --benchmark_format=json --benchmark_out_format=json --benchmark_out="$out/$1.json" "${@:2}" >/dev/null; }

step "engine frame: idle, 1 and 50 MoveNode frames on 1,000 nodes (~15 s)"
json vumo_engine_frame_bench --benchmark_filter='^BM_EngineFrame/'
step "store against raw RocksDB (~40 s)"
json vumo_db_bench --benchmark_filter='BM_(PointWrite|CheckedPointWrite|PointRead|UniqueIndexRead|IndexRead)$' \
  --benchmark_min_time=0.3 --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
step "start-up of a 10,000-node board (~40 s)"
json vumo_startup_bench --benchmark_filter='BM_(LoadToReady|StoreOpen|SnapshotRead|LoadBoard|MirrorWires)/'
step "bug waves: 100, 1,000, 10,000 bugs and the largest wave within 8 ms (~60 s)"
json vumo_bug_waves_bench --benchmark_filter='BM_(RatioToNoBugs|LargestWaveWithin8ms)'
step "script host on V8 against node: CPU- and memory-bound guests, first and steady calls (~15 s)"
json vumo_script_bench --benchmark_filter='BM_(cpu|memory)(_first)?_vs_node/'
step "ES drive frames (~10 s)"
json vumo_es_drive_bench
step "webhooks at 64 and 256 connections beside /healthz (~$((wh_seconds * 6 + 5)) s)"
(cd "$root" && bench/webhook_bench.sh "$bin/vumo-engine" "$wh_seconds") >"$out/webhook.txt" 2>&1 ||
  { cat "$out/webhook.txt" >&2; echo "webhook bench failed" >&2; }

step "list routes on 100 agents beside /healthz (~35 s)"
(cd "$root" && bench/list_route_bench.sh "$bin/vumo-engine" "$wh_seconds") >"$out/list_route.txt" 2>&1 ||
  { cat "$out/list_route.txt" >&2; echo "list route bench failed" >&2; }
step "a list answer on 10,000 agents (~5 s)"
json list_answer_bench --benchmark_filter='BM_List(Answer(Published|Serialised)|FirstAnswerAfter(FiftyMoved|OnePlaced))/10000'

/usr/bin/python3 - "$out" <<'PY'
import json, os, re, sys

out = sys.argv[1]
rows = []

def load(name):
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

def row(what, value, goal="", ok=None):
    verdict = "" if ok is None else ("ok" if ok else "MISS")
    rows.append((what, value, goal, verdict))

frame = load("vumo_engine_frame_bench")
p50 = {a: frame.get(f"BM_EngineFrame/{a}/iterations:1/real_time", {}).get("frame_work_p50_us") for a in (0, 1, 50)}
p99 = {a: frame.get(f"BM_EngineFrame/{a}/iterations:1/real_time", {}).get("frame_work_p99_us") for a in (0, 1, 50)}
if all(v is not None for v in p50.values()):
    row("frame idle p50 / p99", f"{p50[0]/1e3:.2f} / {p99[0]/1e3:.2f} ms", "p99 <= 1 ms", p99[0] <= 1000)
    row("frame 1 command p50 / p99", f"{p50[1]/1e3:.2f} / {p99[1]/1e3:.2f} ms", "<= 2 ms", p50[1] <= 2000)
    row("frame 50 commands p50 / p99", f"{p50[50]/1e3:.2f} / {p99[50]/1e3:.2f} ms", "p99 <= 8 ms", p99[50] <= 8000)
    ratio = p50[50] / p50[0] if p50[0] else float("inf")
    row("frame 50 commands / idle", f"{ratio:.1f}x", "<= 3x", ratio <= 3)

store = load("vumo_db_bench")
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
        row(label, f"{b[key]:.2f}x ({b['store_ns']/1e3:.1f} us)", f"<= {goal}x" if goal else "",
            b[key] <= goal if goal else None)

start = load("vumo_startup_bench")
def ms(name):
    b = start.get(name)
    return b["real_time"] if b else None  # the benchmarks report in ms
if ms("BM_LoadToReady/iterations:5/manual_time") is not None:
    ready = ms("BM_LoadToReady/iterations:5/manual_time")
    row("start-up 10,000 nodes to ready", f"{ready:.0f} ms", "<= 800 ms", ready <= 800)
    row("  store open / snapshot read",
        f"{ms('BM_StoreOpen/iterations:5/manual_time') or 0:.0f} / {ms('BM_SnapshotRead/iterations:5') or 0:.0f} ms")
load_board, mirror = ms("BM_LoadBoard/iterations:5/manual_time"), ms("BM_MirrorWires/iterations:5")
opened, read = ms("BM_StoreOpen/iterations:5/manual_time"), ms("BM_SnapshotRead/iterations:5")
if load_board is not None and opened is not None and read is not None:
    floor = opened + read
    row("load 10,000 nodes + 5,000 wires", f"{load_board:.0f} ms ({load_board / floor:.2f}x open + read {floor:.0f} ms)",
        "<= 2x open + read", load_board <= 2 * floor)
    if mirror is not None:
        row("  wire mirroring on restart", f"{mirror:.0f} ms")

bugs = load("vumo_bug_waves_bench")
for n in (100, 1000, 10000):
    b = bugs.get(f"BM_RatioToNoBugs/{n}/iterations:1")
    if b:
        row(f"bug frame {n} bugs", f"{b['frame_ms']:.2f} ms ({b['ratio']:.1f}x no bugs {b['no_bugs_ms']:.3f} ms)",
            "<= 8 ms", b["frame_ms"] <= 8)
b = bugs.get("BM_LargestWaveWithin8ms/iterations:1")
if b:
    row("largest wave within 8 ms", f"wave {b['largest_wave']:.0f}: {b['bugs']:.0f} bugs, {b['frame_ms']:.2f} ms",
        "wave 30 (100,000)", b["largest_wave"] >= 30)
    if "cap_frame_ms" in b:
        row(f"bug frame at the cap ({b['cap']:.0f})", f"{b['cap_frame_ms']:.2f} ms", "<= 8 ms", b["cap_frame_ms"] <= 8)

# Each figure is the median of paired ratios, the two sides alternating
# call by call; without node the benchmark is skipped and no row is printed.
script = load("vumo_script_bench")
for guest, label in (("cpu", "CPU-bound"), ("memory", "memory-bound")):
    for first, call in (("_first", "first"), ("", "steady")):
        b = next((v for k, v in script.items() if k.startswith(f"BM_{guest}{first}_vs_node/")), None)
        if b and "vs_node" in b:
            row(f"script {label} guest, {call} call", f"{b['vs_node']:.2f}x node ({b['engine_ms']:.2f} / {b['node_ms']:.2f} ms)",
                "<= 1.3x node", b["vs_node"] <= 1.3)

es = load("vumo_es_drive_bench")
e10, e100 = es.get("BM_EsFrame/10/iterations:256"), es.get("BM_EsFrame/100/iterations:256")
elong = es.get("BM_EsFrameLongChain/100/iterations:256")
if e10 and e100:
    r = e100["real_time"] / e10["real_time"]
    row("ES frame 100 lines / 10 lines", f"{r:.1f}x ({e100['real_time']:.0f} us)", "<= 15x", r <= 15)
if e100 and elong:
    r = elong["real_time"] / e100["real_time"]
    row("ES frame long chain / 100 lines", f"{r:.2f}x", "<= 1.25x", r <= 1.25)

wh = {}
path = os.path.join(out, "webhook.txt")
if os.path.exists(path):
    for line in open(path):
        m = re.match(r"(\S+)\s+c=(\d+)\s+([\d.]+) req/s\s+p50 (\S+)\s+p99 (\S+)", line)
        if m:
            wh[(m[1], int(m[2]))] = (float(m[3]), m[4], m[5])
def to_ms(t):
    m = re.match(r"([\d.]+)(us|ms|s)", t)
    return float(m[1]) * {"us": 1e-3, "ms": 1, "s": 1e3}[m[2]] if m else float("inf")
for c in (64, 256):
    hook, health = wh.get(("/webhook/deploy", c)), wh.get(("/healthz", c))
    if hook:
        # The frame bound: one answer per connection per 64 Hz frame; p99
        # within two frames.
        ok = hook[0] >= 0.9 * 256 * 64 and to_ms(hook[2]) <= 31.25 if c == 256 else None
        rel = f", {hook[0]/health[0]:.2f}x healthz {health[0]:.0f}/s" if health else ""
        row(f"webhook c={c}", f"{hook[0]:.0f}/s p99 {hook[2]}{rel}", ">= 14746/s, p99 <= 31.25 ms" if c == 256 else "", ok)

path = os.path.join(out, "list_route.txt")
if os.path.exists(path):
    for line in open(path):
        m = re.match(r"list(\S+)/healthz c=256: ([\d.]+)", line)
        if m:
            r = float(m[2])
            row(f"GET {m[1]} 100 agents, c=256", f"{r:.2f}x healthz", ">= 0.8x healthz" if m[1] == "/api/v1/nodes" else "",
                r >= 0.8 if m[1] == "/api/v1/nodes" else None)
lists = load("list_answer_bench")
pub, ser = lists.get("BM_ListAnswerPublished/10000"), lists.get("BM_ListAnswerSerialised/10000")
if pub:
    us = pub["real_time"] * {"ns": 1e-3, "us": 1, "ms": 1e3}[pub.get("time_unit", "ns")]
    was = f" (serialised per call {ser['real_time'] * {'ns': 1e-6, 'us': 1e-3, 'ms': 1}[ser.get('time_unit', 'ns')]:.1f} ms)" if ser else ""
    row("list answer, 10,000 agents", f"{us / 1e3:.3f} ms per call{was}", "<= 2 ms", us <= 2000)
# The first answer after a change, the edit included, on a list that
# changes before every answer.
for name, label, goal_us in [("BM_ListFirstAnswerAfterFiftyMoved/10000", "list answer after 50 moved, 10,000", 1000),
                             ("BM_ListFirstAnswerAfterOnePlaced/10000", "list answer after 1 placed, 10,000", None)]:
    b = lists.get(name)
    if b:
        us = b["real_time"] * {"ns": 1e-3, "us": 1, "ms": 1e3}[b.get("time_unit", "ns")]
        row(label, f"{us / 1e3:.3f} ms", f"<= {goal_us / 1e3:g} ms" if goal_us else "",
            us <= goal_us if goal_us else None)

width = max(len(r[0]) for r in rows) if rows else 10
vwidth = max(len(r[1]) for r in rows) if rows else 10
for what, value, goal, verdict in rows:
    print(f"{what:<{width}}  {value:<{vwidth}}  {goal:<26} {verdict}".rstrip())
print(f"(raw outputs: {out}; load average {os.getloadavg()[0]:.1f})")
PY
