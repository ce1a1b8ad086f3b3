#!/usr/bin/python3
"""Runs one headless self-check mode of vumo-gui against a real engine.

    run_mode.py ENGINE GUI MODE [--board NAME]

MODE is the switch without its leading dashes, "-" written "_" (headless_cmd
for --headless-cmd), one of the modes in MODES below. The script makes a
temporary folder, writes the mode's fixture board (boards/NAME/snapshot.toml)
as the engine's snapshot and a swarm registry for the client, starts the
engine on loopback ports of its own choosing, reads them back from its log,
waits for /healthz, runs the client with the mode's switch and DISPLAY unset,
and checks its exit status and lines. The engine is stopped with SIGTERM
(status 0 expected); the chain mode then restarts it and runs the verify
mode. Exits 0 when every check holds, 1 otherwise (saying which).

Modes that host agents use the fake agent of tests/e2e/fake_agent.py
(VUMO_AGENT_CMD), may attach WebAssembly guests to script nodes first, and
may run their clients one after another; the spectate and host modes keep
their clients running and stop them with SIGTERM (spectate_flow, host_flow).

A mode not in MODES can be run by passing its expectations:
    run_mode.py ENGINE GUI headless_x --expect "[NET] X OK" [--status 0]
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

import board_check_modes
import live_runs

HERE = os.path.dirname(os.path.abspath(__file__))
API_KEY = "selfcheck-admin-key-0123456789abcdef"
ENGINE_LISTENING = re.compile(r"\[engine\] webhook server listening on http://(\S+)")
ENGINE_WS = re.compile(r"\[engine\] WebSocket server listening on ws://(\S+)")


class Run:
    """One client process: its switch, extra environment, expected status
    and lines (each a substring of some whole line of its standard output)."""

    def __init__(self, switch, lines, status=0, env=None, limit_s=60, absent=(), restart_on=None, client="client",
                 agent_files=None):
        self.switch = switch
        self.lines = lines
        self.status = status
        self.env = env or {}
        self.limit_s = limit_s
        self.absent = absent
        # The engine is restarted (on the same HTTP address) once a line
        # holding this text is printed.
        self.restart_on = restart_on
        # The client's own folder (data, home, runtime folder) under the work
        # folder; runs that share one share their data, runtime and agents'
        # folders.
        self.client = client
        # (agent id, texts that must show in what the fake agent recorded,
        # texts that must not)
        self.agent_files = agent_files


# Each mode: the runs made together against one engine, what the engine's
# log must show after them, and whether the engine is restarted for a verify
# run (chain modes).
MODES = {
    "headless": dict(
        board="board1",
        runs=[Run("--headless", ["[NET] OK: replicated canvas node(s) arrived from engine",
                                 "[NET] pipes=1 wires=2"])]),
    "headless_empty": dict(
        board=None,
        runs=[Run("--headless", ["[NET] FAIL: no replication within timeout"], status=1,
                  absent=["[NET] OK:"])],
        min_seconds=8.0),
    "headless_closed_port": dict(
        board=None, no_engine=True,
        runs=[Run("--headless", [], status=1, limit_s=3.0)],
        stderr=["[gui] initial connect to '"]),
    "headless_cmd": dict(
        board="board1",
        # A check that only drives the board hosts nothing: no socket relay
        # (the operator's engine.sock stays theirs) and no agent, even with
        # an agent command at hand; nor does it ask for the microphone.
        runs=[Run("--headless-cmd", ["[NET] sent MoveNode agent-a (2,3) -> (3,4)",
                                     "[NET] CMD-ROUNDTRIP OK (move/place/wire/unwire/delete)"],
                  env={"VUMO_AGENT_CMD": "{fake_agent}"})],
        hosts_nothing=True,
        stderr_absent=["socket relay listening", "[stt] microphone permission"],
        engine_log=["APPLY MoveNode", "APPLY PlaceNode", "APPLY WireNodes", "APPLY UnwireNodes",
                    "APPLY DeleteNode"]),
    "headless_belts": dict(
        board="board1",
        runs=[Run("--headless-belts", ["[NET] sent 5 belt placements (51,16..20)",
                                       "[NET] deletes echoed; HOLDING 3 survivors for 300 frames",
                                       "[NET] belts OK: 3 survivors held replicated"])]),
    "headless_config": dict(
        board="board1",
        runs=[Run("--headless-config", ["[NET] UpdateAgent echo OK (name + prompt)",
                                        "[NET] UpdateTrigger echo OK (config + enabled)",
                                        "[NET] UpdateDoc echo OK",
                                        "[NET] RotateNode echo OK (orientation -> Down)",
                                        "[NET] CONFIG-ROUNDTRIP OK"])]),
    "headless_undo": dict(
        board="board1",
        runs=[Run("--headless-undo-b", ["[NET] UNDO-B MOVE OK"]),
              Run("--headless-undo", ["[NET] undo(move) OK", "[NET] empty-journal REJECT received",
                                      "[NET] UNDO-ROUNDTRIP OK"])]),
    "headless_chain": dict(
        board="board1",
        runs=[Run("--headless-chain", ["[NET] prompt delivered; sent Undo (restore agent-b)",
                                       "[NET] CHAIN-DRIVE OK"])],
        verify=Run("--headless-chain-verify", ["[NET] CHAIN-VERIFY OK"]),
        chain_check=True),
    "headless_fire": dict(
        board="board1",
        runs=[Run("--headless-fire", ["[NET] FIRE-PROBE SEEN", "[NET] FIRE-ROUNDTRIP OK"],
                  env={"VUMO_PROBE": "tick", "VUMO_AGENT_CMD": "{fake_agent}"})]),
    "headless_pty": dict(
        board="agents", sequential=True,
        runs=[Run("--headless-pty", ["[NET] sent StartAgent agent-a", "[NET] local PTY session alive for agent-a",
                                     "[NET] sent Prompt loader -> agent-a (pty-echo-test)",
                                     "[NET] grid contains injected text (pty-echo-test)", "[NET] PTY-ROUNDTRIP OK"],
                  env={"VUMO_AGENT_CMD": "{fake_agent}"}),
              *[Run("--headless-pty", [f"[NET] PTY size sweep: injecting {n} bytes",
                                       f"[NET]   pty size={n} OK ({markers} offset markers spanning the whole body "
                                       "all present)", "[NET] PTY-SIZE OK"],
                    env={"VUMO_AGENT_CMD": "{fake_agent}", "VUMO_PTY_SIZES": f" {n} ,9000"})
                for n, markers in ((100, 11), (1100, 12), (4000, 12))],
              Run("--headless-pty", ["[NET] sent Prompt loader -> agent-a (PILEUPAAA)",
                                     "[NET] sent Prompt loader -> agent-a (PILEUPBBB)",
                                     "[NET] both probes present and NOT adjacent", "[NET] PTY-PILEUP OK"],
                  env={"VUMO_AGENT_CMD": "{fake_agent}", "VUMO_PTY_PILEUP": "1"}),
              # A typo'd size ends the run at once with one FAIL line.
              Run("--headless-pty", ["[NET] PTY-SIZE FAIL: size 40000000000 is above the limit of 16777216 bytes"],
                  status=1, limit_s=15, absent=["[NET] sent", "[NET] PTY-SIZE OK"],
                  env={"VUMO_AGENT_CMD": "{fake_agent}", "VUMO_PTY_SIZES": "40000000000"})]),
    "headless_prompt": dict(
        board="agents",
        runs=[Run("--headless-prompt", ["[NET] agent config replicated (2 agents with AgentStatus)",
                                        "[NET] PromptDelivery received (loader -> agent-a)",
                                        "[NET] sent Prompt Bravo -> agent-a",
                                        "[NET] PromptDelivery received (wired Bravo -> agent-a)",
                                        "[NET] PROMPT-REJECT OK", "[NET] sent AgentStatusReport agent-a -> Active",
                                        "[NET] STATUS-REJECT OK"])]),
    "headless_promptsize": dict(
        board="agents", sequential=True,
        runs=[Run("--headless-promptsize", ["[NET] sweep target agent-a", "[NET]   size=20000 OK (byte-identical)",
                                            "[NET] PROMPT-SIZE OK: every size round-tripped byte-identical"],
                  absent=["MISMATCH"], limit_s=90),
              Run("--headless-promptsize", ["[NET] PROMPT-SIZE FAIL: index 1: size 40000000000 is above the limit"],
                  status=1, limit_s=15, absent=["[NET] sending"], env={"VUMO_PROMPT_SIZES": "100,40000000000"})]),
    "headless_ctx": dict(
        board="ctx",
        runs=[Run("--headless-ctx", ["[NET] CTX seed docs: wired=ctx-a bare=ctx-b",
                                     "[NET] CTX-RESOLVE OK (engine injected only the wired context: [\"Brief\"])",
                                     "[NET] sent StartAgent agent-a", "[NET] CTX phase-1 session alive",
                                     "[NET] CTX-INJECT OK (injected set changed + agent restart triggered)",
                                     # the system prompts composed for the agent, before and after the change
                                     "ctx-wired-probe-AAA>>>", "ctx-wired-CHANGED-BBB>>>"],
                  absent=["ctx-bare-secret-ZZZ"], env={"VUMO_AGENT_CMD": "{fake_agent}"},
                  agent_files=("agent-a", [], ["ctx-bare-secret-ZZZ"]))]),
    "headless_invoke": dict(
        board="scripts", modules={"s1": "INVOKED"},
        runs=[Run("--headless-invoke", ["[NET] INVOKE-READY Alpha \u2014 sources set on 2 scripts",
                                        "[NET] sent InvokeScript Alpha -> Alpha-tool",
                                        "[NET] sent InvokeScript Alpha -> Beta-tool",
                                        "[NET] INVOKE-ROUNDTRIP OK (wired result delivered to agent terminal)",
                                        "[NET] INVOKE-DENY OK (unwired denial delivered to agent terminal)"],
                  env={"VUMO_AGENT_CMD": "{fake_agent}"})]),
    "headless_script": dict(
        board="scripts", modules={"s1": "WRITES", "s2": "WRITES_NOPE"},
        runs=[Run("--headless-script", ["[NET] sent UpdateDoc+RunScript to WIRED s1",
                                        "[NET] SCRIPT-ROUNDTRIP OK output=done fuel=",
                                        "[NET] sent UpdateDoc+RunScript to UNWIRED s2 (expect DENY)",
                                        "[NET] SCRIPT-DENY OK (no DataAccess wire to scriptds"])]),
    "headless_trigger": dict(
        board="trigger", sequential=True,
        runs=[Run("--headless-trigger", ["[NET] TRIGGER-ROUNDTRIP FAIL: timeout"], status=1, limit_s=15,
                  absent=["[NET] TRIGGER-PROBE SEEN"],
                  env={"VUMO_AGENT_CMD": "{fake_agent}", "VUMO_TRIGGER_TIMEOUT_SECS": "0.5"}, client="quick"),
              Run("--headless-trigger", ["[NET] TRIGGER-READY agent-a", "[NET] TRIGGER-PROBE SEEN (tick-payload)",
                                         "[NET] TRIGGER-ROUNDTRIP OK"],
                  env={"VUMO_AGENT_CMD": "{fake_agent}"})]),
    "headless_activity": dict(
        board="agents",
        runs=[Run("--headless-activity", ["[NET] sent Prompt Bravo -> agent-a (await ActivityPulse)",
                                          "[NET] ActivityPulse received (Prompt agent-b -> agent-a)",
                                          "[NET] ACTIVITY-FEED OK"])]),
    "headless_spectate": dict(board="agents", flow="spectate_flow"),
    "headless_host": dict(board="agents", flow="host_flow"),
}


# The script guests: WebAssembly text around one `run` body, compiled with
# wat2wasm when a mode needs them. $ok answers {"ok":true,"output":<bytes>};
# "vumo" "data_write" answers {"ok":true} or {"error":...,"ok":false}.
GUEST = r"""(module
  (import "vumo" "data_write" (func $write (param i32 i32 i32 i32) (result i64)))
  (memory (export "memory") 1)
  (global $heap (mut i32) (i32.const 4096))
  (data (i32.const 0) "scriptds/out")
  (data (i32.const 16) "nope")
  (data (i32.const 32) "{\"ok\":true,\"output\":\"")
  (data (i32.const 96) "\"}")
  (data (i32.const 128) "done")
  (data (i32.const 160) "invoked-")
  (func $alloc (export "alloc") (param $n i32) (result i32)
    (local $p i32)
    (local.set $p (global.get $heap))
    (global.set $heap (i32.add (global.get $heap) (local.get $n)))
    (local.get $p))
  (func $copy (param $d i32) (param $s i32) (param $n i32)
    (block $done (loop $next
      (br_if $done (i32.eqz (local.get $n)))
      (i32.store8 (local.get $d) (i32.load8_u (local.get $s)))
      (local.set $d (i32.add (local.get $d) (i32.const 1)))
      (local.set $s (i32.add (local.get $s) (i32.const 1)))
      (local.set $n (i32.sub (local.get $n) (i32.const 1)))
      (br $next))))
  (func $ok (param $s i32) (param $n i32) (result i64)
    (local $p i32)
    (local.set $p (call $alloc (i32.add (local.get $n) (i32.const 23))))
    (call $copy (local.get $p) (i32.const 32) (i32.const 21))
    (call $copy (i32.add (local.get $p) (i32.const 21)) (local.get $s) (local.get $n))
    (call $copy (i32.add (i32.add (local.get $p) (i32.const 21)) (local.get $n)) (i32.const 96) (i32.const 2))
    (i64.or (i64.shl (i64.extend_i32_u (local.get $p)) (i64.const 32))
            (i64.extend_i32_u (i32.add (local.get $n) (i32.const 23)))))
  (func (export "run") (param $a i32) (param $al i32) (param $in i32) (param $n i32) (result i64)
    (local $q i32) (local $r i64)
    %s))
