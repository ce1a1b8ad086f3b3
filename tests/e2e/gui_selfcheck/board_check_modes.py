"""The modes of the catalogue, wiring, presence and swarm checks, for
run_mode.py. modes(Run) gives MODES entries; an entry with "special" is
run by its own function (it brings up its engines itself)."""

import os
import shutil
import tempfile
import time

import live_runs

HERE = os.path.dirname(os.path.abspath(__file__))
JWT = "selfcheck-control-jwt-7f3a91c2"


def journey_check(control, engine, fail):
    """The token went to the control plane with each request, and nowhere
    near the engine."""
    posts = [s for s in control.seen if s[0] == "POST"]
    gets = [s for s in control.seen if s[0] == "GET"]
    if len(posts) != 1 or len(gets) != 1:
        fail(f"the control plane saw {control.seen}, expected one POST and one GET of /blueprints")
    for method, path, auth in control.seen:
        if auth != "Bearer " + JWT:
            fail(f"{method} {path} carried {auth!r}, not the operator's token")
    for root, _, files in os.walk(os.path.dirname(engine.data)):
        if "client" in os.path.relpath(root, os.path.dirname(engine.data)).split(os.sep)[0]:
            continue
        for name in files:
            path = os.path.join(root, name)
            try:
                with open(path, "rb") as f:
                    if JWT.encode() in f.read():
                        fail(f"the operator's token reached the engine's side: {path}")
            except OSError:
                pass


def client_base_env(h, work):
    """The harness's client environment without a connect target or a key:
    these runs connect only where their drivers ask."""
    client = os.path.join(work, "client")
    os.makedirs(client, exist_ok=True)
    # A registry that holds another swarm: the run's own must be added.
    with open(os.path.join(client, "swarms.toml"), "w", encoding="utf-8") as f:
        f.write('[[swarm]]\nname = "elsewhere"\nkind = "remote"\nurl = "http://127.0.0.1:9"\n'
                'last_connected_epoch = 0\n')
    env = h.client_env(work, "", {"VUMO_CONNECT_URL": None, "VUMO_API_KEY": None, "VUMO_SNAPSHOT": None})
    return env, client


def finish(work, ok, name):
    if ok:
        shutil.rmtree(work, ignore_errors=True)
        print(f"OK {name}")
    else:
        print(f"(work folder kept: {work})")


NEW_LOCAL_NAME = "selfcheck/../new"
NEW_LOCAL_FOLDER = "selfcheck%2F%2E%2E%2Fnew"


def run_new_local(args, mode, h):
    """No engine runs: the client starts one for the new swarm in a folder
    under its data root, gets a node from it, records the swarm, hands the
    engine none of its secrets, and leaves no engine behind."""
    work = tempfile.mkdtemp(prefix="vumo-selfcheck-")
    fail = h.fail
    ok = False
    try:
        env, client = client_base_env(h, work)
        # The swarm's folder, as the client must name it, holds a board: a
        # folder named from the raw name would start an empty engine.
        folder = os.path.join(env["JAXO_DATA_DIR"], "swarms", NEW_LOCAL_FOLDER)
        os.makedirs(folder, mode=0o700)
        shutil.copy(os.path.join(HERE, "boards", "new_local", "snapshot.toml"), folder)
        udp, http = live_runs.free_port(), live_runs.free_port()
        secrets = live_runs.secret_env()
        env.update(secrets)
        env.update({"VUMO_ENGINE_BIN": args.engine, "VUMO_NEWLOCAL_NAME": NEW_LOCAL_NAME,
                    "VUMO_NEWLOCAL_UDP": f"127.0.0.1:{udp}", "VUMO_NEWLOCAL_HTTP": f"127.0.0.1:{http}"})
        pids, environs = [], []

        def on_line(line):
            m = live_runs.ENGINE_PID.search(line)
            if m and not pids:
                pid = int(m.group(1))
                pids.append(pid)
                try:
                    with open(f"/proc/{pid}/environ", "rb") as f:
                        environs.append(f.read())
                except OSError as e:
                    environs.append(str(e).encode())

        started = time.monotonic()
        status, out, err = live_runs.run_live([args.gui, "--headless-new-local"], env, 90, on_line)
        shown = f"status {status}\n--- stdout\n{out}--- stderr\n{err[-6000:]}"
        if status != 0:
            fail(f"--headless-new-local ended with status {status}:\n{shown}")
        for want in (f"[NEWLOCAL] requesting local swarm '{NEW_LOCAL_NAME}' udp=127.0.0.1:{udp}",
                     "[NEWLOCAL] OK: replicated node 'Newcomer' arrived from child engine"):
            if want not in out:
                fail(f"no line with {want!r}:\n{shown}")
        if not pids:
            fail(f"the client named no engine it started:\n{shown}")
        for name, value in secrets.items():
            if value.encode() in environs[0] or f"\0{name}=".encode() in b"\0" + environs[0]:
                fail(f"the child engine inherited {name}")
        if b"VUMO_DATA_DIR=" + folder.encode() + b"\0" not in environs[0] + b"\0":
            fail(f"the child engine did not run in {folder}: {environs[0]!r}")
        deadline = time.monotonic() + 10
        while live_runs.pid_alive(pids[0]) and time.monotonic() < deadline:
            time.sleep(0.1)
        if live_runs.pid_alive(pids[0]):
            fail(f"engine {pids[0]} outlived the client")
        with open(env["VUMO_SWARMS_FILE"], encoding="utf-8") as f:
            registry = f.read()
        if f'name = "{NEW_LOCAL_NAME}"' not in registry or NEW_LOCAL_FOLDER not in registry:
            fail(f"the registry did not gain the new swarm:\n{registry}")
        if os.path.exists(os.path.join(env["JAXO_DATA_DIR"], "new")):
            fail("a folder was made from the raw swarm name")
        print(f"ok --headless-new-local: status 0 after {time.monotonic() - started:.1f} s, engine {pids[0]} gone")
        ok = True
    finally:
        finish(work, ok, args.mode)
    return 0


