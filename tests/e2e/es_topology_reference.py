#!/usr/bin/python3
"""A reference reading of a board's ES topology, written apart from the
engine's recognizer: it reads snapshot.toml itself, lays every tile out cell by
cell and prints the report the engine's topology watch is expected to log.

Usage: es_topology_reference.py <snapshot.toml>
Prints the report lines, then "atoms=<n>" and "partials=<n>".
Cell by cell means it is meant for small hand-made boards only."""

import sys
import tomllib

KIND_OF_TEMPLATE = {
    "builtin-loop": "loop",
    "builtin-belt": "belt",
    "builtin-jaxo": "loader",
    "builtin-agent": "agent",
    "builtin-chest": "chest",
}

HINTS = {
    "NoAdjacentBelt": ("INCOMPLETE", "loop={} reason=no-adjacent-belt", "place a Belt tile adjacent to the Loop"),
    "AmbiguousFeed": ("PARTIAL", "loop={} reason=ambiguous-feed belts={}",
                      "leave exactly one belt chain adjacent to the Loop"),
    "ContestedBelt": ("PARTIAL", "belt={} reason=contested-belt feeders={}", "remove all but one feeder from this belt"),
    "BeltToBeltIllegalV1": ("GATED", "cell=({},{}) reason=belt-to-belt-illegal-v1",
                            "splitters/junctions arrive with ES part two; workaround: separate the belt segments "
                            "with a Loader"),
    "PipeWiredUnsupportedV1": ("GATED", "loop={} reason=pipe-wired-unsupported-v1",
                               "v1 belts connect by adjacency, not pipes; workaround: place the Loop directly "
                               "adjacent to the belt"),
    "OrphanBelt": ("INCOMPLETE", "belt={} reason=orphan-belt", "feed this belt with a Loop"),
    "OrphanLoader": ("INCOMPLETE", "loader={} reason=orphan-loader",
                     "attach this Loader between a fed belt and its next hop"),
    "OrphanChest": ("INCOMPLETE", "chest={} reason=orphan-chest", "attach this Chest downstream of a Loader"),
    "NoConsumer": ("INCOMPLETE", "loop={} reason=no-consumer",
                   "attach a Loader and Chest downstream to complete the atom"),
    "LoaderHalfAttached": ("INCOMPLETE", "loader={} reason=loader-half-attached",
                           "attach a Belt or Chest to the loader's open side"),
    "ContestedLoaderInput": ("PARTIAL", "loader={} reason=contested-loader-input",
                             "feed the loader from exactly one belt"),
    "JaxoMissingOutLoader": ("INCOMPLETE", "agent={} reason=jaxo-missing-out-loader",
                             "place a Loader on the agent's far side"),
    "JaxoAgentContested": ("PARTIAL", "agent={} reason=jaxo-agent-contested",
                           "an agent jaxos between exactly two loaders — remove the extras"),
}
FIELDS = {
    "NoAdjacentBelt": ["loop_id"], "AmbiguousFeed": ["loop_id", "belt_heads"],
    "ContestedBelt": ["belt_head", "feeders"], "BeltToBeltIllegalV1": ["cell"],
    "PipeWiredUnsupportedV1": ["loop_id"], "OrphanBelt": ["belt_head"], "OrphanLoader": ["id"],
    "OrphanChest": ["id"], "NoConsumer": ["loop_id"], "LoaderHalfAttached": ["loader_id"],
    "ContestedLoaderInput": ["loader_id"], "JaxoMissingOutLoader": ["agent_id"], "JaxoAgentContested": ["agent_id"],
}
WORD = {"PARTIAL": "fix", "INCOMPLETE": "next", "GATED": "gate"}


def quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def qlist(texts):
    return "[" + ", ".join(quote(t) for t in texts) + "]"


def sort_key(d):
    name, values = d
    parts = []
    for field, value in zip(FIELDS[name], values):
        if field == "cell":
            parts.append(f"cell: ({value[0]}, {value[1]})")
        elif isinstance(value, list):
            parts.append(f"{field}: {qlist(value)}")
        else:
            parts.append(f"{field}: {quote(value)}")
    return (name + " { " + ", ".join(parts) + " }").encode()