"""
# "invoked-" and the input.
INVOKED = """(local.set $q (call $alloc (i32.add (local.get $n) (i32.const 8))))
    (call $copy (local.get $q) (i32.const 160) (i32.const 8))
    (call $copy (i32.add (local.get $q) (i32.const 8)) (local.get $in) (local.get $n))
    (call $ok (local.get $q) (i32.add (local.get $n) (i32.const 8)))"""
# Writes the input to scriptds/out; a refused write is the run's answer.
WRITES = """(local.set $r (call $write (i32.const 0) (i32.const 12) (local.get $in) (local.get $n)))
    (if (result i64) (i32.eq (i32.load8_u (i32.add (i32.wrap_i64 (i64.shr_u (local.get $r) (i64.const 32)))
                                                   (i32.const 2)))
                             (i32.const 101))
      (then (local.get $r))
      (else (call $ok (i32.const 128) (i32.const 4))))"""
# Writes "nope" and answers what the write answered.
WRITES_NOPE = """(call $write (i32.const 0) (i32.const 12) (i32.const 16) (i32.const 4))"""


MODES.update(board_check_modes.modes(Run))


def fail(text):
    print(f"FAIL: {text}")
    sys.exit(1)


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


class Engine:
    def __init__(self, binary, work, name="engine", extra_env=None):
        self.binary = binary
        self.data = os.path.join(work, name)
        self.log_path = os.path.join(work, name + ".log")
        self.proc = None
        self.base = None
        self.ws = None
        self.starts = 0
        self.extra_env = dict(extra_env or {})
        self.keep_address = False

    def env(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("VUMO_", "JAXO_")) and k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update({
            "VUMO_DATA_DIR": self.data,
            "VUMO_SNAPSHOT": os.path.join(self.data, "snapshot.toml"),
            "VUMO_EVENTS": os.path.join(self.data, "events.jsonl"),
            "VUMO_API_KEY": API_KEY,
            "VUMO_WEBHOOK_BIND": "127.0.0.1:0",
            "VUMO_ENGINE_BIND": "127.0.0.1:0",
            "JAXO_COMMS_BIND": "127.0.0.1:0",
            "VUMO_LOG_DIR": os.path.join(self.data, "logs"),
            "HOME": os.path.join(self.data, "home"),
        })
        env.update(self.extra_env)
        if self.keep_address and self.base:
            # A restart under a running client: it redials the same address.
            env["VUMO_WEBHOOK_BIND"] = self.base.split("://", 1)[1]
        return env

    def start(self):
        self.starts += 1
        os.makedirs(os.path.join(self.data, "home"), exist_ok=True)
        log = open(self.log_path, "a", encoding="utf-8")
        log.write(f"==== engine start {self.starts}\n")
        log.flush()
        self.proc = subprocess.Popen([self.binary], env=self.env(), stdout=log, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, cwd=self.data)
        log.close()
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                fail(f"the engine ended with status {self.proc.returncode}:\n{read(self.log_path)[-4000:]}")
            section = read(self.log_path).split(f"==== engine start {self.starts}\n", 1)[-1]
            m = ENGINE_LISTENING.search(section)
            ws = ENGINE_WS.search(section)
            if m and ws:
                self.base = "http://" + m.group(1).rstrip("/")
                self.ws = ws.group(1)
                break
            time.sleep(0.05)
        else:
            fail("the engine reported no HTTP address within 60 s")
        while time.monotonic() < deadline:
            try:
                with urllib.request.urlopen(self.base + "/healthz", timeout=2) as r:
                    if r.status == 200:
                        return
            except OSError:
                pass
            time.sleep(0.1)
        fail("the engine's /healthz did not answer 200 within 60 s")

    def stop(self):
        if self.proc is None:
            return
        self.proc.send_signal(signal.SIGTERM)
        try:
            status = self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            fail("the engine did not end within 30 s of SIGTERM")
        self.proc = None
        if status != 0:
            fail(f"the engine ended with status {status} after SIGTERM")

    def restart(self):
        self.keep_address = True
        self.stop()
        self.start()

    def kill(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def client_env(work, base, extra, client_name="client", subst=None):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("VUMO_", "JAXO_")) and k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    client = os.path.join(work, client_name)
    for sub in ("data", "home", "run"):
        os.makedirs(os.path.join(client, sub), exist_ok=True)
    os.chmod(os.path.join(client, "run"), 0o700)
    registry = os.path.join(client, "swarms.toml")
    if not os.path.exists(registry):
        with open(registry, "w", encoding="utf-8") as f:
            f.write('[[swarm]]\nname = "selfcheck"\nkind = "remote"\n'
                    f'url = "{base}"\nlast_connected_epoch = 0\n')
    env.update({
        "JAXO_DATA_DIR": os.path.join(client, "data"),
        "HOME": os.path.join(client, "home"),
        "XDG_RUNTIME_DIR": os.path.join(client, "run"),
        "XDG_STATE_HOME": os.path.join(client, "home", ".state"),
        "VUMO_SWARMS_FILE": registry,
        "VUMO_CONNECT_URL": base,
        "VUMO_API_KEY": API_KEY,
        "VUMO_SNAPSHOT": os.path.join(work, "engine", "snapshot.toml"),
        "JAXO_COMMS": "0",
    })
    for key, value in extra.items():
        if value is None:  # the run goes without it
            env.pop(key, None)
            continue
        for name, text in (subst or {}).items():
            value = value.replace("{" + name + "}", text)
        if value == "{fake_agent}":
            # The hosted agent: a stand-in that echoes what it is given.
            value = os.path.join(work, "fake_agent.py")
            if not os.path.exists(value):
                shutil.copy(os.path.join(HERE, "..", "fake_agent.py"), value)
                os.chmod(value, 0o755)
        env[key] = value
    return env


def run_clients(gui, work, base, runs, sequential=False, engine=None, subst=None):
    """Starts every run at once (or one after another) and waits for all;
    returns (run, status, stdout, stderr, seconds) per run."""
    results = [None] * len(runs)

    def one(i, run):
        started = time.monotonic()
        env = client_env(work, base, run.env, run.client, subst)
        if run.restart_on:
            restarts = []

            def on_line(line):
                if run.restart_on in line and not restarts:
                    t = threading.Thread(target=engine.restart)
                    t.start()
                    restarts.append(t)

            status, out, err = live_runs.run_live([gui, run.switch], env, run.limit_s, on_line)
            for t in restarts:
                t.join()
            results[i] = (run, status, out, err, time.monotonic() - started)
            return
        try:
            p = subprocess.run([gui, run.switch], env=env, capture_output=True,
                               timeout=run.limit_s, stdin=subprocess.DEVNULL)
            status, out, err = p.returncode, p.stdout, p.stderr
        except subprocess.TimeoutExpired as e:
            status, out, err = "time-out", e.stdout or b"", e.stderr or b""
        results[i] = (run, status, out.decode("utf-8", "replace"), err.decode("utf-8", "replace"),
                      time.monotonic() - started)

    if sequential:
        for i, r in enumerate(runs):
            one(i, r)
        return results
    threads = [threading.Thread(target=one, args=(i, r)) for i, r in enumerate(runs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def agent_record(work, folder, agent):
    """What the fake agent of `agent` recorded in its folder: its arguments,
    its environment and every byte it read, as one text."""
    where = os.path.join(work, folder, "data", "agents", agent)
    return "".join(read(os.path.join(where, name)) for name in ("fake-agent.args", "fake-agent.env", "fake-agent.in"))


def check_agent_files(run, work, shown):
    if not run.agent_files:
        return
    agent, present, absent = run.agent_files
    record = agent_record(work, run.client, agent)
    if not record:
        fail(f"{run.switch}: the fake agent of {agent} recorded nothing:\n{shown}")
    for want in present:
        if want not in record:
            fail(f"{run.switch}: the fake agent of {agent} never saw {want!r}:\n{shown}")
    for unwanted in absent:
        if unwanted in record:
            fail(f"{run.switch}: {unwanted!r} reached the fake agent of {agent}:\n{shown}")


def check_results(results, mode, work):
    for run, status, out, err, seconds in results:
        shown = f"{run.switch} (status {status}, {seconds:.1f} s)\n--- stdout\n{out}--- stderr\n{err[-6000:]}"
        if status != run.status:
            fail(f"{run.switch} ended with status {status}, expected {run.status}:\n{shown}")
        lines = out.splitlines()
        for want in run.lines:
            if not any(want in line for line in lines):
                fail(f"{run.switch} printed no line with {want!r}:\n{shown}")
        for unwanted in run.absent:
            if any(unwanted in line for line in lines):
                fail(f"{run.switch} printed {unwanted!r}:\n{shown}")
        for want in mode.get("stderr", []):
            if want not in err:
                fail(f"{run.switch} wrote no {want!r} on standard error:\n{shown}")
        for unwanted in mode.get("stderr_absent", []):
            if unwanted in err:
                fail(f"{run.switch} wrote {unwanted!r} on standard error:\n{shown}")
        if mode.get("hosts_nothing"):
            check_hosted_nothing(run, work, shown)
        if "min_seconds" in mode and seconds < mode["min_seconds"]:
            fail(f"{run.switch} ended after {seconds:.1f} s, sooner than {mode['min_seconds']} s:\n{shown}")
        if "max_seconds" in mode and seconds > mode["max_seconds"]:
            fail(f"{run.switch} ended after {seconds:.1f} s, later than {mode['max_seconds']} s:\n{shown}")
        check_agent_files(run, work, shown)
        print(f"ok {run.switch}: status {status} after {seconds:.1f} s")


def check_hosted_nothing(run, work, shown):
    """The run served no socket and started no agent in its folder."""
    socket_path = os.path.join(work, run.client, "run", "jaxo", "engine.sock")
    if os.path.lexists(socket_path):
        fail(f"{run.switch} left a socket at {socket_path}:\n{shown}")
    agents = os.path.join(work, run.client, "data", "agents")
    started = sorted(os.listdir(agents)) if os.path.isdir(agents) else []
    if started:
        fail(f"{run.switch} started agents {started}:\n{shown}")


def set_modules(engine, work, modules):
    """Compiles each script's guest and attaches it through the engine's API."""
    import base64
    for script, body in modules.items():
        wat = os.path.join(work, f"{script}.wat")
        wasm = os.path.join(work, f"{script}.wasm")
        with open(wat, "w", encoding="utf-8") as f:
            f.write(GUEST % body)
        p = subprocess.run(["/usr/bin/wat2wasm", wat, "-o", wasm], capture_output=True, text=True)
        if p.returncode != 0:
            fail(f"wat2wasm {script}: {p.stderr}")
        with open(wasm, "rb") as f:
            b64 = base64.b64encode(f.read()).decode("ascii")
        req = urllib.request.Request(engine.base + f"/api/v1/script/{script}/module", method="POST",
                                     data=json.dumps({"wasm_b64": b64}).encode("utf-8"),
                                     headers={"Authorization": "Bearer " + API_KEY,
                                              "Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=10) as r:
                status = r.status
        except urllib.error.HTTPError as e:
            fail(f"attaching the module of {script}: HTTP {e.code} {e.read()[:400]!r}")
        if status // 100 != 2:
            fail(f"attaching the module of {script}: HTTP {status}")
        print(f"ok module {script}")


class Client:
    """A client process that runs until it is stopped, its lines read as they
    come."""

    def __init__(self, gui, work, base, switch, env, folder):
        self.switch = switch
        self.folder = folder
        self.proc = subprocess.Popen([gui, switch], env=client_env(work, base, env, folder), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out, self.err = [], []
        self.readers = [threading.Thread(target=self._read, args=(s, l), daemon=True)
                        for s, l in ((self.proc.stdout, self.out), (self.proc.stderr, self.err))]
        for t in self.readers:
            t.start()

    @staticmethod
    def _read(stream, lines):
        for raw in stream:
            lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def shown(self):
        return (f"{self.switch} in {self.folder}\n--- stdout\n" + "\n".join(self.out) + "\n--- stderr\n"
                + "\n".join(self.err)[-6000:])

    def has(self, text, stream="out"):
        return any(text in line for line in (self.out if stream == "out" else self.err))

    def wait_for(self, text, limit_s=60, stream="out"):
        deadline = time.monotonic() + limit_s
        while time.monotonic() < deadline:
            if self.has(text, stream):
                return
            if self.proc.poll() is not None:
                for t in self.readers:  # its last lines: read once its streams end
                    t.join(timeout=10)
                if self.has(text, stream):
                    return
                fail(f"{self.switch} ended ({self.proc.returncode}) before {text!r}:\n{self.shown()}")
            time.sleep(0.05)
        fail(f"{self.switch} printed no {text!r} within {limit_s} s:\n{self.shown()}")

    def descendants(self):
        """The ids of every process below this one."""
        parents = {}
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                stat = read(f"/proc/{entry}/stat")
                if stat:
                    parents[int(entry)] = int(stat.rsplit(")", 1)[1].split()[1])
        found, todo = set(), [self.proc.pid]
        while todo:
            pid = todo.pop()
            for child, parent in parents.items():
                if parent == pid and child not in found:
                    found.add(child)
                    todo.append(child)
        return found

    def stop(self, limit_s=30):
        self.proc.send_signal(signal.SIGTERM)
        try:
            status = self.proc.wait(timeout=limit_s)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            fail(f"{self.switch} did not end within {limit_s} s of SIGTERM:\n{self.shown()}")
        for t in self.readers:
            t.join(timeout=5)
        return status

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def running(pid):
    stat = read(f"/proc/{pid}/stat")
    return bool(stat) and stat.rsplit(")", 1)[1].split()[0] != "Z"


# Set for the hosting client and never to reach its agent. (The session
# token, which the client uses, is a real one: host_flow signs up for it.)
SECRETS = {
    "VUMO_CONTROL_JWT": "secret-control-jwt-5e1f",
    "VUMO_NETCODE_KEY": "secret-netcode-key-77aa",
    "JAXO_ACCESS_TOKEN": "secret-access-token-c0de",
    "ELEVENLABS_API_KEY": "secret-stt-key-9b9b",
}


def check_child_env(work, host, extra=()):
    """The environment the host gave its agent-b holds the session's own
    variables and none of the client's secrets."""
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and not agent_record(work, "host", "agent-b"):
        time.sleep(0.1)
    record = agent_record(work, "host", "agent-b")
    if "PATH" not in record or "TERM" not in record:
        fail(f"the hosted agent recorded no environment:\n{record[:2000]}\n{host.shown()}")
    for name, value in [("VUMO_API_KEY", API_KEY), *SECRETS.items(), *extra]:
        if name in record or value in record:
            fail(f"{name} reached the hosted agent's environment:\n{record[:4000]}")
    print("ok host child environment: no client secret")


