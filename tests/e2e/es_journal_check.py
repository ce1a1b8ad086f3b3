#!/usr/bin/python3
"""Reads the ES journal out of an event chain file on its own, without the
engine's code, and folds it.

    es_journal_check.py EVENTS_JSONL

Every chain event of kind "es.record" carries one journal record as its
payload: the member "record" names the variant, the variant's members follow,
and "trace" lists the steps that caused it. The reader checks each record
(every member there, one trace step with the operation's action, actor and
node, envelopes well formed, a loop's tick numbered from what the journal
itself says about the loop and its belt), then applies it to its own fold of
belts, loader hands, chests, tables, the floor, agents and labs, refusing a
move whose package is not where the record says it comes from. At the end
every package the journal created and did not consume must lie in exactly
one place.

Prints one JSON object: "errors" (texts; empty when the journal is sound),
"es_records", "counts" (records per variant), "places" ("belt:b1",
"chest:c1", "loader:j1", "agent-slot:a1", "agent-output:a1", "lab-glass:x1",
"lab-tray:x1", "table:t1", "floor" -> item ids in order), "loops" (loop ->
last tick seq), "ticks" (loop -> tick seqs in journal order) and "records"
(seq, variant, node, ts_ms, item, correlation and, for a tick, the log's
narration of each record). Exits 0
when it could read the file, 2 when it could not.
"""

import json
import sys

ENVELOPE_KEYS = {"item_id", "kind", "lineage", "ikey", "payload", "enqueued_at_ms", "parent_ids"}
LINEAGE_KEYS = {"workflow_id", "tick_id", "step_seq", "source_node_id"}
WORLD = "__world__"

# variant -> (members besides "record" and "trace", optional members, trace
# action, trace actor, member naming the trace's node (or a fixed node))
VARIANTS = {
    "TickEmit": (["trigger_id", "belt_id", "seq", "due_ms", "missed_count", "offset", "envelope"], [],
                 "loop.emit.manual", "External", "trigger_id"),
    "BeltAdvance": (["from_belt", "to_belt", "offset", "envelope"], [], "belt.advance", "EngineTimer", "to_belt"),
    "LoaderTake": (["loader_id", "belt_id", "offset", "envelope"], [], "loader.take", "EngineTimer", "loader_id"),
    "LoaderPlace": (["loader_id", "target_id", "target_kind", "envelope"], [], "loader.place", "EngineTimer",
                    "loader_id"),
    "BeltV2Cut": (["moves"], [], "belt.v2_cut", "EngineCallback", "=belt-v2"),
    "FloorAdopt": (["belt_id", "cell", "offset", "arrived_ms", "envelope"], [], "floor.adopt", "EngineCallback",
                   "belt_id"),
    "FloorLift": (["loader_id", "cell", "envelope"], [], "floor.lift", "EngineCallback", "loader_id"),
    "BeltDeleted": (["belt_id", "drops"], [], "belt.delete.floor_drop", "External", "belt_id"),
    "SourceRegistered": (["source_id", "epoch"], [], "evidence.register", "External", "source_id"),
    "AgentPull": (["agent_id", "loader_id", "envelope"], [], "agent.pull", "EngineTimer", "agent_id"),
    "AgentInject": (["agent_id", "correlation"], [], "agent.inject", "EngineTimer", "agent_id"),
    "AgentConsume": (["agent_id", "correlation", "output"], [], "agent.consume", "External", "agent_id"),
    "AgentUnload": (["agent_id", "loader_id", "envelope"], [], "agent.unload", "EngineTimer", "agent_id"),
    "LabPull": (["lab_id", "loader_id", "envelope"], [], "lab.pull", "EngineTimer", "lab_id"),
    "LabVerdict": (["lab_id", "judge", "subject_item_id", "subject_ikey", "disposition", "note", "edit",
                    "edit_offered", "scalar", "rubric", "channel", "eval"], ["edit", "scalar", "rubric"],
                   "lab.verdict", "External", "lab_id"),
    "LabUnload": (["lab_id", "loader_id", "envelope"], [], "lab.unload", "EngineTimer", "lab_id"),
    "ChestUnload": (["chest_id", "loader_id", "envelope"], [], "chest.unload", "EngineTimer", "chest_id"),
}