def run_switch(args, mode, h):
    """Engines A and B run; the client dials A directly, sees A's node,
    switches to B and must then show B's board only."""
    work = tempfile.mkdtemp(prefix="vumo-selfcheck-")
    fail = h.fail
    engines = []
    ok = False
    try:
        addresses = {}
        for side, board in (("A", "switch_a"), ("B", mode["board_b"])):
            # Each engine binds ports of its own choosing, read back from its
            # log: a port found free beforehand can be taken by another test.
            e = h.Engine(args.engine, work, name=f"engine-{side.lower()}")
            engines.append(e)
            os.makedirs(e.data)
            shutil.copy(os.path.join(HERE, "boards", board, "snapshot.toml"), e.data)
            e.start()
            addresses[side] = (e.ws, e.base.split("://", 1)[1])
        env, _ = client_base_env(h, work)
        env.update({"VUMO_API_KEY": h.API_KEY,
                    "VUMO_SWITCH_UDP_A": addresses["A"][0], "VUMO_SWITCH_HTTP_A": addresses["A"][1],
                    "VUMO_SWITCH_UDP_B": addresses["B"][0], "VUMO_SWITCH_HTTP_B": addresses["B"][1]})
        started = time.monotonic()
        status, out, err = live_runs.run_live([args.gui, "--headless-switch"], env, 90)
        shown = f"status {status}\n--- stdout\n{out}--- stderr\n{err[-6000:]}"
        if status != mode["status"]:
            fail(f"--headless-switch ended with status {status}, expected {mode['status']}:\n{shown}")
        for want in [f"[SWITCH] connecting to A ({addresses['A'][0]})",
                     f"[SWITCH] saw A's node 'Alpha'; switching to B ({addresses['B'][0]})"] + mode["lines"]:
            if want not in out:
                fail(f"no line with {want!r}:\n{shown}")
        print(f"ok --headless-switch: status {status} after {time.monotonic() - started:.1f} s")
        ok = True
    finally:
        for e in engines:
            e.kill()
        finish(work, ok, args.mode)
    return 0