def stop_host_cleanly(host, socket_path):
    """SIGTERM ends the host with status 0, its agent with it, and takes its
    socket away."""
    import stat
    try:
        st, folder = os.lstat(socket_path), os.lstat(os.path.dirname(socket_path))
    except OSError as e:
        fail(f"the host serves no socket at {socket_path} ({e}):\n{host.shown()}")
    if not stat.S_ISSOCK(st.st_mode) or st.st_mode & 0o777 != 0o600 or folder.st_mode & 0o777 != 0o700:
        fail(f"the host's socket {socket_path} is {oct(st.st_mode)} in a folder {oct(folder.st_mode)}")
    below = host.descendants()
    if not below:
        fail(f"the host runs no agent process:\n{host.shown()}")
    status = host.stop()
    if status != 0:
        fail(f"the host ended with status {status} after SIGTERM:\n{host.shown()}")
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and any(running(pid) for pid in below):
        time.sleep(0.1)
    left = [pid for pid in below if running(pid)]
    if left:
        fail(f"the host left processes {left} behind:\n{host.shown()}")
    if os.path.exists(socket_path):
        fail(f"the host left its socket {socket_path} behind:\n{host.shown()}")
    print(f"ok host ended by SIGTERM: {len(below)} process(es) gone, no socket left")