def line_of(d):
    name, values = d
    cls, subject, hint = HINTS[name]
    args = []
    for value in values:
        if isinstance(value, tuple):
            args.extend(value)
        elif isinstance(value, list):
            args.append(qlist(value))
        else:
            args.append(value)
    return f"es.topology: {cls} {subject.format(*args)} {WORD[cls]}: {hint}"


def cells_of(tile):
    return [(tile["x"] + i, tile["y"] + j) for i in range(tile["w"]) for j in range(tile["h"])]


def around(cell):
    x, y = cell
    return [(x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)]


def near(tile):
    out = set()
    for c in cells_of(tile):
        out.update(around(c))
    return out


def main(path):
    with open(path, "rb") as f:
        board = tomllib.load(f)
    intervals = {l["node_id"]: l.get("interval_ms", 0) for l in board.get("loaders", [])}
    tiles = []
    for a in board.get("agents", []):
        kind = KIND_OF_TEMPLATE.get(a.get("template_id"))
        if kind is None or a.get("unplaced"):
            continue
        tiles.append({"id": a["id"], "kind": kind, "x": a["gx"], "y": a["gy"], "w": a.get("width", 1),
                      "h": a.get("height", 1)})
    for p in board.get("pipes", []):
        tiles.append({"id": p["id"], "kind": "pipe", "x": p["gx"], "y": p["gy"], "w": 1, "h": 1})

    of = lambda kind: [t for t in tiles if t["kind"] == kind]
    loops, loaders, agents, chests, pipes = of("loop"), of("loader"), of("agent"), of("chest"), of("pipe")
    belts = {}
    for t in of("belt"):
        belts[(t["x"], t["y"])] = t["id"]

    def owner_map(group):
        m = {}
        for i, t in enumerate(group):
            for c in cells_of(t):
                m[c] = i
        return m

    loader_at, agent_at, chest_at = owner_map(loaders), owner_map(agents), owner_map(chests)
    diags = []

    for lp in loops:
        if any(abs(p["x"] - lp["x"]) + abs(p["y"] - lp["y"]) == 1 for p in pipes):
            diags.append(("PipeWiredUnsupportedV1", [lp["id"]]))

    def is_belt(c):
        return c in belts

    junctions = set()
    for (x, y) in sorted(belts):
        if (is_belt((x + 1, y)) or is_belt((x - 1, y))) and (is_belt((x, y + 1)) or is_belt((x, y - 1))):
            junctions.add((x, y))
    plain = lambda c: is_belt(c) and c not in junctions

    chains, chain_at = [], {}
    for s in sorted(belts):
        if s in junctions or s in chain_at:
            continue
        x, y = s
        dx, dy = (1, 0) if plain((x + 1, y)) or plain((x - 1, y)) else (0, 1)
        taken = [s]
        for sign in (1, -1):
            c = (x + sign * dx, y + sign * dy)
            while plain(c):
                taken.append(c)
                c = (c[0] + sign * dx, c[1] + sign * dy)
        taken.sort()
        for c in taken:
            chain_at[c] = len(chains)
        chains.append({"ids": [belts[c] for c in taken], "cells": taken, "feeders": [], "walked": False})
    for c in sorted(junctions):
        diags.append(("BeltToBeltIllegalV1", [c]))

    def hood(i):
        n = near(loaders[i])
        return ({chain_at[c] for c in n if c in chain_at}, {chest_at[c] for c in n if c in chest_at},
                {agent_at[c] for c in n if c in agent_at})

    used_loaders, used_chests, atoms = set(), set(), []
    for lp in loops:
        fed = sorted({chain_at[c] for c in near(lp) if c in chain_at})
        if not fed:
            diags.append(("NoAdjacentBelt", [lp["id"]]))
            continue
        if len(fed) > 1:
            diags.append(("AmbiguousFeed", [lp["id"], [chains[c]["ids"][0] for c in fed]]))
            continue
        chains[fed[0]]["feeders"].append(lp["id"])
        stack, seen, came, hops, standing, end = [fed[0]], {fed[0]}, None, [], [], None
        while end is None:
            cur = stack[-1]
            takers = sorted({loader_at[n] for c in chains[cur]["cells"] for n in around(c) if n in loader_at} - {came})
            if not takers:
                standing.append(("NoConsumer", [lp["id"]]))
                end = "belt-end"
                break
            if len(takers) > 1:
                diags.append(("ContestedLoaderInput", [loaders[takers[0]]["id"]]))
                end = f"loader-end({loaders[takers[0]]['id']})"
                break
            i = takers[0]
            used_loaders.add(i)
            cs, hs, gs = hood(i)
            last = i
            if gs:
                if len(gs) > 1:
                    diags.append(("ContestedLoaderInput", [loaders[i]["id"]]))
                    end = f"loader-end({loaders[i]['id']})"
                    break
                g = min(gs)
                outs = sorted({loader_at[c] for c in near(agents[g]) if c in loader_at} - {i})
                if len(outs) != 1:
                    diags.append(("JaxoMissingOutLoader" if not outs else "JaxoAgentContested", [agents[g]["id"]]))
                    end = f"loader-end({loaders[i]['id']})"
                    break
                o = outs[0]
                used_loaders.add(o)
                hops.append(f"jaxo({loaders[i]['id']},{agents[g]['id']},{loaders[o]['id']})")
                cs, hs, _ = hood(o)
                last = o
            else:
                hops.append(f"mover({loaders[i]['id']})")
            cs = cs - {cur}
            lid = loaders[last]["id"]
            if len(cs) == 1 and not hs:
                nxt = min(cs)
                if nxt in seen:
                    diags.append(("ContestedBelt", [chains[nxt]["ids"][0], [lp["id"], lid]]))
                    end = f"loader-end({lid})"
                    break
                stack.append(nxt)
                seen.add(nxt)
                came = last
                continue
            if cs or len(hs) > 1:
                diags.append(("ContestedLoaderInput", [lid]))
                end = f"loader-end({lid})"
            elif not hs:
                diags.append(("LoaderHalfAttached", [lid]))
                end = f"loader-end({lid})"
            else:
                used_chests.add(min(hs))
                end = f"chest({chests[min(hs)]['id']}) — COMPLETE LOOP"
        for c in stack:
            chains[c]["walked"] = True
        atoms.append({"loop": lp["id"], "interval": intervals.get(lp["id"], 0),
                      "belts": [chains[c]["ids"] for c in stack], "hops": hops, "end": end, "standing": standing})

    contested = [c["ids"] for c in chains if len(c["feeders"]) > 1]
    for c in chains:
        if len(c["feeders"]) > 1:
            diags.append(("ContestedBelt", [c["ids"][0], c["feeders"]]))
    atoms = [a for a in atoms if a["belts"][0] not in contested]
    for c in chains:
        if not c["feeders"] and not c["walked"]:
            diags.append(("OrphanBelt", [c["ids"][0]]))
    diags += [("OrphanLoader", [t["id"]]) for i, t in enumerate(loaders) if i not in used_loaders]
    diags += [("OrphanChest", [t["id"]]) for i, t in enumerate(chests) if i not in used_chests]
    atoms.sort(key=lambda a: a["loop"].encode())
    diags.sort(key=sort_key)

    for a in atoms:
        flat = [b for chain in a["belts"] for b in chain]
        tail = "; clean" if not a["standing"] else f"; standing={len(a['standing'])}"
        print(f"es.topology: atom RECOGNIZED loop={a['loop']} interval_ms={a['interval']} belts={qlist(flat)} "
              f"hops={qlist(a['hops'])} terminus={a['end']}{tail}")
        for d in a["standing"]:
            print(line_of(d))
    for d in diags:
        print(line_of(d))
    print(f"atoms={len(atoms)}")
    print(f"partials={len(diags)}")


if __name__ == "__main__":
    main(sys.argv[1])