def modes(Run):
    session_env = lambda who: {"VUMO_SESSION_TOKEN": "{session:" + who + "}", "VUMO_API_KEY": None}
    journey = "--headless-blueprint-journey"
    return {
        "headless_catalog": dict(
            board="catalog",
            runs=[Run("--headless-catalog", ["[NET] catalog: ", "blueprints=[bp-pair]",
                                             "[NET] template node arrived with template color/size",
                                             "[NET] sent PlaceBlueprint bp-pair at (60,60)",
                                             "[NET] blueprint members arrived (2 nodes in stamp box)",
                                             "[NET] CATALOG-ROUNDTRIP OK"])],
            engine_log=["APPLY PlaceFromTemplate", "APPLY PlaceBlueprint bp-pair at (60,60)"]),
        "headless_stamp": dict(
            board="board1",
            runs=[Run("--headless-stamp", ["[NET] sent StampSwarm (2 agents, 1 wire, doc_text on Context); baseline",
                                           "[NET] STAMP-ROUNDTRIP OK (nodes=2 wire=1 doc_text replicated over the "
                                           "wire)"])],
            engine_log=["APPLY StampSwarm at (20,20): 2 nodes, 1 wires"]),
        "headless_blueprint_journey": dict(
            board="board1", control_plane=True, control_check=journey_check,
            runs=[Run(journey, ["[JOURNEY] engine live, baseline",
                                "[JOURNEY] decoded swarm file: 2 agent(s), 1 wire(s), doc_text intact",
                                "[JOURNEY] sent StampSwarm from the control-round-tripped file",
                                "[JOURNEY] BLUEPRINT-JOURNEY OK (nodes=2 wire=1 doc_text survived "
                                "canvas->account->canvas)"],
                      env={"VUMO_CONTROL_URL": "{control_url}", "VUMO_CONTROL_JWT": JWT}),
                  Run(journey, ["[JOURNEY] BLUEPRINT-JOURNEY FAIL: VUMO_CONTROL_URL / VUMO_CONTROL_JWT not set"],
                      status=1, env={"VUMO_CONTROL_URL": "{control_url}"}, client="client-nojwt",
                      absent=["BLUEPRINT-JOURNEY OK"])]),
        "headless_kg3_wire": dict(
            board="wirekind",
            runs=[Run("--headless-kg3-wire", ["[NET] sent WireNodes agent-a -> ctx-c",
                                              "[NET] KG3 WIRE OK (agent-a<->ctx-c DataAccess)"])]),
        "headless_kg3_tray": dict(
            board="kg3",
            runs=[Run("--headless-kg3-tray", ["[NET] KG3 UNPLACED OK (ds-tray in tray, by 'agent-a', count ",
                                              "[NET] KG3 PLACED OK (ds-tray at (6, 6), Unplaced cleared)",
                                              "[NET] KG3 WIRE-RENDER OK (agent-a<->ds-tray DataAccess)",
                                              "[NET] KG3 DOUBLE-PLACE REJECTED", "[NET] KG3-TRAY OK"])],
            verify=Run("--headless-kg3-verify", ["[NET] KG3 VERIFY OK (ds-sales still Unplaced, count "])),
        "headless_wire_embed": dict(
            board="wirekind",
            runs=[Run("--headless-wire-embed", ["[NET] sent 3 WireNodes (Comms / DataAccess / Relation)",
                                                "[NET] WIRE-EMBED OK (Comms + DataAccess + Relation wired)"])]),
        "headless_wirekind": dict(
            board="wirekind",
            runs=[Run("--headless-wirekind", ["[NET] WIREKIND LEGACY-DERIVE OK (agent-b<->ctx-d DataAccess on load)",
                                              "[NET] WIREKIND COMMS OK (agent<->agent => Comms)",
                                              "[NET] WIREKIND COMMS-ROUTE OK (prompt delivered)",
                                              "[NET] WIREKIND DATAACCESS OK (agent<->context => DataAccess)",
                                              "[NET] WIREKIND NOLEAK OK (DataAccess wires grant no prompt path)",
                                              "[NET] WIREKIND RELATION OK (context<->context => Relation)",
                                              "[NET] WIREKIND-ROUNDTRIP OK"],
                      absent=["leaked into comms"])],
            verify=Run("--headless-wirekind-verify", ["[NET] WIREKIND VERIFY OK (4 wires, kinds survive restart)"]),
            after_verify=[Run("--headless-wirekind-unwire", ["[NET] sent UnwireNodes ctx-c ctx-d",
                                                             "[NET] WIREKIND UNWIRE OK"])]),
        "headless_predicted": dict(
            board="predicted", accounts=["driver", "watcher"],
            runs=[Run("--headless-predicted", ["[NET] predicted avatar arrived",
                                               "[NET] predicted: settle 1 ", "[NET] predicted: settle 2 ",
                                               "[NET] predicted: collision leg clear",
                                               "[NET] predicted: connection lost",
                                               "[NET] predicted: connected (session 2)",
                                               "[NET] predicted: settle 3 ", "[NET] PREDICTED-ROUNDTRIP OK"],
                      env=session_env("driver"), restart_on="[NET] predicted: restart-walk begin",
                      client="client-driver", limit_s=200),
                  Run("--headless-predicted-observe", ["[NET] predicted: observe settle 3 ",
                                                       "[NET] PREDICTED-OBSERVE OK"],
                      env=dict(session_env("watcher"), VUMO_PREDICTED_PEER="{principal:driver}"),
                      client="client-watcher", limit_s=200)]),
        "headless_presence": dict(
            board="board1", accounts=["ann", "bob"],
            runs=[Run("--headless-presence", ["[NET] presence: peer cursor arrived (", "[NET] PRESENCE OK (saw "],
                      env=session_env(who), client=f"client-{who}", absent=["PRESENCE OK (saw  move"])
                  for who in ("ann", "bob")]),
        "headless_new_local": dict(special=run_new_local),
        "headless_switch": dict(special=run_switch, board_b="switch_b", status=0,
                                lines=["[SWITCH] OK: after switch World shows ONLY 'Beta' (names=[\"Beta\"])"]),
        "headless_switch_missing": dict(special=run_switch, board_b="switch_b_missing", status=1,
                                        lines=["[SWARM] FAIL: driver did not complete within timeout"]),
    }