def spectate_flow(gui, work, base, mode):
    """A host gated by a start file hosts Bravo; a spectator connects, the
    gate opens, and the spectator sees Bravo's terminal."""
    gate = os.path.join(work, "start-gate")
    target = os.path.join(work, "gate-target")
    with open(target, "w", encoding="utf-8") as f:
        f.write("not a gate\n")
    os.symlink(target, gate)  # a link never opens the gate
    env = {"VUMO_AGENT_CMD": "{fake_agent}", "VUMO_HOST_AGENT": "Bravo", "VUMO_HOST_START_FILE": gate, **SECRETS}
    host = Client(gui, work, base, "--headless-host", env, "host")
    spectator = None
    try:
        host.wait_for("[NET] HOST-TARGET agent-b")
        host.wait_for("is not a regular file or folder of yours", stream="err", limit_s=10)
        if host.has("[NET] HOST-GATE OPEN") or host.has("[NET] sent StartAgent"):
            fail(f"a link opened the host's gate:\n{host.shown()}")
        spectator = Client(gui, work, base, "--headless-spectate", {}, "spectator")
        spectator.wait_for("[NET] node arrived", stream="err")
        os.unlink(gate)
        with open(gate, "w", encoding="utf-8") as f:
            f.write("go\n")
        host.wait_for(f"[NET] HOST-GATE OPEN ({gate})")
        host.wait_for("[NET] HOST-READY agent-b")
        try:
            status = spectator.proc.wait(timeout=40)
        except subprocess.TimeoutExpired:
            fail(f"the spectator did not end within 40 s:\n{spectator.shown()}\n{host.shown()}")
        spectator.stop(5)
        if status != 0 or not spectator.has("[NET] SPECTATE OK agent=agent-b host="):
            fail(f"the spectator ended with status {status}:\n{spectator.shown()}\n{host.shown()}")
        up = next((l for l in host.err if "SPECTATE-UP streaming agent-b (" in l), "")
        size = re.search(r"\((\d+)x(\d+)\)", up)
        if not size or not spectator.has(f"rows={size.group(1)} cols={size.group(2)}"):
            fail(f"the spectated view does not have the host's size:\n{spectator.shown()}\n{host.shown()}")
        print("ok --headless-spectate: " + next(l for l in spectator.out if "SPECTATE OK" in l))
        check_child_env(work, host)
        stop_host_cleanly(host, os.path.join(work, "host", "run", "jaxo", "engine.sock"))
    finally:
        host.kill()
        if spectator:
            spectator.kill()