def narration(rec):
    """The engine log's words for a tick ("<kind word> <node>: <text>"); none
    for the other records, which the drive names in lines of its own."""
    if rec["record"] != "TickEmit":
        return None
    loop = rec["trigger_id"]
    tail = f" from loop {loop}" if rec["missed_count"] == 0 else \
        f" (loop {loop} had {rec['missed_count']} missed interval(s))"
    return f"belt {rec['belt_id']}: PACKAGE #{rec['offset']} placed{tail}"


class Fold:
    def __init__(self):
        self.errors = []
        self.belts = {}  # id -> {"entries": [(offset, envelope)], "next": n}
        self.loaders = {}  # id -> envelope or None
        self.chests = {}  # id -> [envelope-like artifact]
        self.tables = {}
        self.floor = []  # [{"cell": [x, y], "from_belt": id, "envelope": env}]
        self.agents = {}  # id -> {"slot", "injected", "correlation", "output"}
        self.labs = {}  # id -> {"glass", "tray"}
        self.loops = {}
        self.ticks = {}
        self.sources = {}
        self.v2_cut = False
        self.created = []  # item ids in creation order
        self.consumed = set()
        self.last_ts = 0
        self.seq = 0

    def error(self, text):
        self.errors.append(f"seq {self.seq}: {text}")

    # ---- shapes -----------------------------------------------------------
    def check_envelope(self, env, what):
        if not isinstance(env, dict):
            self.error(f"{what}: not an object")
            return False
        keys = set(env)
        if not ENVELOPE_KEYS <= keys or not keys <= ENVELOPE_KEYS | {"eval"}:
            self.error(f"{what}: members {sorted(keys)}")
            return False
        if env["kind"] not in ("Event", "Action", "Error"):
            self.error(f"{what}: kind {env['kind']!r}")
        ikey = env["ikey"]
        if not (isinstance(ikey, list) and len(ikey) == 32 and all(isinstance(b, int) and 0 <= b <= 255 for b in ikey)):
            self.error(f"{what}: ikey is not 32 bytes")
        lin = env["lineage"]
        if not isinstance(lin, dict) or set(lin) != LINEAGE_KEYS or not isinstance(lin.get("tick_id"), dict) or \
                set(lin["tick_id"]) != {"trigger_id", "seq"}:
            self.error(f"{what}: lineage {lin!r}")
            return False
        if not isinstance(env["parent_ids"], list):
            self.error(f"{what}: parent_ids {env['parent_ids']!r}")
        return True

    def check_trace(self, rec, action, actor, node):
        trace = rec.get("trace")
        if not isinstance(trace, list) or len(trace) != 1:
            self.error(f"{rec.get('record')}: trace has {len(trace) if isinstance(trace, list) else '?'} steps")
            return None
        step = trace[0]
        if not isinstance(step, dict) or set(step) != {"actor", "action", "node_id", "ts_ms"}:
            self.error(f"{rec['record']}: trace step {step!r}")
            return None
        if step["action"] != action or step["actor"] != actor or step["node_id"] != node:
            self.error(f"{rec['record']}: trace ({step['action']}, {step['actor']}, {step['node_id']}) "
                       f"!= ({action}, {actor}, {node})")
        ts = step["ts_ms"]
        if not isinstance(ts, int) or ts < self.last_ts:
            self.error(f"{rec['record']}: trace ts_ms {ts} before {self.last_ts}")
        else:
            self.last_ts = ts
        return ts

    # ---- places -----------------------------------------------------------
    def belt(self, bid):
        return self.belts.setdefault(bid, {"entries": [], "next": 0})

    def agent(self, aid):
        return self.agents.setdefault(aid, {"slot": None, "injected": False, "correlation": None, "output": None})

    def lab(self, lid):
        return self.labs.setdefault(lid, {"glass": None, "tray": None})

    def append_to_belt(self, bid, env):
        b = self.belt(bid)
        b["entries"].append((b["next"], env))
        b["next"] += 1

    def take_from_loader(self, lid, env, what):
        held = self.loaders.get(lid)
        if held != env:
            self.error(f"{what}: loader {lid} holds {held['item_id'] if held else 'nothing'}, "
                       f"not {env.get('item_id')}")
        self.loaders[lid] = None

    def give_to_loader(self, lid, env, what):
        if self.loaders.get(lid) is not None:
            self.error(f"{what}: loader {lid} already holds {self.loaders[lid]['item_id']}")
        self.loaders[lid] = env

    def take_belt_head(self, bid, offset, env, what):
        entries = self.belts.get(bid, {}).get("entries", [])
        if not entries:
            self.error(f"{what}: belt {bid} holds nothing")
            return
        head_offset, head = entries[0]
        if head_offset != offset or head != env:
            self.error(f"{what}: belt {bid} head is {head['item_id']}@{head_offset}, record says "
                       f"{env.get('item_id')}@{offset}")
        entries.pop(0)

    def new_package(self, env, what):
        item = env["item_id"]
        if item in self.created:
            self.error(f"{what}: package {item} created twice")
        self.created.append(item)

    # ---- records ----------------------------------------------------------
    def apply(self, seq, rec):
        self.seq = seq
        if not isinstance(rec, dict) or not isinstance(rec.get("record"), str):
            self.error(f"payload is no record: {rec!r}")
            return None
        name = rec["record"]
        if name not in VARIANTS:
            self.error(f"record {name} is none this reader folds")
            return None
        members, optional, action, actor, node_member = VARIANTS[name]
        keys = set(rec) - {"record", "trace"}
        missing = [m for m in members if m not in rec and m not in optional]
        extra = sorted(keys - set(members))
        if missing or extra or "trace" not in rec:
            self.error(f"{name}: missing {missing}, unknown {extra}, trace {'trace' in rec}")
            return None
        node = node_member[1:] if node_member.startswith("=") else rec[node_member]
        ts = self.check_trace(rec, action, actor, node)
        for m in ("envelope", "output", "eval"):
            if m in rec and not self.check_envelope(rec[m], f"{name}.{m}"):
                return None
        getattr(self, "on_" + name)(rec, ts)
        item = rec.get("envelope", rec.get("output", rec.get("eval", {}))).get("item_id")
        return {"seq": seq, "record": name, "node": node, "ts_ms": ts, "item": item,
                "correlation": rec.get("correlation"), "narration": narration(rec)}

    def on_TickEmit(self, r, ts):
        loop, seq, env = r["trigger_id"], r["seq"], r["envelope"]
        want_seq = self.loops.get(loop, 0) + 1
        if seq != want_seq:
            self.error(f"TickEmit {loop}: seq {seq}, the journal's last was {want_seq - 1}")
        belt = self.belts.get(r["belt_id"])
        if r["offset"] != (belt["next"] if belt else 0):
            self.error(f"TickEmit {loop}: offset {r['offset']} != belt {r['belt_id']} next {belt['next'] if belt else 0}")
        if belt and belt["entries"]:
            self.error(f"TickEmit {loop}: belt {r['belt_id']} was not empty (a fire has capacity 1)")
        if r["missed_count"] != 0:
            self.error(f"TickEmit {loop}: missed_count {r['missed_count']}")
        if r["due_ms"] != ts or env["enqueued_at_ms"] != ts:
            self.error(f"TickEmit {loop}: due {r['due_ms']} / enqueued {env['enqueued_at_ms']} != clock {ts}")
        want_lineage = {"workflow_id": WORLD, "tick_id": {"trigger_id": loop, "seq": seq}, "step_seq": 0,
                        "source_node_id": loop}
        if env["item_id"] != f"{loop}-tick-{seq}" or env["lineage"] != want_lineage or env["kind"] != "Event" or \
                env["parent_ids"] != [] or "eval" in env or not isinstance(env["payload"], str):
            self.error(f"TickEmit {loop}: package {env!r}")
        self.new_package(env, "TickEmit")
        self.loops[loop] = seq
        self.ticks.setdefault(loop, []).append(seq)
        self.append_to_belt(r["belt_id"], env)

    def on_BeltAdvance(self, r, ts):
        self.take_belt_head(r["from_belt"], r["offset"], r["envelope"], "BeltAdvance")
        self.append_to_belt(r["to_belt"], r["envelope"])

    def on_LoaderTake(self, r, ts):
        self.take_belt_head(r["belt_id"], r["offset"], r["envelope"], "LoaderTake")
        self.give_to_loader(r["loader_id"], r["envelope"], "LoaderTake")

    def on_LoaderPlace(self, r, ts):
        self.take_from_loader(r["loader_id"], r["envelope"], "LoaderPlace")
        kind, target, env = r["target_kind"], r["target_id"], r["envelope"]
        if kind == "belt":
            self.append_to_belt(target, env)
        elif kind == "chest":
            self.chests.setdefault(target, []).append(env)
        elif kind == "table":
            self.tables.setdefault(target, []).append(env)
        else:
            self.error(f"LoaderPlace: target kind {kind!r}")

    def on_BeltV2Cut(self, r, ts):
        if self.v2_cut:
            self.error("BeltV2Cut: a second v2 cut")
        self.v2_cut = True
        for move in r["moves"]:
            entries = self.belts.get(move["from_belt"], {}).get("entries", [])
            at = next((i for i, (_, e) in enumerate(entries) if e["item_id"] == move["item_id"]), None)
            if at is None:
                self.error(f"BeltV2Cut: {move['item_id']} is not on {move['from_belt']}")
                continue
            _, env = entries.pop(at)
            if move.get("to_belt") is not None:
                self.append_to_belt(move["to_belt"], env)
            else:
                self.floor.append({"cell": move["cell"], "from_belt": move["from_belt"], "envelope": env})

    def take_floor_item(self, env, cell, what):
        at = next((i for i, f in enumerate(self.floor) if f["envelope"]["item_id"] == env["item_id"]), None)
        if at is None or self.floor[at]["envelope"] != env:
            self.error(f"{what}: {env['item_id']} does not lie on the floor")
            return
        if self.floor[at]["cell"] != cell:
            self.error(f"{what}: {env['item_id']} lies at {self.floor[at]['cell']}, not {cell}")
        self.floor.pop(at)

    def on_FloorAdopt(self, r, ts):
        self.take_floor_item(r["envelope"], r["cell"], "FloorAdopt")
        if r["offset"] != self.belt(r["belt_id"])["next"]:
            self.error(f"FloorAdopt: offset {r['offset']} != next {self.belt(r['belt_id'])['next']}")
        self.append_to_belt(r["belt_id"], r["envelope"])

    def on_FloorLift(self, r, ts):
        self.take_floor_item(r["envelope"], r["cell"], "FloorLift")
        self.give_to_loader(r["loader_id"], r["envelope"], "FloorLift")

    def on_BeltDeleted(self, r, ts):
        entries = self.belts.pop(r["belt_id"], {"entries": []})["entries"]
        dropped = [d.get("envelope") for d in r["drops"]]
        if dropped != [e for _, e in entries]:
            self.error(f"BeltDeleted {r['belt_id']}: drops differ from the belt's packages")
        for d in r["drops"]:
            self.floor.append(d)

    def on_SourceRegistered(self, r, ts):
        want = self.sources.get(r["source_id"], 0) + 1
        if r["epoch"] != want:
            self.error(f"SourceRegistered {r['source_id']}: epoch {r['epoch']}, want {want}")
        self.sources[r["source_id"]] = r["epoch"]

    def on_AgentPull(self, r, ts):
        a = self.agent(r["agent_id"])
        if a["slot"] is not None:
            self.error(f"AgentPull: agent {r['agent_id']} slot holds {a['slot']['item_id']}")
        self.take_from_loader(r["loader_id"], r["envelope"], "AgentPull")
        a.update(slot=r["envelope"], injected=False, correlation=None)

    def on_AgentInject(self, r, ts):
        a = self.agent(r["agent_id"])
        if a["slot"] is None or a["injected"]:
            self.error(f"AgentInject: agent {r['agent_id']} has no package waiting to be injected")
        a.update(injected=True, correlation=r["correlation"])

    def on_AgentConsume(self, r, ts):
        a = self.agent(r["agent_id"])
        slot, out = a["slot"], r["output"]
        if slot is None or a["correlation"] != r["correlation"] or a["output"] is not None:
            self.error(f"AgentConsume: agent {r['agent_id']} is not awaiting {r['correlation']}")
        if slot is not None:
            lin = dict(slot["lineage"], step_seq=slot["lineage"]["step_seq"] + 1)
            if out["item_id"] != slot["item_id"] + "-answer" or out["parent_ids"] != [slot["item_id"]] or \
                    out["lineage"] != lin or not isinstance(out["payload"], str):
                self.error(f"AgentConsume: answer {out!r} to {slot['item_id']}")
            self.consumed.add(slot["item_id"])
        self.new_package(out, "AgentConsume")
        a.update(slot=None, injected=False, correlation=None, output=out)

    def on_AgentUnload(self, r, ts):
        a = self.agent(r["agent_id"])
        if a["output"] != r["envelope"]:
            self.error(f"AgentUnload: agent {r['agent_id']} output is not {r['envelope']['item_id']}")
        a["output"] = None
        self.give_to_loader(r["loader_id"], r["envelope"], "AgentUnload")

    def on_LabPull(self, r, ts):
        lab = self.lab(r["lab_id"])
        if lab["glass"] is not None:
            self.error(f"LabPull: lab {r['lab_id']} glass holds {lab['glass']['item_id']}")
        self.take_from_loader(r["loader_id"], r["envelope"], "LabPull")
        lab["glass"] = r["envelope"]

    def on_LabVerdict(self, r, ts):
        lab = self.lab(r["lab_id"])
        glass, ev = lab["glass"], r["eval"]
        if glass is None or glass["item_id"] != r["subject_item_id"] or lab["tray"] is not None:
            self.error(f"LabVerdict: lab {r['lab_id']} holds no {r['subject_item_id']} with an empty tray")
        elif ev["item_id"] != glass["item_id"] + "-eval" or ev["parent_ids"] != [glass["item_id"]] or \
                r["subject_ikey"] != glass["ikey"]:
            self.error(f"LabVerdict: eval {ev!r} of {glass['item_id']}")
        if glass is not None:
            self.consumed.add(glass["item_id"])
        self.new_package(ev, "LabVerdict")
        lab.update(glass=None, tray=ev)

    def on_LabUnload(self, r, ts):
        lab = self.lab(r["lab_id"])
        if lab["tray"] != r["envelope"]:
            self.error(f"LabUnload: lab {r['lab_id']} tray is not {r['envelope']['item_id']}")
        lab["tray"] = None
        self.give_to_loader(r["loader_id"], r["envelope"], "LabUnload")

    def on_ChestUnload(self, r, ts):
        inventory = self.chests.get(r["chest_id"], [])
        env = r["envelope"]
        if not inventory or inventory[0]["item_id"] != env["item_id"] or inventory[0]["ikey"] != env["ikey"] or \
                inventory[0]["payload"] != env["payload"]:
            self.error(f"ChestUnload: chest {r['chest_id']} does not start with {env['item_id']}")
        else:
            inventory.pop(0)
        self.give_to_loader(r["loader_id"], env, "ChestUnload")

    # ---- the end ----------------------------------------------------------
    def places(self):
        out = {}
        for bid, b in self.belts.items():
            out[f"belt:{bid}"] = [e["item_id"] for _, e in b["entries"]]
        for lid, env in self.loaders.items():
            out[f"loader:{lid}"] = [env["item_id"]] if env else []
        for cid, inv in self.chests.items():
            out[f"chest:{cid}"] = [e["item_id"] for e in inv]
        for tid, rows in self.tables.items():
            out[f"table:{tid}"] = [e["item_id"] for e in rows]
        for aid, a in self.agents.items():
            out[f"agent-slot:{aid}"] = [a["slot"]["item_id"]] if a["slot"] else []
            out[f"agent-output:{aid}"] = [a["output"]["item_id"]] if a["output"] else []
        for lid, lab in self.labs.items():
            out[f"lab-glass:{lid}"] = [lab["glass"]["item_id"]] if lab["glass"] else []
            out[f"lab-tray:{lid}"] = [lab["tray"]["item_id"]] if lab["tray"] else []
        out["floor"] = [f["envelope"]["item_id"] for f in self.floor]
        return out

    def check_places(self, places):
        where = {}
        for place, items in places.items():
            for item in items:
                where.setdefault(item, []).append(place)
        for item, at in where.items():
            if len(at) > 1:
                self.errors.append(f"end: package {item} lies in {at}")
            if item not in self.created:
                self.errors.append(f"end: package {item} at {at} was never created")
        for item in self.created:
            if item not in where and item not in self.consumed:
                self.errors.append(f"end: package {item} is nowhere")


def main():
    try:
        with open(sys.argv[1], "rb") as f:
            raw = f.read()
    except OSError as e:
        print(json.dumps({"errors": [f"cannot read: {e}"]}))
        return 2
    fold = Fold()
    records = []
    for number, line in enumerate(raw.split(b"\n"), start=1):
        if not line:
            continue
        try:
            event = json.loads(line)
        except ValueError as e:
            fold.errors.append(f"line {number}: {e}")
            continue
        if event.get("kind") != "es.record":
            continue
        done = fold.apply(event.get("seq"), event.get("payload"))
        if done:
            records.append(done)
    places = fold.places()
    fold.check_places(places)
    counts = {}
    for r in records:
        counts[r["record"]] = counts.get(r["record"], 0) + 1
    print(json.dumps({"errors": fold.errors, "es_records": len(records), "counts": counts, "places": places,
                      "loops": fold.loops, "ticks": fold.ticks, "records": records}, sort_keys=True))
    return 0


if __name__ == "__main__":
    sys.exit(main())
