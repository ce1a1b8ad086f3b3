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

    def __init__(self, switch, lines, status=0, env=None, limit_s=60, absent=(), restart_on=None, client="client"):
        self.switch = switch
        self.lines = lines
        self.status = status
        self.env = env or {}
        self.limit_s = limit_s
        self.absent = absent
        # The engine is restarted (on the same HTTP address) once a line
        # holding this text is printed.
        self.restart_on = restart_on
        # The client's own folder under the work folder; runs that share it
        # share the client's data and runtime folders.
        self.client = client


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
        runs=[Run("--headless-cmd", ["[NET] sent MoveNode agent-a (2,3) -> (3,4)",
                                     "[NET] CMD-ROUNDTRIP OK (move/place/wire/unwire/delete)"])],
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
}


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


def run_clients(gui, work, base, runs, engine=None, subst=None):
    """Starts every run at once and waits for all; returns (run, status,
    stdout, stderr, seconds) per run."""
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

    threads = [threading.Thread(target=one, args=(i, r)) for i, r in enumerate(runs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def check_results(results, mode):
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
        if "min_seconds" in mode and seconds < mode["min_seconds"]:
            fail(f"{run.switch} ended after {seconds:.1f} s, sooner than {mode['min_seconds']} s:\n{shown}")
        print(f"ok {run.switch}: status {status} after {seconds:.1f} s")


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
        check_results(run_clients(args.gui, work, base, mode["runs"], engine, subst), mode)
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
            check_results(run_clients(args.gui, work, engine.base, [mode["verify"]]), mode)
            # Further runs on the restarted engine, one after the other.
            for run in mode.get("after_verify", []):
                check_results(run_clients(args.gui, work, engine.base, [run]), mode)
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