def host_flow(gui, work, base, mode):
    """A passive host only reports; a starting one hosts the agent named by
    id until SIGTERM, with a clean child environment."""
    passive = Client(gui, work, base, "--headless-host", {"VUMO_AGENT_CMD": "{fake_agent}", "VUMO_HOST_NO_START": "1"},
                     "passive")
    try:
        passive.wait_for("[NET] HOST-TARGET agent-a")
        passive.wait_for("[NET] HOST-PASSIVE (VUMO_HOST_NO_START=1 \u2014 never starting)")
        passive.wait_for("[NET] STATUS agent-a -> ")
        time.sleep(1.0)  # an observation window: a start is not to come
        if passive.has("[NET] sent StartAgent") or passive.descendants():
            fail(f"the passive host started an agent:\n{passive.shown()}")
        if passive.stop() != 0:
            fail(f"the passive host did not end with status 0:\n{passive.shown()}")
        print("ok passive host")
    finally:
        passive.kill()
    # A real session of the engine's first account: the client connects with
    # it, and it must not reach the agent either.
    req = urllib.request.Request(base + "/auth/signup", method="POST",
                                 data=json.dumps({"email": "owner@example.test", "password": "correct horse"}).encode(),
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=10) as r:
        session = json.loads(r.read())["token"]
    env = {"VUMO_AGENT_CMD": "{fake_agent}", "VUMO_HOST_AGENT": "agent-b", "VUMO_SESSION_TOKEN": session, **SECRETS}
    host = Client(gui, work, base, "--headless-host", env, "host")
    try:
        host.wait_for("[NET] HOST-TARGET agent-b")
        host.wait_for("[NET] sent StartAgent agent-b")
        host.wait_for("[NET] HOST-READY agent-b")
        host.wait_for("[NET] STATUS agent-b -> ")
        host.wait_for("[NET] presence identity: principal=user-")  # the session bound the link
        check_child_env(work, host, [("VUMO_SESSION_TOKEN", session)])
        stop_host_cleanly(host, os.path.join(work, "host", "run", "jaxo", "engine.sock"))
    finally:
        host.kill()


def free_closed_port():
    import socket
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("engine")
    ap.add_argument("gui")
    ap.add_argument("mode")
    ap.add_argument("--board")
    ap.add_argument("--expect", action="append")
    ap.add_argument("--status", type=int, default=0)
    args = ap.parse_args()
    args.engine = os.path.abspath(args.engine)
    args.gui = os.path.abspath(args.gui)

    if args.mode in MODES:
        mode = dict(MODES[args.mode])
    elif args.expect:
        mode = dict(board=args.board or "board1",
                    runs=[Run("--" + args.mode.replace("_", "-"), args.expect, status=args.status)])
    else:
        fail(f"unknown mode {args.mode!r} (known: {', '.join(sorted(MODES))})")
    if args.board:
        mode["board"] = args.board
    if "special" in mode:
        # Runs that bring up their engines themselves (board_check_modes).
        return mode["special"](args, mode, sys.modules[__name__])

    work = tempfile.mkdtemp(prefix="vumo-selfcheck-")
    engine = Engine(args.engine, work, extra_env={"VUMO_AUTH_OPEN_SIGNUP": "1"} if mode.get("accounts") else None)
    control = None
    subst = {}
    ok = False
    try:
        os.makedirs(engine.data)
        if mode.get("board"):
            # The board's folder is the engine's data folder: its snapshot and
            # whatever else it holds (blueprints).
            shutil.copytree(os.path.join(HERE, "boards", mode["board"]), engine.data, dirs_exist_ok=True)
        if mode.get("control_plane"):
            control = live_runs.ControlPlane()
            subst["control_url"] = control.url
        if mode.get("no_engine"):
            base = f"http://127.0.0.1:{free_closed_port()}"
        else:
            engine.start()
            base = engine.base
        for name in mode.get("accounts", []):
            subst[f"session:{name}"], subst[f"principal:{name}"] = live_runs.sign_up(base, name)
        if mode.get("modules"):
            set_modules(engine, work, {k: globals()[v] for k, v in mode["modules"].items()})
        if mode.get("flow"):
            globals()[mode["flow"]](args.gui, work, base, mode)
        else:
            check_results(run_clients(args.gui, work, base, mode["runs"], mode.get("sequential", False), engine, subst),
                          mode, work)
        if control is not None and "control_check" in mode:
            mode["control_check"](control, engine, fail)
        if not mode.get("no_engine"):
            engine.stop()
        log = read(engine.log_path)
        for want in mode.get("engine_log", []):
            if want not in log:
                fail(f"the engine's log shows no {want!r}:\n{log[-6000:]}")
        if "verify" in mode:
            engine.start()
            check_results(run_clients(args.gui, work, engine.base, [mode["verify"]]), mode, work)
            # Further runs on the restarted engine, one after the other.
            for run in mode.get("after_verify", []):
                check_results(run_clients(args.gui, work, engine.base, [run]), mode, work)
            engine.stop()
        if mode.get("chain_check"):
            p = subprocess.run([sys.executable, os.path.join(HERE, "..", "chain_check.py"),
                                os.path.join(engine.data, "events.jsonl")], capture_output=True, text=True)
            if p.returncode != 0:
                fail(f"chain_check.py: {p.stdout}{p.stderr}")
            print(f"ok chain: {p.stdout.strip()}")
        ok = True
        print(f"OK {args.mode}")
    finally:
        engine.kill()
        if control is not None:
            control.close()
        if ok:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print(f"(work folder kept: {work})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
